#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Clock.h"

namespace zel {

// The time text the history keeps: the local time with its offset from UTC,
// 2026-10-25T02:59:58+02:00 (empty for a time that is not one). Histories written before the
// offset was kept hold 2026-01-01T00:00:02.
std::string HistoryTime(const LocalReading& when);
// A history time read back; the offset is unknown in a time written without one.
struct StoredTime {
  boost::posix_time::ptime local;
  std::optional<long> offset;
  // The instant, as UTC; a time without an offset is taken as UTC.
  boost::posix_time::ptime Instant() const {
    return offset ? local - boost::posix_time::seconds(*offset) : local;
  }
};
std::optional<StoredTime> ReadHistoryTime(const std::string& text);

// One alarm event as the history keeps it.
struct AlarmRecord {
  unsigned int device = 0;
  std::string ruleId;
  uint32_t seq = 0;
  std::string code;
  std::string name;
  std::string text;
  int32_t level = 0;
  bool raised = false;
  std::string time;  // 2026-01-01T00:00:02+01:00
};

// Where saved record images go, newest last per data id, and the alarm events beside them.
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  virtual void Append(unsigned int device, const LocalReading& when,
                      const std::vector<unsigned char>& image) = 0;
  virtual std::optional<std::vector<unsigned char>> Newest(unsigned int device) = 0;
  virtual size_t Count(unsigned int device) = 0;

  virtual void AppendAlarm(const AlarmRecord&) {}
  // The newest event of each (device, rule id, sequence), oldest first.
  virtual std::vector<AlarmRecord> LastAlarms() { return {}; }
  // Ends a round: what was appended since the last commit is kept, or lost, together.
  virtual void Commit() {}
};

// Keeps every image, or with newestOnly only the newest of each data id (a long run that must
// not grow); Count() is the number of images appended either way.
class MemoryHistory : public HistoryStore {
 public:
  explicit MemoryHistory(bool newestOnly = false) : newestOnly_(newestOnly) {}

  void Append(unsigned int device, const LocalReading&,
              const std::vector<unsigned char>& image) override;
  std::optional<std::vector<unsigned char>> Newest(unsigned int device) override;
  size_t Count(unsigned int device) override;

 private:
  std::mutex mutex_;
  struct Saved {
    size_t appended = 0;
    std::vector<std::vector<unsigned char>> images;
  };
  bool newestOnly_;
  std::map<unsigned int, Saved> saved_;
};

}  // namespace zel
