#pragma once

// The table of what the scan found: each power system with its units and the counts its
// replies report, held against what the plugin expects of them.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zel {

// A count byte of a reply: which reply, which count, where ("AC 1 channel 2"), its value.
struct ScanCount {
  std::string reply;  // "40_44"
  std::string name;   // "p"
  std::string where;
  unsigned value = 0;
};

struct FoundSystem {
  std::string port;
  unsigned baud = 0;
  unsigned address = 0;
  uint8_t ver = 0;
  std::string model;                 // as received, fill trimmed
  std::vector<unsigned> acChannels;  // per AC unit, from the AC analog reply
  unsigned dcUnits = 0;
  unsigned modules = 0;
  std::vector<ScanCount> counts;      // in request order
  std::vector<std::string> problems;  // replies that did not come or did not read
  // What the plugin will make of the counts: one line each ("41_41 p of module 2 is 2, ...").
  std::vector<std::string> Differences() const;
};

// The table of one power system, as the scan prints it.
void PrintSystem(std::ostream& out, const FoundSystem& system, size_t index, size_t of);

// "0A": a byte as two uppercase hex digits.
std::string Hex2(unsigned v);
// Text from the line, for a terminal (ForTerminal).
std::string Shown(const std::string& text);

}  // namespace zel
