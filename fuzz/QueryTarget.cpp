/*
 * Fuzzes how units answer value queries. Builds one AC unit, one rectifier and one DC unit with
 * the same data id and, unless the state is NotYet, loads each with a cached image carrying fuzzed
 * channel and module counts. It then asks all three about names taken from the rest of the input.
 * With no data or timed-out data, every unit must refuse with the matching text. With fresh data
 * only the DC unit's v and i and AC channel names may give values, and AC answers are checked
 * against a whole-name regex lookup.
 */
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Clock.h"
#include "HostInput.h"
#include "ac/RVT2600AC.h"
#include "dc/RVT2600DC.h"
#include "rc/RVT2600RC.h"

namespace rvt_fuzz {
namespace {

constexpr unsigned kId = 7;
// Names whose digit runs are no longer than this are also answered by the pattern's search
// over the whole name, on the fuzzer's main stack, for comparison.
constexpr size_t kComparedDigits = 200;

// kMaxValue is what ConsumeEnum needs to pick among the three states.
enum class Data { NotYet, Fresh, TimedOut, kMaxValue = TimedOut };

template <class Head, class Channel>
std::vector<unsigned char> Image(Head head, size_t count) {
  // The header is copied as given, and channel k is filled with the byte k + 1, so channel 0 is
  // all 0x01 and different channels give different values.
  std::vector<unsigned char> out(sizeof(Head) + sizeof(Channel) * count);
  std::memcpy(out.data(), &head, sizeof(Head));
  for (size_t k = 0; k < count; ++k) {
    Channel ch{};
    std::memset(&ch, static_cast<int>(k + 1), sizeof ch);
    std::memcpy(out.data() + sizeof(Head) + sizeof(Channel) * k, &ch, sizeof ch);
  }
  return out;
}

// The answer: the value's bits, or the refusal's text.
template <class Unit>
std::string Answer(const Unit& unit, const std::string& name) {
  try {
    // Values are compared as bit patterns, so NaN payloads and negative zero count as exact
    // answers.
    const float v = unit.Get_Value(0, name);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return "value " + std::to_string(bits);
  } catch (const std::out_of_range& e) {
    return e.what();
  }
}

size_t LongestDigitRun(const std::string& name) {
  size_t longest = 0, run = 0;
  for (char c : name) {
    // Example: "a12b345" gives runs of 2 and 3, so the result is 3.
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return longest;
}

// The AC unit's channel lookup as the whole name was always searched.
std::string SearchedWhole(const RVT2600AC& unit, const std::string& name) {
  // regex_search takes the first match anywhere in the name. The lazy .+? at the end stops after
  // one character, so the selector is always a single character.
  static const std::regex kChannelName("channel_(\\d+)_(.+?)");
  std::smatch match;
  if (!std::regex_search(name, match, kChannelName)) return "数据未提供";
  size_t index = 0;
  // Checking after each digit stops long digit runs before index can overflow. Example: with 2
  // channels, "channel_15_a" passes at 1 and fails at 15.
  for (auto digit = match[1].first; digit != match[1].second; ++digit) {
    index = index * 10 + static_cast<size_t>(*digit - '0');
    if (index >= unit.channels.size()) return "通道参数越界";
  }
  if (index >= unit.channels.size()) return "通道参数越界";
  const auto& ch = unit.channels[index];
  const std::string selector = match[2];
  float v;
  if (selector == "a") {
    v = ch.a;
  } else if (selector == "b") {
    v = ch.b;
  } else if (selector == "c") {
    v = ch.c;
  } else if (selector == "f") {
    v = ch.f;
  } else {
    return "数据未提供";
  }
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return "value " + std::to_string(bits);
}

bool OneOf(const std::string& answer, std::initializer_list<const char*> texts) {
  for (const char* t : texts)
    if (answer == t) return true;
  return false;
}

}  // namespace

std::string RunQuery(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Data state = in.ConsumeEnum<Data>();
  // Counts are kept small: at most 4 channels and 3 modules.
  const size_t channels = in.ConsumeIntegralInRange<size_t>(0, 4);
  const size_t modules = in.ConsumeIntegralInRange<size_t>(0, 3);

  zel::HostClock::UseVirtual(kVirtualStart);
  auto ac = std::make_shared<RVT2600AC>();
  auto rc = std::make_shared<RVT2600RC>();
  auto dc = std::make_shared<RVT2600DC>();
  // The units get no parent; only their own caching and lookup are exercised.
  ac->InitV(nullptr, kId, Json::Value());
  rc->InitV(nullptr, kId, Json::Value());
  dc->InitV(nullptr, kId, Json::Value());
  std::string broken;
  if (state != Data::NotYet) {
    tele_c_rvt2600_ac acHead{};
    acHead.data_id = kId;
    acHead.channel_count = static_cast<uint8_t>(channels);
    tele_c_rvt2600_rc rcHead{};
    rcHead.data_id = kId;
    rcHead.module_count = static_cast<uint8_t>(modules);
    tele_c_rvt2600_dc dcRecord{};
    dcRecord.data_id = kId;
    const auto acImage = Image<tele_c_rvt2600_ac, tele_c_rvt2600_ac_channel>(acHead, channels);
    const auto rcImage = Image<tele_c_rvt2600_rc, tele_c_rvt2600_rc_channel>(rcHead, modules);
    const auto dcImage = Image<tele_c_rvt2600_dc, char>(dcRecord, 0);
    // Writing to a null buffer sets badbit on cout, so the stream is both restored and cleared
    // afterwards.
    std::streambuf* out = std::cout.rdbuf(nullptr);  // the rectifier's diagnostic lines
    // An AC image of no channels is a head alone, which the unit does not take.
    const bool acLoaded = ac->LoadFromCache(acImage.data(), static_cast<int>(acImage.size()));
    // The AC load must succeed exactly when there are channels. Because of the short circuit, the
    // rectifier and DC images load only if the AC result matches that rule.
    const bool loaded = acLoaded == (channels > 0) &&
                        rc->LoadFromCache(rcImage.data(), static_cast<int>(rcImage.size())) &&
                        dc->LoadFromCache(dcImage.data(), static_cast<int>(dcImage.size()));
    std::cout.rdbuf(out);
    std::cout.clear();
    if (!loaded) broken = "a unit refused its own image";
    // The clock moves 61 seconds only after loading, so the cached data is stale when the queries
    // run.
    if (state == Data::TimedOut) zel::HostClock::Advance(61);
  }
  while (broken.empty() && in.remaining_bytes() > 0) {
    const std::string name = in.ConsumeRandomLengthString();
    const std::string a = Answer(*ac, name);
    const std::string r = Answer(*rc, name);
    const std::string d = Answer(*dc, name);
    const char* notReady = "数据未就绪";
    // Before any data every unit answers notReady; after a timeout it answers the timed-out text.
    const char* stale = state == Data::NotYet ? notReady : "数据已超时";
    if (state != Data::Fresh) {
      // An AC unit with no channels never took its image, so it answers notReady even when the
      // state is TimedOut.
      if (r != stale || d != stale || a != (channels == 0 ? notReady : stale))
        broken = "a query of stale data answered";
      continue;
    }
    if (r != notReady) broken = "the rectifier answered a name";
    if (name == "v" || name == "i") {
      if (d.compare(0, 6, "value ") != 0) broken = "the DC unit refused v or i";
    } else if (d != notReady) {
      broken = "the DC unit answered another name";
    }
    if (channels == 0) {
      if (a != notReady) broken = "the AC unit answered without data";
      continue;
    }
    if (a.compare(0, 6, "value ") != 0 && !OneOf(a, {"数据未提供", "通道参数越界"}))
      broken = "the AC unit refused otherwise";
    bool unitLevel = false;
    // These unit-level names are outside the channel pattern that SearchedWhole models, so they
    // are not compared with it.
    for (const char* n : {"ia", "ib", "ic", "ia_alert", "ib_alert", "ic_alert"})
      unitLevel = unitLevel || name == n;
    // Names with longer digit runs skip the comparison, which keeps the regex search small.
    if (!unitLevel && LongestDigitRun(name) <= kComparedDigits && a != SearchedWhole(*ac, name))
      broken = "the AC unit answered otherwise than its pattern over the whole name";
  }
  // Returns the clock to wall time for whatever runs next in the process.
  zel::HostClock::UseWallClock();
  return broken;
}

}  // namespace rvt_fuzz
