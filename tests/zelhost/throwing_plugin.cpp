// A plugin for the host's tests: the power-system device as built, and "rvt2600-throwing", the
// same device that throws out of one chosen call. Its settings name the call ("throw_in":
// "Init", "RefreshStatus", "process_payload" or "work", a work item handed at that reply) and
// which call of it throws ("throw_at", counting from 1); "throw_plain" throws an int instead
// of a std::exception.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostAdapter.h"
#include "RVT2600.h"

namespace {

class Throwing : public RVT2600 {
 public:
  Throwing() { rvt::SetDeviceType(*this, "rvt2600-throwing"); }

  bool InitSetting(const Json::Value& settings) override {
    call_ = settings["throw_in"].asString();
    at_ = settings["throw_at"].asUInt();
    plain_ = settings["throw_plain"].asBool();
    Maybe("Init");
    return RVT2600::InitSetting(settings);
  }
  bool RefreshStatus() override {
    Maybe("RefreshStatus");
    return RVT2600::RefreshStatus();
  }
  int process_payload() override {
    if (call_ == "work" && ++calls_ == at_)
      CheckThresholdWork([] { throw std::runtime_error("the work item failed"); });
    Maybe("process_payload");
    return RVT2600::process_payload();
  }

 private:
  void Maybe(const std::string& call) {
    if (call != call_ || ++calls_ != at_) return;
    if (plain_) throw 42;
    throw std::runtime_error(call + " failed on call " + std::to_string(at_));
  }

  std::string call_;
  unsigned at_ = 0;
  unsigned calls_ = 0;
  bool plain_ = false;
};

template <typename Device>
class Factory : public ZelSPDeviceProvider {
 public:
  ZelSPDevice* create() const override { return new Device; }
};

}  // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
  return {std::make_shared<Factory<RVT2600>>(), std::make_shared<Factory<Throwing>>()};
}
