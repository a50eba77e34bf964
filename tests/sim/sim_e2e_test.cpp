// The plugin against the simulator over a pty: values and rules round by round, faults, a
// restart on the history.
#include "SimEndToEnd.h"

namespace {

using Request = std::pair<int, int>;

TEST_F(SimEndToEnd, DefaultSiteGivesItsValuesAndRulesRoundByRound) {
  const Json::Value site = ReadJson(RVT_SCENARIO_DIR "/default.json");
  ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));
  const auto fuse5 =
      std::make_tuple(kDc, std::string("DC_3"), 7u, std::string("直流5电池熔丝故障告警"));
  struct Round {
    std::vector<Request> requests;
    std::vector<std::tuple<unsigned, std::string, unsigned, std::string>> active;
  } rounds[] = {
      // Not ready yet: the model query, then every request of the chain.
      {{{0x40, 0x51},
        {0x40, 0x41},
        {0x40, 0x43},
        {0x40, 0x44},
        {0x41, 0x41},
        {0x41, 0x43},
        {0x41, 0x44},
        {0x42, 0x41},
        {0x42, 0x44},
        {0x40, 0x46},
        {0x42, 0x46}},
       {}},
      // Fuse 5 fails: only the DC change flag asks for the DC alarm states.
      {{{0x40, 0x41}, {0x41, 0x41}, {0x42, 0x41}, {0x42, 0x44}, {0x40, 0x46}, {0x42, 0x46}},
       {fuse5}},
      // Nothing changed: analog and parameter requests only; the alarm stands.
      {{{0x40, 0x41}, {0x41, 0x41}, {0x42, 0x41}, {0x40, 0x46}, {0x42, 0x46}}, {fuse5}},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(&r - rounds + 1);
    controller->ClearJournal();
    ASSERT_NO_FATAL_FAILURE(RunRounds(1));
    EXPECT_EQ(Requests(), r.requests);
    std::map<unsigned, size_t> counts;
    EXPECT_EQ(ActiveRules(&counts), r.active);
    // Three AC channels of 11 rules and 9 unit rules, six modules, two voltage and 64 fuse
    // rules (the rectifier carries the root's data id).
    EXPECT_EQ(counts, (std::map<unsigned, size_t>{{kAc, 42}, {kRoot, 6}, {kDc, 66}}));
    ExpectScenarioValues(site);
    EXPECT_EQ(LogLines(), std::vector<std::string>{});
  }
}

TEST_F(SimEndToEnd, AlarmRaisedInRoundTwoAndClearedInRoundFourGivesTwoEvents) {
  struct Case {
    const char* path;  // what fails in round 2 and is mended in round 4
    const char* fail;
    unsigned device;
    const char* id;
    unsigned seq;
    const char* text;
  } cases[] = {
      {"dc/0/fuse_faults", "[5]", kDc, "DC_3", 7, "直流5电池熔丝故障告警"},
      {"ac/0/channels/1/alerts/2", "3", kAc, "AC_10", 22, "交流屏2输入线/相电压CA/C"},
      {"ac/0/alerts/1", "2", kAc, "AC_16", 38, "其他告警"},
      {"rc/modules/3/fault", "1", kRoot, "RC_0", 4, "模块4整流模块故障告警"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Json::Value fail, mend;
    Json::Reader().parse(c.fail, fail);
    mend = fail.isArray() ? Json::Value(Json::arrayValue) : Json::Value(0);
    Json::Value site = DefaultSite();
    site["changes"][0]["round"] = 2;
    site["changes"][0]["set"][c.path] = fail;
    site["changes"][1]["round"] = 4;
    site["changes"][1]["set"][c.path] = mend;
    ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));
    ASSERT_NO_FATAL_FAILURE(RunRounds(5));
    const auto alarms = Events(zel::Event::Kind::Alarm);
    ASSERT_EQ(alarms.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(alarms[k].device, c.device);
      EXPECT_EQ(alarms[k].id, c.id);
      EXPECT_EQ(alarms[k].seq, c.seq);
      EXPECT_EQ(alarms[k].text, c.text);
      EXPECT_EQ(alarms[k].raised, k == 0);
    }
    Stop();
  }
}

TEST_F(SimEndToEnd, EachFaultGivesItsLogLineAndTheRoundCompletesOnceItIsGone) {
  struct Case {
    const char* fault;  // in round 2
    const char* log;    // the first log line; "" for none at all
  } cases[] = {
      {R"({"step": "40_41", "kind": "count", "field": "units", "value": 2})",
       "PMBusPower:ProcotolError 100 read ac_number is 2, configured ac_number is 1"},
      {R"({"step": "42_41", "kind": "count", "field": "units", "value": 3})",
       "PMBusPower:ProcotolError 100 read dc_number is 3, configured dc_number is 1"},
      {R"({"step": "40_41", "kind": "count", "field": "ac/0/channels/0/p", "value": 2})",
       "PMBusPowerAC:ProcotolError 101 read 40_41 p is 2 not 0"},
      // A count of more modules than the reply holds: refused whole, the count stays.
      {R"({"step": "41_41", "kind": "count", "field": "rc/modules", "value": 7})",
       "PMBusPowerAC:ProcotolError 100 read 41_41 read overflow 136 - 132"},
      {R"({"step": "42_41", "kind": "count", "field": "dc/0/p", "value": 4})",
       "PMBusPowerDC<TeleDC, RT_DC>:ProcotolError 102 read p_count is 4, support user_p max is 3"},
      {R"({"step": "40_46", "kind": "cut"})",
       "PMBusPowerAC:ProcotolError 100 read 40_46 read overflow 21 - 20"},
      {R"({"step": "41_41", "kind": "bad_checksum"})",
       "zelhost: reply to 41 41 dropped: bad CHKSUM"},
      {R"({"step": "42_41", "kind": "flip", "at": 1, "mask": 64})",
       "zelhost: reply to 42 41 dropped: bad character"},
      {R"({"step": "42_46", "kind": "drop", "bytes": 2})",
       "zelhost: reply to 42 46 dropped: LENID does not match INFO"},
      {R"({"step": "42_41", "kind": "silence"})", "zelhost: no reply to 42 41"},
      {R"({"step": "40_41", "kind": "rtn", "value": 2})",
       "zelhost: reply to 40 41 dropped: RTN 02"},
      {R"({"step": "41_41", "kind": "adr", "value": 5})",
       "zelhost: reply to 41 41 dropped: ADR 05 does not echo 01"},
      // The device does not take a reply of another command group: the host says so.
      {R"({"step": "42_41", "kind": "cid1", "value": 65})",
       "zelhost: reply to 42 41 not taken by the device, round waits"},
      {R"({"step": "40_41", "kind": "chunks", "size": 3, "delay_ms": 1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Json::Value site = DefaultSite();
    Json::Reader().parse(c.fault, site["faults"][0]);
    site["faults"][0]["round"] = 2;
    ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));
    ASSERT_NO_FATAL_FAILURE(RunRounds(3));
    const auto logs = LogLines();
    if (*c.log == '\0') {
      EXPECT_EQ(logs, std::vector<std::string>{});
    } else {
      ASSERT_FALSE(logs.empty());
      EXPECT_EQ(logs.front(), c.log);
    }
    ExpectScenarioValues(site);
    EXPECT_EQ(ActiveRules(),
              (std::vector<std::tuple<unsigned, std::string, unsigned, std::string>>{}));
    Stop();
  }
}

TEST_F(SimEndToEnd, NotAvailableMarkersReadAsTheirSubstitutes) {
  Json::Value site = DefaultSite();
  site["ac"][0]["ia"] = "na";
  site["ac"][0]["channels"][1]["f"] = "na:FF";
  ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));
  ASSERT_NO_FATAL_FAILURE(RunRounds(1));
  EXPECT_EQ(Value(kAc, "ia"), -0.1f);
  EXPECT_EQ(Value(kAc, "channel_1_f"), 0.0f);
  EXPECT_EQ(Value(kAc, "ib"), AsFloat(site["ac"][0]["ib"]));
}

// A site as a real power system runs it: two values not available, written as blank fill, and
// a rectifier module pulled out in round 3 and put back in round 5 (module 6, in fault, moves
// up to place 5 meanwhile). Every round completes; each change of the count is logged once, in
// its round, and the image and the module rules follow the count.
TEST_F(SimEndToEnd, BlankFillAndAModulePulledOutAndPutBack) {
  Json::Value site = DefaultSite(R"([
    {"round": 3, "set": {"rc/modules": [{"analog": 19.8}, {"analog": 20.1}, {"analog": 20.0},
                                        {"analog": 20.3}, {"analog": 19.9, "fault": 1}]}},
    {"round": 5, "set": {"rc/modules": [{"analog": 19.8}, {"analog": 20.1}, {"analog": 20.0},
                                        {"analog": 19.6}, {"analog": 20.3},
                                        {"analog": 19.9, "fault": 1}]}}])");
  site["rc"]["modules"][5]["fault"] = 1;
  site["blank_fill"] = true;
  site["ac"][0]["ib"] = "na";                      // blank fill as the site writes it
  site["ac"][0]["channels"][1]["b"] = "na:blank";  // blank fill for this value
  ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));
  const std::string changed =
      "PMBusPowerRC<TeleRC,TeleRCChannel,RT_RC>:ProcotolError 100 read 41_41 channel_count "
      "changed ";
  struct Round {
    size_t modules;
    std::vector<std::string> logs;
  } rounds[] = {{6, {}}, {6, {}}, {5, {changed + "6 -> 5"}}, {5, {}}, {6, {changed + "5 -> 6"}},
                {6, {}}};
  for (const Round& r : rounds) {
    SCOPED_TRACE(&r - rounds + 1);
    controller->ClearJournal();
    ASSERT_NO_FATAL_FAILURE(RunRounds(1));
    EXPECT_EQ(LogLines(), r.logs);
    EXPECT_EQ(zel::Line(*dev).counters.Failures(), 0u);

    std::vector<size_t> rcImages;
    for (const auto& e : Events(zel::Event::Kind::Publish))
      if (e.dataType == 5107) rcImages.push_back(e.bytes.size());
    EXPECT_EQ(rcImages, std::vector<size_t>{65 + 32 * r.modules});
    EXPECT_EQ(ActiveRules(), (std::vector<std::tuple<unsigned, std::string, unsigned, std::string>>{
                                 {kRoot, "RC_0", static_cast<unsigned>(r.modules),
                                  "模块" + std::to_string(r.modules) + "整流模块故障告警"}}));

    EXPECT_EQ(Value(kAc, "ib"), -0.1f);
    EXPECT_EQ(Value(kAc, "channel_1_b"), 0.0f);
    EXPECT_EQ(Value(kAc, "ia"), AsFloat(site["ac"][0]["ia"]));
    EXPECT_EQ(Value(kAc, "channel_1_a"), AsFloat(site["ac"][0]["channels"][1]["a"]));
    EXPECT_EQ(Value(kDc, "v"), AsFloat(site["dc"][0]["v"]));
  }
}

TEST_F(SimEndToEnd, RestartWithHistoryAnswersFromTheCacheBeforeAnyRequest) {
  const Json::Value site = ReadJson(RVT_SCENARIO_DIR "/default.json");
  ASSERT_NO_FATAL_FAILURE(Start(ScenarioOf(site)));
  ASSERT_NO_FATAL_FAILURE(RunRounds(2));
  const uint64_t requests = server->Requests();

  // A new host process: new controller and devices, the same history.
  root->ClosePort();
  root.reset();
  ASSERT_NO_FATAL_FAILURE(StartRoot());
  Advance(30);
  for (const auto& unit : dev->GetAllChildVDevices()) {
    const auto image = history->Newest(unit->DataId());
    ASSERT_TRUE(image.has_value()) << unit->DataId();
    EXPECT_TRUE(unit->LoadFromCache(std::string(image->begin(), image->end()))) << unit->DataId();
  }
  ExpectScenarioValues(site);
  EXPECT_EQ(server->Requests(), requests);

  // The line takes over from there.
  ASSERT_NO_FATAL_FAILURE(RunRounds(1));
  ExpectScenarioValues(site);
}

TEST(SimScenarioFiles, EveryExampleLoads) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(RVT_SCENARIO_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    EXPECT_NO_THROW(sim::Scenario::Load(entry.path().string())) << entry.path();
  }
  EXPECT_GE(files, 2u);
}

}  // namespace
