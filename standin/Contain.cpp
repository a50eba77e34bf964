/*
 * Keeps a device's stop reason in its LineState under stopMutex and logs it the first time.
 * Stopped and StopReason read it back under the same lock. The PMBusProtocol overloads find the
 * line through Line(device) and pass the device's controller and data id along.
 */
#include "Contain.h"

#include "Line.h"
#include "PMBusProtocol.h"

namespace zel {

std::string ExceptionText(const std::exception_ptr& thrown) {
  try {
    // Rethrowing is the way to reach the stored exception's type; catch (...) covers any other
    // thrown type.
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

void StopDevice(LineState& line, const std::shared_ptr<ZelController>& controller,
                unsigned int device, const std::string& call, const std::exception_ptr& thrown) {
  // The text is built before locking, so the lock covers only the check and the store.
  const std::string reason = call + " threw: " + ExceptionText(thrown);
  {
    std::lock_guard<std::mutex> lock(line.stopMutex);
    // The first reason wins. A later throw neither overwrites it nor logs again.
    if (!line.stopReason.empty()) return;
    line.stopReason = reason;
  }
  // The log call runs outside the lock, and with a null controller nothing is logged.
  if (controller) controller->Log(device, "stopped: " + reason);
}

void StopDevice(PMBusProtocol& device, const std::string& call, const std::exception_ptr& thrown) {
  StopDevice(Line(device), device.Controller(), device.DataId(), call, thrown);
}

bool Stopped(const PMBusProtocol& device) {
  return Stopped(Line(device));
}

bool Stopped(const LineState& line) {
  std::lock_guard<std::mutex> lock(line.stopMutex);
  return !line.stopReason.empty();
}

std::string StopReason(const PMBusProtocol& device) {
  const LineState& line = Line(device);
  std::lock_guard<std::mutex> lock(line.stopMutex);
  return line.stopReason;
}

}  // namespace zel
