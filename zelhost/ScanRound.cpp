// The read round: the root's chain walked as a full round walks it, each reply's counts read
// with the units' bounded reader.
#include "ScanRound.h"

#include <string>

#include "Line.h"
#include "root/RequestChain.h"
#include "units/BoundedReader.h"

namespace zel {
namespace {

// Reads one reply's counts into the system; false when the reply ends before its counts do.
using ReadReply = bool (*)(BoundedReader& c, FoundSystem& s, const std::string& reply);

bool Counted(BoundedReader& c, FoundSystem& s, const std::string& reply, const char* name,
             const std::string& where, size_t width) {
  uint8_t n = 0;
  if (!c.u8(n)) return false;
  s.counts.push_back({reply, name, where, n});
  return c.skip(width * n);
}

std::string Ac(size_t u) {
  return "AC unit " + std::to_string(u + 1);
}
std::string Channel(size_t u, size_t k) {
  return Ac(u) + " channel " + std::to_string(k + 1);
}
std::string ModuleName(size_t k) {
  return "module " + std::to_string(k + 1);
}
std::string Dc(size_t u) {
  return "DC unit " + std::to_string(u + 1);
}

//   FL UC | per unit: N | per channel: a b c f (16) p p×4 | ia ib ic (12)
bool AcAnalog(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, units = 0;
  if (!c.u8(flags) || !c.u8(units)) return false;
  s.acChannels.assign(units, 0);
  for (size_t u = 0; u < units; ++u) {
    uint8_t n = 0;
    if (!c.u8(n)) return false;
    s.acChannels[u] = n;
    for (size_t k = 0; k < n; ++k)
      if (!c.skip(16) || !Counted(c, s, r, "p", Channel(u, k), 4)) return false;
    if (!c.skip(12)) return false;
  }
  return true;
}

//   FL UC | per unit: m m×1 | p p×1
bool AcSwitch(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, units = 0;
  if (!c.u8(flags) || !c.u8(units)) return false;
  for (size_t u = 0; u < units; ++u)
    if (!Counted(c, s, r, "m", Ac(u), 1) || !Counted(c, s, r, "p", Ac(u), 1)) return false;
  return true;
}

//   FL UC | per unit: lead | per channel: a b c f states (4) m m×1 p p×1 | ia ib ic states (3)
// The channels are those of the analog reply.
bool AcAlarm(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, units = 0;
  if (!c.u8(flags) || !c.u8(units)) return false;
  for (size_t u = 0; u < units; ++u) {
    if (!c.skip(1)) return false;
    const size_t channels = u < s.acChannels.size() ? s.acChannels[u] : 0;
    for (size_t k = 0; k < channels; ++k)
      if (!c.skip(4) || !Counted(c, s, r, "m", Channel(u, k), 1) ||
          !Counted(c, s, r, "p", Channel(u, k), 1))
        return false;
    if (!c.skip(3)) return false;
  }
  return true;
}

//   FL | group (4) | n | per module: analog (4) p p×4
bool RcAnalog(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, n = 0;
  if (!c.u8(flags) || !c.skip(4) || !c.u8(n)) return false;
  s.modules = n;
  for (size_t k = 0; k < n; ++k)
    if (!c.skip(4) || !Counted(c, s, r, "p", ModuleName(k), 4)) return false;
  return true;
}

//   FL | n | per module: states (3) p p×1
bool RcSwitch(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, n = 0;
  if (!c.u8(flags) || !c.u8(n)) return false;
  for (size_t k = 0; k < n; ++k)
    if (!c.skip(3) || !Counted(c, s, r, "p", ModuleName(k), 1)) return false;
  return true;
}

//   FL | n | per module: fault (1) p p×1
bool RcAlarm(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, n = 0;
  if (!c.u8(flags) || !c.u8(n)) return false;
  for (size_t k = 0; k < n; ++k)
    if (!c.skip(1) || !Counted(c, s, r, "p", ModuleName(k), 1)) return false;
  return true;
}

//   FL UC | per unit: v i (8) m m×4 n n×4 p p×4
// With four units or more the parts start at UC itself, which is the first byte of the first
// unit's voltage.
bool DcAnalog(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, units = 0;
  if (!c.u8(flags)) return false;
  const unsigned char* count = c.at(0);
  if (count == nullptr) return false;
  s.dcUnits = *count;
  if (*count < 4 && !c.u8(units)) return false;
  for (size_t u = 0; u < s.dcUnits; ++u)
    if (!c.skip(8) || !Counted(c, s, r, "m", Dc(u), 4) || !Counted(c, s, r, "n", Dc(u), 4) ||
        !Counted(c, s, r, "p", Dc(u), 4))
      return false;
  return true;
}

//   FL UC | per unit: voltage state (1) a a×1 q q×1
bool DcAlarm(BoundedReader& c, FoundSystem& s, const std::string& r) {
  uint8_t flags = 0, units = 0;
  if (!c.u8(flags) || !c.u8(units)) return false;
  for (size_t u = 0; u < units; ++u)
    if (!c.skip(1) || !Counted(c, s, r, "a", Dc(u), 1) || !Counted(c, s, r, "q", Dc(u), 1))
      return false;
  return true;
}

//   five values (20) | m m×4
bool AcParam(BoundedReader& c, FoundSystem& s, const std::string& r) {
  return c.skip(20) && Counted(c, s, r, "m", "", 4);
}

//   two values (8) | p p×4
bool DcParam(BoundedReader& c, FoundSystem& s, const std::string& r) {
  return c.skip(8) && Counted(c, s, r, "p", "", 4);
}

// The reader of each step's reply.
struct StepReader {
  uint32_t step;
  ReadReply read;
};
const StepReader kReaders[] = {
    {RequestChain::STEP_AC_ANALOG, AcAnalog}, {RequestChain::STEP_AC_SWITCH, AcSwitch},
    {RequestChain::STEP_AC_ALARM, AcAlarm},   {RequestChain::STEP_RC_ANALOG, RcAnalog},
    {RequestChain::STEP_RC_SWITCH, RcSwitch}, {RequestChain::STEP_RC_ALARM, RcAlarm},
    {RequestChain::STEP_DC_ANALOG, DcAnalog}, {RequestChain::STEP_DC_ALARM, DcAlarm},
    {RequestChain::STEP_AC_PARAM, AcParam},   {RequestChain::STEP_DC_PARAM, DcParam},
};

ReadReply ReaderOf(uint32_t step) {
  for (const StepReader& r : kReaders)
    if (r.step == step) return r.read;
  return nullptr;
}

// Whether the session makes a step's request for a system with these units: no AC request
// without AC units, and a round without DC units ends after the rectifier. The analog
// requests go out regardless: their replies tell how many units there are.
bool SessionSends(uint32_t step, const FoundSystem& s) {
  const bool ac = !s.acChannels.empty(), dc = s.dcUnits > 0;
  switch (step) {
    case RequestChain::STEP_AC_SWITCH:
    case RequestChain::STEP_AC_ALARM:
      return ac;
    case RequestChain::STEP_AC_PARAM:
      return ac && dc;
    case RequestChain::STEP_DC_ALARM:
    case RequestChain::STEP_DC_PARAM:
      return dc;
    default:
      return true;
  }
}

}  // namespace

framing::Frame ChainRequest(uint32_t step, unsigned address) {
  const RequestChain::StepRequest& r = RequestChain::kRequests[step];
  framing::Frame request;
  request.ver = RequestChain::kProtocolVersion;
  request.adr = static_cast<uint8_t>(address);
  request.cid1 = r.cid1;
  request.cid2 = r.cid2;
  if (RequestChain::CarriesGroup(step, RequestChain::kProtocolVersion))
    request.info.push_back(RequestChain::kCommandGroup);
  return request;
}

framing::Frame ModelQuery(unsigned address) {
  return ChainRequest(RequestChain::STEP_MODEL, address);
}

void ReadRound(ScanLine& line, FoundSystem& s, unsigned replyTimeoutMs) {
  for (uint32_t step : RequestChain::kFullRound) {
    if (!SessionSends(step, s)) continue;
    const framing::Frame request = ChainRequest(step, s.address);
    const std::string name = Hex2(request.cid1) + "_" + Hex2(request.cid2);
    line.Send(request);
    const uint64_t deadline =
        line.NowMs() + replyTimeoutMs + LineTimeMs(framing::Encode(request).size(), s.baud);
    std::string problem = name + ": no reply";
    for (uint64_t now = line.NowMs(); now < deadline; now = line.NowMs()) {
      const ScanLine::Heard heard = line.Listen(static_cast<unsigned>(deadline - now));
      if (heard.kind == ScanLine::Heard::Kind::Nothing) break;
      if (heard.kind == ScanLine::Heard::Kind::Fault) {
        if (heard.fault == framing::Fault::None) continue;  // bytes between frames
        problem = name + ": reply dropped: " + framing::FaultText(heard.fault);
        break;
      }
      const framing::Frame& reply = heard.frame;
      if (reply.adr != s.address) continue;  // another power system's, late
      if (reply.cid1 != request.cid1) {
        problem = name + ": a reply to something else (CID1 " + Hex2(reply.cid1) + ")";
      } else if (reply.cid2 != 0) {
        problem = name + ": RTN " + Hex2(reply.cid2);
      } else {
        BoundedReader c(reply.info.data(), static_cast<int>(reply.info.size()));
        problem.clear();
        if (!ReaderOf(step)(c, s, name))
          problem = name + ": the reply ends before its counts do (" +
                    std::to_string(reply.info.size()) + " bytes)";
      }
      break;
    }
    if (!problem.empty()) s.problems.push_back(problem);
    line.Pause(kFramePauseMs);
  }
}

}  // namespace zel
