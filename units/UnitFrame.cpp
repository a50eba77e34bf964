/*
 * Carries out the steps the units share: a freshness check, reading thresholds and logging the
 * findings, the length rule, image buffers, rule numbering, the hand-off to the host's work item,
 * and kept per-instance rule texts. MarkLoaded and StampRound set the last-update time that
 * CheckFresh measures. AddRule numbers rules from ruleSeq_, which PublishRound sets to 1, and
 * HandOff then moves the round's rules away.
 */
#include "UnitFrame.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "Settings.h"

void UnitFrame::CheckFresh() const {
  if (dataReady_ != 1) throw std::out_of_range("数据未就绪");
  // Age in whole seconds since MarkLoaded or StampRound last ran, so 61 s throws and 60 s passes.
  const int64_t age = (rvt::LocalNow() - lastUpdate_).total_seconds();
  // A record stamped later than now (the clock was set back) is not fresh: the next round,
  // which the root sends at once after a step back, stamps it again.
  if (age > 60 || age < 0) throw std::out_of_range("数据已超时");
}

bool UnitFrame::InitWithThresholds(ZelVDevice* parent, unsigned int dataId,
                                   const Json::Value& settings, float& diffV, float& diffI,
                                   const char* prefix) {
  struct Threshold {
    const char* key;
    float& value;
  } thresholds[] = {{"diff_v", diffV}, {"diff_i", diffI}};
  std::vector<std::pair<const char*, std::string>> unreadable;
  // A readable key is applied even when the other one is not; text with no number in it reads as 0
  // through atof.
  if (settings.isObject() && settings["appSetting"].isObject()) {
    for (Threshold& t : thresholds) {
      const Json::Value& v = settings["appSetting"][t.key];
      if (v.isNull()) continue;
      std::string text;
      if (rvt::ReadText(v, text)) {
        t.value = static_cast<float>(std::atof(text.c_str()));
      } else {
        unreadable.emplace_back(t.key, rvt::JsonText(v));
      }
    }
  }
  // Findings are logged only after InitV, with DataId() as it stands then; the result is false for
  // a host failure or any unreadable key.
  const bool hosted = ZelVDevice::InitV(parent, dataId, settings);
  const std::string format =
      std::string(prefix) + ":ProcotolError {} appSetting.{} is {}, not a number or its text";
  for (const auto& finding : unreadable)
    InfoLog(format.c_str(), DataId(), finding.first, finding.second);
  return hosted && unreadable.empty();
}

bool UnitFrame::OwnImage(uint32_t imageId, const char* format) const {
  if (imageId == DataId()) return true;
  InfoLog(format, DataId(), imageId, DataId());
  return false;
}

void UnitFrame::MarkLoaded() {
  dataReady_ = 1;
  lastUpdate_ = rvt::LocalNow();
}

void UnitFrame::StampRound(rvt::TimeStamp& stamp) {
  lastUpdate_ = rvt::LocalNow();
  stamp = get_ttime(rvt::LocalNow());
}

void UnitFrame::AddRule(int level, const std::string& id, const std::string& code,
                        const std::string& name, const std::string& text, bool active) {
  // The rule takes the current sequence, so the first rule after PublishRound's reset is number 1.
  CheckThresholdBool(level, id, code, name, text, active, ruleSeq_);
  ++ruleSeq_;
}

int UnitFrame::Finish(const BoundedReader& r, const char* overflowFormat) const {
  // For example, needed 40 with 32 remaining logs 40 and 32 and returns -1.
  if (r.ok() && r.needed() <= r.remaining()) return r.needed();
  InfoLog(overflowFormat, DataId(), r.needed(), r.remaining());
  return -1;
}

void UnitFrame::FitImage(std::unique_ptr<unsigned char[]>& image, uint32_t& size, uint32_t len) {
  // A buffer of the same size keeps its old bytes; length 0 still allocates one byte, so the
  // pointer is non-null.
  if (image && size == len) return;
  image.reset(new unsigned char[len == 0 ? 1 : len]());
  size = len;
}

void UnitFrame::HandOff(const unsigned char* image, uint32_t len) {
  const size_t count = rules_.size();
  // The shared pointer keeps the unit alive until the work item has run.
  std::shared_ptr<ZelVDevice> self = shared_from_this();
  ZelVDevice* device = this;
  // The item saves its own copy: a worker thread must not read an image the next round rewrites.
  std::vector<unsigned char> saved(image, image + len);
  CheckThresholdWork([self, device, rules = std::move(rules_), saved = std::move(saved)]() {
    if (self->DoBatchCheckThreshold(rules)) device->alarmFlag_ = 1;
    self->SaveDeviceHistory(saved.data(), static_cast<unsigned int>(saved.size()));
  });
  // After the move, clearing leaves an empty list, and reserving the old count spares the next
  // round from regrowing it.
  rules_.clear();
  rules_.reserve(count);
}

InstanceTexts::InstanceTexts() = default;
InstanceTexts::~InstanceTexts() = default;

size_t UnitFrame::WidestStructure(size_t structure) const {
  size_t widest = structure;
  for (const size_t s : {handedStructure_, cachedStructure_})
    if (s != kNoStructure && s > widest) widest = s;
  return widest;
}

void InstanceTexts::Fit(size_t count, size_t rows, std::string (*make)(size_t k, size_t row)) {
  // Only new instances are made: with count_ 2, rows 2 and count 3, make(2,0) and make(2,1) are
  // appended; a change of rows discards all texts first.
  if (made_ && rows == rows_ && count <= count_) return;
  if (rows != rows_) {
    texts_.clear();
    count_ = 0;
  }
  texts_.reserve(count * rows);
  for (size_t k = count_; k < count; ++k)
    for (size_t row = 0; row < rows; ++row) texts_.push_back(make(k, row));
  count_ = count;
  rows_ = rows;
  made_ = true;
}
