// What the host hands the three units: cache images that must be refused whole, and value
// queries of any name, answered in bounded stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostTest.h"
#include "ac/RVT2600AC.h"
#include "dc/RVT2600DC.h"
#include "rc/RVT2600RC.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The id every unit is initialised with; an image carrying it is the unit's own.
constexpr unsigned kId = 7;
// Any id that differs from kId, used for images of another device.
constexpr uint32_t kOther = 0xDEADBEEF;

// Lays the head's bytes and then the channel array end to end, the form LoadFromCache receives.
template <class Head, class Channel>
Bytes ImageOf(const Head& head, const std::vector<Channel>& channels) {
  Bytes out(sizeof(Head) + sizeof(Channel) * channels.size());
  std::memcpy(out.data(), &head, sizeof(Head));
  // Skipped when there are no channels, so data() of an empty vector is never passed to memcpy.
  if (!channels.empty())
    std::memcpy(out.data() + sizeof(Head), channels.data(), sizeof(Channel) * channels.size());
  return out;
}

// Two channels, a = 100 and 200, b = a + 1, c = a + 2, f = 50 + k; ia = ia, ia_alert = alert;
// channel 1 low on a.
Bytes AcImage(uint32_t id, float ia, uint8_t alert, uint8_t count = 2) {
  // Zero-initialised, so every field not set here is 0.
  tele_c_rvt2600_ac head{};
  head.data_id = id;
  // The count may differ from the two channels always written, which gives the mismatch cases.
  head.channel_count = count;
  head.ia = ia;
  head.ia_alert = alert;
  std::vector<tele_c_rvt2600_ac_channel> channels(2);
  for (size_t k = 0; k < 2; ++k) {
    channels[k].a = 100.0f * static_cast<float>(k + 1);
    channels[k].b = 100.0f * static_cast<float>(k + 1) + 1;
    channels[k].c = 100.0f * static_cast<float>(k + 1) + 2;
    // So channel k's f is 50 + k, which makes channel 1 answer 51.
    channels[k].f = 50.0f + static_cast<float>(k);
  }
  channels[0].a_alert = 1;
  return ImageOf(head, channels);
}

// Three modules, the second faulty (or, with fault 0, none).
Bytes RcImage(uint32_t id, uint8_t fault, uint8_t count = 3) {
  tele_c_rvt2600_rc head{};
  head.data_id = id;
  // A fixed non-zero value, so the head is not all zeros apart from the id.
  head.group_analog = 12.5f;
  head.module_count = count;
  // Always three modules, whatever count the head claims.
  std::vector<tele_c_rvt2600_rc_channel> modules(3);
  modules[1].fault = fault;
  return ImageOf(head, modules);
}

// A single record with no channel array, so the image is exactly sizeof(tele_c_rvt2600_dc) bytes.
Bytes DcImage(uint32_t id, float v, uint8_t vState) {
  tele_c_rvt2600_dc record{};
  record.data_id = id;
  record.v = v;
  record.i = 10.0f;
  record.v_state = vState;
  return ImageOf(record, std::vector<tele_c_rvt2600_dc>());
}

// A positive by removes that many bytes from the end; a negative one appends zeros. Cut(b, -1) is
// one byte long.
Bytes Cut(Bytes b, int by) {
  if (by > 0) b.resize(b.size() - static_cast<size_t>(by));
  if (by < 0) b.resize(b.size() + static_cast<size_t>(-by), 0);
  return b;
}

// One line per rule, so two rule lists compare as plain strings.
std::string RulesText(const std::vector<rule_value>& rules) {
  std::string out;
  for (const rule_value& r : rules)
    out +=
        r.id + " " + std::to_string(r.seq) + " " + std::to_string(r.active) + " " + r.text + "\n";
  return out;
}

// parent starts on the bench with id 1; each unit is a virtual device on it with kId.
class HostInputTest : public rvt_test::VirtualClockTest {
 protected:
  void SetUp() override {
    VirtualClockTest::SetUp();
    bench.Start(parent, 1, Json::Value());
  }

  template <class Unit>
  std::shared_ptr<ZelVDevice> Make() {
    auto unit = std::make_shared<Unit>();
    unit->InitV(&parent, kId, Json::Value());
    return unit;
  }

  // Each name's answer: the value, or the refusal's text.
  static std::vector<std::string> Answers(const ZelVDevice& unit,
                                          const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
      try {
        out.push_back(std::to_string(unit.Get_Value(0, name)));
      } catch (const std::out_of_range& e) {
        out.push_back(e.what());
      }
    }
    return out;
  }

  // The bytes of the newest Publish event, or empty if nothing was published.
  Bytes LastPublished() const {
    const auto events = bench.controller->Journal(zel::Event::Kind::Publish);
    return events.empty() ? Bytes() : events.back().bytes;
  }
  // The newest Rules event as text, or empty if none.
  std::string LastRules() const {
    const auto events = bench.controller->Journal(zel::Event::Kind::Rules);
    return events.empty() ? "" : RulesText(events.back().rules);
  }

  rvt_test::PlainDevice parent;
};

// An image the unit refuses, whatever is wrong with it, changes nothing: not the values it
// answers, not the readiness, not the next round's image or alarm rules. Only an image of
// another device says why.
TEST_F(HostInputTest, RefusedImagesChangeNothing) {
  // The only logs expected: the unit's type name, its id and the other image's id, one for each
  // unit kind.
  const std::string otherAc =
      "PMBusPowerAC:ProcotolError 7 cache image of data id 3735928559, not 7";
  const std::string otherRc =
      "PMBusPowerRC<TeleRC,TeleRCChannel,RT_RC>:ProcotolError 7 cache image of data id "
      "3735928559, not 7";
  const std::string otherDc =
      "PMBusPowerDC<TeleDC, RT_DC>:ProcotolError 7 cache image of data id 3735928559, not 7";
  struct Refused {
    const char* what;
    Bytes image;
    bool null;  // handed as a null pointer with the image's length
    std::vector<std::string> logs;
  };
  struct Kind {
    const char* what;
    std::function<std::shared_ptr<ZelVDevice>()> make;
    Bytes good;
    std::vector<std::string> names;
    std::vector<Refused> refused;
  };
  // Both images carry 77 and 1 rather than the good image's 10 and 0, so an image that was wrongly
  // taken would change the answers.
  const Bytes foreignAc = AcImage(kOther, 77.0f, 1);  // the unit's own: ia 10, ia_alert 0
  const Bytes ownAc = AcImage(kId, 77.0f, 1);
  const Kind kinds[] = {
      {"AC",
       [this] { return Make<RVT2600AC>(); },
       AcImage(kId, 10.0f, 0),
       {"ia", "ia_alert", "channel_0_a", "channel_1_f", "channel_2_a"},
       {
           {"head only", Cut(ownAc, 60), false, {}},
           {"one byte short", Cut(ownAc, 1), false, {}},
           {"one byte short, another id", Cut(foreignAc, 1), false, {}},
           {"one byte long", Cut(ownAc, -1), false, {}},
           {"a count of 3 for two channels", AcImage(kId, 77.0f, 1, 3), false, {}},
           {"a count of 1 for two channels", AcImage(kId, 77.0f, 1, 1), false, {}},
           {"a DC image", DcImage(kId, 1.0f, 1), false, {}},
           {"a rectifier image", RcImage(kId, 1), false, {}},
           {"null", ownAc, true, {}},
           {"another device's", foreignAc, false, {otherAc}},
       }},
      {"rectifier",
       [this] { return Make<RVT2600RC>(); },
       RcImage(kId, 0),
       {"x"},
       {
           {"short of the head", Cut(RcImage(kId, 1), 97), false, {}},
           {"one byte short", Cut(RcImage(kId, 1), 1), false, {}},
           {"one byte long", Cut(RcImage(kId, 1), -1), false, {}},
           {"a count of 4 for three modules", RcImage(kId, 1, 4), false, {}},
           {"a DC image", DcImage(kId, 1.0f, 1), false, {}},
           {"null", RcImage(kId, 1), true, {}},
           {"another device's", RcImage(kOther, 1), false, {otherRc}},
       }},
      {"DC",
       [this] { return Make<RVT2600DC>(); },
       DcImage(kId, 53.0f, 0),
       {"v", "i"},
       {
           {"one byte short", Cut(DcImage(kId, 40.0f, 1), 1), false, {}},
           {"one byte long", Cut(DcImage(kId, 40.0f, 1), -1), false, {}},
           {"an AC image", ownAc, false, {}},
           {"null", DcImage(kId, 40.0f, 1), true, {}},
           {"another device's", DcImage(kOther, 40.0f, 1), false, {otherDc}},
       }},
  };
  // Captured and then thrown away at the end of the test, so the rectifier's lines don't mix into
  // the test output.
  testing::internal::CaptureStdout();  // the rectifier's diagnostic lines
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // Before any data: still not ready.
    for (const Refused& r : kind.refused) {
      SCOPED_TRACE(r.what);
      auto fresh = kind.make();
      EXPECT_FALSE(fresh->LoadFromCache(r.null ? nullptr : r.image.data(),
                                        static_cast<int>(r.image.size())));
      EXPECT_EQ(fresh->dataReady_, 0);
      EXPECT_EQ(Answers(*fresh, {kind.names[0]}), std::vector<std::string>{"数据未就绪"});
    }

    auto unit = kind.make();
    // A good load and a round give the image, rules and answers that every refusal below must
    // leave exactly as they are.
    ASSERT_TRUE(unit->LoadFromCache(kind.good.data(), static_cast<int>(kind.good.size())));
    unit->RoundDone();
    const std::vector<std::string> answers = Answers(*unit, kind.names);
    const Bytes image = LastPublished();
    const std::string rules = LastRules();
    // The published image starts with the same four bytes as the image loaded.
    ASSERT_EQ(std::memcmp(image.data(), kind.good.data(), 4), 0);
    for (const Refused& r : kind.refused) {
      SCOPED_TRACE(r.what);
      // Clearing before each load makes Logs show only what this refusal wrote.
      bench.controller->ClearJournal();
      EXPECT_FALSE(
          unit->LoadFromCache(r.null ? nullptr : r.image.data(), static_cast<int>(r.image.size())));
      EXPECT_EQ(Logs(), r.logs);
      EXPECT_EQ(Answers(*unit, kind.names), answers);
      // A round after a refusal must publish the same image and alarm rules as before it.
      unit->RoundDone();
      EXPECT_EQ(LastPublished(), image);
      EXPECT_EQ(LastRules(), rules);
    }
  }
  testing::internal::GetCapturedStdout();
}

// The unit's own image, saved by a round, loads back; and its id stays in every image after.
TEST_F(HostInputTest, OwnImageLoadsAndKeepsTheId) {
  auto unit = Make<RVT2600AC>();
  const Bytes own = AcImage(kId, 77.0f, 1);
  // Its own id is accepted, and the head's values are answered at once.
  ASSERT_TRUE(unit->LoadFromCache(own.data(), static_cast<int>(own.size())));
  EXPECT_EQ(Answers(*unit, {"ia", "ia_alert"}),
            (std::vector<std::string>{"77.000000", "1.000000"}));
  unit->RoundDone();
  const Bytes published = LastPublished();
  ASSERT_EQ(published.size(), own.size());
  // The published image keeps the loaded id in its first four bytes and has the loaded size.
  EXPECT_EQ(Bytes(published.begin(), published.begin() + 4), Bytes(own.begin(), own.begin() + 4));
  EXPECT_TRUE(Logs().empty());
}

// Runs fn on a thread with a stack of `bytes`, as a controller's worker thread may have.
void OnStackOf(size_t bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // A lambda with no captures converts to the plain function pointer pthread_create needs.
  const auto run = [](void* f) -> void* {
    (*static_cast<std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Names of any length and content get the answers they always had, on a 256 KiB stack.
TEST_F(HostInputTest, AcNamesOfAnyLength) {
  // Names 100000 characters long are checked on a 256 KiB stack, so handling whose stack use grew
  // with the name's length would overflow it.
  const size_t n = 100000;
  const std::string zeros(n, '0');
  const std::string nines(n, '9');
  const std::string letters(n, 'x');
  struct Case {
    std::string name;
    std::string answer;
  };
  // The refusal texts: the first for a name the unit does not answer, the second for a channel
  // index past the count (index 2 of two channels).
  const std::string provided = "数据未提供";
  const std::string range = "通道参数越界";
  // Leading zeros don't change the index, and 4294967296 (2^32) or 2^64 + 1 don't wrap to a valid
  // one. A prefix before "channel_" is skipped, the later "channel_1_a" wins after nines, and the
  // selector is only the first letter after the index.
  const std::vector<Case> cases = {
      {"ia", "10.000000"},
      {"ia_alert", "0.000000"},
      {"channel_0_a", "100.000000"},
      {"channel_1_f", "51.000000"},
      {"ac.channel_1_c", "202.000000"},
      {"channel_0_apple", "100.000000"},
      {"channel_00_b", "101.000000"},
      {"channel_0_g", provided},
      {"channel_0_", provided},
      {"channel_0_\n", provided},
      {"channel_0_\ra", provided},
      {"channel_x_a", provided},
      {"IA", provided},
      {"", provided},
      {"channel_2_a", range},
      {"channel_4294967296_a", range},
      {"channel_18446744073709551617_a", range},
      {"channel_" + zeros + "_a", "100.000000"},
      {"channel_" + zeros + "1_b", "201.000000"},
      {"channel_" + zeros + "2_b", range},
      {"channel_" + nines + "_a", range},
      {"channel_" + nines, provided},
      {"channel_" + nines + "_", provided},
      {"channel_1_" + nines, provided},  // the selector is the digit 9
      {"channel_" + nines + "channel_1_a", "200.000000"},
      {letters, provided},
      {letters + "channel_1_f", "51.000000"},
      {zeros, provided},
      {nines + "_a", provided},
  };
  auto unit = Make<RVT2600AC>();
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  std::vector<std::string> notReady, ready;
  // Gathered before any image loads, so every answer must be the not-ready text.
  OnStackOf(256 * 1024, [&] { notReady = Answers(*unit, names); });
  const Bytes image = AcImage(kId, 10.0f, 0);
  ASSERT_TRUE(unit->LoadFromCache(image.data(), static_cast<int>(image.size())));
  OnStackOf(256 * 1024, [&] { ready = Answers(*unit, names); });
  ASSERT_EQ(ready.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    // The trace shows only the first 40 characters and the length, so a failure for a long name
    // stays readable.
    SCOPED_TRACE(cases[k].name.substr(0, 40) + "... (" + std::to_string(cases[k].name.size()) +
                 " characters)");
    EXPECT_EQ(notReady[k], "数据未就绪");
    EXPECT_EQ(ready[k], cases[k].answer);
  }
}

}  // namespace
