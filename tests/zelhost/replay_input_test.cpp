// What a person reads and pipes: a replay from a pipe, a FIFO or standard input plays as from
// the file; a bad line in a pipe stops the program after the rounds before it; every reply the
// device does not take is counted; the summary writes local time as ISO 8601.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelhostRun.h"

namespace {

using namespace zelhost_test;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST_F(ZelhostTest, AReplayFromAPipeAFifoOrStandardInputPlaysAsFromTheFile) {
  const auto fromFile = Replay(FixtureReplies());
  ASSERT_EQ(Only(fromFile, "round").size(), 2u);
  const std::string file = "'" + dir + "replay.txt'";
  const std::string fifo = "'" + dir + "replay.fifo'";
  const struct {
    const char* what;
    std::string wrapper;
    std::string replay;
  } cases[] = {
      {"a pipe as -", "cat " + file + " | ", "-"},
      {"standard input from the file", "", "- < " + file},
      {"a pipe as /dev/stdin", "cat " + file + " | ", "/dev/stdin"},
      {"a FIFO", "mkfifo " + fifo + " && (cat " + file + " > " + fifo + " &) && ", fifo},
  };
  for (const auto& c : cases) {
    const Result r = Zelhost(
        "--config '" + Config() + "' --events '" + dir + "piped.jsonl' --replay " + c.replay,
        c.wrapper);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(Events(dir + "piped.jsonl"), fromFile) << c.what;
  }
}

TEST_F(ZelhostTest, ABadLineInAPipeStopsTheProgramAfterTheRoundsBeforeIt) {
  std::vector<std::string> replies = FixtureReplies();
  replies.insert(replies.begin() + 11, "40 0G");  // after the first round's 11 replies
  WriteFile(dir + "replay.txt", Lines(replies));
  const Result r =
      Zelhost("--config '" + Config() + "' --events '" + dir + "events.jsonl' --replay -",
              "cat '" + dir + "replay.txt' | ");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zelhost: replay - line 12: \"40 0G\": expected "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(", after 11 replies\n"), std::string::npos) << r.err;
  const auto events = Events(dir + "events.jsonl");
  EXPECT_EQ(Only(events, "round").size(), 1u);
  EXPECT_EQ(Only(events, "publish").size(), 3u);
  EXPECT_TRUE(Only(events, "end").empty());

  // Nothing to play is no session: said so, from a pipe as from a file.
  WriteFile(dir + "none.txt", "# comments only\n\n+2\n");
  for (const std::string& wrapper : {std::string(), "cat '" + dir + "none.txt' | "}) {
    const std::string name = wrapper.empty() ? dir + "none.txt" : "-";
    const Result empty = Zelhost("--config '" + Config() + "' --replay '" + name + "'", wrapper);
    EXPECT_EQ(empty.status, 1) << wrapper;
    EXPECT_NE(empty.err.find("zelhost: replay " + name + " holds no reply line\n"),
              std::string::npos)
        << empty.err;
  }
}

// A reply the device returns from without a request and without ending its round: logged once
// and counted, whatever the device made of it; a stalled parameter step starts the round over.
TEST_F(ZelhostTest, EveryReplyTheDeviceDoesNotTakeIsLoggedAndCounted) {
  const std::vector<std::string> fixture = FixtureReplies();
  std::vector<std::string> otherGroupFirst = fixture;  // 41 for the first 40 41
  otherGroupFirst.insert(otherGroupFirst.begin() + 1, "41 00");
  std::vector<std::string> otherGroupAtParameters(fixture.begin(), fixture.begin() + 9);
  otherGroupAtParameters.push_back("42 00");  // for 40 46, then the round again
  otherGroupAtParameters.insert(otherGroupAtParameters.end(), fixture.begin() + 1,
                                fixture.begin() + 11);
  const struct {
    const char* what;
    std::vector<std::string> replies;
    std::string log;
    std::string fault;
  } cases[] = {
      {"another command group at the first step", otherGroupFirst,
       "[1] zelhost: reply to 40 41 not taken by the device, round waits",
       "  faults: reply to 40 41 not taken 1"},
      {"another command group at the AC parameters", otherGroupAtParameters,
       "[1] zelhost: reply to 40 46 not taken by the device, round restarts",
       "  faults: reply to 40 46 not taken 1"},
  };
  for (const auto& c : cases) {
    WriteFile(dir + "replay.txt", Lines(c.replies));
    const Result r = Zelhost("--config '" + Config() + "' --replay '" + dir + "replay.txt'");
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    std::vector<std::string> logged;
    for (const std::string& line : FileLines(dir + "stderr"))
      if (line.find("not taken") != std::string::npos) logged.push_back(line);
    EXPECT_EQ(logged, std::vector<std::string>{c.log}) << c.what << "\n" << r.err;
    std::vector<std::string> faults;
    for (const std::string& l : FileLines(dir + "stdout"))
      if (l.rfind("  faults:", 0) == 0) faults.push_back(l);
    ASSERT_FALSE(faults.empty()) << c.what;
    EXPECT_EQ(faults[0], c.fault) << c.what;
  }
}

TEST_F(ZelhostTest, TheSummaryWritesLocalTimeAsIso8601) {
  WriteFile(dir + "replay.txt", Lines(FixtureReplies()));
  const Result r = Zelhost("--config '" + Config() + "' --replay '" + dir + "replay.txt'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rounds;
  for (const std::string& l : FileLines(dir + "stdout"))
    if (l.rfind("round ", 0) == 0) rounds.push_back(l);
  EXPECT_EQ(rounds, (std::vector<std::string>{"round 1 of rvt2600 1 at 2026-01-01 00:00:00",
                                              "round 2 of rvt2600 1 at 2026-01-01 00:00:02"}));
}

}  // namespace
