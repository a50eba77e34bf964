// The host's device bases as the stand-in host implements them.
#include <boost/date_time/posix_time/posix_time.hpp>

#include "Clock.h"
#include "Contain.h"
#include "Line.h"
#include "Link.h"
#include "PMBusProtocol.h"
#include "Provider.h"

// The destructors of the host's base classes are defaulted here, so each class's virtual
// destructor has one out-of-line definition.
ZelController::~ZelController() = default;
ZelLink::~ZelLink() = default;
Provider::~Provider() = default;
ZelSPDeviceProvider::~ZelSPDeviceProvider() = default;

namespace {
// Images published on this thread; a reply whose handling publishes ends a round. Devices are
// driven one call at a time on their polling thread, so the count belongs to the reply at hand.
thread_local uint64_t publishedHere = 0;

// The reference point for get_ttime: seconds are counted from 1970-01-01 00:00:00.
const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
}  // namespace

// Any time the clock holds, never a throw: the date from the days since 1970 by the civil
// calendar (Boost's own date refuses years past 9999); a year beyond what 16 bits hold stands
// at the nearest end of the range.
TTime get_ttime(boost::posix_time::ptime t) {
  TTime out{};
  if (t.is_special()) return out;
  const long long s = (t - kEpoch).total_seconds();
  // The division truncates toward zero, so for times before 1970 the next step moves one second
  // back into the previous day: s = -1 gives days 0 and second -1, which become days -1 and second
  // 86399, that is 1969-12-31 23:59:59.
  long long days = s / 86400;
  long long second = s % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  // Days to year, month and day (the proleptic Gregorian calendar, eras of 400 years).
  const long long z = days + 719468;
  // Subtracting 146096 from a negative z makes the division round down, so every day falls into
  // the era that really holds it; the 719468 shift above counts days from a year 0 that starts on
  // the first of March.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March (mp 0 is March, 10 is January), so January and February add one
  // to the year below; for days 0: doy 306, mp 10, day 1, month 1, year 1970.
  const long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Out-of-range years clamp to the first or last moment that the 16-bit year field can hold,
  // instead of wrapping around.
  if (year < 0) {
    year = 0, month = 1, day = 1, second = 0;
  } else if (year > 0xFFFF) {
    year = 0xFFFF, month = 12, day = 31, second = 86399;
  }
  // The year is stored low byte first: 2026 (0x07EA) gives 0xEA, then 0x07.
  out.bytes[0] = static_cast<unsigned char>(year & 0xFF);
  out.bytes[1] = static_cast<unsigned char>(year >> 8);
  out.bytes[2] = static_cast<unsigned char>(month);
  out.bytes[3] = static_cast<unsigned char>(day);
  // Hours, minutes and seconds come from the second of the day: 3723 gives 1, 2, 3.
  out.bytes[4] = static_cast<unsigned char>(second / 3600);
  out.bytes[5] = static_cast<unsigned char>(second / 60 % 60);
  out.bytes[6] = static_cast<unsigned char>(second % 60);
  return out;
}

// ---- ZelVDevice ----

ZelVDevice::ZelVDevice() = default;
ZelVDevice::~ZelVDevice() = default;

void ZelVDevice::Reset() {}

// A child unit takes its parent's controller; the settings are not read here.
bool ZelVDevice::InitV(ZelVDevice* parent, unsigned int dataId, const Json::Value&) {
  dataId_ = dataId;
  parent_ = parent;
  if (parent != nullptr) controller_ = parent->controller_;
  return true;
}

// The controller and data id are set before InitSetting runs, so a subclass's settings check can
// already use them; its result is the result of Init.
bool ZelVDevice::Init(std::weak_ptr<ZelController> controller, unsigned int dataId,
                      const Json::Value& settings) {
  controller_ = std::move(controller);
  dataId_ = dataId;
  return InitSetting(settings);
}

bool ZelVDevice::InitSetting(const Json::Value&) {
  return true;
}

bool ZelVDevice::IsSupportDevice(const std::string& type) const {
  return type == DeviceType();
}

std::shared_ptr<ZelVDevice> ZelVDevice::GetChildVDevice(unsigned int) {
  return {};
}

std::vector<std::shared_ptr<ZelVDevice>> ZelVDevice::GetAllChildVDevices() {
  return {};
}

// The count goes up even when the controller is gone, because HandleReply compares it before and
// after a reply to tell whether that reply ended a round.
void ZelVDevice::SendSP(int dataType, const unsigned char* image, unsigned int len, bool) {
  ++publishedHere;
  if (auto c = controller_.lock()) c->Publish(DataId(), dataType, image, len);
}

void ZelVDevice::SendDelayData(int) {}
void ZelVDevice::SendDoData(int, char) {}
int ZelVDevice::ReadDi(int) {
  return 0;
}
float ZelVDevice::ReadAi(int) {
  return 0.0f;
}
float ZelVDevice::Get_SP_Value(unsigned int id, const std::string& name) {
  return Get_Value(id, name);
}

// The rule is only queued in rules_; HandleReply evaluates the queued rules after the payload has
// been processed.
void ZelVDevice::CheckThresholdBool(int level, const std::string& id, const std::string& code,
                                    const std::string& name, const std::string& text, bool active,
                                    uint16_t seq) {
  rule_value r;
  r.active = active ? 1 : 0;
  r.id = id;
  r.code = code;
  r.level = level;
  r.seq = seq;
  r.name = name;
  r.text = text;
  r.device = DataId();
  rules_.push_back(std::move(r));
}

// An item that throws stops the device whose line its unit is on (the root), as any call into
// the plugin does; a unit without one has only the log line.
void ZelVDevice::CheckThresholdWork(std::function<void()> item) {
  // A unit's root is its parent and a top-level device is its own root; the cast yields null when
  // the root is not a PMBusProtocol, and then there is no line to stop.
  auto* root = dynamic_cast<PMBusProtocol*>(parent_ != nullptr ? parent_ : this);
  std::shared_ptr<zel::LineState> line = root != nullptr ? root->line_ : nullptr;
  const unsigned int device = root != nullptr ? root->DataId() : DataId();
  const bool isUnit = parent_ != nullptr;
  const unsigned int unit = DataId();
  // The line is captured by shared pointer and the controller by weak pointer, because the item
  // may run later on a worker thread; the stop check therefore happens at run time, not at queue
  // time.
  std::function<void()> guarded = [item = std::move(item), line, device, isUnit, unit,
                                   controller = controller_] {
    if (line && zel::Stopped(*line)) return;
    try {
      item();
    } catch (...) {
      const auto thrown = std::current_exception();
      const std::string call =
          isUnit ? "the work item of unit " + std::to_string(unit) : "a work item";
      if (line) {
        zel::StopDevice(*line, controller.lock(), device, call, thrown);
      } else if (auto c = controller.lock()) {
        c->Log(device, call + " threw: " + zel::ExceptionText(thrown));
      }
    }
  };
  if (auto c = controller_.lock()) {
    c->RunWork(std::move(guarded));
  } else {
    // Without a controller the guarded item runs at once on the caller's thread.
    guarded();
  }
}

bool ZelVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  if (auto c = controller_.lock()) return c->EvaluateRules(DataId(), rules);
  // Without a controller, the batch counts as active if any single rule is active.
  for (const rule_value& r : rules)
    if (r.active) return true;
  return false;
}

void ZelVDevice::SaveDeviceHistory(const unsigned char* image, unsigned int len) {
  if (auto c = controller_.lock()) c->SaveHistory(DataId(), image, len);
}

// ---- ZelSPDevice ----

ZelSPDevice::ZelSPDevice() = default;
ZelSPDevice::~ZelSPDevice() = default;

void ZelSPDevice::Reset() {
  outstanding_ = 0;
}

bool ZelSPDevice::Init(std::weak_ptr<ZelController> controller, unsigned int dataId,
                       const Json::Value& settings) {
  return ZelVDevice::Init(std::move(controller), dataId, settings);
}

bool ZelSPDevice::RefreshStatus() {
  // Ready only while the port is open and no request is waiting for its reply.
  return portOpen_ != 0 && outstanding_ == 0;
}

int ZelSPDevice::process(unsigned char*, unsigned int len) {
  return static_cast<int>(len);
}
bool ZelSPDevice::IsProcessing() {
  return outstanding_ != 0;
}
bool ZelSPDevice::IsStalled() {
  return false;
}

int ZelSPDevice::SendData(const unsigned char* data, unsigned int len) {
  // Returns -1 when there is no link or it is closed; otherwise the full length, whatever Write
  // does.
  if (!link_ || !link_->IsOpen()) return -1;
  link_->Write(data, len);
  return static_cast<int>(len);
}

int ZelSPDevice::SendParityData(const unsigned char* data, unsigned int len, EnumParity) {
  return SendData(data, len);
}

bool ZelSPDevice::OpenPort() {
  // A device without a link counts as open; an existing link is opened only if it is not open
  // already.
  portOpen_ = (!link_ || link_->IsOpen() || link_->Open()) ? 1 : 0;
  return portOpen_ != 0;
}

void ZelSPDevice::ClosePort() {
  if (link_) link_->Close();
  portOpen_ = 0;
}

void ZelSPDevice::AttachLink(std::shared_ptr<ZelLink> link) {
  link_ = std::move(link);
}

// ---- PMBusProtocol ----

PMBusProtocol::PMBusProtocol() : line_(std::make_shared<zel::LineState>()) {}
PMBusProtocol::~PMBusProtocol() = default;

bool PMBusProtocol::InitSetting(const Json::Value& settings) {
  // Settings that are not an object are accepted and change nothing.
  if (!settings.isObject()) return true;
  const Json::Value& port = settings["port"];
  const Json::Value& baud = settings["baud"];
  const Json::Value& address = settings["address"];
  // All three are type-checked before anything is assigned, so rejected settings leave the device
  // unchanged; an address above 0xFF is rejected. The timing fields below are simply ignored when
  // they are not unsigned.
  if ((!port.isNull() && !port.isString()) || (!baud.isNull() && !baud.isUInt()) ||
      (!address.isNull() && !(address.isUInt() && address.asUInt() <= 0xFF)))
    return false;
  if (port.isString()) port_ = port.asString();
  if (baud.isUInt()) baudRate_ = baud.asUInt();
  if (address.isUInt()) address_ = static_cast<uint8_t>(address.asUInt());
  if (settings["reply_timeout_ms"].isUInt())
    replyTimeoutMs_ = settings["reply_timeout_ms"].asUInt();
  if (settings["gap_ms"].isUInt()) gapMs_ = settings["gap_ms"].asUInt();
  if (settings["full_refresh_s"].isUInt()) fullRefreshS_ = settings["full_refresh_s"].asUInt();
  return true;
}

void PMBusProtocol::Reset() {
  ZelSPDevice::Reset();
  // Any partial frame in the receiver is dropped along with the outstanding request.
  line_->receiver.Clear();
  if (auto c = controller_.lock()) c->DeviceReset(DataId());
}

int PMBusProtocol::process_payload() {
  return 1;
}

int PMBusProtocol::process_error() {
  Reset();
  // The parameter steps are never sent again by the device itself: start the round over.
  if (step_ == 3 || step_ == 9) step_ = 0;
  return 0;
}

void PMBusProtocol::write_pmbus_cmd(unsigned char cid1, unsigned char cid2) {
  write_pmbus_cmd(cid1, cid2, nullptr, 0);
}

int PMBusProtocol::HandleReply(ReplyRecord* reply) {
  outstanding_ = 0;
  // The reply is visible to process_payload only while it runs; it is cleared again before any
  // other step.
  reply_ = reply;
  const uint64_t before = requestsSent_;
  const uint64_t publishedBefore = publishedHere;
  int result = 1;
  const bool ran = zel::Contain(*this, "process_payload", [&] { result = process_payload(); });
  reply_ = nullptr;
  // When the payload handling fails, the rules it queued are discarded so they cannot carry over
  // into the next reply.
  if (!ran) {
    rules_.clear();
    return 1;
  }

  // Rules the device built for itself (the model check) are evaluated here.
  if (!rules_.empty()) {
    std::vector<rule_value> rules;
    // Swapping the rules out leaves rules_ empty before evaluation, so rules queued during
    // evaluation start a fresh batch.
    rules.swap(rules_);
    DoBatchCheckThreshold(rules);
  }

  if (result == 0) {
    // A round counts only if this reply's handling published: publishedHere going from 5 to 6 adds
    // one round.
    if (publishedHere != publishedBefore) ++line_->rounds;
    lastUpdate_ = zel::HostClock::Now();
    const auto now = zel::HostClock::Monotonic();
    if (lastFullRefresh_.is_not_a_date_time()) lastFullRefresh_ = now;
    // With fullRefreshS_ = 60, the first completed reply after 60 seconds of full readiness clears
    // dataReady_ again, so the next round reads every state anew.
    if (dataReady_ == 1 && now - lastFullRefresh_ >= boost::posix_time::seconds(fullRefreshS_)) {
      dataReady_ = 0;  // the next round re-reads every state
      lastFullRefresh_ = now;
    } else if (dataReady_ != 1) {
      bool allReady = true;
      // With no children the loop sees nothing, and the device becomes ready at once.
      for (const auto& child : GetAllChildVDevices())
        if (child && child->dataReady_ != 1) allReady = false;
      if (allReady) dataReady_ = 1;
    }
  } else if (requestsSent_ == before && (step_ == 3 || step_ == 9)) {
    process_error();  // a parameter step that stalled restarts the round
  }
  return result;
}
