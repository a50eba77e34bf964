/*
 * Converts between hex text and bytes: FromHex reads digit pairs in either case and skips
 * whitespace, even inside a pair, while ToHex writes two uppercase digits per byte with no
 * separators.
 */
#include "Hex.h"

#include <cctype>
#include <stdexcept>

namespace zel {

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  int high = -1;
  for (char ch : hex) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(ch)))
      throw std::invalid_argument("not a hex digit: " + std::string(1, ch));
    const int v = std::isdigit(static_cast<unsigned char>(ch))
                      ? ch - '0'
                      : std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10;
    // The first digit of a pair is held until the second arrives: "0A ff" gives 0x0A, 0xFF.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

std::string ToHex(const unsigned char* data, size_t len) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * len);
  for (size_t k = 0; k < len; ++k) {
    // The high nibble is written first: 0x3C gives "3C".
    out.push_back(digits[data[k] >> 4]);
    out.push_back(digits[data[k] & 0xF]);
  }
  return out;
}

}  // namespace zel
