#pragma once

// The host's side of a plugin that throws: a call into the plugin that throws stops that device
// alone. The host logs one line naming the call and what it threw, and calls the device no
// more; the other devices, and everything already saved, go on.
#include <exception>
#include <memory>
#include <string>
#include <string_view>

class PMBusProtocol;
class ZelController;

namespace zel {

struct LineState;

// What an exception in flight says: its what(), or that it is no std::exception.
std::string ExceptionText(const std::exception_ptr& thrown);

// Stops the device of this line once: logs "stopped: CALL threw: TEXT" for it and keeps the
// reason. Safe from any thread.
void StopDevice(LineState& line, const std::shared_ptr<ZelController>& controller,
                unsigned int device, const std::string& call, const std::exception_ptr& thrown);
void StopDevice(PMBusProtocol& device, const std::string& call, const std::exception_ptr& thrown);

bool Stopped(const PMBusProtocol& device);
bool Stopped(const LineState& line);
// "RefreshStatus threw: ..." for a stopped device; empty for one that runs.
std::string StopReason(const PMBusProtocol& device);

// Runs fn, a call into the plugin for this device; false when it threw (the device is then
// stopped) or when the device was stopped already (fn is not called). The call's name becomes a
// string only for the message: a call that returns costs no allocation (the old std::string has
// no small-string buffer, and this runs for every reply).
template <typename Fn>
bool Contain(PMBusProtocol& device, std::string_view call, Fn&& fn) {
  if (Stopped(device)) return false;
  try {
    fn();
    return true;
  } catch (...) {
    StopDevice(device, std::string(call), std::current_exception());
    return false;
  }
}

}  // namespace zel
