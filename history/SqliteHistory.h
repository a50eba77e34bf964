#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <mutex>
#include <optional>
#include <string>

#include "History.h"

struct sqlite3;

namespace zel {

// Saved record images and alarm events in a SQLite database; ":memory:" keeps them in memory.
// Tables history(id, data_id, time, image) and alarms(id, device, rule_id, seq, code, name,
// text, level, state, time). Written ahead (WAL, synchronous=NORMAL) in one transaction per
// round: a power cut loses at most the round being written and never damages the file.
//
// Times carry their UTC offset (2026-10-25T02:59:58+02:00): rows are ordered, and pruned, by
// the instant (an index on it), so that the hour a daylight-saving change repeats and a clock
// set back stay in order.
//
// With keepDays, each commit also deletes up to kPruneRows images and kPruneRows alarm events
// older than keepDays before the round being written, oldest first (the newest event of an
// alarm still raised stays, so that a restart knows it), and gives back up to kVacuumPages
// freed pages: a database is created with auto_vacuum=INCREMENTAL, so its file stops growing
// once it holds keepDays. Counting from the round being written, not from the latest time
// seen, a clock set back never deletes what was written since; rows written before offsets
// were kept are pruned by their local time, in the order they were saved.
class SqliteHistory : public HistoryStore {
 public:
  static constexpr int kPruneRows = 120;
  static constexpr int kVacuumPages = 32;

  // Throws std::runtime_error naming the database and what is wrong with it.
  explicit SqliteHistory(const std::string& path, std::optional<double> keepDays = std::nullopt);
  ~SqliteHistory() override;
  SqliteHistory(const SqliteHistory&) = delete;
  SqliteHistory& operator=(const SqliteHistory&) = delete;

  void Append(unsigned int device, const LocalReading& when,
              const std::vector<unsigned char>& image) override;
  std::optional<std::vector<unsigned char>> Newest(unsigned int device) override;
  size_t Count(unsigned int device) override;
  void AppendAlarm(const AlarmRecord& alarm) override;
  std::vector<AlarmRecord> LastAlarms() override;
  void Commit() override;

  // The times of the first and the last image kept (in time order); none when the history
  // holds no image.
  std::optional<std::pair<std::string, std::string>> Held();

 private:
  void Prune();

  // Runs a write inside the round's transaction; a failure is reported, never thrown: saves
  // come from work items, and a full disk must end only this save, not the program.
  template <typename Fn>
  void Write(Fn fn);

  std::mutex mutex_;
  std::string path_;
  sqlite3* db_ = nullptr;
  bool inRound_ = false;
  std::optional<double> keepDays_;
  bool shrinks_ = false;  // auto_vacuum=INCREMENTAL: freed pages are given back to the system
  std::optional<LocalReading> round_;  // the time of the last image appended
};

}  // namespace zel
