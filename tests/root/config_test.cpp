// The root's configuration: its units from the settings, the child lookups, the cache.
#include <json/json.h>

#include <memory>

#include "CycleKit.h"
#include "HostTest.h"
#include "RVT2600.h"

namespace {

// Parses the settings text with jsoncpp. A parse error is recorded as a non-fatal failure carrying
// the reader's error text, and the value is still returned, so a table row goes on to run its
// other checks.
Json::Value JsonOf(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// Each test owns one root and may replace it. Rows that must not see the units of an earlier row
// make a new root before they call Start.
class RootConfigTest : public rvt_test::VirtualClockTest {
 protected:
  // The id the root is started with; the tests expect it in the root's log lines ("ProcotolError
  // 7") and as the rectifier unit's data id.
  static constexpr unsigned kRootId = 7;
  // Parses the settings and starts the root through the bench under kRootId; the rows compare the
  // boolean that bench.Start returns.
  bool Start(const std::string& settings) { return bench.Start(*root, kRootId, JsonOf(settings)); }

  // Answers every request as a system of ac and dc units without channels does, until a
  // round ends; the data ids that published, in order.
  std::vector<unsigned> PlayRound(size_t ac, size_t dc) {
    // Reads the journal again on every call, so the loop conditions notice a publish made by a
    // reply within the same pass.
    const auto published = [this] { return bench.controller->Journal(zel::Event::Kind::Publish); };
    // Requests journaled before the round are counted as answered, so only the requests sent from
    // now on get a reply.
    size_t answered = bench.controller->Journal(zel::Event::Kind::Request).size();
    // Bounded at 40 polls. If no unit ever publishes, an empty id list comes back and the caller's
    // comparison fails instead of the test hanging.
    for (int k = 0; k < 40 && published().empty(); ++k) {
      // Three seconds is past the two-second wait after the last update that the cycle tests show,
      // so each poll may send a request.
      Advance(3);
      root->RefreshStatus();
      // The journal is fetched again after each reply, because a reply can make the root send its
      // next request at once; each new request is answered in turn until something publishes.
      for (auto requests = bench.controller->Journal(zel::Event::Kind::Request);
           answered < requests.size() && published().empty();
           requests = bench.controller->Journal(zel::Event::Kind::Request)) {
        // Copied by value, since the vector it came from is replaced on the next fetch.
        const zel::Event r = requests[answered++];
        // The reply uses the request's own command group, and its INFO is built for ac AC units
        // and dc DC units with no change flags set.
        bench.Reply(*root, r.cid1, rvt_test::ReplyInfo(r.cid1, r.cid2, ac, dc, {}));
      }
    }
    // The ids come back in the order the units published.
    std::vector<unsigned> ids;
    for (const zel::Event& e : published()) ids.push_back(e.device);
    return ids;
  }

  // Held by unique_ptr so a test can swap in a fresh root or destroy it while units it handed out
  // are still held.
  std::unique_ptr<RVT2600> root = std::make_unique<RVT2600>();
};

TEST_F(RootConfigTest, FreshRoot) {
  EXPECT_EQ(root->DeviceType(), "rvt2600");
  EXPECT_EQ(root->modelCheckPending_, 1);
  EXPECT_EQ(root->step_, 0u);
  EXPECT_EQ(root->protocolVersion_, 0x20);
  EXPECT_EQ(root->baudRate_, 9600u);
  EXPECT_EQ(root->serialFlag_, 1);
  EXPECT_EQ(RVT2600::commandGroup_, 0xFF);
  EXPECT_EQ(root->supportedModels_, std::vector<std::string>{"rvt2600"});
  EXPECT_TRUE(root->detectedModel_.empty());
  // Before InitSetting the child list has exactly one entry, the rectifier slot, and that entry is
  // null.
  EXPECT_EQ(root->GetAllChildVDevices(), std::vector<std::shared_ptr<ZelVDevice>>{nullptr});
}

TEST_F(RootConfigTest, InitSettingCreatesTheUnits) {
  const std::string units = R"("acSetting": [{"data_id": 11}, {"data_id": 12}],
                               "dcSetting": [{"data_id": 21}])";
  struct Row {
    const char* name;
    std::string settings;
    bool result;
    std::vector<unsigned> ac;
    std::vector<unsigned> dc;
    bool rectifier;
  };
  // Missing or null rcSetting makes the call fail, yet the AC and DC units are still made. An
  // acSetting that is not an array is skipped while the call still succeeds. An element without
  // data_id gets id 0. A baud the protocol setup rejects creates no unit at all.
  const Row rows[] = {
      {"all units", "{" + units + R"(, "rcSetting": {}})", true, {11, 12}, {21}, true},
      {"no rcSetting", "{" + units + "}", false, {11, 12}, {21}, false},
      {"null rcSetting", "{" + units + R"(, "rcSetting": null})", false, {11, 12}, {21}, false},
      {"acSetting not an array",
       R"({"acSetting": {"data_id": 11}, "rcSetting": {}})",
       true,
       {},
       {},
       true},
      {"element without data_id", R"({"dcSetting": [{}], "rcSetting": {}})", true, {}, {0}, true},
      {"protocol setup fails",
       R"({"baud": "fast", "acSetting": [{"data_id": 11}],
                                   "rcSetting": {}})",
       false,
       {},
       {},
       false},
      {"settings not an object", "[1, 2]", false, {}, {}, false},
      {"no settings", "null", false, {}, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new root, so ids from the previous row are not counted as already in use.
    root = std::make_unique<RVT2600>();
    EXPECT_EQ(Start(row.settings), row.result);

    std::vector<unsigned> ac, dc;
    for (const auto& unit : root->acUnits_) {
      ac.push_back(unit->DataId());
      EXPECT_EQ(unit->DeviceType(), "rvt2600-ac");
    }
    for (const auto& unit : root->dcUnits_) {
      dc.push_back(unit->DataId());
      EXPECT_EQ(unit->DeviceType(), "rvt2600-dc");
    }
    EXPECT_EQ(ac, row.ac);
    EXPECT_EQ(dc, row.dc);
    ASSERT_EQ(root->rcUnit_ != nullptr, row.rectifier);
    if (row.rectifier) {
      EXPECT_EQ(root->rcUnit_->DataId(), kRootId);
      EXPECT_EQ(root->rcUnit_->DeviceType(), "rvt2600-rc");
    }

    // Every unit in order, then the rectifier entry, empty or not.
    const auto all = root->GetAllChildVDevices();
    // The rectifier slot is always the last entry, so the size is one more than the unit count
    // even when rcUnit_ is null.
    ASSERT_EQ(all.size(), ac.size() + dc.size() + 1);
    for (size_t k = 0; k < ac.size(); ++k) EXPECT_EQ(all[k], root->acUnits_[k]);
    for (size_t k = 0; k < dc.size(); ++k) EXPECT_EQ(all[ac.size() + k], root->dcUnits_[k]);
    EXPECT_EQ(all.back(), root->rcUnit_);

    // The units are found by their ids, with or without a rectifier unit; the root's own id
    // finds nothing.
    for (const auto& unit : root->acUnits_) EXPECT_EQ(root->GetChildVDevice(unit->DataId()), unit);
    for (const auto& unit : root->dcUnits_) EXPECT_EQ(root->GetChildVDevice(unit->DataId()), unit);
    // Although rcUnit_ carries kRootId, the lookup searches only the AC and DC lists.
    EXPECT_EQ(root->GetChildVDevice(kRootId), nullptr);
  }
}

// A threshold is read from a number or from its text: "0.5" gives 0.5f and 3 gives 3.0f.
TEST_F(RootConfigTest, UnitsTakeTheirElementWhole) {
  ASSERT_TRUE(Start(R"({"acSetting": [{"data_id": 11, "appSetting": {"diff_v": "0.5",
                                                                      "diff_i": 3}}],
                        "dcSetting": [{"data_id": 21, "appSetting": {"diff_v": 2}}],
                        "rcSetting": {"note": 1}})"));
  EXPECT_EQ(root->acUnits_[0]->diff_v, 0.5f);
  EXPECT_EQ(root->acUnits_[0]->diff_i, 3.0f);
  EXPECT_EQ(root->dcUnits_[0]->diff_v, 2.0f);
  for (const auto& unit : root->GetAllChildVDevices()) {
    EXPECT_EQ(unit->parent_, root.get());
    EXPECT_EQ(unit->Controller(), bench.controller);  // units log through the root's controller
  }
}

// The AC list is searched before the DC list.
TEST_F(RootConfigTest, GetChildVDeviceSearchesAcThenDc) {
  ASSERT_TRUE(Start(R"({"acSetting": [{"data_id": 11}, {"data_id": 5}],
                        "dcSetting": [{"data_id": 21}, {"data_id": 6}], "rcSetting": {}})"));
  EXPECT_EQ(root->GetChildVDevice(11), root->acUnits_[0]);
  EXPECT_EQ(root->GetChildVDevice(5), root->acUnits_[1]);
  EXPECT_EQ(root->GetChildVDevice(21), root->dcUnits_[0]);
  EXPECT_EQ(root->GetChildVDevice(6), root->dcUnits_[1]);
  EXPECT_EQ(root->GetChildVDevice(kRootId), nullptr);  // the rectifier is not searched
  EXPECT_EQ(root->GetChildVDevice(99), nullptr);
}

// The same settings again create no unit twice; new ids are appended, and the rectifier is
// replaced either way.
TEST_F(RootConfigTest, InitSettingAgain) {
  const std::string settings = R"({"acSetting": [{"data_id": 11}], "dcSetting": [{"data_id": 21}],
                                   "rcSetting": {}})";
  ASSERT_TRUE(Start(settings));
  const auto first = root->rcUnit_;
  const auto ac = root->acUnits_[0];
  // The call fails because each duplicate id is logged once and skipped, and the existing units
  // stay as they were.
  EXPECT_FALSE(root->InitSetting(JsonOf(settings)));
  EXPECT_EQ(Logs(), (std::vector<std::string>{
                        "PMBusPower:ProcotolError 7 acSetting[0].data_id 11 is already in use, no "
                        "unit created",
                        "PMBusPower:ProcotolError 7 dcSetting[0].data_id 21 is already in use, no "
                        "unit created"}));
  ASSERT_EQ(root->acUnits_.size(), 1u);
  EXPECT_EQ(root->acUnits_[0], ac);
  EXPECT_EQ(root->dcUnits_.size(), 1u);
  // A new rectifier object replaces the old one even though this call returned false.
  EXPECT_NE(root->rcUnit_, first);
  // The rounds go on: the units match the system's.
  bench.controller->ClearJournal();
  // One round publishes the AC unit 11, then the DC unit 21, then the rectifier under the root's
  // id 7.
  EXPECT_EQ(PlayRound(1, 1), (std::vector<unsigned>{11, 21, kRootId}));
  EXPECT_TRUE(Logs().empty());

  bench.controller->ClearJournal();
  // An id not yet in use is appended after the existing unit, and the call succeeds.
  EXPECT_TRUE(root->InitSetting(JsonOf(R"({"acSetting": [{"data_id": 12}], "rcSetting": {}})")));
  EXPECT_TRUE(Logs().empty());
  ASSERT_EQ(root->acUnits_.size(), 2u);
  EXPECT_EQ(root->acUnits_[1]->DataId(), 12u);
}

// Settings a person got wrong: each mistake is one line naming the member, its index and its
// value; InitSetting says false and throws nothing; every other unit is made as it would be,
// and a unit whose data id cannot be read takes the id of a missing one, 0.
TEST_F(RootConfigTest, MistakesAreLoggedNeverThrown) {
  // Prefixes and suffixes of the expected log lines. Root-level lines name the root id 7.
  const std::string root7 = "PMBusPower:ProcotolError 7 ";
  const std::string notId = ", not a number from 0 to 4294967295";
  const std::string inUse = " is already in use, no unit created";
  const std::string noText = ", not a number or its text";
  struct Row {
    std::string ac;  // the "acSetting" member's value
    std::string dc;  // the "dcSetting" member's value
    bool result;
    std::vector<unsigned> acIds;
    std::vector<unsigned> dcIds;
    std::vector<std::string> logs;
  };
  // For example, 4294967296 is one past the largest id, 4294967295, so it is refused and the unit
  // takes id 0. The values 1.5 and true both convert to 1, so the second element is a duplicate
  // and only one unit with id 1 is made. In [1, 2] each non-object is logged; the first gets id 0,
  // and the second also gets 0, which is then in use. An id equal to the root's 7 is also in use.
  const Row rows[] = {
      {R"([{"data_id": "abc"}])",
       "[]",
       false,
       {0},
       {},
       {root7 + R"(acSetting[0].data_id is "abc")" + notId}},
      {R"([{"data_id": -5}])",
       "[]",
       false,
       {0},
       {},
       {root7 + "acSetting[0].data_id is -5" + notId}},
      {R"([{"data_id": 5000000000}])",
       "[]",
       false,
       {0},
       {},
       {root7 + "acSetting[0].data_id is 5000000000" + notId}},
      {R"([{"data_id": 4294967296}])",
       "[]",
       false,
       {0},
       {},
       {root7 + "acSetting[0].data_id is 4294967296" + notId}},
      {R"([{"data_id": 11}, {"data_id": [11]}])",
       "[]",
       false,
       {11, 0},
       {},
       {root7 + "acSetting[1].data_id is [11]" + notId}},
      {"[]",
       R"([{"data_id": {"id": 21}}])",
       false,
       {},
       {0},
       {root7 + R"(dcSetting[0].data_id is {"id":21})" + notId}},
      {R"([{"data_id": 4294967295}])", "[]", true, {4294967295u}, {}, {}},
      {R"([{"data_id": 0}])", "[]", true, {0}, {}, {}},
      {R"([{"data_id": 1.5}, {"data_id": true}])",
       "[]",
       false,
       {1},
       {},
       {root7 + "acSetting[1].data_id 1" + inUse}},  // both convert to 1, as they always did
      {"[1, 2]",
       "[null]",
       false,
       {0},
       {},
       {root7 + "acSetting[0] is 1, not an object", root7 + "acSetting[1] is 2, not an object",
        root7 + "acSetting[1].data_id 0" + inUse, root7 + "dcSetting[0].data_id 0" + inUse}},
      {"[]", "[null, {}]", false, {}, {0}, {root7 + "dcSetting[1].data_id 0" + inUse}},
      {R"([{"data_id": 11, "appSetting": {"diff_i": [1]}}])",
       "[]",
       false,
       {11},
       {},
       {"PMBusPowerAC:ProcotolError 11 appSetting.diff_i is [1]" + noText}},
      {"[]",
       R"([{"data_id": 21, "appSetting": {"diff_v": {}, "diff_i": "3"}}])",
       false,
       {},
       {21},
       {"PMBusPowerDC:ProcotolError 21 appSetting.diff_v is {}" + noText}},
      {R"([{"data_id": 11, "appSetting": {"diff_v": "0.5", "diff_i": 2}}])",
       "[]",
       true,
       {11},
       {},
       {}},
      {R"([{"data_id": 11}])",
       R"([{"data_id": 11}])",
       false,
       {11},
       {},
       {root7 + "dcSetting[0].data_id 11" + inUse}},
      {R"([{"data_id": 7}])", "[]", false, {}, {}, {root7 + "acSetting[0].data_id 7" + inUse}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ac + " " + row.dc);
    root = std::make_unique<RVT2600>();
    bench.controller->ClearJournal();
    // Starts true, so if Start threw, the row's expected false would also fail to match.
    bool result = true;
    EXPECT_NO_THROW(result = Start(R"({"acSetting": )" + row.ac + R"(, "dcSetting": )" + row.dc +
                                   R"(, "rcSetting": {}})"));
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(Logs(), row.logs);
    std::vector<unsigned> ac, dc;
    for (const auto& unit : root->acUnits_) ac.push_back(unit->DataId());
    for (const auto& unit : root->dcUnits_) dc.push_back(unit->DataId());
    EXPECT_EQ(ac, row.acIds);
    EXPECT_EQ(dc, row.dcIds);
    // Every row sets rcSetting to an object, so the rectifier is always made here.
    ASSERT_NE(root->rcUnit_, nullptr);
    EXPECT_EQ(root->rcUnit_->DataId(), kRootId);
  }
  // The thresholds that could not be read keep their defaults; the others are read.
  root = std::make_unique<RVT2600>();
  // The return value is not checked. This call only shows which thresholds were read.
  Start(R"({"acSetting": [{"data_id": 11, "appSetting": {"diff_v": "5", "diff_i": [1]}}],
            "dcSetting": [{"data_id": 21, "appSetting": {"diff_v": {}, "diff_i": "3"}}],
            "rcSetting": {}})");
  EXPECT_EQ(root->acUnits_[0]->diff_v, 5.0f);
  // When a threshold cannot be read, the default stays: 20.0f for the AC diff_i and 0.1f for the
  // DC diff_v.
  EXPECT_EQ(root->acUnits_[0]->diff_i, 20.0f);
  EXPECT_EQ(root->dcUnits_[0]->diff_v, 0.1f);
  EXPECT_EQ(root->dcUnits_[0]->diff_i, 3.0f);
}

TEST_F(RootConfigTest, UnitsHeldByTheHostOutliveTheRoot) {
  ASSERT_TRUE(Start(R"({"acSetting": [{"data_id": 11}], "dcSetting": [{"data_id": 21}],
                        "rcSetting": {}})"));
  const std::shared_ptr<ZelVDevice> held = root->GetChildVDevice(11);
  const std::weak_ptr<ZelVDevice> dropped = root->GetChildVDevice(21);
  // The held shared_ptr keeps unit 11 alive. The expiry of unit 21 shows that nothing else kept an
  // owner once the root was gone.
  root.reset();
  EXPECT_EQ(held->DataId(), 11u);
  EXPECT_TRUE(dropped.expired());
}

TEST_F(RootConfigTest, LoadFromCacheAcceptsAnythingAndChangesNothing) {
  ASSERT_TRUE(Start(R"({"rcSetting": {}})"));
  const unsigned char image[3] = {1, 2, 3};
  EXPECT_TRUE(root->LoadFromCache(nullptr, 0));
  EXPECT_TRUE(root->LoadFromCache(image, 3));
  EXPECT_TRUE(root->LoadFromCache(std::string("abc")));
  // Neither a null image, a byte image nor a string marks data ready or sets a last-update time.
  EXPECT_EQ(root->dataReady_, 0);
  EXPECT_TRUE(root->lastUpdate_.is_not_a_date_time());
}

}  // namespace
