// A plugin call that throws stops that device alone: one line naming the device, the call and
// what it threw; the other device of the configuration completes its rounds, and every round
// saved before stays in the history.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "ZelhostRun.h"

namespace {

using namespace zelhost_test;

// Images saved per data id.
std::map<int64_t, int64_t> Saved(const std::string& db) {
  std::map<int64_t, int64_t> out;
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(h, "SELECT data_id, COUNT(*) FROM history GROUP BY data_id", -1, &s,
                               nullptr),
            SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    out[sqlite3_column_int64(s, 0)] = sqlite3_column_int64(s, 1);
  sqlite3_finalize(s);
  sqlite3_close(h);
  return out;
}

TEST_F(ZelhostTest, APluginCallThatThrowsStopsThatDeviceAlone) {
  const struct {
    const char* settings;  // the throwing device's
    size_t shared;         // replies both devices get (the first of the fixture's), in turn
    int64_t rounds;        // rounds of the throwing device before it stopped
    const char* reason;
  } cases[] = {
      {R"("throw_in": "Init", "throw_at": 1)", 0, 0, "Init threw: Init failed on call 1"},
      // The model query's, then the one that starts the second round (the model reply starts
      // the first).
      {R"("throw_in": "RefreshStatus", "throw_at": 1)", 0, 0,
       "RefreshStatus threw: RefreshStatus failed on call 1"},
      {R"("throw_in": "RefreshStatus", "throw_at": 2)", 11, 1,
       "RefreshStatus threw: RefreshStatus failed on call 2"},
      // The first reply of the second round.
      {R"("throw_in": "process_payload", "throw_at": 12)", 12, 1,
       "process_payload threw: process_payload failed on call 12"},
      {R"("throw_in": "process_payload", "throw_at": 2, "throw_plain": true)", 2, 0,
       "process_payload threw: an exception that is not a std::exception"},
      {R"("throw_in": "work", "throw_at": 12)", 12, 1, "a work item threw: the work item failed"},
  };
  const std::vector<std::string> replies = FixtureReplies();
  ASSERT_EQ(replies.size(), 17u);  // the model's, ten of round 1, six of round 2
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // Both devices ask alike, the throwing one first: each reply twice while both run.
    std::string replay;
    for (size_t k = 0; k < replies.size(); ++k)
      replay += replies[k] + "\n" + (k < c.shared ? replies[k] + "\n" : "");
    WriteFile(dir + "two.replay", replay);
    WriteFile(dir + "two.json",
              std::string("{\"plugin\": \"") + ZELHOST_THROWING_PLUGIN +
                  "\", \"devices\": ["
                  "{\"type\": \"rvt2600-throwing\", \"data_id\": 1, \"settings\": {" +
                  c.settings +
                  ", \"acSetting\": [{\"data_id\": 11}], \"dcSetting\": [{\"data_id\": 21}],"
                  " \"rcSetting\": {}}},"
                  "{\"type\": \"rvt2600\", \"data_id\": 2, \"settings\": {"
                  "\"acSetting\": [{\"data_id\": 12}], \"dcSetting\": [{\"data_id\": 22}],"
                  " \"rcSetting\": {}}}]}");
    std::remove((dir + "two.db").c_str());
    const Result r =
        Zelhost("--config '" + dir + "two.json' --replay '" + dir + "two.replay' --history '" +
                dir + "two.db' --events '" + dir + "events.jsonl'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("[1] stopped: ") + c.reason + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("zelhost: device 1 stopped: ") + c.reason + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[2] stopped"), std::string::npos) << r.err;

    std::map<int, int64_t> rounds;
    for (const Json::Value& e : Only(Events(dir + "events.jsonl"), "round"))
      rounds[e["device"].asInt()] = e["round"].asInt64();
    EXPECT_EQ(rounds[1], c.rounds);
    EXPECT_EQ(rounds[2], 2);

    std::map<int64_t, int64_t> expected = {{2, 2}, {12, 2}, {22, 2}};
    if (c.rounds > 0) expected.insert({{1, c.rounds}, {11, c.rounds}, {21, c.rounds}});
    EXPECT_EQ(Saved(dir + "two.db"), expected);
  }
}

}  // namespace
