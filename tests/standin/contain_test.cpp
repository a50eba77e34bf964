// The stand-in host against a device that throws, and its time stamp for any time the clock
// holds.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Contain.h"
#include "Controller.h"
#include "HostTest.h"
#include "Line.h"

namespace {

std::array<int, 6> Stamp(boost::posix_time::ptime t) {
  const TTime s = get_ttime(t);
  return {s.bytes[0] | s.bytes[1] << 8, s.bytes[2], s.bytes[3], s.bytes[4], s.bytes[5], s.bytes[6]};
}

TEST(StandinTimeStamp, AnyTimeGetsAStampWithoutAThrow) {
  using boost::gregorian::date;
  using boost::posix_time::hours;
  using boost::posix_time::ptime;
  using boost::posix_time::seconds;
  const ptime start(date(2026, 1, 1));
  const ptime latest = ptime(date(9999, 12, 31)) + hours(23) + seconds(3599);
  const struct {
    ptime t;
    std::array<int, 6> stamp;
  } cases[] = {
      {start + seconds(2), {2026, 1, 1, 0, 0, 2}},
      {ptime(date(2024, 2, 29)) - seconds(1), {2024, 2, 28, 23, 59, 59}},
      {ptime(date(1400, 1, 1)), {1400, 1, 1, 0, 0, 0}},
      {latest, {9999, 12, 31, 23, 59, 59}},
      // Past Boost's own dates, as a replay clock moved far puts it.
      {latest + seconds(1), {10000, 1, 1, 0, 0, 0}},
      {ptime(date(1400, 1, 1)) - hours(24 * 365), {1399, 1, 1, 0, 0, 0}},
      // Out of the 16-bit year: the nearest end.
      {start + hours(24LL * 366 * 70000), {65535, 12, 31, 23, 59, 59}},
      {start - hours(24LL * 366 * 3000), {0, 1, 1, 0, 0, 0}},
      {ptime(boost::posix_time::not_a_date_time), {0, 0, 0, 0, 0, 0}},
  };
  for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(Stamp(cases[k].t), cases[k].stamp) << k;
}

// A device whose reply handling or work item throws, on the stand-in's own line.
struct Thrower : rvt_test::PlainDevice {
  int process_payload() override {
    if (inItem) {
      CheckThresholdWork([] { throw std::logic_error("item"); });
      return 0;
    }
    throw std::runtime_error("payload");
  }
  bool inItem = false;
};

TEST(StandinContain, AThrowStopsTheDeviceWithOneLineAndTheHostGoesOn) {
  for (const bool inItem : {false, true}) {
    auto controller = std::make_shared<zel::Controller>(zel::Controller::Work::Thread);
    Thrower d;
    d.inItem = inItem;
    ASSERT_TRUE(d.Init(controller, 7, Json::Value()));
    ReplyRecord reply{};
    d.HandleReply(&reply);  // the throw ends here, never in the host
    controller->Drain();
    const std::string reason =
        inItem ? "a work item threw: item" : "process_payload threw: payload";
    EXPECT_TRUE(zel::Stopped(d));
    EXPECT_EQ(zel::StopReason(d), reason);
    // Once stopped, no call reaches the device, and the reason is logged once.
    d.HandleReply(&reply);
    EXPECT_FALSE(zel::Contain(d, "RefreshStatus", [] { FAIL() << "called"; }));
    controller->Drain();
    const auto logs = controller->Journal(zel::Event::Kind::Log);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, 7u);
    EXPECT_EQ(logs[0].text, "stopped: " + reason);
  }
}

}  // namespace
