#pragma once

// The plugin against the simulator over a pty: the root device on the client end of the line,
// driven as the bench host drives it (requests framed and written, replies collected byte by
// byte, reply and gap timeouts), on the virtual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "HostTest.h"
#include "Line.h"
#include "LineServer.h"
#include "Link.h"
#include "Providers.h"

namespace {

// The client's end of the pty, opened as a serial port is.
class PtyLink : public ZelLink {
 public:
  explicit PtyLink(std::string path) : path_(std::move(path)) {}
  ~PtyLink() override { Close(); }

  bool Open() override {
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd_, TCSANOW, &t);
    }
    return fd_ >= 0;
  }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool IsOpen() const override { return fd_ >= 0; }
  void Write(const unsigned char* data, unsigned int len) override {
    unsigned int done = 0;
    while (done < len) {
      const ssize_t n = ::write(fd_, data + done, len - done);
      if (n > 0) {
        done += static_cast<unsigned int>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;
      }
    }
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

Json::Value ReadJson(const std::string& path) {
  std::ifstream in(path);
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << path << ": " << errors;
  return v;
}

// The default site with its own changes replaced by these, and these faults.
Json::Value DefaultSite(const std::string& changes = "[]", const std::string& faults = "[]") {
  Json::Value site = ReadJson(RVT_SCENARIO_DIR "/default.json");
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream c(changes), f(faults);
  EXPECT_TRUE(Json::parseFromStream(builder, c, &site["changes"], &errors)) << errors;
  EXPECT_TRUE(Json::parseFromStream(builder, f, &site["faults"], &errors)) << errors;
  return site;
}

sim::Scenario ScenarioOf(const Json::Value& site) {
  return sim::Scenario::Parse(site.toStyledString(), "test scenario");
}

float AsFloat(const Json::Value& v) {
  return static_cast<float>(v.asDouble());
}

constexpr unsigned kRoot = 100, kAc = 101, kDc = 102;

class SimEndToEnd : public rvt_test::VirtualClockTest {
 protected:
  void TearDown() override {
    Stop();
    VirtualClockTest::TearDown();
  }

  // The simulator on a pty, and a root device with one AC, one DC and the rectifier unit on
  // the other end; its images are saved in history.
  void Start(sim::Scenario scenario) {
    server = std::make_unique<sim::LineServer>(std::move(scenario));
    server->OpenPty();
    server->Start();
    StartRoot();
  }

  void StartRoot() {
    controller = std::make_shared<zel::Controller>(zel::Controller::Work::Inline, history);
    root.reset(RVT2600Provider().create());
    dev = dynamic_cast<PMBusProtocol*>(root.get());
    ASSERT_NE(dev, nullptr);
    Json::Value settings;
    settings["port"] = server->Path();
    settings["acSetting"][0]["data_id"] = kAc;
    settings["dcSetting"][0]["data_id"] = kDc;
    settings["rcSetting"] = Json::Value(Json::objectValue);
    settings["reply_timeout_ms"] = replyTimeoutMs;
    settings["gap_ms"] = gapMs;
    ASSERT_TRUE(root->Init(controller, kRoot, settings));
    link = std::make_shared<PtyLink>(server->Path());
    root->AttachLink(link);
    ASSERT_TRUE(root->OpenPort());
  }

  void Stop() {
    if (root) root->ClosePort();
    root.reset();
    if (server) server->Stop();
  }

  // One turn of the host's loop while a request waits: bytes as they come, or the reply time
  // (the gap time inside a frame) running out.
  void Pump() {
    zel::LineState& line = zel::Line(*dev);
    const bool inFrame = line.receiver.InFrame();
    pollfd p{link->fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(inFrame ? dev->gapMs_ : dev->replyTimeoutMs_)) > 0) {
      unsigned char buf[256];
      const ssize_t n = ::read(link->fd(), buf, sizeof buf);
      if (n > 0) dev->process(buf, static_cast<unsigned int>(n));
      return;
    }
    if (inFrame) {
      zel::FrameGap(*dev);
    } else {
      zel::ReplyMissing(*dev);
    }
  }

  // Polls until `more` further rounds are complete; rounds are 2 s apart on the virtual clock.
  void RunRounds(uint64_t more) {
    const uint64_t target = zel::Line(*dev).rounds + more;
    for (int turn = 0; zel::Line(*dev).rounds < target; ++turn) {
      ASSERT_LT(turn, 500) << "round " << zel::Line(*dev).rounds + 1 << " does not complete";
      if (dev->outstanding_) {
        Pump();
      } else {
        Advance(2);
        root->RefreshStatus();
      }
    }
  }

  std::vector<zel::Event> Events(zel::Event::Kind kind) const { return controller->Journal(kind); }

  // Log lines of the plugin and the host's line faults.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const auto& e : Events(zel::Event::Kind::Log)) out.push_back(e.text);
    return out;
  }

  std::vector<std::pair<int, int>> Requests() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : Events(zel::Event::Kind::Request)) out.emplace_back(e.cid1, e.cid2);
    return out;
  }

  // (device, rule id, sequence, text) of every active rule evaluated since the journal was
  // cleared, and how many rules each device handed over.
  std::vector<std::tuple<unsigned, std::string, unsigned, std::string>> ActiveRules(
      std::map<unsigned, size_t>* counts = nullptr) const {
    std::vector<std::tuple<unsigned, std::string, unsigned, std::string>> out;
    for (const auto& e : Events(zel::Event::Kind::Rules)) {
      if (counts != nullptr) (*counts)[e.device] += e.rules.size();
      for (const rule_value& r : e.rules)
        if (r.active) out.emplace_back(e.device, r.id, r.seq, r.text);
    }
    return out;
  }

  float Value(unsigned id, const std::string& name) const {
    return root->GetChildVDevice(id)->Get_Value(0, name);
  }

  // Every value the scenario gives the AC and DC units, read back through Get_Value.
  void ExpectScenarioValues(const Json::Value& site) const {
    const Json::Value& ac = site["ac"][0];
    EXPECT_EQ(Value(kAc, "ia"), AsFloat(ac["ia"]));
    EXPECT_EQ(Value(kAc, "ib"), AsFloat(ac["ib"]));
    EXPECT_EQ(Value(kAc, "ic"), AsFloat(ac["ic"]));
    for (Json::ArrayIndex k = 0; k < ac["channels"].size(); ++k)
      for (const char* f : {"a", "b", "c", "f"})
        EXPECT_EQ(Value(kAc, "channel_" + std::to_string(k) + "_" + f),
                  AsFloat(ac["channels"][k][f]))
            << "channel " << k << " " << f;
    EXPECT_EQ(Value(kDc, "v"), AsFloat(site["dc"][0]["v"]));
    EXPECT_EQ(Value(kDc, "i"), AsFloat(site["dc"][0]["i"]));
  }

  std::shared_ptr<zel::HistoryStore> history = std::make_shared<zel::MemoryHistory>();
  std::shared_ptr<zel::Controller> controller;
  std::unique_ptr<sim::LineServer> server;
  std::shared_ptr<PtyLink> link;
  std::shared_ptr<ZelSPDevice> root;
  PMBusProtocol* dev = nullptr;
  // Short, so that a missing reply costs the tests little.
  int replyTimeoutMs = 50;
  int gapMs = 20;
};

}  // namespace
