/*
 * Reads a history database without writing to it: saved images in time order or newest first, the
 * span of times held, clock steps per device, and alarms. The constructor opens the database
 * read-only, requires a history table, notes whether an alarms table exists, and starts a
 * transaction that nothing ends, so every later statement of this reader runs inside it. Queries
 * build their WHERE clause from a HistoryRange with Where and bind it with BindRange, and the two
 * must agree on parameter order. Errors surface as runtime_error prefixed with the database's
 * path.
 */
#include "HistoryReader.h"

#include <cctype>
#include <stdexcept>

#include "Sqlite.h"

namespace zel {

HistoryReader::HistoryReader(const std::string& path) : path_(path) {
  // OpenDatabase is outside the try, so its own failure is not wrapped here; any failure after it
  // closes the handle before rethrowing.
  db_ = OpenDatabase(path, SQLITE_OPEN_READONLY);
  try {
    Statement s(db_, "SELECT name FROM sqlite_master WHERE type = 'table'");
    bool hasImages = false;
    while (s.Step() == SQLITE_ROW) {
      hasImages = hasImages || s.Text(0) == "history";
      // Every table name is scanned. A missing alarms table is no error; it only makes Alarms
      // yield nothing.
      hasAlarms_ = hasAlarms_ || s.Text(0) == "alarms";
    }
    if (!hasImages) throw std::runtime_error("no history table");
    Exec(db_, "BEGIN");
  } catch (const std::exception& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("history " + path + ": " + e.what());
  }
}

HistoryReader::~HistoryReader() {
  sqlite3_close(db_);
}

namespace {

// By instant where the offset is known; rows written without one come first, as they were saved.
const std::string kInOrder = " ORDER BY " RVT_INSTANT ", id";

// The range's conditions on a key column and the time; bound from parameter 1 on.
std::string Where(const HistoryRange& range, const char* key) {
  // " WHERE 1" lets each condition be appended with AND, and matches every row when the range sets
  // nothing.
  std::string where = " WHERE 1";
  // "+key": not by the key's index, whose rows would then be sorted by time in memory, images
  // and all; the rows are read in time order from the index on the instant.
  if (range.dataId) where += std::string(" AND +") + key + " = ?";
  // Times compare as text, with from inclusive and to exclusive, which follows time order when
  // both sides have one shape such as NormalTime's YYYY-MM-DDTHH:MM:SS.
  if (!range.from.empty()) where += " AND time >= ?";
  if (!range.to.empty()) where += " AND time < ?";
  return where;
}

void BindRange(Statement& s, const HistoryRange& range) {
  // Parameters are numbered from 1 in the order Where appends them: key, from, to. With only to
  // set, it is parameter 1.
  int k = 1;
  if (range.dataId) s.Bind(k++, int64_t{*range.dataId});
  if (!range.from.empty()) s.Bind(k++, range.from);
  if (!range.to.empty()) s.Bind(k++, range.to);
}

// The columns id, data_id, time, image; the image's buffer is used again from row to row.
void Read(Statement& s, SavedImage& row) {
  row.row = s.Int(0);
  row.dataId = static_cast<unsigned int>(s.Int(1));
  row.time = s.Text(2);
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 3));
  // The bytes are copied into row.image, whose storage is kept from row to row.
  row.image.assign(p, p + sqlite3_column_bytes(s.get(), 3));
}

SavedImage Row(Statement& s) {
  SavedImage row;
  Read(s, row);
  return row;
}

}  // namespace

void HistoryReader::Images(const HistoryRange& range,
                           const std::function<void(const SavedImage&)>& fn) {
  try {
    const std::string sql =
        "SELECT id, data_id, time, image FROM history" + Where(range, "data_id") + kInOrder;
    Statement s(db_, sql.c_str());
    BindRange(s, range);
    // One SavedImage is reused for every row, so the reference fn receives is valid only during
    // its call and must be copied to be kept.
    SavedImage row;
    while (s.Step() == SQLITE_ROW) {
      Read(s, row);
      fn(row);
    }
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("history " + path_ + ": " + e.what());
  }
}

std::optional<SavedImage> HistoryReader::LastImage(
    const HistoryRange& range, const std::function<bool(const SavedImage&)>& accept) {
  try {
    const std::string sql = "SELECT id, data_id, time, image FROM history" +
                            Where(range, "data_id") + " ORDER BY " RVT_INSTANT " DESC, id DESC";
    Statement s(db_, sql.c_str());
    BindRange(s, range);
    // Rows come newest first, so the first row accept takes is the latest; each row is its own
    // copy because it may be returned.
    while (s.Step() == SQLITE_ROW) {
      SavedImage row = Row(s);
      if (accept(row)) return row;
    }
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("history " + path_ + ": " + e.what());
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> HistoryReader::Held() {
  // Covers the whole table whatever the range, and gives nullopt only when the table is empty.
  Statement first(db_, "SELECT time FROM history ORDER BY " RVT_INSTANT ", id LIMIT 1");
  if (first.Step() != SQLITE_ROW) return std::nullopt;
  Statement last(db_, "SELECT time FROM history ORDER BY " RVT_INSTANT " DESC, id DESC LIMIT 1");
  // The first query found a row, so this Step is left unchecked.
  last.Step();
  return std::make_pair(first.Text(0), last.Text(0));
}

std::vector<HistoryReader::ClockStep> HistoryReader::ClockSteps(const HistoryRange& range) {
  std::vector<ClockStep> out;
  try {
    // LAG gives each row the previous time of its data id in id order, among the rows the range
    // admits; each id's first row has no previous time and is dropped. A step is kept when both
    // times run past the 19 characters of YYYY-MM-DDTHH:MM:SS and either the instant went back or
    // the text from character 20 on changed (SQLite counts from 1), e.g. a suffix +02:00 followed
    // by +01:00. At most kMaxSteps rows are read.
    const std::string sql =
        "SELECT data_id, before, time FROM (SELECT data_id, time, LAG(time) OVER"
        " (PARTITION BY data_id ORDER BY id) AS before FROM history" +
        Where(range, "data_id") +
        ") WHERE length(before) > 19 AND length(time) > 19 AND (julianday(time) <"
        " julianday(before) OR substr(time, 20) != substr(before, 20)) LIMIT " +
        std::to_string(kMaxSteps);
    Statement s(db_, sql.c_str());
    BindRange(s, range);
    while (s.Step() == SQLITE_ROW)
      out.push_back({static_cast<unsigned int>(s.Int(0)), s.Text(1), s.Text(2)});
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("history " + path_ + ": " + e.what());
  }
  return out;
}

void HistoryReader::Alarms(const HistoryRange& range,
                           const std::function<void(const AlarmRecord&)>& fn) {
  // Without an alarms table, fn is never called and nothing is read.
  if (!hasAlarms_) return;
  try {
    const std::string sql =
        "SELECT device, rule_id, seq, code, name, text, level, state, time FROM alarms" +
        Where(range, "device") + kInOrder;
    Statement s(db_, sql.c_str());
    BindRange(s, range);
    while (s.Step() == SQLITE_ROW) fn(ReadAlarm(s));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("history " + path_ + ": " + e.what());
  }
}

// Accepts a blank or T after the date and pads the result to seconds: a 10-character date gains
// T00:00:00, and an HH:MM time gains :00. Only shapes are checked: each d must be a digit and
// every other character must match exactly. Fractions of a second or an offset fit no shape and
// throw std::invalid_argument.
std::string NormalTime(const std::string& text) {
  // YYYY-MM-DD, then optionally [T ]HH:MM, then optionally :SS
  static const char* const kShapes[] = {"dddd-dd-dd", "dddd-dd-ddTdd:dd", "dddd-dd-ddTdd:dd:dd"};
  std::string t = text;
  // Only position 10 changes, and only when the text is longer than a date alone.
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  for (const char* shape : kShapes) {
    const std::string s = shape;
    if (s.size() != t.size()) continue;
    bool fits = true;
    for (size_t k = 0; k < s.size() && fits; ++k)
      fits = s[k] == 'd' ? std::isdigit(static_cast<unsigned char>(t[k])) != 0 : s[k] == t[k];
    if (!fits) continue;
    if (t.size() == 10) return t + "T00:00:00";
    if (t.size() == 16) return t + ":00";
    return t;
  }
  throw std::invalid_argument("time \"" + text +
                              "\" is not YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS");
}

}  // namespace zel
