/*
 * Drives a device without a serial line. Start runs Init with the shared controller and then opens
 * the port. Reply builds a reply record in memory and passes it to HandleReply, checking the
 * device's stop state before and after the call. A throw that the host contains therefore reaches
 * the caller as std::logic_error.
 */
#include "Bench.h"

#include <stdexcept>

#include "Contain.h"

namespace zel {

Bench::Bench(Controller::Work work) : controller(std::make_shared<Controller>(work)) {}

bool Bench::Start(ZelSPDevice& device, unsigned int dataId, const Json::Value& settings) {
  const bool ok = device.Init(controller, dataId, settings);
  device.OpenPort();
  return ok;
}

int Bench::Reply(PMBusProtocol& device, unsigned char cid1,
                 const std::vector<unsigned char>& info) {
  // INFO longer than kMaxInfo loses its tail.
  const size_t n = info.size() < ReplyRecord::kMaxInfo ? info.size() : ReplyRecord::kMaxInfo;
  std::unique_ptr<unsigned char[]> raw(new unsigned char[6 + n]);
  raw[0] = device.protocolVersion_;
  raw[1] = device.address_;
  raw[2] = cid1;
  raw[3] = 0;
  // Twice the INFO byte count, low byte first: 10 bytes gives 20, stored as 0x14, 0x00.
  raw[4] = static_cast<unsigned char>((2 * n) & 0xFF);
  raw[5] = static_cast<unsigned char>((2 * n) >> 8);
  for (size_t k = 0; k < n; ++k) raw[6 + k] = info[k];
  // A device that was already stopped before this call does not throw here again.
  const bool stoppedBefore = Stopped(device);
  const int result = device.HandleReply(reinterpret_cast<ReplyRecord*>(raw.get()));
  // The host contains a throw; the tests and fuzz targets that drive a device here must see it.
  if (!stoppedBefore && Stopped(device))
    throw std::logic_error("the device threw handling a reply: " + StopReason(device));
  return result;
}

int Bench::Reply(PMBusProtocol& device, unsigned char cid1, const std::string& infoHex) {
  return Reply(device, cid1, FromHex(infoHex));
}

}  // namespace zel
