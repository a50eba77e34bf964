// The controller's clock steps (daylight saving, NTP, a controller that boots in 2000): the
// rounds go on at the next poll, and values are never served from a record stamped later than
// now. Through the stand-in host on the virtual clock; a step moves the local clock only.
#include "CycleKit.h"
#include "Line.h"

namespace {

using rvt_test::CycleTest;
using rvt_test::RealKit;

constexpr long kHour = 3600;
constexpr long kYear = 365L * 86400;

class ClockStep : public CycleTest<RealKit> {
 protected:
  // A site with one AC and one DC unit after its first round; the host has set lastUpdate_.
  void SetUp() override {
    CycleTest::SetUp();
    Configure(1, 1);
    PassModelCheck();
    FinishRound();
    NewRequests();
  }

  // The next poll, the host's 2 s later: the requests it sent.
  std::vector<std::string> Poll() {
    NewRequests();
    Advance(2);
    root->RefreshStatus();
    return NewRequests();
  }

  std::string Value() const {
    try {
      return std::to_string(root->acUnits_[0]->Get_Value(0, "ia"));
    } catch (const std::out_of_range& e) {
      return e.what();
    }
  }
};

const std::vector<std::string> kRoundStart{"4041FF"};

// Back an hour (the autumn change) and back a year (NTP after a clock that ran ahead), between
// two rounds and within one: the next poll starts a round, the value is timed out until a
// round has stamped it on the new clock, and from then on the 2 s count on the new clock.
TEST_F(ClockStep, BackBetweenOrWithinRoundsPollsAtTheNextPoll) {
  const std::string fresh = std::to_string(0.0f);
  for (long back : {kHour, kYear}) {
    for (bool withinRound : {false, true}) {
      SCOPED_TRACE(std::to_string(back) + (withinRound ? " s within a round" : " s between"));
      ASSERT_EQ(Poll(), kRoundStart);
      if (withinRound) {
        ASSERT_EQ(Answer(), 1);  // the round is under way
        zel::HostClock::Step(-back);
        EXPECT_EQ(Value(), "数据已超时");
        FinishRound();
      } else {
        FinishRound();
        EXPECT_EQ(Value(), fresh);
        zel::HostClock::Step(-back);
        EXPECT_EQ(Value(), "数据已超时");
        EXPECT_EQ(Poll(), kRoundStart);
        EXPECT_EQ(Value(), "数据已超时");  // until the round ends
        FinishRound();
      }
      EXPECT_EQ(Value(), fresh);
      NewRequests();
      // A round stalled on the new clock waits 2 s before its step goes out again.
      root->lastUpdate_ = zel::HostClock::Now() + boost::posix_time::seconds(back);
      EXPECT_EQ(Poll(), kRoundStart);
      ASSERT_EQ(Answer(), 1);
      NewRequests();
      zel::ReplyMissing(*root);
      Advance(1);
      EXPECT_FALSE(root->RefreshStatus());
      EXPECT_TRUE(NewRequests().empty());
      Advance(1);
      EXPECT_TRUE(root->RefreshStatus());
      EXPECT_EQ(NewRequests().size(), 1u);
      FinishRound();
      NewRequests();
    }
  }
}

// Forward an hour (the spring change) and 26 years (a controller without a clock battery that
// booted in 2000, then set by NTP): the rounds go on, 2 s apart, values fresh.
TEST_F(ClockStep, ForwardRoundsGoOn) {
  const boost::posix_time::ptime y2000(boost::gregorian::date(2000, 1, 1));
  const boost::posix_time::ptime y2026(boost::gregorian::date(2026, 1, 1));
  for (bool fromBoot : {false, true}) {
    SCOPED_TRACE(fromBoot ? "2000 to 2026" : "an hour");
    if (fromBoot) {  // the clock as a controller boots without its battery
      zel::HostClock::Step((y2000 - zel::HostClock::Now()).total_seconds());
      EXPECT_EQ(Poll(), kRoundStart);
      FinishRound();
    }
    zel::HostClock::Step(fromBoot ? (y2026 - y2000).total_seconds() : kHour);
    EXPECT_EQ(Value(), "数据已超时");  // more than 60 s old on the new clock
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(Poll(), kRoundStart);
      FinishRound();
      EXPECT_EQ(Value(), std::to_string(0.0f));
      Advance(1);
      EXPECT_FALSE(root->RefreshStatus());
      Advance(-1);
    }
  }
}

// The host's full refresh (every full_refresh_s, here 10 s) runs on the monotonic clock: a
// clock set back a year does not hold it, one set forward does not bring it early.
TEST_F(ClockStep, FullRefreshRunsOnTheMonotonicClock) {
  root->fullRefreshS_ = 10;
  // Rounds that ask for switch states: a full round, the root not yet ready.
  auto fullRounds = [&](int rounds) {
    int full = 0;
    for (int k = 0; k < rounds; ++k) {
      EXPECT_EQ(Poll(), kRoundStart);
      EXPECT_EQ(Answer(), 1);
      if (NewRequests() == std::vector<std::string>{"4043FF"}) ++full;
      FinishRound();
      NewRequests();
    }
    return full;
  };
  // The first round (at 0 s) was full; the next full round comes after the one at 10 s.
  zel::HostClock::Step(-kYear);
  EXPECT_EQ(fullRounds(6), 1);  // at 2, 4, ... 12 s: the one at 12 s
  zel::HostClock::Step(kYear);
  EXPECT_EQ(fullRounds(4), 0);  // at 14 ... 20 s
  EXPECT_EQ(fullRounds(1), 1);  // at 22 s
}

}  // namespace
