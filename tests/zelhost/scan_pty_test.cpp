// zelhost --scan over ptys against power systems written here, apart from the simulator: slow
// ones found at two speeds, one that refuses the model query, and a port a session holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Frame.h"
#include "LineServer.h"
#include "Scenario.h"
#include "ZelhostRun.h"

namespace {

using zelhost_test::ReadFile;
using zelhost_test::Result;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

unsigned BaudOf(speed_t speed) {
  const std::map<speed_t, unsigned> speeds = {
      {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200}};
  const auto at = speeds.find(speed);
  return at == speeds.end() ? 0 : at->second;
}

// Power systems on one pty: each answers the model query sent at its address and speed after
// its turnaround, with its RTN and the model "RVT2600"; any other request of its address at
// once with RTN 04 (not supported).
class SlowBus {
 public:
  struct Device {
    unsigned address;
    unsigned baud;
    unsigned turnaroundMs;
    uint8_t rtn;
  };

  explicit SlowBus(std::vector<Device> devices) : devices_(std::move(devices)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    path_ = ptsname(master_);
    // Held open, raw, so that the scan's end reads no echo and the line's speed can be read.
    held_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(held_, &t);
    cfmakeraw(&t);
    tcsetattr(held_, TCSANOW, &t);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SlowBus() {
    stop_ = true;
    thread_.join();
    close(held_);
    close(master_);
  }
  const std::string& Path() const { return path_; }

 private:
  void Serve() {
    framing::Receiver rx;
    std::multimap<Clock::time_point, std::string> due;
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      poll(&fd, 1, 10);
      unsigned char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      for (ssize_t k = 0; k < n; ++k) {
        if (rx.Feed(buf[k]) != framing::Receiver::Status::Frame) continue;
        termios t{};
        tcgetattr(held_, &t);
        const framing::Frame request = rx.frame();
        for (const Device& d : devices_) {
          if (d.address != request.adr || d.baud != BaudOf(cfgetospeed(&t))) continue;
          framing::Frame reply;
          reply.adr = request.adr;
          reply.cid1 = request.cid1;
          const bool model = request.cid1 == 0x40 && request.cid2 == 0x51;
          reply.cid2 = model ? d.rtn : 0x04;
          if (model && d.rtn == 0) {
            const std::string name = "RVT2600";
            reply.info.assign(name.begin(), name.end());
            reply.info.resize(20, ' ');
          }
          due.emplace(Clock::now() + std::chrono::milliseconds(model ? d.turnaroundMs : 0),
                      framing::Encode(reply));
        }
      }
      while (!due.empty() && due.begin()->first <= Clock::now()) {
        const std::string& bytes = due.begin()->second;
        EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        due.erase(due.begin());
      }
    }
  }

  std::vector<Device> devices_;
  int master_ = -1;
  int held_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ScanPtyTest : public zelhost_test::ZelhostTest {
 protected:
  std::string Out() { return ReadFile(dir + "stdout"); }
  static std::string Found(unsigned baud, unsigned address) {
    return "  speed            " + std::to_string(baud) + " baud\n  address          " +
           std::to_string(address) + "\n";
  }
};

// Power systems that take 400 and 900 ms to turn round are found, at 9600 baud and at 19200,
// each with its own address.
TEST_F(ScanPtyTest, SlowPowerSystemsAreFoundAtEachSpeed) {
  for (unsigned baud : {9600u, 19200u}) {
    SCOPED_TRACE(baud);
    SlowBus bus({{2, baud, 400, 0}, {4, baud, 900, 0}});
    const Result scan = Zelhost("--scan " + bus.Path() + " --baud 9600,19200 --address 1-5");
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_TRUE(
        Has(Out(), "power system 1 of 2\n  port             " + bus.Path() + "\n" + Found(baud, 2)))
        << Out() << scan.err;
    EXPECT_TRUE(
        Has(Out(), "power system 2 of 2\n  port             " + bus.Path() + "\n" + Found(baud, 4)))
        << Out() << scan.err;
  }
}

// RTN 04 to the model query: no find. Alone, the scan ends with 1 and writes nothing; beside a
// sound power system, only that one is written.
TEST_F(ScanPtyTest, RefusalOfTheModelQueryIsNeitherFoundNorWritten) {
  const std::string refusal =
      " baud: address 3 answers but refuses the model query (RTN 04): the plugin cannot poll it";
  {
    SlowBus bus({{3, 9600, 0, 4}});
    const Result scan =
        Zelhost("--scan " + bus.Path() + " --baud 9600 --address 1-5 --write " + dir + "none.json");
    EXPECT_EQ(scan.status, 1) << scan.err;
    EXPECT_TRUE(Has(scan.err, bus.Path() + " at 9600" + refusal)) << scan.err;
    EXPECT_TRUE(Has(scan.err, "scan: 0 power systems found\n")) << scan.err;
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(access((dir + "none.json").c_str(), F_OK), -1);
  }
  SlowBus bus({{3, 9600, 0, 4}, {5, 9600, 0, 0}});
  const Result scan =
      Zelhost("--scan " + bus.Path() + " --baud 9600 --address 1-5 --write " + dir + "one.json");
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(Has(scan.err, refusal)) << scan.err;
  Json::Value written;
  std::istringstream in(ReadFile(dir + "one.json"));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &written, nullptr));
  ASSERT_EQ(written["devices"].size(), 1u);
  EXPECT_EQ(written["devices"][0]["settings"]["address"].asUInt(), 5u);
}

// A port a session polls is busy for a scan and for a second session, both naming the
// session's process.
TEST_F(ScanPtyTest, APortASessionHoldsIsBusy) {
  sim::LineServer server(sim::Scenario::Default());
  server.OpenPty();
  server.Start();
  const std::string config = Config("\"port\": \"" + server.Path() + "\",");
  const std::string events = dir + "first.jsonl";
  const std::string started = std::string(ZELHOST_PROGRAM) + " --config " + config + " --events " +
                              events + " > /dev/null 2> " + dir + "first.err & echo $! > " + dir +
                              "pid";
  ASSERT_EQ(std::system(started.c_str()), 0);
  // The session holds the port from the moment its first request is out.
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!Has(ReadFile(events), "\"request\"") && Clock::now() < until) {
    pollfd none{-1, 0, 0};
    poll(&none, 0, 50);
  }
  const std::string pid = std::to_string(std::atoi(ReadFile(dir + "pid").c_str()));
  const std::string busy = server.Path() + ": busy: another program holds it (process " + pid;

  const Result scan = Zelhost("--scan " + server.Path() + " --baud 9600 --address 1");
  const Result second = Zelhost("--config " + config + " --rounds 1");
  kill(std::atoi(pid.c_str()), SIGINT);
  EXPECT_EQ(scan.status, 1) << scan.err;
  EXPECT_TRUE(Has(scan.err, busy)) << scan.err;
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_TRUE(Has(second.err, "cannot open port " + busy)) << second.err;
}

}  // namespace
