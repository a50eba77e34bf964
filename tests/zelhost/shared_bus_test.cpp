// Several power systems on one RS-485 bus, polled in one session: the simulator serves two or
// three of them at different addresses on one pty, and each device completes its rounds.
#include <gtest/gtest.h>
#include <json/value.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "LineServer.h"
#include "Scenario.h"
#include "Truth.h"
#include "ZelhostRun.h"

namespace {

using zelhost_test::Only;
using zelhost_test::Result;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The sites on the bus: one with 4 AC units, one with none, one small; `faults` for the third.
std::vector<std::string> Sites(const std::string& faults = "[]") {
  return {
      R"({"address": 1, "model": "RVT2600", "dc_user_param": [53.5, 56.4, 43.2, 0.0, 0.0], "rc": {"modules": [{}, {}, {}, {}]},
          "ac": [{"channels": [{}]}, {"channels": [{}, {}]}, {"channels": [{}]},
                 {"channels": [{}, {}, {}]}],
          "dc": [{"fuses": 64}]})",
      R"({"address": 2, "model": "RVT2600", "dc_user_param": [53.5, 56.4, 43.2, 0.0, 0.0], "rc": {"modules": [{}, {}, {}, {}]}, "ac": [],
          "dc": [{"fuses": 64}, {"fuses": 64}]})",
      R"({"address": 3, "model": "RVT2600", "dc_user_param": [53.5, 56.4, 43.2, 0.0, 0.0], "rc": {"modules": [{}, {}, {}, {}]},
          "ac": [{"channels": [{}]}], "dc": [{"fuses": 64}], "faults": )" +
          faults + "}",
  };
}

// The data ids of the K-th site (from 0): the root K*100+100, its AC and DC units after it.
sim::ImageIds Ids(const sim::Site& site, size_t k) {
  sim::ImageIds ids;
  ids.rc = static_cast<uint32_t>(100 * (k + 1));
  for (size_t u = 0; u < site.ac.size(); ++u) ids.ac.push_back(ids.rc + 1 + u);
  for (size_t u = 0; u < site.dc.size(); ++u) ids.dc.push_back(ids.rc + 51 + u);
  return ids;
}

class SharedBusTest : public zelhost_test::ZelhostTest {
 protected:
  // The simulator serving the first n sites on one pty.
  void Serve(size_t n, const std::string& faults = "[]") {
    std::vector<sim::Scenario> scenarios;
    const std::vector<std::string> sites = Sites(faults);
    for (size_t k = 0; k < n; ++k) {
      scenarios.push_back(sim::Scenario::Parse(sites[k], "site " + std::to_string(k + 1)));
      sites_.push_back(scenarios.back().SiteAt(1));
    }
    server_ = std::make_unique<sim::LineServer>(std::move(scenarios));
    server_->OpenPty();
    server_->Start();
  }

  // One device a site, all on the simulator's pty; `baud` for the second.
  std::string BusConfig(unsigned baud = 9600) {
    Json::Value config;
    config["plugin"] = ZELHOST_PLUGIN;
    for (size_t k = 0; k < sites_.size(); ++k) {
      const sim::ImageIds ids = Ids(sites_[k], k);
      Json::Value& device = config["devices"][static_cast<int>(k)];
      device["type"] = "rvt2600";
      device["data_id"] = ids.rc;
      Json::Value& s = device["settings"];
      s["port"] = server_ ? server_->Path() : dir + "tty";
      s["address"] = static_cast<unsigned>(k + 1);
      s["baud"] = k == 1 ? baud : 9600;
      s["acSetting"] = Json::Value(Json::arrayValue);
      s["dcSetting"] = Json::Value(Json::arrayValue);
      for (uint32_t id : ids.ac)
        s["acSetting"].append(Json::Value(Json::objectValue))["data_id"] = id;
      for (uint32_t id : ids.dc)
        s["dcSetting"].append(Json::Value(Json::objectValue))["data_id"] = id;
      s["rcSetting"] = Json::Value(Json::objectValue);
    }
    const std::string path = dir + "bus.json";
    zelhost_test::WriteFile(path, config.toStyledString());
    return path;
  }

  // Each site's device completed at least `rounds` rounds, and each of its units published
  // an image in every one.
  void ExpectRounds(const std::vector<Json::Value>& events, size_t rounds) {
    for (size_t k = 0; k < sites_.size(); ++k) {
      SCOPED_TRACE("site " + std::to_string(k + 1));
      const sim::ImageIds ids = Ids(sites_[k], k);
      std::map<unsigned, size_t> published;
      size_t completed = 0;
      for (const Json::Value& e : events) {
        if (e["event"] == "round" && e["device"].asUInt() == ids.rc) ++completed;
        if (e["event"] == "publish") ++published[e["device"].asUInt()];
      }
      EXPECT_GE(completed, rounds);
      std::vector<uint32_t> units = ids.ac;
      units.insert(units.end(), ids.dc.begin(), ids.dc.end());
      units.push_back(ids.rc);
      for (uint32_t id : units) EXPECT_GE(published[id], rounds) << id;
    }
  }

  std::unique_ptr<sim::LineServer> server_;
  std::vector<sim::Site> sites_;
};

// Two and three power systems on one bus: every device completes its rounds with its own
// site's images, and no reply reaches a device it was not for.
TEST_F(SharedBusTest, EveryPowerSystemOnTheBusCompletesItsRounds) {
  for (size_t n : {2u, 3u}) {
    SCOPED_TRACE(n);
    sites_.clear();
    Serve(n);
    const Result run = Zelhost("--config " + BusConfig() + " --rounds 3 --events " + dir + "ev");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = Events(dir + "ev");
    ExpectRounds(events, 3);
    for (const Json::Value& log : Only(events, "log")) ADD_FAILURE() << log["text"].asString();
    server_.reset();
  }
}

// The third power system on the bus is configured and does not answer at all: the others
// complete their rounds all the same, each of its tries costing them one reply time, and its
// "communication lost" is its own, once (until Ctrl-C ends the session).
TEST_F(SharedBusTest, ASilentPowerSystemCostsTheOthersItsTimeoutsOnly) {
  Serve(2);
  sites_.push_back(sim::Scenario::Parse(Sites()[2], "3").SiteAt(1));  // nobody serves it
  const Result run = Zelhost("--config " + BusConfig() + " --events " + dir + "ev",
                             "timeout --preserve-status -s INT 12 ");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto events = Events(dir + "ev");
  sites_.pop_back();
  ExpectRounds(events, 2);
  std::vector<std::string> logged;
  for (const Json::Value& e : Only(events, "log"))
    logged.push_back(std::to_string(e["device"].asUInt()) + " " + e["text"].asString());
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "300 zelhost: no reply to 40 51", "300 zelhost: no reply to 40 51",
                        "300 zelhost: no reply to 40 51", "300 zelhost: communication lost"}));
}

// A recording of a shared line, each reply tagged with its device in the order the line gave
// the turns, replays to the same images (their time stamps aside).
TEST_F(SharedBusTest, ARecordingOfASharedLineReplaysToTheSameImages) {
  Serve(3);
  const std::string config = BusConfig();
  const Result live = Zelhost("--config " + config + " --rounds 3 --events " + dir +
                              "live --record " + dir + "bus.replay");
  ASSERT_EQ(live.status, 0) << live.err;
  const Result replay =
      Zelhost("--config " + config + " --replay " + dir + "bus.replay --events " + dir + "again");
  ASSERT_EQ(replay.status, 0) << replay.err;
  auto images = [](const std::vector<Json::Value>& events) {
    std::map<unsigned, std::vector<std::string>> out;
    const std::regex stamp("EA07[0-9A-F]{10}");  // 2026, then month to second
    for (const Json::Value& e : Only(events, "publish"))
      out[e["device"].asUInt()].push_back(
          std::regex_replace(e["image"].asString(), stamp, "(stamp)"));
    return out;
  };
  const auto expected = images(Events(dir + "live"));
  EXPECT_EQ(expected.size(), 4u + 1 + 1 + 2 + 1 + 1 + 1 + 1);
  EXPECT_EQ(images(Events(dir + "again")), expected);
}

// Speeds that disagree on one line stop the program at start, naming both devices.
TEST_F(SharedBusTest, ASpeedDisagreementNamesBothDevices) {
  sites_ = {sim::Scenario::Parse(Sites()[0], "1").SiteAt(1),
            sim::Scenario::Parse(Sites()[1], "2").SiteAt(1)};
  const Result run = Zelhost("--config " + BusConfig(19200) + " --rounds 1");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.err, "zelhost: devices 100 and 200 share port " + dir +
                               "tty at different speeds (9600 and 19200 baud)\n"))
      << run.err;
}

// The configuration the scan writes for two power systems on one bus runs as it stands, in one
// session, and the scan no longer says otherwise.
TEST_F(SharedBusTest, TheScansConfigurationPollsTheWholeBus) {
  Serve(2);
  const Result scan = Zelhost("--scan " + server_->Path() + " --baud 9600 --address 1-2 --write " +
                              dir + "site.json");
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_FALSE(Has(scan.err, "one at a time")) << scan.err;
  const Result run = Zelhost("--config " + dir + "site.json --rounds 2 --events " + dir + "ev");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto events = Events(dir + "ev");
  ExpectRounds(events, 2);
}

}  // namespace
