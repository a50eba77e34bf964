/*
 * Parses the AC distribution unit's replies and turns them into a published image and alarm rules.
 * The analog part is read into pending copies, and TakeAnalog moves them into channels and record
 * only after a whole parse. The switch and alarm parts write straight into record and into the
 * channels already held. For this reason the alarm part walks the channel count taken from the
 * last analog reply. Each round, RoundDone stamps the record, composes the image, refits the
 * per-channel texts and publishes with callbacks that build, check and clear rules. DescribeRule
 * numbers the rules in the same order that BuildRules adds them.
 */
#include "PMBusPowerAC.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace {

// Stored for a phase current or user value that the device does not supply (0xBDCCCCCD).
constexpr float kMissing = -0.1f;

// One alarm rule: active when the record's state byte holds the code.
template <class Record>
struct AlarmRow {
  const char* id;
  const char* code;
  const char* name;
  const char* text;  // after the panel text, if any
  int level;
  // The rule is active when this state byte of the record equals value; one byte serves three
  // rules, with values 1, 2 and 3.
  uint8_t Record::*state;
  uint8_t value;
};

// Eleven rules per channel, the text after the channel's panel text.
template <class Channel>
const AlarmRow<Channel> kChannelRules[] = {
    {"AC_0", "06015", "交流输入电压过低告警", "输入线/相电压AB/A", 3, &Channel::a_alert, 1},
    {"AC_1", "06015", "交流输入电压过低告警", "输入线/相电压BC/B", 3, &Channel::b_alert, 1},
    {"AC_2", "06015", "交流输入电压过低告警", "输入线/相电压CA/C", 3, &Channel::c_alert, 1},
    {"AC_3", "06019", "交流输入频率过低告警", "频率", 3, &Channel::f_alert, 1},
    {"AC_4", "06014", "交流输入电压过高告警", "输入线/相电压AB/A", 2, &Channel::a_alert, 2},
    {"AC_5", "06014", "交流输入电压过高告警", "输入线/相电压BC/B", 2, &Channel::b_alert, 2},
    {"AC_6", "06014", "交流输入电压过高告警", "输入线/相电压CA/C", 2, &Channel::c_alert, 2},
    {"AC_7", "06018", "交流输入频率过高告警", "频率", 2, &Channel::f_alert, 2},
    {"AC_8", "06017", "交流输入缺相告警", "输入线/相电压AB/A", 2, &Channel::a_alert, 3},
    {"AC_9", "06017", "交流输入缺相告警", "输入线/相电压BC/B", 2, &Channel::b_alert, 3},
    {"AC_10", "06017", "交流输入缺相告警", "输入线/相电压CA/C", 2, &Channel::c_alert, 3},
};

// Nine rules of the unit, after the channels'.
template <class Head>
const AlarmRow<Head> kUnitRules[] = {
    {"AC_12", "06029", "A相输入电流低于下限", "其他告警", 3, &Head::ia_alert, 1},
    {"AC_13", "06029", "B相输入电流低于下限", "其他告警", 3, &Head::ib_alert, 1},
    {"AC_14", "06029", "C相输入电流低于下限", "其他告警", 3, &Head::ic_alert, 1},
    {"AC_15", "06029", "A相输入电流高于上限", "其他告警", 3, &Head::ia_alert, 2},
    {"AC_16", "06029", "B相输入电流高于上限", "其他告警", 3, &Head::ib_alert, 2},
    {"AC_17", "06029", "C相输入电流高于上限", "其他告警", 3, &Head::ic_alert, 2},
    {"AC_18", "06029", "A相输入电流缺项", "其他告警", 3, &Head::ia_alert, 3},
    {"AC_19", "06029", "B相输入电流缺项", "其他告警", 3, &Head::ib_alert, 3},
    {"AC_20", "06029", "C相输入电流缺项", "其他告警", 3, &Head::ic_alert, 3},
};

template <class Channel>
const std::vector<RuleStrings>& ChannelStrings() {
  // Built on the first call for each channel type and kept from then on; DescribeRule hands out
  // pointers into it, so it must not be rebuilt.
  static const std::vector<RuleStrings> strings = StringsOf(kChannelRules<Channel>);
  return strings;
}

template <class Head>
const std::vector<RuleStrings>& UnitStrings() {
  // Unlike the channel rows, the unit rows name their text field, since they have no per-channel
  // panel text in front.
  static const std::vector<RuleStrings> strings =
      StringsOf(kUnitRules<Head>, &AlarmRow<Head>::text);
  return strings;
}

}  // namespace

template <class TeleAC, class TeleACChannel, int RT_AC>
PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::PMBusPowerAC() = default;

template <class TeleAC, class TeleACChannel, int RT_AC>
bool PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::InitV(ZelVDevice* parent, unsigned int dataId,
                                                       const Json::Value& settings) {
  // Set before the base InitV, so the record carries the id from the start.
  record.data_id = dataId;
  // Fills diff_v and diff_i from the settings; the header defaults apply otherwise.
  ReadThresholds(settings, diff_v, diff_i);
  return ZelVDevice::InitV(parent, dataId, settings);
}

// Analog values, one unit's part; a unit of one channel with p = 0 (30 bytes):
//   01 | 00 00 66 43  00 80 66 43  20 20 20 20  00 00 48 42 | 00 | 00 00 20 41  ...  ...
//   0    1            5            9            13            17   18           22   26
//   N    a = 230      b = 230.5    c: missing   f = 50        p    ia = 10      ib   ic
template <class TeleAC, class TeleACChannel, int RT_AC>
int PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::parse40_41(const unsigned char* data,
                                                           int remaining) {
  static const char kOverflow[] = "PMBusPowerAC:ProcotolError {} read 40_41 read overflow {} - {}";
  BoundedReader r(data, remaining);
  // Cleared first, so a parse that fails partway can never be taken by TakeAnalog.
  pendingWhole_ = false;
  uint8_t n = 0;
  if (!r.u8(n)) return Finish(r, kOverflow);
  // Read beside the unit's own values: a reply the root refuses leaves the unit as it was.
  pending_ = channels;
  pending_.resize(n);
  for (TeleACChannel& ch : pending_)
    if (!ReadAnalogChannel(r, ch)) return Finish(r, kOverflow);
  // Seeded with the current phase currents, so any current the reply does not reach keeps its old
  // value.
  pendingPhases_[0] = record.ia;
  pendingPhases_[1] = record.ib;
  pendingPhases_[2] = record.ic;
  for (LeF32& v : pendingPhases_)
    if (!r.f32Or(v, kMissing)) break;
  const int used = Finish(r, kOverflow);
  // Only a non-negative byte count from Finish marks the pending values as takeable.
  pendingWhole_ = used >= 0;
  return used;
}

template <class TeleAC, class TeleACChannel, int RT_AC>
bool PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::TakeAnalog() {
  // A second call without a new parse returns false and changes nothing.
  if (!pendingWhole_) return false;
  pendingWhole_ = false;
  const uint8_t n = static_cast<uint8_t>(pending_.size());
  // On the first take, channels is empty, so a reply with one channel counts as changed but is not
  // logged; a reply with zero channels counts as unchanged.
  const bool changed = n != channels.size();
  if (changed && !channels.empty()) {
    // An input added or removed at the site: its new structure, from this reply on.
    InfoLog("PMBusPowerAC:ProcotolError {} read 40_41 channel_count changed {} -> {}", DataId(),
            static_cast<unsigned>(record.channel_count), static_cast<unsigned>(n));
  }
  // After the swap, pending_ holds the old channels; the next parse overwrites it.
  channels.swap(pending_);
  record.channel_count = n;
  record.ia = pendingPhases_[0];
  record.ib = pendingPhases_[1];
  record.ic = pendingPhases_[2];
  return changed;
}

template <class TeleAC, class TeleACChannel, int RT_AC>
bool PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::ReadAnalogChannel(BoundedReader& r,
                                                                   TeleACChannel& ch) {
  // A missing voltage or frequency is stored as 0, whereas phase currents and user values use
  // kMissing. The reads short-circuit, so a short part stops at the first value that does not fit.
  if (!(r.f32Or(ch.a, 0.0f) && r.f32Or(ch.b, 0.0f) && r.f32Or(ch.c, 0.0f) && r.f32Or(ch.f, 0.0f)))
    return false;
  std::cout << "a:" << static_cast<float>(ch.a) << " b:" << static_cast<float>(ch.b)
            << " c:" << static_cast<float>(ch.c) << " f:" << static_cast<float>(ch.f) << std::endl;
  if (!r.u8(ch.p40_41_count)) return false;
  const uint8_t p = ch.p40_41_count;
  // With an unexpected count, the channel's user values are skipped by 4 bytes each and keep their
  // copied old values; the part still parses on.
  if (p != TeleACChannel::P40_41_SIZE()) {
    InfoLog("PMBusPowerAC:ProcotolError {} read 40_41 p is {} not {}", DataId(),
            static_cast<unsigned>(p), static_cast<unsigned>(TeleACChannel::P40_41_SIZE()));
    return r.skip(4u * p);
  }
  // The guard keeps a model without user values from compiling a loop over a zero-size array.
  if constexpr (TeleACChannel::P40_41_SIZE() > 0) {
    for (LeF32& v : ch.p40_41)
      if (!r.f32Or(v, kMissing)) return false;
  }
  return true;
}

// Switch states, one unit's part (5 bytes):
//   00 | 03 | 01 00 01
//   m    p    p user states (no airlock states: at most AIRLOCK_MAX of them)
template <class TeleAC, class TeleACChannel, int RT_AC>
int PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::parse40_43(const unsigned char* data,
                                                           int remaining) {
  static const char kOverflow[] = "PMBusPowerAC:ProcotolError {} read 40_43 read overflow {} - {}";
  BoundedReader r(data, remaining);
  if (!r.u8(record.airlock_count)) return Finish(r, kOverflow);
  const uint8_t m = record.airlock_count;
  // A count above the record's capacity refuses the whole part before any airlock byte is read.
  if (m > TeleAC::AIRLOCK_MAX()) {
    InfoLog("ProcotolError %u read 40_43 m is %d max %d", DataId(), static_cast<unsigned>(m),
            static_cast<unsigned>(TeleAC::AIRLOCK_MAX()));
    return -1;
  }
  if constexpr (TeleAC::AIRLOCK_MAX() > 0) {
    if (!r.bytes(record.airlock, m)) return Finish(r, kOverflow);
  }
  if (!r.u8(record.p40_43_count)) return Finish(r, kOverflow);
  const uint8_t p = record.p40_43_count;
  // The user states are stored only when the count matches the record's size exactly; otherwise
  // they are passed over and the old bytes stay.
  if (p != TeleAC::P40_43_SIZE()) {
    InfoLog("PMBusPowerAC:ProcotolError P{} read 40_43 p is {} not {}", DataId(),
            static_cast<unsigned>(p), static_cast<unsigned>(TeleAC::P40_43_SIZE()));
    r.skip(p);
  } else {
    r.bytes(record.p40_43, p);
  }
  return Finish(r, kOverflow);
}

// Alarm states, one unit's part; a unit of one channel (18 bytes):
//   01 | 01 00 02 00 | 00 | 08 | 00 00 00 00 00 00 00 00 | 00 03 00
//   0    1             5    6    7                         15
//   -    a b c f       m    p    p user alarm states       ia ib ic
// The leading byte stands where the analog reply has the channel count; it is not read.
template <class TeleAC, class TeleACChannel, int RT_AC>
int PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::parse40_44(const unsigned char* data,
                                                           int remaining) {
  static const char kOverflow[] = "PMBusPowerAC:ProcotolError {} read 40_44 read overflow {} - {}";
  BoundedReader r(data, remaining);
  if (!r.skip(1)) return Finish(r, kOverflow);
  // Walks the channels already taken, so the layout expected here follows the last taken analog
  // reply, not this part's leading byte.
  for (TeleACChannel& ch : channels)
    if (!ReadAlarmChannel(r, ch)) return Finish(r, kOverflow);
  // Stops at the first byte that does not fit; Finish then reports the overflow.
  r.u8(record.ia_alert) && r.u8(record.ib_alert) && r.u8(record.ic_alert);
  return Finish(r, kOverflow);
}

template <class TeleAC, class TeleACChannel, int RT_AC>
bool PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::ReadAlarmChannel(BoundedReader& r,
                                                                  TeleACChannel& ch) {
  if (!(r.u8(ch.a_alert) && r.u8(ch.b_alert) && r.u8(ch.c_alert) && r.u8(ch.f_alert))) return false;
  uint8_t m = 0;
  if (!r.u8(m)) return false;
  // Airlock states are not stored per channel; any that appear are logged and skipped.
  if (m != 0) {
    InfoLog("PMBusPowerAC:ProcotolError {} read 40_44 m is {}", DataId(), static_cast<unsigned>(m));
    if (!r.skip(m)) return false;
  }
  if (!r.u8(ch.p40_44_count)) return false;
  const uint8_t p = ch.p40_44_count;
  // The channel's user alarm states are read only when the count matches, and kept unchanged
  // otherwise.
  if (p != TeleACChannel::p40_44_SIZE()) {
    InfoLog("PMBusPowerAC:ProcotolError {} read 40_44 p is {} not {}", DataId(),
            static_cast<unsigned>(p), static_cast<unsigned>(TeleACChannel::p40_44_SIZE()));
    return r.skip(p);
  }
  return r.bytes(ch.p40_44, p);
}

template <class TeleAC, class TeleACChannel, int RT_AC>
float PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::Get_Value(unsigned int,
                                                            const std::string& name) const {
  // Runs before any lookup, including the phase values.
  CheckFresh();
  if (name == "ia") return record.ia;
  if (name == "ib") return record.ib;
  if (name == "ic") return record.ic;
  if (name == "ia_alert") return record.ia_alert;
  if (name == "ib_alert") return record.ib_alert;
  if (name == "ic_alert") return record.ic_alert;

  // Anywhere in the name; the lazy selector group holds the one character after the index.
  static const std::regex kChannelName("channel_(\\d+)_(.+?)");
  std::smatch match;
  // A name with no channel index and selector, such as "v", is not provided.
  if (!std::regex_search(name, match, kChannelName)) throw std::out_of_range("数据未提供");
  // Counted digit by digit and given up once past the channels, so that an index of any
  // length is simply out of range.
  size_t index = 0;
  // Example with two channels: "channel_12_a" gives 1, then 12, which stops the loop and throws
  // below.
  for (auto digit = match[1].first; digit != match[1].second; ++digit) {
    index = index * 10 + static_cast<size_t>(*digit - '0');
    if (index >= channels.size()) break;
  }
  if (index >= channels.size()) throw std::out_of_range("通道参数越界");
  const TeleACChannel& ch = channels[index];
  const auto& selector = match[2];
  // The selector is a single character, so "channel_0_ab" still matches channel 0's a.
  if (selector == "a") return ch.a;
  if (selector == "b") return ch.b;
  if (selector == "c") return ch.c;
  if (selector == "f") return ch.f;
  throw std::out_of_range("数据未提供");
}

template <class TeleAC, class TeleACChannel, int RT_AC>
bool PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::LoadFromCache(const unsigned char* data, int len) {
  // A cache of only the head, with no byte after it, is refused.
  if (len <= static_cast<int>(sizeof(TeleAC))) return false;
  std::memcpy(&record, data, sizeof(TeleAC));
  // The head's count stands even when the channel part is then refused.
  channels.resize(record.channel_count);
  if (!LoadChannels(data, len, sizeof(TeleAC), channels)) return false;
  // Passes on the cached channel count.
  KeepCachedStructure(channels.size());
  return true;
}

template <class TeleAC, class TeleACChannel, int RT_AC>
bool PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::VoltagesMoved() const {
  // If there is no image, or the image was sized for another channel count, the round counts as
  // moved.
  if (!image || image_size != sizeof(TeleAC) + sizeof(TeleACChannel) * channels.size()) return true;
  for (size_t k = 0; k < channels.size(); ++k) {
    TeleACChannel before;
    // Channel k lies at sizeof(TeleAC) + k·sizeof(TeleACChannel) in the previous image.
    std::memcpy(&before, image.get() + sizeof(TeleAC) + sizeof(TeleACChannel) * k, sizeof before);
    const TeleACChannel& now = channels[k];
    // With the default diff_v of 20, a change from 230 to 249.9 is not a move, but a change to 250
    // is. Frequency is not compared.
    const auto apart = [this](float x, float y) { return std::fabs(x - y) >= diff_v; };
    if (apart(now.a, before.a) || apart(now.b, before.b) || apart(now.c, before.c)) return true;
  }
  return false;
}

template <class TeleAC, class TeleACChannel, int RT_AC>
void PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::RoundDone() {
  // Taken before dataReady_ is set below, so the first round always counts as moved.
  const bool wasReady = dataReady_ == 1;
  StampRound(record.time_stamp);
  // This must run before ComposeImage, which replaces the image it compares against.
  moved = !wasReady || VoltagesMoved();
  ComposeImage(image, image_size, record, channels);
  if (dataReady_ != 1) dataReady_ = 1;
  FitTexts(WidestStructure(channels.size()));
  PublishRound(
      RT_AC, image.get(), image_size, [this] { BuildRules(); }, [this] { DoImpCheckAlert(); },
      [this] {
        ClearGone(channels.size(),
                  [this](size_t count, size_t seq) { return DescribeRule(count, seq); });
      });
}

template <class TeleAC, class TeleACChannel, int RT_AC>
void PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::FitTexts(size_t count) {
  // Channels are told apart by the panel number (from 1) in the text and by the sequence.
  panelTexts_.Fit(count, std::size(kChannelRules<TeleACChannel>), [](size_t k, size_t row) {
    // Channel index k shows as panel k + 1, followed by the row's own text.
    return "交流屏" + std::to_string(k + 1) + kChannelRules<TeleACChannel>[row].text;
  });
}

template <class TeleAC, class TeleACChannel, int RT_AC>
void PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::BuildRules() {
  const std::vector<RuleStrings>& unitStrings = UnitStrings<TeleAC>();
  AddInstanceRules(kChannelRules<TeleACChannel>, ChannelStrings<TeleACChannel>(), panelTexts_,
                   channels);
  // The unit rules come after every channel's rules; DescribeRule depends on this order.
  for (size_t row = 0; row < std::size(kUnitRules<TeleAC>); ++row) {
    const AlarmRow<TeleAC>& rule = kUnitRules<TeleAC>[row];
    const RuleStrings& strings = unitStrings[row];
    // Example: an ia_alert of 2 activates the row with value 2 on ia_alert, AC_15.
    AddRule(rule.level, strings.id, strings.code, strings.name, strings.text,
            record.*rule.state == rule.value);
  }
}

// Sequence 1 on: the channel rules channel by channel, then the unit rules.
template <class TeleAC, class TeleACChannel, int RT_AC>
RuleAt PMBusPowerAC<TeleAC, TeleACChannel, RT_AC>::DescribeRule(size_t channelCount,
                                                                size_t seq) const {
  constexpr size_t kPerChannel = std::size(kChannelRules<TeleACChannel>);
  // Example with two channels of 11 rules each: seq 13 gives channel 1, row 1 (AC_1). Seq 23 gives
  // at 22, which is past 22 channel rules, so it is unit row 0 (AC_12).
  size_t at = seq - 1;
  if (at < kPerChannel * channelCount) {
    const size_t row = at % kPerChannel;
    return {&ChannelStrings<TeleACChannel>()[row], &panelTexts_.At(at / kPerChannel, row),
            kChannelRules<TeleACChannel>[row].level};
  }
  at -= kPerChannel * channelCount;
  // Sequences past the last unit rule give an empty RuleAt. So does seq 0, whose wrapped value
  // falls through both checks.
  if (at >= std::size(kUnitRules<TeleAC>)) return {};
  const RuleStrings& strings = UnitStrings<TeleAC>()[at];
  return {&strings, &strings.text, kUnitRules<TeleAC>[at].level};
}

// The member definitions are emitted only for this set of record types and data type.
template class PMBusPowerAC<tele_c_rvt2600_ac, tele_c_rvt2600_ac_channel, 5106>;
