// The controller's clock steps, through zelhost on the replay's virtual clock: retention with a
// clock set back a year, and a day across the Europe/Berlin autumn change (TZ set for the
// program) through the history and the export.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <string>
#include <vector>

#include "History.h"
#include "ZelhostRun.h"

namespace {

using namespace zelhost_test;

constexpr long kYear = 365L * 86400;

// The fixture's model query and first round, then its second round as often as asked; "+N" and
// "poll ±N" lines where the caller puts them.
struct Session {
  std::string text;
  void Line(const std::string& line) { text += line + "\n"; }
  void FirstRound() {
    const auto replies = FixtureReplies();
    for (size_t k = 0; k < 11; ++k) Line(replies[k]);
  }
  void Rounds(int n, const std::string& before = "") {
    const auto replies = FixtureReplies();
    for (int r = 0; r < n; ++r) {
      for (size_t k = 11; k < replies.size(); ++k) {
        if (k == 11 && !before.empty()) Line(before);
        Line(replies[k]);
      }
    }
  }
};

// The history's image times in the order they were saved.
std::vector<std::string> SavedTimes(const std::string& db) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(h, "SELECT time FROM history ORDER BY id", -1, &s, nullptr),
            SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(h);
  return out;
}

size_t CountPrefix(const std::vector<std::string>& times, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(
      times.begin(), times.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

boost::posix_time::ptime Instant(const std::string& text) {
  const auto t = zel::ReadHistoryTime(text);
  EXPECT_TRUE(t && t->offset) << text;
  return t ? t->Instant() : boost::posix_time::ptime();
}

// A clock a year ahead, then set right by NTP: the rounds written after the step are kept (they
// are not older than 30 days before the round being written, and the rows stamped a year ahead
// are later than it); after a restart 40 days on, the rows of the first session from before
// that are pruned by their time, the future-stamped rows standing first by id notwithstanding.
TEST_F(ZelhostTest, KeepDaysAfterAClockSetBackAYear) {
  const std::string db = dir + "kept.db";
  auto run = [&](const Session& s) {
    WriteFile(dir + "session.replay", s.text);
    const Result r =
        Zelhost("--config '" + Config() + "' --replay '" + dir + "session.replay' --history '" +
                db + "' --keep-days 30 --events /dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
  };
  Session ahead;
  ahead.Line("poll +" + std::to_string(kYear));
  ahead.FirstRound();
  ahead.Rounds(49);
  ahead.Line("poll -" + std::to_string(kYear));
  ahead.Rounds(150);
  run(ahead);
  std::vector<std::string> times = SavedTimes(db);
  EXPECT_EQ(CountPrefix(times, "2027-01-01T"), 3u * 50);
  EXPECT_EQ(CountPrefix(times, "2026-01-01T"), 3u * 150);  // none deleted
  EXPECT_EQ(times.size(), 3u * 200);

  Session later;
  later.Line("poll +" + std::to_string(40L * 86400));
  later.FirstRound();
  later.Rounds(9);
  run(later);
  times = SavedTimes(db);
  EXPECT_EQ(CountPrefix(times, "2026-01-01T"), 0u);
  EXPECT_EQ(CountPrefix(times, "2027-01-01T"), 3u * 50);
  EXPECT_EQ(CountPrefix(times, "2026-02-10T"), 3u * 10);
}

// From noon before the autumn change to noon after it, a round every ten minutes, with the
// clock also set back an hour by NTP at 10:00 CET: the history writes each time with its
// offset, the export gives them as written, in the order of their instants.
TEST_F(ZelhostTest, AnAutumnDayInBerlinThroughTheHistoryAndTheExport) {
  const std::string db = dir + "berlin.db";
  Session day;
  // 2026-01-01 00:00 CET to 2026-10-24 12:00 CEST.
  day.Line("poll +25614000");
  day.FirstRound();
  day.Rounds(138, "+598");  // to 10:00 CET the next day
  day.Line("poll -3600");
  day.Rounds(20, "+598");
  WriteFile(dir + "day.replay", day.text);
  // No full refresh, whose requests the fixture's rounds do not answer.
  const Result r = Zelhost("--config '" + Config("\"full_refresh_s\": 1000000,") + "' --replay '" +
                               dir + "day.replay' --history '" + db + "' --events /dev/null",
                           "TZ=Europe/Berlin ");
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> saved = SavedTimes(db);
  ASSERT_EQ(saved.size(), 3u * 159);
  EXPECT_EQ(saved.front(), "2026-10-24T12:00:00+02:00");
  // The hour the change repeats, once in summer time and once in winter time.
  EXPECT_EQ(CountPrefix(saved, "2026-10-25T02:30:00+02:00"), 3u);
  EXPECT_EQ(CountPrefix(saved, "2026-10-25T02:30:00+01:00"), 3u);
  EXPECT_EQ(CountPrefix(saved, "2026-10-25T03:00:00+01:00"), 3u);

  // The export: the times as stored, in the order of their instants.
  ASSERT_EQ(Zelhost("--history '" + db + "' --export csv").status, 0);
  std::vector<std::string> exported;
  for (const std::string& line : FileLines(dir + "stdout"))
    if (line.rfind("2026-", 0) == 0) exported.push_back(line.substr(0, line.find(',')));
  ASSERT_EQ(exported.size(), saved.size());
  std::vector<std::string> inOrder = saved;
  std::stable_sort(inOrder.begin(), inOrder.end(), [](const std::string& a, const std::string& b) {
    return Instant(a) < Instant(b);
  });
  EXPECT_EQ(exported, inOrder);
  EXPECT_NE(exported, saved);  // the hour after the NTP step interleaves with the hour before
  for (size_t k = 1; k < exported.size(); ++k)
    EXPECT_LE(Instant(exported[k - 1]), Instant(exported[k])) << exported[k];
  EXPECT_EQ(exported.back(), "2026-10-25T12:20:00+01:00");
}

}  // namespace
