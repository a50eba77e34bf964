// rvt2600-sim --conformance's wire check, driven by a master that plays the kit's expected
// requests to the simulator on a clock of its own, with one fault put in.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Encoder.h"
#include "Responder.h"
#include "WireCheck.h"

namespace {

const std::string kKit = RVT_KIT_DIR;

sim::ExpectedRounds Expected() {
  std::ifstream in(kKit + "/expected.jsonl");
  return sim::ReadExpectedRequests(in, "expected.jsonl");
}

// One request as the master sends it, and how long after the reply before it.
struct Sent {
  sim::ExpectedRequest request;
  double pauseMs = 30;
};

// The master: every request of every round, rounds 2.5 s apart; replies take 5 ms.
std::vector<std::vector<Sent>> Script() {
  std::vector<std::vector<Sent>> out;
  for (const sim::ExpectedRound& round : Expected()) {
    out.emplace_back();
    for (const sim::ExpectedRequest& r : round.requests) out.back().push_back({r});
    if (!out.back().empty() && out.size() > 2) out.back().front().pauseMs = 2500;
  }
  return out;
}

// Plays the script to the simulator of the session, each request and reply shown to the
// check; the check's report.
std::vector<std::string> Play(const std::vector<std::vector<Sent>>& script, bool& complete) {
  sim::Responder power(sim::Scenario::Load(kKit + "/session.json"));
  sim::WireCheck check(Expected(), 1, 0x20);
  double now = 0;
  for (const auto& round : script) {
    for (const Sent& s : round) {
      now += s.pauseMs;
      framing::Frame f;
      f.ver = 0x20;
      f.adr = 1;
      f.cid1 = s.request.cid1;
      f.cid2 = s.request.cid2;
      f.info = s.request.info;
      const std::string wire = framing::Encode(f);
      for (const sim::Output& out :
           power.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size())) {
        check.Request(out.request, out.round, !out.pieces.empty(), now);
        if (!out.pieces.empty()) check.Replied(now + 5);
      }
      now += 5;
    }
  }
  complete = check.Complete();
  return check.TakeReport(complete);
}

std::vector<std::string> Differences(const std::vector<std::string>& report) {
  std::vector<std::string> out;
  for (const std::string& l : report)
    if (l.find("as expected") == std::string::npos) out.push_back(l);
  return out;
}

TEST(WireCheck, AMasterThatSendsTheExpectedRequestsPasses) {
  bool complete = false;
  const auto report = Play(Script(), complete);
  EXPECT_TRUE(complete);
  EXPECT_TRUE(Differences(report).empty()) << report.front();
  EXPECT_EQ(report.size(), Expected().size());
}

TEST(WireCheck, EachFaultOfTheMasterIsNamedInItsRound) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::vector<Sent>>&)> put;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"a request out of order",
       [](auto& script) { std::swap(script[2][1].request, script[2][2].request); },
       "round 2: request 2: 42 41 without INFO, expected 41 41 without INFO (out of order)"},
      {"a request without its INFO byte", [](auto& script) { script[3][0].request.info.clear(); },
       "round 3: request 1: 40 41 without INFO, expected 40 41 INFO FF (INFO differs)"},
      {"a request too soon after the reply", [](auto& script) { script[4][2].pauseMs = 5; },
       "round 4: request 3 (41 41 without INFO) came 5 ms after the reply before it, within the "
       "20 ms pause"},
      {"a round begun too soon", [](auto& script) { script[5][0].pauseMs = 400; },
       "round 5: began 400 ms after the last reply of the round before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = Script();
    c.put(script);
    bool complete = false;
    const auto differences = Differences(Play(script, complete));
    ASSERT_FALSE(differences.empty());
    EXPECT_EQ(differences.front().rfind(c.named, 0), 0u) << differences.front();
  }
}

TEST(WireCheck, AMasterThatStopsLeavesTheSessionIncomplete) {
  auto script = Script();
  script.resize(7);
  bool complete = true;
  const auto report = Play(script, complete);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(Differences(report).empty());
}

}  // namespace
