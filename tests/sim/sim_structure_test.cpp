// A site whose structure changes: rectifier modules and AC inputs pulled out, in the session and
// while the program is down, and replies whose count the bytes do not bear out. What the host
// holds active is what its alarm events, kept in history, leave raised.
#include <set>

#include "SimEndToEnd.h"
#include "rc/RVT2600RC.h"

namespace {

using Request = std::pair<int, int>;

// (device, rule id, sequence, text) of an alarm.
using Held = std::set<std::tuple<unsigned, std::string, unsigned, std::string>>;

// Images as MemoryHistory keeps them, and the newest alarm event of each (device, rule id,
// sequence), which a restarted controller is seeded from.
class AlarmHistory : public zel::MemoryHistory {
 public:
  void AppendAlarm(const zel::AlarmRecord& a) override { last_[{a.device, a.ruleId, a.seq}] = a; }
  std::vector<zel::AlarmRecord> LastAlarms() override {
    std::vector<zel::AlarmRecord> out;
    for (const auto& [key, a] : last_) out.push_back(a);
    return out;
  }
  Held Active() const {
    Held out;
    for (const auto& [key, a] : last_)
      if (a.raised) out.emplace(a.device, a.ruleId, a.seq, a.text);
    return out;
  }

 private:
  std::map<std::tuple<unsigned, std::string, uint32_t>, zel::AlarmRecord> last_;
};

class SimStructure : public SimEndToEnd {
 protected:
  // No reply goes missing here: the round tables hold only if none is taken for lost on a
  // loaded machine.
  SimStructure() {
    history = alarms;
    replyTimeoutMs = 2000;
    gapMs = 500;
  }

  // A new host process on the same history: its controller seeded from the alarm events, each
  // unit handed its newest image, the line on the simulator serving scenario.
  void Restart(sim::Scenario scenario) {
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start(std::move(scenario)));
    Advance(30);
    for (const auto& unit : dev->GetAllChildVDevices()) {
      const auto image = history->Newest(unit->DataId());
      ASSERT_TRUE(image.has_value()) << unit->DataId();
      EXPECT_TRUE(unit->LoadFromCache(std::string(image->begin(), image->end())));
    }
  }

  // Polls until the plugin has logged a line holding `part`.
  void PollUntilLogged(const std::string& part) {
    for (int turn = 0; turn < 500; ++turn) {
      for (const std::string& line : LogLines())
        if (line.find(part) != std::string::npos) return;
      if (dev->outstanding_) {
        Pump();
      } else {
        Advance(2);
        root->RefreshStatus();
      }
    }
    FAIL() << "never logged: " << part;
  }

  std::vector<std::string> ChangeLines() const {
    std::vector<std::string> out;
    for (const std::string& line : LogLines())
      if (line.find("channel_count changed") != std::string::npos) out.push_back(line);
    return out;
  }

  std::string QueryText(unsigned id, const std::string& name) const {
    return rvt_test::OutOfRangeText([&] { Value(id, name); });
  }

  std::shared_ptr<AlarmHistory> alarms = std::make_shared<AlarmHistory>();
};

const std::string kRcChanged =
    "PMBusPowerRC<TeleRC,TeleRCChannel,RT_RC>:ProcotolError 100 read 41_41 channel_count changed ";
const std::string kAcChanged = "PMBusPowerAC:ProcotolError 101 read 40_41 channel_count changed ";

// Four rectifier modules and one AC unit of two inputs. From round 2 module 4 is in fault,
// input 2's voltage a is low and phase A's current is low; in round `pulled` module 4 and
// input 2 are pulled out, the phase alarm stays.
Json::Value SiteOfFourModulesAndTwoInputs(int pulled) {
  Json::Value site = DefaultSite(R"([
    {"round": 2, "set": {"rc/modules/3/fault": 1, "ac/0/channels/1/alerts/0": 1,
                         "ac/0/alerts/0": 1}}])");
  site["ac"][0]["channels"].resize(2);
  site["rc"]["modules"].resize(4);
  Json::Value& out = site["changes"][1];
  out["round"] = pulled;
  out["set"]["rc/modules"] = site["rc"]["modules"];
  out["set"]["rc/modules"].resize(3);
  out["set"]["ac/0/channels"] = site["ac"][0]["channels"];
  out["set"]["ac/0/channels"].resize(1);
  return site;
}

// The site as it stands once module 4 and input 2 are gone, the phase alarm still raised.
Json::Value SiteAfterThePull() {
  Json::Value site = DefaultSite();
  site["ac"][0]["channels"].resize(1);
  site["ac"][0]["alerts"][0] = 1;
  site["rc"]["modules"].resize(3);
  return site;
}

const Held kBeforeThePull = {
    {kRoot, "RC_0", 4, "模块4整流模块故障告警"},
    {kAc, "AC_0", 12, "交流屏2输入线/相电压AB/A"},
    {kAc, "AC_12", 23, "其他告警"},
};
const Held kAfterThePull = {{kAc, "AC_12", 12, "其他告警"}};

TEST_F(SimStructure, PulledModuleAndInputTakeTheirAlarmsWithThem) {
  ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(SiteOfFourModulesAndTwoInputs(4))));
  const struct Round {
    Held held;
    std::vector<std::string> changes;
  } rounds[] = {
      {{}, {}},
      {kBeforeThePull, {}},
      {kBeforeThePull, {}},
      {kAfterThePull, {kAcChanged + "2 -> 1", kRcChanged + "4 -> 3"}},
      {kAfterThePull, {}},
      {kAfterThePull, {}},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(&r - rounds + 1);
    controller->ClearJournal();
    ASSERT_NO_FATAL_FAILURE(RunRounds(1));
    EXPECT_EQ(alarms->Active(), r.held);
    EXPECT_EQ(ChangeLines(), r.changes);
  }

  // A restart on this history, the site as it now is: nothing of the pulled module or input.
  ASSERT_NO_FATAL_FAILURE(Restart(ScenarioOf(SiteAfterThePull())));
  EXPECT_EQ(alarms->Active(), kAfterThePull);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(RunRounds(1));
    EXPECT_EQ(alarms->Active(), kAfterThePull);
  }
  EXPECT_EQ(Events(zel::Event::Kind::Alarm).size(), 0u);
}

// Module 4 and input 2 go while the program is down: the first round after the restart clears
// what the cached images' structure raised and the site no longer has.
TEST_F(SimStructure, ModulePulledWhileTheProgramIsDownIsClearedInTheFirstRound) {
  ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(SiteOfFourModulesAndTwoInputs(99))));
  ASSERT_NO_FATAL_FAILURE(RunRounds(3));
  ASSERT_EQ(alarms->Active(), kBeforeThePull);

  ASSERT_NO_FATAL_FAILURE(Restart(ScenarioOf(SiteAfterThePull())));
  EXPECT_EQ(alarms->Active(), kBeforeThePull);  // as the history left them
  ASSERT_NO_FATAL_FAILURE(RunRounds(1));
  EXPECT_EQ(alarms->Active(), kAfterThePull);
  EXPECT_EQ(ChangeLines(),
            (std::vector<std::string>{kAcChanged + "2 -> 1", kRcChanged + "4 -> 3"}));
  ASSERT_NO_FATAL_FAILURE(RunRounds(1));
  EXPECT_EQ(alarms->Active(), kAfterThePull);
}

// Four modules in the group, module 3 in fault, and change flags that never ask for states:
// when module 2 is pulled out, the round still reads the switch and alarm states, so that the
// fault shows at its new place 2 and not at place 3, where module 4 now is.
TEST_F(SimStructure, MiddleModulePulledReadsTheStatesInItsRound) {
  Json::Value site = DefaultSite();
  site["flags"]["ac"] = 0;
  site["flags"]["rc"] = 0;
  site["flags"]["dc"] = 0;
  site["rc"]["modules"].resize(4);
  site["rc"]["modules"][2]["fault"] = 1;
  Json::Value left(Json::arrayValue);
  for (const Json::ArrayIndex k : {0u, 2u, 3u}) left.append(site["rc"]["modules"][k]);
  site["changes"][0]["round"] = 3;
  site["changes"][0]["set"]["rc/modules"] = left;
  ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));

  const Held third = {{kRoot, "RC_0", 3, "模块3整流模块故障告警"}};
  const struct Round {
    std::vector<Request> rcRequests;
    Held held;
  } rounds[] = {
      {{{0x41, 0x41}, {0x41, 0x43}, {0x41, 0x44}}, third},  // not ready yet: every request
      {{{0x41, 0x41}}, third},
      {{{0x41, 0x41}, {0x41, 0x43}, {0x41, 0x44}}, {{kRoot, "RC_0", 2, "模块2整流模块故障告警"}}},
      {{{0x41, 0x41}}, {{kRoot, "RC_0", 2, "模块2整流模块故障告警"}}},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(&r - rounds + 1);
    controller->ClearJournal();
    ASSERT_NO_FATAL_FAILURE(RunRounds(1));
    std::vector<Request> rc;
    for (const Request& q : Requests())
      if (q.first == 0x41) rc.push_back(q);
    EXPECT_EQ(rc, r.rcRequests);
    EXPECT_EQ(alarms->Active(), r.held);
  }
}

// A reply whose count byte says one more than its bytes carry is refused whole: no change line,
// and the count, the image and the values stay as they were, right after it and in the rounds
// after.
TEST_F(SimStructure, ReplyWhoseCountIsNotBorneOutChangesNothing) {
  struct Case {
    const char* fault;
    const char* refusal;  // the unit's own log line of the refusal
  } cases[] = {
      {R"({"step": "41_41", "kind": "count", "field": "rc/modules", "value": 5, "round": 2})",
       "PMBusPowerAC:ProcotolError 100 read 41_41 read overflow 94 - 90"},
      {R"({"step": "40_41", "kind": "count", "field": "ac/0/channels", "value": 3,
           "round": 2})",
       "PMBusPowerAC:ProcotolError 101 read 40_41 read overflow 51 - 47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Json::Value site = DefaultSite();
    site["ac"][0]["channels"].resize(2);
    site["rc"]["modules"].resize(4);
    Json::Reader().parse(c.fault, site["faults"][0]);
    ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));
    ASSERT_NO_FATAL_FAILURE(RunRounds(1));

    ASSERT_NO_FATAL_FAILURE(PollUntilLogged(c.refusal));
    const auto* rc = dynamic_cast<const RVT2600RC*>(dev->GetAllChildVDevices().back().get());
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->record.module_count, 4);
    EXPECT_EQ(rc->channels.size(), 4u);
    EXPECT_EQ(rc->image_size, 65u + 4 * 32);
    EXPECT_EQ(QueryText(kAc, "channel_2_a"), "通道参数越界");
    ExpectScenarioValues(site);

    ASSERT_NO_FATAL_FAILURE(RunRounds(2));
    EXPECT_EQ(ChangeLines(), std::vector<std::string>{});
    std::map<int, std::set<size_t>> sizes;
    for (const auto& e : Events(zel::Event::Kind::Publish))
      sizes[e.dataType].insert(e.bytes.size());
    EXPECT_EQ(sizes[5106], std::set<size_t>{32 + 2 * 30});
    EXPECT_EQ(sizes[5107], std::set<size_t>{65 + 4 * 32});
    EXPECT_EQ(QueryText(kAc, "channel_2_a"), "通道参数越界");
    ExpectScenarioValues(site);
    Stop();
  }
}

}  // namespace
