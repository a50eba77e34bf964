#include "SqliteHistory.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Sqlite.h"

namespace zel {
namespace {

// The columns of our tables that a database must have to be taken as a history (a history
// made before the alarms were kept has no alarms table yet).
const struct {
  const char* table;
  bool required;
  std::set<std::string> columns;
} kTables[] = {
    {"history", true, {"id", "data_id", "time", "image"}},
    {"alarms",
     false,
     {"id", "device", "rule_id", "seq", "code", "name", "text", "level", "state", "time"}},
};

// A database that is another program's, or damaged anywhere (every page is read), is refused
// before anything is written to it.
void CheckFile(sqlite3* db) {
  for (const auto& t : kTables) {
    Statement s(db, "SELECT name FROM pragma_table_info(?)");
    s.Bind(1, std::string(t.table));
    std::set<std::string> has;
    while (s.Step() == SQLITE_ROW) has.insert(s.Text(0));
    if (has.empty() && !t.required) continue;
    for (const std::string& column : t.columns)
      if (has.count(column) == 0)
        throw std::runtime_error(
            std::string("not a history of zelhost: ") +
            (has.empty() ? "it has no table " + std::string(t.table)
                         : "its table " + std::string(t.table) + " has no column " + column));
  }
  Statement check(db, "PRAGMA quick_check(1)");
  if (check.Step() != SQLITE_ROW || check.Text(0) == "ok") return;
  // "*** in database main ***\nPage 5: ...": the first finding
  std::istringstream lines(check.Text(0));
  std::string first;
  while (std::getline(lines, first) && first.rfind("***", 0) == 0) {
  }
  throw std::runtime_error("damaged: " + first);
}

}  // namespace

SqliteHistory::SqliteHistory(const std::string& path, std::optional<double> keepDays)
    : path_(path), keepDays_(keepDays) {
  db_ = OpenDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  try {
    // Only a database without tables takes a new auto_vacuum mode; it must come first.
    bool created = false;
    {
      Statement s(db_, "SELECT COUNT(*) FROM sqlite_master");
      s.Step();
      created = s.Int(0) == 0;
    }
    if (!created) CheckFile(db_);
    if (created) Exec(db_, "PRAGMA auto_vacuum=INCREMENTAL");
    // WAL with NORMAL: a commit is not synced, yet a cut never leaves a damaged file.
    Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    Exec(db_,
         "CREATE TABLE IF NOT EXISTS history ("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " data_id INTEGER NOT NULL,"
         " time TEXT NOT NULL,"
         " image BLOB NOT NULL);"
         "CREATE INDEX IF NOT EXISTS history_by_device ON history (data_id, id);"
         "CREATE INDEX IF NOT EXISTS history_by_instant ON history " RVT_INSTANT
         ";"
         "CREATE TABLE IF NOT EXISTS alarms ("
         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
         " device INTEGER NOT NULL,"
         " rule_id TEXT NOT NULL,"
         " seq INTEGER NOT NULL,"
         " code TEXT NOT NULL,"
         " name TEXT NOT NULL,"
         " text TEXT NOT NULL,"
         " level INTEGER NOT NULL,"
         " state TEXT NOT NULL CHECK (state IN ('raised', 'cleared')),"
         " time TEXT NOT NULL);"
         "CREATE INDEX IF NOT EXISTS alarms_by_rule ON alarms (device, rule_id, seq, id);"
         "CREATE INDEX IF NOT EXISTS alarms_by_instant ON alarms " RVT_INSTANT ";");
    // The write-ahead file of one large transaction is not kept at its largest.
    Exec(db_, "PRAGMA journal_size_limit=4194304");
    Statement mode(db_, "PRAGMA auto_vacuum");
    mode.Step();
    shrinks_ = mode.Int(0) == 2;
  } catch (const std::exception& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("history " + path + ": " + e.what() + "; nothing was written to it");
  }
  if (keepDays_ && !shrinks_ && path != ":memory:")
    std::fprintf(stderr,
                 "zelhost: history %s was made without auto_vacuum: old rows are deleted and "
                 "their pages reused, but the file will not shrink\n",
                 path.c_str());
}

SqliteHistory::~SqliteHistory() {
  Commit();
  sqlite3_close(db_);
}

template <typename Fn>
void SqliteHistory::Write(Fn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    if (!inRound_) {
      Exec(db_, "BEGIN");
      inRound_ = true;
    }
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelhost: history %s: %s\n", path_.c_str(), e.what());
  }
}

void SqliteHistory::Append(unsigned int device, const LocalReading& when,
                           const std::vector<unsigned char>& image) {
  Write([&] {
    Statement s(db_, "INSERT INTO history (data_id, time, image) VALUES (?, ?, ?)");
    s.Bind(1, int64_t{device});
    s.Bind(2, HistoryTime(when));
    sqlite3_bind_blob(s.get(), 3, image.data(), static_cast<int>(image.size()), SQLITE_TRANSIENT);
    s.Step();
    if (!when.local.is_special()) round_ = when;
  });
}

void SqliteHistory::AppendAlarm(const AlarmRecord& a) {
  Write([&] {
    Statement s(db_,
                "INSERT INTO alarms (device, rule_id, seq, code, name, text, level, state, time)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, int64_t{a.device});
    s.Bind(2, a.ruleId);
    s.Bind(3, int64_t{a.seq});
    s.Bind(4, a.code);
    s.Bind(5, a.name);
    s.Bind(6, a.text);
    s.Bind(7, int64_t{a.level});
    s.Bind(8, std::string(a.raised ? "raised" : "cleared"));
    s.Bind(9, a.time);
    s.Step();
  });
}

void SqliteHistory::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inRound_ || db_ == nullptr) return;
  inRound_ = false;
  try {
    if (keepDays_ && round_) Prune();
    Exec(db_, "COMMIT");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelhost: history %s: %s\n", path_.c_str(), e.what());
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// Inside the round's transaction. Only the oldest rows are looked at, so that a commit never
// waits on a large delete: a history made before --keep-days is cut down a little each round.
void SqliteHistory::Prune() {
  // Some 31 years or more: nothing saved is that old (and the seconds would not fit a 32-bit
  // long on the controller).
  const double keepS = *keepDays_ * 86400.0;
  if (!(keepS < 1e9)) return;
  const auto keep = boost::posix_time::seconds(static_cast<long>(keepS));
  // As UTC for rows with an offset; as local time for rows without one.
  const std::string cutoff = HistoryTime(LocalReading(round_->Utc() - keep));
  const std::string localCutoff = boost::posix_time::to_iso_extended_string(round_->local - keep);
  // The newest event of an alarm that is raised stays however old it is; those are few (one
  // per rule at most).
  const std::string notActive =
      " NOT (a.state = 'raised' AND a.id = (SELECT MAX(id) FROM alarms b WHERE"
      " b.device = a.device AND b.rule_id = a.rule_id AND b.seq = a.seq))";
  for (const auto& [table, keepIt] :
       {std::make_pair("history", std::string(" 1")), std::make_pair("alarms", notActive)}) {
    // Rows without an offset first, as they were saved; then by instant, oldest first.
    const std::string t = table;
    const std::string untimed =
        "DELETE FROM " + t + " WHERE id IN (SELECT id FROM (SELECT id, time FROM " + t +
        " a WHERE " RVT_INSTANT " IS NULL AND" + keepIt + " ORDER BY id LIMIT ?) WHERE time < ?)";
    Statement first(db_, untimed.c_str());
    first.Bind(1, int64_t{kPruneRows});
    first.Bind(2, localCutoff);
    first.Step();
    const int left = kPruneRows - sqlite3_changes(db_);
    if (left <= 0) continue;
    const std::string timed = "DELETE FROM " + t + " WHERE id IN (SELECT id FROM " + t +
                              " a WHERE " RVT_INSTANT " < julianday(?) AND" + keepIt +
                              " ORDER BY " RVT_INSTANT " LIMIT ?)";
    Statement second(db_, timed.c_str());
    second.Bind(1, cutoff);
    second.Bind(2, int64_t{left});
    second.Step();
  }
  if (shrinks_) {
    const std::string vacuum = "PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")";
    Exec(db_, vacuum.c_str());
  }
}

std::optional<std::pair<std::string, std::string>> SqliteHistory::Held() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement first(db_, "SELECT time FROM history ORDER BY " RVT_INSTANT ", id LIMIT 1");
  if (first.Step() != SQLITE_ROW) return std::nullopt;
  Statement last(db_, "SELECT time FROM history ORDER BY " RVT_INSTANT " DESC, id DESC LIMIT 1");
  last.Step();
  return std::make_pair(first.Text(0), last.Text(0));
}

std::optional<std::vector<unsigned char>> SqliteHistory::Newest(unsigned int device) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(db_, "SELECT image FROM history WHERE data_id = ? ORDER BY id DESC LIMIT 1");
  s.Bind(1, int64_t{device});
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), 0));
  const int n = sqlite3_column_bytes(s.get(), 0);
  return std::vector<unsigned char>(p, p + n);
}

size_t SqliteHistory::Count(unsigned int device) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(db_, "SELECT COUNT(*) FROM history WHERE data_id = ?");
  s.Bind(1, int64_t{device});
  s.Step();
  return static_cast<size_t>(s.Int(0));
}

std::vector<AlarmRecord> SqliteHistory::LastAlarms() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(db_,
              "SELECT device, rule_id, seq, code, name, text, level, state, time FROM alarms"
              " WHERE id IN (SELECT MAX(id) FROM alarms GROUP BY device, rule_id, seq)"
              " ORDER BY id");
  std::vector<AlarmRecord> out;
  while (s.Step() == SQLITE_ROW) out.push_back(ReadAlarm(s));
  return out;
}

}  // namespace zel
