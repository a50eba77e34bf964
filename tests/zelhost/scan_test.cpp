// The commissioning scan on the virtual clock: the order of its tries, the worst case it states
// and the time it takes, its --baud and --address lists. The power systems are the
// simulator's, answering in process.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Clock.h"
#include "Errors.h"
#include "Line.h"
#include "Responder.h"
#include "ScanTries.h"

namespace {

using zel::HostClock;
using zel::ScanLine;

const boost::posix_time::ptime kStart(boost::gregorian::date(2026, 1, 1));

void Advance(unsigned ms) {
  HostClock::Set(HostClock::Now() + boost::posix_time::milliseconds(ms));
}

uint64_t Elapsed(boost::posix_time::ptime since) {
  return static_cast<uint64_t>((HostClock::Now() - since).total_milliseconds());
}

// Buses by port name, each with the simulated power systems on it. A request's replies reach
// the line after the request's and their own line time and the power system's hold; a try that
// hears nothing takes its whole window.
class VirtualBus : public ScanLine {
 public:
  struct Try {
    std::string text;  // "A 9600 2 40_51"
    boost::posix_time::ptime at;
  };

  void Add(const std::string& port, const std::string& scenario) {
    buses_[port].emplace_back(sim::Scenario::Parse(scenario, port));
  }
  void AddEmpty(const std::string& port) { buses_[port]; }

  std::string Open(const std::string& port, unsigned baud) override {
    if (buses_.count(port) == 0) return "No such file or directory";
    port_ = port;
    baud_ = baud;
    return "";
  }
  void Close() override {
    pending_.clear();
    heard_.clear();
    receiver_.Clear();
  }
  void Send(const framing::Frame& request) override {
    char cmd[8];
    std::snprintf(cmd, sizeof cmd, "%02X_%02X", request.cid1, request.cid2);
    tries.push_back(
        {port_ + " " + std::to_string(baud_) + " " + std::to_string(request.adr) + " " + cmd,
         HostClock::Now()});
    const std::string wire = framing::Encode(request);
    for (sim::Responder& r : buses_[port_])
      for (const sim::Output& o :
           r.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), baud_)) {
        std::string reply;
        for (const std::string& piece : o.pieces) reply += piece;
        if (reply.empty()) continue;
        const uint64_t due =
            NowMs() + zel::LineTimeMs(wire.size() + reply.size(), baud_) + o.holdMs;
        pending_.insert({due, reply});
      }
  }
  Heard Listen(unsigned ms) override {
    const uint64_t end = NowMs() + ms;
    while (heard_.empty() && !pending_.empty() && pending_.begin()->first <= end) {
      const auto [due, bytes] = *pending_.begin();
      pending_.erase(pending_.begin());
      if (due > NowMs()) Advance(static_cast<unsigned>(due - NowMs()));
      zel::Hear(receiver_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), heard_);
    }
    if (heard_.empty()) {
      Advance(static_cast<unsigned>(end - NowMs()));
      return {};
    }
    Heard next = heard_.front();
    heard_.pop_front();
    return next;
  }
  void Pause(unsigned ms) override { Advance(ms); }
  uint64_t NowMs() override { return Elapsed(kStart); }

  std::vector<Try> tries;

 private:
  std::map<std::string, std::vector<sim::Responder>> buses_;
  std::multimap<uint64_t, std::string> pending_;  // replies by when they are on the line
  framing::Receiver receiver_;
  std::deque<Heard> heard_;
  std::string port_;
  unsigned baud_ = 0;
};

// A site with one AC unit, two modules and one DC unit; `holdMs` before every model reply
// (a slow power system), `rtn` in it (one that refuses the query).
std::string Site(unsigned baud, unsigned address, unsigned holdMs = 0, unsigned rtn = 0,
                 const std::string& units =
                     "\"ac\": [{\"channels\": [{}]}], \"dc\": "
                     "[{\"fuses\": 64}]") {
  std::string faults;
  if (holdMs)
    faults += "{\"step\": \"40_51\", \"kind\": \"hold\", \"delay_ms\": " + std::to_string(holdMs) +
              ", \"times\": 0}";
  if (rtn)
    faults += std::string(faults.empty() ? "" : ", ") +
              "{\"step\": \"40_51\", \"kind\": \"rtn\", \"value\": " + std::to_string(rtn) +
              ", \"times\": 0}";
  return "{\"baud\": " + std::to_string(baud) + ", \"address\": " + std::to_string(address) +
         ", \"model\": \"RVT2600\", \"rc\": {\"modules\": [{}, {}]}, " + units + ", \"faults\": [" +
         faults + "]}";
}

std::vector<std::string> Texts(const std::vector<VirtualBus::Try>& tries, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t k = from; k < tries.size(); ++k) out.push_back(tries[k].text);
  return out;
}

size_t Count(const std::vector<VirtualBus::Try>& tries, const std::string& text) {
  size_t n = 0;
  for (const auto& t : tries) n += t.text == text;
  return n;
}

std::vector<unsigned> Addresses(const zel::ScanResult& result) {
  std::vector<unsigned> out;
  for (const auto& s : result.systems) out.push_back(s.address);
  return out;
}

const std::vector<std::string> kReadRound = {"40_41", "40_43", "40_44", "41_41", "41_43",
                                             "41_44", "42_41", "42_44", "40_46", "42_46"};

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override { HostClock::UseVirtual(kStart); }
  void TearDown() override { HostClock::UseWallClock(); }

  zel::ScanResult Run(const std::vector<std::string>& ports, const std::vector<unsigned>& bauds,
                      const std::vector<unsigned>& addresses, bool first = false) {
    zel::Scanner scanner(
        bus, progress, [] { return false; }, 1000);
    return scanner.Run(ports, bauds, addresses, first);
  }
  bool Said(const std::string& text) const {
    return progress.str().find(text) != std::string::npos;
  }

  VirtualBus bus;
  std::ostringstream progress;
};

// A quick power system is found in its short window, with no second try; one at another speed
// is heard as a damaged frame, tried again with the whole reply time and said to answer at
// another speed; the read round follows the find. A port with nothing on it takes exactly the
// worst case stated for it.
TEST_F(ScanTest, TriesInOrderAndTheWorstCaseOfAnEmptyPort) {
  bus.Add("A", Site(19200, 2));
  bus.AddEmpty("B");
  const std::vector<unsigned> bauds = {9600, 19200};
  const zel::ScanResult result = Run({"A", "B"}, bauds, {1, 2, 3});

  EXPECT_EQ(Count(bus.tries, "A 9600 2 40_51"), 2u);
  EXPECT_TRUE(
      Said("A at 9600 baud, address 2: a reply with bad CHKSUM: something answers at "
           "another speed"))
      << progress.str();
  std::vector<std::string> expected = {"A 19200 1 40_51", "A 19200 2 40_51", "A 19200 3 40_51"};
  for (const std::string& cmd : kReadRound) expected.push_back("A 19200 2 " + cmd);
  for (unsigned baud : bauds)
    for (const char* a : {"1", "2", "3"})
      expected.push_back("B " + std::to_string(baud) + " " + a + " 40_51");
  const size_t at19200 = bus.tries.size() - expected.size();
  EXPECT_EQ(Texts(bus.tries, at19200), expected);

  ASSERT_EQ(result.systems.size(), 1u);
  EXPECT_EQ(result.systems[0].port, "A");
  EXPECT_EQ(result.systems[0].baud, 19200u);
  EXPECT_EQ(result.systems[0].address, 2u);
  EXPECT_EQ(result.systems[0].model, "RVT2600");
  EXPECT_EQ(result.systems[0].acChannels, std::vector<unsigned>{1});
  EXPECT_EQ(result.systems[0].modules, 2u);
  EXPECT_EQ(result.systems[0].dcUnits, 1u);
  EXPECT_TRUE(result.systems[0].problems.empty());
  EXPECT_TRUE(result.systems[0].Differences().empty());

  const uint64_t perPort = zel::PortWorstCaseMs(bauds, 3, 1000);
  EXPECT_TRUE(Said("at most " + zel::DurationText(2 * perPort) + " when nothing answers"))
      << progress.str();
  // What is left when B starts is B's worst case, and B takes all of it.
  EXPECT_TRUE(
      Said("B at 9600 baud, addresses 1-3: at most " + zel::DurationText(perPort) + " left"))
      << progress.str();
  const auto firstOfB = bus.tries[bus.tries.size() - 6].at;
  EXPECT_EQ(Elapsed(firstOfB), perPort);
}

// Five speeds by 254 addresses: the worst case is stated before the first try, and a port
// with nothing on it takes exactly that long: 7 min 49 s, 3.5 s more than short windows alone
// (each speed's last address heard to the end of the session's reply time).
TEST_F(ScanTest, DefaultRangeOnAnEmptyPort) {
  bus.AddEmpty("A");
  const zel::ScanResult result = Run({"A"}, zel::DefaultScanBauds(), zel::ParseAddresses("1-254"));
  EXPECT_TRUE(result.systems.empty());
  EXPECT_EQ(bus.tries.size(), 5u * 254u);
  EXPECT_EQ(Elapsed(kStart), zel::PortWorstCaseMs(zel::DefaultScanBauds(), 254, 1000));
  EXPECT_EQ(Elapsed(kStart), 468535u);
  const std::string text = progress.str();
  EXPECT_EQ(text.rfind("scan: 1 port, 5 speeds x 254 addresses, at most 7 min 49 s when nothing "
                       "answers\n",
                       0),
            0u)
      << text;
  // The speeds in their order, each stated as it starts, with what is left.
  size_t at = 0;
  for (const char* speed : {"9600", "19200", "4800", "2400", "1200"}) {
    at = text.find(std::string("A at ") + speed + " baud, addresses 1-254: at most ", at);
    ASSERT_NE(at, std::string::npos) << speed << "\n" << text;
  }
}

// Power systems that take 400 and 900 ms to turn round, within the session's reply time: each
// late reply is attributed to its own address, which alone is tried again and found, at both
// speeds.
TEST_F(ScanTest, SlowPowerSystemsAreFoundAndTheirLateRepliesAttributed) {
  for (unsigned baud : {9600u, 19200u}) {
    SCOPED_TRACE(baud);
    bus = VirtualBus();
    progress.str("");
    bus.Add("A", Site(baud, 2, 400));
    bus.Add("A", Site(baud, 4, 900));
    const zel::ScanResult result = Run({"A"}, {baud}, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Addresses(result), (std::vector<unsigned>{2, 4}));
    for (unsigned a = 1; a <= 6; ++a)
      EXPECT_EQ(Count(bus.tries, "A " + std::to_string(baud) + " " + std::to_string(a) + " 40_51"),
                a == 2 || a == 4 ? 2u : 1u)
          << a;
    EXPECT_TRUE(Said("a reply from address 2, late: tried again")) << progress.str();
    EXPECT_TRUE(Said("a reply from address 4, late: tried again")) << progress.str();
    for (const auto& s : result.systems) EXPECT_TRUE(s.problems.empty()) << s.address;
  }
}

// A power system that answers the model query with RTN 04 is no find: said so, never read, and
// a sound one beside it is found as ever.
TEST_F(ScanTest, RefusalOfTheModelQueryIsNoFind) {
  bus.Add("A", Site(9600, 3, 0, 4));
  bus.Add("B", Site(9600, 3, 0, 4));
  bus.Add("B", Site(9600, 5));
  const zel::ScanResult result = Run({"A", "B"}, {9600}, {3, 5});
  EXPECT_EQ(Addresses(result), std::vector<unsigned>{5});
  EXPECT_EQ(result.systems[0].port, "B");
  ASSERT_EQ(result.refused.size(), 2u);
  EXPECT_EQ(result.refused[0].why, "refuses the model query (RTN 04)");
  EXPECT_TRUE(
      Said("A at 9600 baud: address 3 answers but refuses the model query (RTN 04): the "
           "plugin cannot poll it\n"))
      << progress.str();
  for (const auto& t : bus.tries) {
    if (t.text.find(" 3 ") != std::string::npos) {
      EXPECT_EQ(t.text.substr(t.text.size() - 5), "40_51");
    }
  }
}

// The read round makes the requests a session makes for the units found: without AC units no
// AC request but the analog one (which tells), without DC units none after the rectifier's.
TEST_F(ScanTest, ReadRoundLeavesOutWhatTheSessionLeavesOut) {
  const struct {
    const char* units;
    std::vector<std::string> round;
  } cases[] = {
      {"\"ac\": [{\"channels\": [{}]}], \"dc\": [{\"fuses\": 64}]", kReadRound},
      {"\"ac\": [], \"dc\": [{\"fuses\": 64}]",
       {"40_41", "41_41", "41_43", "41_44", "42_41", "42_44", "42_46"}},
      {"\"ac\": [{\"channels\": [{}]}], \"dc\": []",
       {"40_41", "40_43", "40_44", "41_41", "41_43", "41_44", "42_41"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    bus = VirtualBus();
    bus.Add("A", Site(9600, 1, 0, 0, c.units));
    const zel::ScanResult result = Run({"A"}, {9600}, {1});
    ASSERT_EQ(result.systems.size(), 1u);
    EXPECT_TRUE(result.systems[0].problems.empty());
    std::vector<std::string> expected = {"A 9600 1 40_51"};
    for (const std::string& cmd : c.round) expected.push_back("A 9600 1 " + cmd);
    EXPECT_EQ(Texts(bus.tries), expected);
  }
}

// Four DC units: the analog reply's parts start at its count byte, and each unit's counts are
// read where they are.
TEST_F(ScanTest, FourDcUnitsReadWithTheirCounts) {
  bus.Add("A", Site(9600, 1, 0, 0,
                    "\"ac\": [], \"dc\": [{\"fuses\": 64}, {\"fuses\": 64}, {\"fuses\": 64}, "
                    "{\"fuses\": 64}]"));
  const zel::ScanResult result = Run({"A"}, {9600}, {1});
  ASSERT_EQ(result.systems.size(), 1u);
  const zel::FoundSystem& s = result.systems[0];
  EXPECT_EQ(s.dcUnits, 4u);
  EXPECT_TRUE(s.problems.empty()) << s.problems[0];
  std::vector<std::string> dcCounts;
  for (const auto& c : s.counts)
    if (c.reply == "42_41") dcCounts.push_back(c.where + " " + c.name);
  EXPECT_EQ(dcCounts.size(), 12u);
  EXPECT_EQ(dcCounts.back(), "DC unit 4 p");
  EXPECT_TRUE(s.Differences().empty()) << s.Differences()[0];
}

// --first: the first power system found ends the scan.
TEST_F(ScanTest, FirstStopsAtTheFirstFound) {
  bus.Add("A", Site(9600, 1));
  bus.Add("A", Site(9600, 3));
  bus.Add("B", Site(9600, 1));
  const zel::ScanResult result = Run({"A", "B"}, {9600}, {1, 2, 3}, true);
  std::vector<std::string> expected = {"A 9600 1 40_51"};
  for (const std::string& cmd : kReadRound) expected.push_back("A 9600 1 " + cmd);
  EXPECT_EQ(Texts(bus.tries), expected);
  EXPECT_EQ(result.systems.size(), 1u);
}

// A missing port is one line, and the scan goes on with the next.
TEST_F(ScanTest, MissingPortIsOneLine) {
  bus.Add("B", Site(9600, 2));
  const zel::ScanResult result = Run({"gone", "B"}, {9600}, {2});
  EXPECT_EQ(result.systems.size(), 1u);
  EXPECT_TRUE(Said("gone: No such file or directory\nB at 9600 baud")) << progress.str();
}

TEST(ScanOptions, AddressesAndSpeeds) {
  const struct {
    const char* text;
    std::vector<unsigned> addresses;  // empty: a usage error
  } cases[] = {
      {"7", {7}},
      {"1-3,12", {1, 2, 3, 12}},
      {"12,1-2", {12, 1, 2}},
      {"1-3,2", {1, 2, 3}},
      {"254", {254}},
      {"0", {}},
      {"255", {}},
      {"5-3", {}},
      {"a", {}},
      {"", {}},
      {"1-", {}},
      {"1,,2", {}},
      {"1-300", {}},
      {"-3", {}},
  };
  for (const auto& c : cases) {
    if (c.addresses.empty()) {
      EXPECT_THROW(zel::ParseAddresses(c.text), zel::UsageError) << c.text;
    } else {
      EXPECT_EQ(zel::ParseAddresses(c.text), c.addresses) << c.text;
    }
  }
  EXPECT_EQ(zel::ParseAddresses("1-254").size(), 254u);
  EXPECT_EQ(zel::AddressText({1, 2, 3, 12, 14, 15}), "1-3,12,14-15");

  EXPECT_EQ(zel::ParseBauds("19200,9600,19200"), (std::vector<unsigned>{19200, 9600}));
  for (const char* bad : {"1234", "", "9600,", "fast"})
    EXPECT_THROW(zel::ParseBauds(bad), zel::UsageError) << bad;
}

}  // namespace
