/*
 * Writes and reads back history time text with its offset from UTC, and keeps record images per
 * data id in memory, behind one mutex for all the calls.
 */
#include "History.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cctype>
#include <cstdio>

namespace zel {

std::string HistoryTime(const LocalReading& when) {
  if (when.local.is_special()) return "";
  // The size of the offset wraps within a day, and its sign is written separately: an offset of
  // -19800 seconds gives "-05:30".
  const long east = (when.offset < 0 ? -when.offset : when.offset) % 86400;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", when.offset < 0 ? '-' : '+',
                static_cast<int>(east / 3600), static_cast<int>(east / 60 % 60));
  return boost::posix_time::to_iso_extended_string(when.local) + zone;
}

std::optional<StoredTime> ReadHistoryTime(const std::string& text) {
  StoredTime t;
  std::string local = text;
  // ISO 8601's offset: +HH:MM or -HH:MM after the seconds (or Z).
  if (text.size() > 19 && text[text.size() - 1] == 'Z') {
    local = text.substr(0, text.size() - 1);
    t.offset = 0;
  } else if (text.size() >= 25 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
             text[text.size() - 3] == ':') {
    const std::string zone = text.substr(text.size() - 6);
    for (size_t k : {1, 2, 4, 5})
      if (!std::isdigit(static_cast<unsigned char>(zone[k]))) return std::nullopt;
    const long east = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 3600 +
                      ((zone[4] - '0') * 10 + (zone[5] - '0')) * 60;
    t.offset = zone[0] == '-' ? -east : east;
    local = text.substr(0, text.size() - 6);
  }
  try {
    t.local = boost::posix_time::from_iso_extended_string(local);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A special value such as not-a-date-time is not accepted as a history time.
  if (t.local.is_special()) return std::nullopt;
  return t;
}

void MemoryHistory::Append(unsigned int device, const LocalReading&,
                           const std::vector<unsigned char>& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  Saved& s = saved_[device];
  // The count goes up before any clearing, so with newestOnly it still counts every append while
  // only one image is kept.
  ++s.appended;
  if (newestOnly_) s.images.clear();
  s.images.push_back(image);
}

std::optional<std::vector<unsigned char>> MemoryHistory::Newest(unsigned int device) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = saved_.find(device);
  if (it == saved_.end() || it->second.images.empty()) return std::nullopt;
  return it->second.images.back();
}

size_t MemoryHistory::Count(unsigned int device) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = saved_.find(device);
  // This is the number of appends, not the number of images stored; it is zero for a data id never
  // seen.
  return it == saved_.end() ? 0 : it->second.appended;
}

}  // namespace zel
