// The unit frame, through a small unit made for the test: one value, one state byte.
#include <gtest/gtest.h>
#include <json/json.h>

#include <tuple>

#include "HostTest.h"
#include "RecordLayout.h"
#include "UnitFrame.h"

namespace {

// The unit's image, published and cached byte for byte. The checks below pin it to 16 bytes, with
// value at 4, state at 8 and the time stamp at 9, so no padding sits between the fields.
struct TestRecord {
  LeU32 data_id;
  LeF32 value;
  uint8_t state;
  rvt::TimeStamp time_stamp;
};
RVT_CHECK_RECORD(TestRecord, 16);
RVT_CHECK_FIELD(TestRecord, value, 4, 4);
RVT_CHECK_FIELD(TestRecord, state, 8, 1);
// The stamp starts right after the single state byte, so it fills the image's last seven bytes,
// which is where the publish test slices it from offset 9.
RVT_CHECK_FIELD(TestRecord, time_stamp, 9, 7);

class TestUnit : public UnitFrame {
 public:
  using VDeviceInterface::LoadFromCache;
  float Get_Value(unsigned int, const std::string& name) const override {
    // The freshness check runs before the name is looked at. Before any round, or once a round has
    // aged, every name throws the frame's freshness text instead of the not-provided one.
    CheckFresh();
    if (name == "value") return record.value;
    throw std::out_of_range("数据未提供");
  }
  // Only an image of exactly sizeof record (16 bytes) is taken. The whole record is replaced,
  // data_id included, and MarkLoaded then lets Get_Value answer without a round.
  bool LoadFromCache(const unsigned char* data, int len) override {
    if (len != static_cast<int>(sizeof record)) return false;
    std::memcpy(&record, data, sizeof record);
    MarkLoaded();
    return true;
  }
  bool InitV(ZelVDevice* parent, unsigned int id, const Json::Value& settings) override {
    // data_id is set before ReadThresholds, which can throw. The record keeps the id even when the
    // host's InitV below is never reached.
    record.data_id = id;
    ReadThresholds(settings, diff_v, diff_i);
    return ZelVDevice::InitV(parent, id, settings);
  }
  void RoundDone() override {
    // The stamp is written into the record before the record's bytes are handed to PublishRound,
    // so the image carries this round's time.
    StampRound(record.time_stamp);
    dataReady_ = 1;
    // The first callback builds the round's rules in sequence order: instances first, then low,
    // then high. The last callback gives ClearGone the instance count and Describe, so rules no
    // longer built can be described again.
    PublishRound(
        4242, RecordBytes(record), sizeof record,
        [this] {
          for (size_t k = 0; k < instances; ++k)
            AddRule(1, "T_I", "03", "inst", InstanceText(k),
                    record.state == static_cast<uint8_t>(10 + k));
          AddRule(3, "T_0", "01", "low", "low", record.state == 1);
          AddRule(2, "T_1", "02", "high", "high", record.state == 2);
        },
        [] {}, [this] { ClearGone(instances, Describe); });
  }
  // A cache image of this many instances was taken.
  void CachedInstances(size_t n) { KeepCachedStructure(n); }
  // value (marker -> -0.1), state
  int parse(const unsigned char* data, int remaining) {
    BoundedReader r(data, remaining);
    // The && stops at a failed float read, so state keeps its old value when the buffer ends
    // early. A value matching the reader's marker is stored as -0.1 instead of its bytes.
    r.f32Or(record.value, -0.1f) && r.u8(record.state);
    // Finish returns the bytes consumed, or -1 on overflow. For example, with 4 bytes the float
    // reads and the state byte needs 5, so the log reads "77 read overflow 5 - 4".
    return Finish(r, "Test:ProcotolError {} read overflow {} - {}");
  }

  TestRecord record{};
  // Both thresholds stay at 20 when the settings carry no usable value for them.
  float diff_v = 20.0f;
  float diff_i = 20.0f;
  // Rules raised once per instance, before the two of the unit.
  size_t instances = 0;

 private:
  static const std::string& InstanceText(size_t k) {
    // at() bounds the index, so an instance index of 4 or more throws std::out_of_range.
    static const std::vector<std::string> texts = {"i1", "i2", "i3", "i4"};
    return texts.at(k);
  }
  // Maps a sequence number back to the rule RoundDone gives it: 1 to instances are the instance
  // rules at level 1, instances + 1 is low at level 3, and instances + 2 is high at level 2. With
  // 2 instances, seq 3 is low. Past that, the result is empty.
  static RuleAt Describe(size_t instances, size_t seq) {
    static const RuleStrings strings[] = {
        {"T_I", "03", "inst", ""}, {"T_0", "01", "low", "low"}, {"T_1", "02", "high", "high"}};
    if (seq <= instances) return {&strings[0], &InstanceText(seq - 1), 1};
    if (seq == instances + 1) return {&strings[1], &strings[1].text, 3};
    if (seq == instances + 2) return {&strings[2], &strings[2].text, 2};
    return {};
  }
};

class FrameTest : public rvt_test::VirtualClockTest {
 protected:
  std::shared_ptr<TestUnit> MakeUnit(const Json::Value& settings = Json::Value()) {
    auto unit = std::make_shared<TestUnit>();
    // The root is initialised with the bench's controller before the unit's InitV names it as
    // parent.
    root.Init(bench.controller, 1, Json::Value());
    unit->InitV(&root, 77, settings);
    return unit;
  }
  rvt_test::PlainDevice root;
};

TEST_F(FrameTest, QueryPreambleFollowsTheClock) {
  auto unit = MakeUnit();
  auto query = [&] { unit->Get_Value(0, "value"); };
  EXPECT_EQ(rvt_test::OutOfRangeText(query), "数据未就绪");
  Advance(3600);
  // Without a round, the unit stays not ready no matter how much time passes.
  EXPECT_EQ(rvt_test::OutOfRangeText(query), "数据未就绪");

  unit->RoundDone();
  Advance(60);
  // An empty text means nothing was thrown: 60 s after a round the data is still fresh, and one
  // second more times it out.
  EXPECT_EQ(rvt_test::OutOfRangeText(query), "");
  Advance(1);
  EXPECT_EQ(rvt_test::OutOfRangeText(query), "数据已超时");
  unit->RoundDone();
  // A fresh round makes the unit answer again, so only the unknown name throws.
  EXPECT_EQ(rvt_test::OutOfRangeText([&] { unit->Get_Value(0, "other"); }), "数据未提供");
}

TEST_F(FrameTest, CacheLoadAcceptsOnlyItsImage) {
  auto unit = MakeUnit();
  TestRecord image{};
  image.data_id = 5;
  image.value = 12.5f;
  const std::string bytes(reinterpret_cast<const char*>(&image), sizeof image);

  // Fifteen bytes, one short of the image, are rejected and leave the unit not ready.
  EXPECT_FALSE(unit->LoadFromCache(bytes.substr(0, 15)));
  EXPECT_EQ(rvt_test::OutOfRangeText([&] { unit->Get_Value(0, "value"); }), "数据未就绪");
  EXPECT_TRUE(unit->LoadFromCache(bytes));  // slot 1 forwards to slot 2
  EXPECT_FLOAT_EQ(unit->Get_Value(0, "value"), 12.5f);
  EXPECT_EQ(unit->record.data_id, 5u);  // the image's data id replaces InitV's
}

TEST_F(FrameTest, SettingsThresholds) {
  struct Case {
    const char* json;
    float v;
    float i;
  } cases[] = {
      {R"({"appSetting":{"diff_v":"0.5","diff_i":3}})", 0.5f, 3.0f},
      {R"({"appSetting":{"diff_v":"volts"}})", 0.0f, 20.0f},
      {R"({"appSetting":{"diff_i":"7.25"}})", 20.0f, 7.25f},
      {R"({})", 20.0f, 20.0f},
      {R"({"appSetting":5})", 20.0f, 20.0f},
      {R"({"appSetting":null})", 20.0f, 20.0f},
      {R"([1,2])", 20.0f, 20.0f},
  };
  for (const Case& c : cases) {
    Json::Value settings;
    ASSERT_TRUE(Json::Reader().parse(c.json, settings)) << c.json;
    auto unit = MakeUnit(settings);
    EXPECT_FLOAT_EQ(unit->diff_v, c.v) << c.json;
    EXPECT_FLOAT_EQ(unit->diff_i, c.i) << c.json;
    EXPECT_EQ(unit->DataId(), 77u) << c.json;
    EXPECT_EQ(unit->record.data_id, 77u) << c.json;
  }
}

TEST_F(FrameTest, ThresholdThatIsAnArrayThrowsBeforeTheHostInit) {
  Json::Value settings;
  Json::Reader().parse(R"({"appSetting":{"diff_v":[1]}})", settings);
  auto unit = std::make_shared<TestUnit>();
  EXPECT_ANY_THROW(unit->InitV(&root, 9, settings));
  // The record already holds 9 because it is set before the throwing read, while the host's id
  // stays 0.
  EXPECT_EQ(unit->record.data_id, 9u);
  EXPECT_EQ(unit->DataId(), 0u);  // the host's InitV never ran
}

TEST_F(FrameTest, RoundPublishesNumbersRulesAndHandsThemOff) {
  auto unit = MakeUnit();
  for (int round = 0; round < 2; ++round) {
    // With no instances, low is seq 1 and high is seq 2. State 1 activates low in round 0, and
    // state 2 activates high in round 1.
    unit->record.state = static_cast<uint8_t>(round + 1);
    unit->RoundDone();
    // After the hand-off the rule list is empty but keeps its capacity for the next round.
    EXPECT_TRUE(unit->rules_.empty());
    EXPECT_GE(unit->rules_.capacity(), 2u);
    Advance(2);
  }
  const auto batches = bench.controller->Journal(zel::Event::Kind::Rules);
  ASSERT_EQ(batches.size(), 2u);
  for (int round = 0; round < 2; ++round) {
    const auto& rules = batches[round].rules;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].seq, 1u);
    EXPECT_EQ(rules[1].seq, 2u);
    EXPECT_EQ(rules[0].active, round == 0);
    EXPECT_EQ(rules[1].active, round == 1);
  }
  const auto published = bench.controller->Journal(zel::Event::Kind::Publish);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].dataType, 4242);
  ASSERT_EQ(published[0].bytes.size(), 16u);
  // Time stamp of the first round: 2026-01-01 08:00:00.
  const std::vector<unsigned char> stamp(published[0].bytes.begin() + 9, published[0].bytes.end());
  EXPECT_EQ(stamp, (std::vector<unsigned char>{0xEA, 0x07, 1, 1, 8, 0, 0}));
  // Each round also leaves one History event.
  EXPECT_EQ(bench.controller->Journal(zel::Event::Kind::History).size(), 2u);
}

// What a round no longer builds under the same rule id and sequence is handed once more,
// inactive, after the round's own rules, as it last was: against the round before and, once,
// against a cache image taken since (a rule both had, only once).
TEST_F(FrameTest, RulesGoneSinceTheRoundBeforeAreHandedOnceInactive) {
  auto unit = MakeUnit();
  using Rule = std::tuple<std::string, unsigned, int, std::string, std::string, bool>;
  struct Round {
    size_t instances;
    size_t cached;  // or 0 for no cache image before the round
    std::vector<Rule> gone;
  } rounds[] = {
      {3, 0, {}},
      {3, 0, {}},
      // T_0 at 4 and T_1 at 5 are now the third instance's and T_0; instance 3 at 3 is T_0.
      {2,
       0,
       {{"T_I", 3, 1, "inst", "i3", false},
        {"T_0", 4, 3, "low", "low", false},
        {"T_1", 5, 2, "high", "high", false}}},
      {3, 0, {{"T_0", 3, 3, "low", "low", false}, {"T_1", 4, 2, "high", "high", false}}},
      // The round before had 3, the image 4; instance 1 to 3 at 1 to 3 both had: once.
      {1,
       4,
       {{"T_I", 2, 1, "inst", "i2", false},
        {"T_I", 3, 1, "inst", "i3", false},
        {"T_0", 4, 3, "low", "low", false},
        {"T_1", 5, 2, "high", "high", false},
        {"T_I", 4, 1, "inst", "i4", false},
        {"T_0", 5, 3, "low", "low", false},
        {"T_1", 6, 2, "high", "high", false}}},
      {1, 1, {}},
  };
  // Round 3 traced: the round before built i1 to i3 at 1 to 3, low at 4 and high at 5. With two
  // instances, seq 3 is low and seq 4 is high, so (T_I, 3), (T_0, 4) and (T_1, 5) are gone.
  for (const Round& r : rounds) {
    SCOPED_TRACE(&r - rounds + 1);
    bench.controller->ClearJournal();
    // The cache image is registered before the round so the round is compared against it as well.
    if (r.cached > 0) unit->CachedInstances(r.cached);
    unit->instances = r.instances;
    unit->RoundDone();
    const auto rules = bench.controller->Journal(zel::Event::Kind::Rules).at(0).rules;
    // The round's own rules come first, then the gone ones. Round 5 has 1 + 2 + 7 = 10 rules.
    ASSERT_EQ(rules.size(), r.instances + 2 + r.gone.size());
    std::vector<Rule> gone;
    for (size_t k = r.instances + 2; k < rules.size(); ++k)
      gone.emplace_back(rules[k].id, rules[k].seq, rules[k].level, rules[k].name, rules[k].text,
                        rules[k].active != 0);
    EXPECT_EQ(gone, r.gone);
    Advance(2);
  }
}

TEST_F(FrameTest, AlarmFlagIsStickyAndSetOnlyByAnActiveBatch) {
  auto unit = MakeUnit();
  // With state 0 no rule is active and the flag stays 0. State 2 raises it, and state 0 later does
  // not clear it.
  unit->RoundDone();
  EXPECT_EQ(unit->alarmFlag_, 0);
  unit->record.state = 2;
  unit->RoundDone();
  EXPECT_EQ(unit->alarmFlag_, 1);
  unit->record.state = 0;
  unit->RoundDone();
  EXPECT_EQ(unit->alarmFlag_, 1);
}

TEST(FrameWorkerTest, WorkItemSavesTheImageOfItsOwnRound) {
  zel::HostClock::UseVirtual(boost::posix_time::ptime(boost::gregorian::date(2026, 1, 1)));
  // A threaded controller with held work lets both rounds finish before either history item runs.
  zel::Bench bench(zel::Controller::Work::Thread);
  rvt_test::PlainDevice root;
  root.Init(bench.controller, 1, Json::Value());
  auto unit = std::make_shared<TestUnit>();
  unit->InitV(&root, 3, Json::Value());

  bench.controller->HoldWork(true);
  unit->record.value = 1.0f;
  unit->RoundDone();
  unit->record.value = 2.0f;  // the next round has begun before the item runs
  unit->RoundDone();
  // Each saved image shows its own round's value, so the image is taken when RoundDone is called,
  // not when the item runs.
  bench.controller->Drain();

  const auto saved = bench.controller->Journal(zel::Event::Kind::History);
  ASSERT_EQ(saved.size(), 2u);
  TestRecord first{}, second{};
  std::memcpy(&first, saved[0].bytes.data(), sizeof first);
  std::memcpy(&second, saved[1].bytes.data(), sizeof second);
  EXPECT_FLOAT_EQ(first.value, 1.0f);
  EXPECT_FLOAT_EQ(second.value, 2.0f);
  // The wall clock is restored so later tests do not run on this test's virtual time.
  zel::HostClock::UseWallClock();
}

TEST_F(FrameTest, LengthRule) {
  auto unit = MakeUnit();
  // The bytes are 1.0f in little-endian order, state 2, and one extra byte.
  const unsigned char part[] = {0x00, 0x00, 0x80, 0x3F, 0x02, 0xAA};
  EXPECT_EQ(unit->parse(part, 5), 5);
  EXPECT_FLOAT_EQ(unit->record.value, 1.0f);
  EXPECT_EQ(unit->record.state, 2);
  // A longer buffer still consumes only the five bytes the fields need.
  EXPECT_EQ(unit->parse(part, 6), 5);

  unit->record.state = 9;
  EXPECT_EQ(unit->parse(part, 4), -1);
  EXPECT_EQ(unit->record.state, 9);  // the field past the end is not stored
  EXPECT_EQ(Logs(), std::vector<std::string>{"Test:ProcotolError 77 read overflow 5 - 4"});
}

TEST(BoundedReaderTest, NotAvailableMarker) {
  struct Case {
    unsigned char bytes[4];
    float expected;
  } cases[] = {
      {{0x20, 0x20, 0x20, 0x20}, -0.1f}, {{0xFF, 0xFF, 0xFF, 0xFF}, -0.1f},
      {{0x00, 0x00, 0x00, 0x00}, 0.0f},  {{0x00, 0x01, 0x01, 0x01}, 2.3694278e-38f},
      {{0x00, 0x00, 0x80, 0x3F}, 1.0f},
  };
  for (const Case& c : cases) {
    BoundedReader r(c.bytes, 4);
    LeF32 v{};
    ASSERT_TRUE(r.f32Or(v, -0.1f));
    EXPECT_FLOAT_EQ(v, c.expected);
    EXPECT_EQ(r.needed(), 4);
  }
}

TEST(BoundedReaderTest, FailureIsStickyAndCountsTheBytesNeeded) {
  const unsigned char data[] = {1, 2, 3};
  BoundedReader r(data, 3);
  uint8_t a = 0, b = 0;
  EXPECT_TRUE(r.u8(a));
  // One byte has already been read, so skipping 8 needs 9 of 3. The failure then holds for every
  // later read.
  EXPECT_FALSE(r.skip(8));  // claims more than is left
  EXPECT_EQ(r.needed(), 9);
  EXPECT_FALSE(r.u8(b));  // nothing more is read
  EXPECT_EQ(r.needed(), 9);
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(r.ok());

  BoundedReader negative(data, -4);
  EXPECT_FALSE(negative.u8(a));
  // A negative length fails every read and is reported back unchanged.
  EXPECT_EQ(negative.remaining(), -4);
}

}  // namespace
