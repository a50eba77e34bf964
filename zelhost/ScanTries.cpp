// The scan's tries: model queries over ports, speeds and addresses, each answer or sign of one
// attributed to the address it came from, and the finds read one round each.
#include "ScanTries.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <ostream>
#include <set>
#include <sstream>
#include <utility>

#include "Errors.h"
#include "Line.h"
#include "ScanRound.h"
#include "root/RequestChain.h"

namespace zel {
namespace {

// Only one to six decimal digits are accepted, so std::stoul never throws and the value always
// fits in unsigned. An empty part, a sign, spaces or a seventh digit all end in a UsageError that
// names the option.
unsigned ParseNumber(const std::string& text, const std::string& what) {
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw UsageError(what + ": \"" + text + "\" is not a number");
  return static_cast<unsigned>(std::stoul(text));
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) out.push_back(part);
  if (!text.empty() && text.back() == by) out.emplace_back();
  return out;
}

// The model field without its fill (blanks and NULs at the end).
std::string ModelText(const std::vector<uint8_t>& info) {
  // Every byte is kept as a char, and only the fill at the end is removed, so blanks and NULs
  // inside the model text stay.
  std::string text(info.begin(), info.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Built once on first use. Run tries the speeds in exactly this order.
const std::vector<unsigned>& DefaultScanBauds() {
  static const std::vector<unsigned> bauds = {9600, 19200, 4800, 2400, 1200};
  return bauds;
}

// Each speed must be in the known set. A repeated speed keeps its first place, so
// "19200,9600,19200" gives 19200 then 9600. An empty text yields no parts and so ends in "no speed
// given".
std::vector<unsigned> ParseBauds(const std::string& text) {
  static const std::set<unsigned> known = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  std::vector<unsigned> out;
  for (const std::string& part : Split(text, ',')) {
    const unsigned baud = ParseNumber(part, "--baud");
    if (known.count(baud) == 0)
      throw UsageError("--baud: " + part + " is not a line speed (1200 to 115200)");
    if (std::find(out.begin(), out.end(), baud) == out.end()) out.push_back(baud);
  }
  if (out.empty()) throw UsageError("--baud: no speed given");
  return out;
}

// "3-5" gives from 3 and to 5, while "7" gives from = to = 7. "-5" fails in ParseNumber because
// the part before the dash is empty, and "5-3", "0" and "255" fail the range check. Overlapping
// parts such as "1-5,3-8" give 1 to 8, each once. Because `to` is at most 254, the loop always
// ends.
std::vector<unsigned> ParseAddresses(const std::string& text) {
  std::vector<unsigned> out;
  std::set<unsigned> seen;
  for (const std::string& part : Split(text, ',')) {
    const size_t dash = part.find('-');
    const unsigned from = ParseNumber(part.substr(0, dash), "--address");
    const unsigned to =
        dash == std::string::npos ? from : ParseNumber(part.substr(dash + 1), "--address");
    if (from < 1 || to > 254 || from > to)
      throw UsageError("--address: \"" + part + "\" is not an address from 1 to 254, or A-B");
    for (unsigned a = from; a <= to; ++a)
      if (seen.insert(a).second) out.push_back(a);
  }
  if (out.empty()) throw UsageError("--address: no address given");
  return out;
}

// Only runs that rise by one are joined, so {1,2,3,5,7,8} gives "1-3,5,7-8", while {3,2,1} gives
// "3,2,1". An empty list gives "".
std::string AddressText(const std::vector<unsigned>& addresses) {
  std::string out;
  for (size_t k = 0; k < addresses.size();) {
    size_t end = k;
    while (end + 1 < addresses.size() && addresses[end + 1] == addresses[end] + 1) ++end;
    if (!out.empty()) out += ",";
    out += std::to_string(addresses[k]);
    if (end > k) out += "-" + std::to_string(addresses[end]);
    k = end + 1;
  }
  return out;
}

unsigned ShortWindowMs(unsigned baud) {
  return LineTimeMs(kModelQueryBytes, baud) + LineTimeMs(kModelReplyBytes, baud) + kTurnRoundMs;
}

unsigned FullWindowMs(unsigned baud, unsigned replyTimeoutMs) {
  return replyTimeoutMs + LineTimeMs(kModelQueryBytes, baud);
}

// For each speed, every address costs a short try plus the pause. The final listen of ScanSpeed
// then stretches the last try to a whole reply window, which adds full minus tryMs. For example,
// with tryMs 200, full 1100 and 10 addresses, that is 2000 + 900 = 2900 ms. Retries with the whole
// reply time are not counted, since nothing answers.
uint64_t PortWorstCaseMs(const std::vector<unsigned>& bauds, size_t addresses,
                         unsigned replyTimeoutMs) {
  uint64_t ms = 0;
  for (unsigned baud : bauds) {
    const unsigned tryMs = ShortWindowMs(baud) + kFramePauseMs;
    const unsigned full = FullWindowMs(baud, replyTimeoutMs);
    ms += uint64_t{tryMs} * addresses + (addresses > 0 && full > tryMs ? full - tryMs : 0);
  }
  return ms;
}

// Below a minute, the time is shown in seconds to one decimal. Below an hour, it is rounded up to
// whole seconds, so 465000 ms gives "7 min 45 s" and 465001 ms gives "7 min 46 s". Beyond that, it
// is rounded up to whole minutes.
std::string DurationText(uint64_t ms) {
  char text[32];
  if (ms < 60000) {
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  } else if (ms < 3600000) {
    const uint64_t s = (ms + 999) / 1000;
    std::snprintf(text, sizeof text, "%u min %u s", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  } else {
    const uint64_t min = (ms + 59999) / 60000;
    std::snprintf(text, sizeof text, "%u h %u min", static_cast<unsigned>(min / 60),
                  static_cast<unsigned>(min % 60));
  }
  return text;
}

// What one speed of one port has heard so far.
struct Scanner::Speed {
  std::string port;
  unsigned baud = 0;
  std::set<unsigned> scanned;     // the addresses of the scan
  std::set<unsigned> answered;    // found or refused
  std::set<unsigned> fullTried;   // tried with the whole reply time
  std::deque<unsigned> suspects;  // to be tried with the whole reply time, in order
  // Kept in send order. Attribute looks through it when a sign carries no address.
  std::deque<std::pair<unsigned, uint64_t>> sent;  // short tries: address, when
  bool any = false;                                // something found or refused
  bool found = false;

  std::string Where(unsigned address) const {
    return port + " at " + std::to_string(baud) + " baud, address " + std::to_string(address);
  }
  // An address is queued only if it was scanned, has not answered, has not had a try with the
  // whole reply time, and is not already queued. The result is true only when it was newly queued,
  // so callers report each suspicion once.
  bool Suspect(unsigned address) {
    if (scanned.count(address) == 0 || answered.count(address) || fullTried.count(address) ||
        std::find(suspects.begin(), suspects.end(), address) != suspects.end())
      return false;
    suspects.push_back(address);
    return true;
  }
};

Scanner::Scanner(ScanLine& line, std::ostream& progress, std::function<bool()> stop,
                 unsigned replyTimeoutMs)
    : line_(line), progress_(progress), stop_(std::move(stop)), replyTimeoutMs_(replyTimeoutMs) {}

ScanResult Scanner::Run(const std::vector<std::string>& ports, const std::vector<unsigned>& bauds,
                        const std::vector<unsigned>& addresses, bool first) {
  ScanResult result;
  const size_t n = addresses.size();
  const uint64_t perPort = PortWorstCaseMs(bauds, n, replyTimeoutMs_);
  progress_ << "scan: " << Plural(ports.size(), "port", "ports") << ", "
            << Plural(bauds.size(), "speed", "speeds") << " x " << Plural(n, "address", "addresses")
            << ", at most " << DurationText(perPort * ports.size()) << " when nothing answers"
            << std::endl;

  for (size_t p = 0; p < ports.size(); ++p) {
    const std::string& port = ports[p];
    // The stop callback is asked before each speed. If the port cannot be opened, the port's
    // remaining speeds are skipped, but its found systems are still read below.
    for (size_t b = 0; b < bauds.size() && !stop_(); ++b) {
      const std::string why = line_.Open(port, bauds[b]);
      if (!why.empty()) {
        progress_ << port << ": " << why << std::endl;
        break;
      }
      // The worst case of what is still to try: this port's speeds from here, the ports after.
      const std::vector<unsigned> rest(bauds.begin() + static_cast<long>(b), bauds.end());
      const uint64_t left =
          PortWorstCaseMs(rest, n, replyTimeoutMs_) + perPort * (ports.size() - p - 1);
      progress_ << port << " at " << bauds[b] << " baud, " << (n == 1 ? "address " : "addresses ")
                << AddressText(addresses) << ": at most " << DurationText(left) << " left"
                << std::endl;
      // The speed the port answers at is the port's: its other speeds are not tried.
      if (ScanSpeed(port, bauds[b], addresses, first, result) || stop_()) break;
      line_.Close();
    }
    // One round of read requests for each power system found on this port, after Ctrl-C too:
    // what was found is worth its configuration.
    for (FoundSystem& s : result.systems) {
      if (s.port != port) continue;
      progress_ << "read " << port << " at " << s.baud << " baud, address " << s.address
                << ": one round of read requests" << std::endl;
      ReadRound(line_, s, replyTimeoutMs_);
    }
    line_.Close();
    // With `first`, the scan ends after the first port that yields a power system. A refusal alone
    // does not end it.
    if (stop_() || (first && !result.systems.empty())) break;
  }
  // This is read once more at the end, so a stop that comes after the last try still marks the
  // result as interrupted.
  result.interrupted = stop_();
  progress_ << "scan: " << Plural(result.systems.size(), "power system", "power systems")
            << " found" << (result.interrupted ? " before it was interrupted" : "") << std::endl;
  return result;
}

// Each short try is followed at once by the suspects it raised, so tries with the whole reply time
// are interleaved with short tries rather than left to the end.
bool Scanner::ScanSpeed(const std::string& port, unsigned baud,
                        const std::vector<unsigned>& addresses, bool first, ScanResult& result) {
  Speed speed;
  speed.port = port;
  speed.baud = baud;
  speed.scanned.insert(addresses.begin(), addresses.end());
  const unsigned full = FullWindowMs(baud, replyTimeoutMs_);
  auto suspects = [&] {
    while (!speed.suspects.empty() && !stop_() && !(first && speed.found)) {
      const unsigned address = speed.suspects.front();
      speed.suspects.pop_front();
      Try(speed, address, full, true, result);
    }
  };
  for (unsigned address : addresses) {
    if (stop_() || (first && speed.found)) break;
    // An address can already have had a try with the whole reply time, or have answered, because a
    // late reply or noise put it on the suspect queue earlier.
    if (speed.answered.count(address) || speed.fullTried.count(address)) continue;
    Try(speed, address, ShortWindowMs(baud), false, result);
    suspects();
  }
  // A late answer to the last short try is still on its way.
  if (!speed.sent.empty() && !stop_() && !(first && speed.found)) {
    // The wait runs to the end of the whole reply window of the last short try sent, measured from
    // when it was sent.
    const uint64_t end = speed.sent.back().second + full;
    for (uint64_t now = line_.NowMs(); now < end; now = line_.NowMs()) {
      const ScanLine::Heard heard = line_.Listen(static_cast<unsigned>(end - now));
      if (heard.kind == ScanLine::Heard::Kind::Nothing) break;
      // Current is 0 here, because no query is being tried while this final listen runs.
      Attribute(speed, heard, 0);
    }
    suspects();
  }
  return speed.any;
}

// A try with the whole reply time goes into fullTried and not into `sent`. Addressless signs
// therefore only ever bring suspicion on short tries.
void Scanner::Try(Speed& speed, unsigned address, unsigned windowMs, bool full,
                  ScanResult& result) {
  line_.Send(ModelQuery(address));
  const uint64_t sentAt = line_.NowMs();
  if (full) {
    speed.fullTried.insert(address);
  } else {
    speed.sent.emplace_back(address, sentAt);
  }
  const uint64_t deadline = sentAt + windowMs;
  // Frames from other addresses, and signs of frames, go to Attribute, and the wait continues
  // until the deadline or until Listen reports Nothing.
  for (uint64_t now = sentAt; now < deadline; now = line_.NowMs()) {
    const ScanLine::Heard heard = line_.Listen(static_cast<unsigned>(deadline - now));
    if (heard.kind == ScanLine::Heard::Kind::Nothing) break;
    if (heard.kind == ScanLine::Heard::Kind::Frame && heard.frame.adr == address) {
      Answered(speed, address, heard.frame, result);
      break;
    }
    // With the whole reply time, a damaged frame of no other address is this address's own.
    if (full && heard.kind == ScanLine::Heard::Kind::Fault && heard.fault != framing::Fault::None &&
        (!heard.adr || *heard.adr == address)) {
      progress_ << speed.Where(address) << ": a reply with " << framing::FaultText(heard.fault)
                << ": something answers at another speed" << std::endl;
      break;
    }
    // Anything that is neither this address's frame nor a damaged frame accepted above is handed
    // to Attribute with this address as current.
    Attribute(speed, heard, address);
  }
  // The pause follows every try, whether or not something answered.
  line_.Pause(kFramePauseMs);
}

void Scanner::Answered(Speed& speed, unsigned address, const framing::Frame& reply,
                       ScanResult& result) {
  // An address that answered but was refused is still counted in `answered` and `any`, so it is
  // never retried at this speed and the port keeps this speed. It does not set `found`, though, so
  // with `first` the scan goes on.
  speed.answered.insert(address);
  speed.any = true;
  // The host drops a reply whose RTN is not 0, and the root waits for a model reply of its own
  // command group: the session would send the model query for ever.
  std::string why;
  if (reply.cid2 != 0) {
    why = "refuses the model query (RTN " + Hex2(reply.cid2) + ")";
  } else if (reply.cid1 != RequestChain::kRequests[RequestChain::STEP_MODEL].cid1) {
    why = "answers the model query with another command group (CID1 " + Hex2(reply.cid1) + ")";
  }
  if (!why.empty()) {
    progress_ << speed.port << " at " << speed.baud << " baud: address " << address
              << " answers but " << why << ": the plugin cannot poll it" << std::endl;
    result.refused.push_back({speed.port, speed.baud, address, why});
    return;
  }
  FoundSystem s;
  s.port = speed.port;
  s.baud = speed.baud;
  s.address = address;
  s.ver = reply.ver;
  s.model = ModelText(reply.info);
  progress_ << speed.Where(address) << ": found \"" << Shown(s.model) << "\"" << std::endl;
  result.systems.push_back(std::move(s));
  speed.found = true;
}

void Scanner::Attribute(Speed& speed, const ScanLine::Heard& heard, unsigned current) {
  const std::string where = current != 0
                                ? speed.Where(current)
                                : speed.port + " at " + std::to_string(speed.baud) + " baud";
  std::optional<uint8_t> adr = heard.adr;
  // For a frame, the address comes from the frame itself. For noise or a damaged frame, it is the
  // ADR read from its characters, if there is one.
  if (heard.kind == ScanLine::Heard::Kind::Frame) adr = heard.frame.adr;
  const std::string what = heard.kind == ScanLine::Heard::Kind::Frame ? "a reply"
                           : heard.fault == framing::Fault::None
                               ? "noise"
                               : std::string("a reply with ") + framing::FaultText(heard.fault);
  if (adr) {
    // An address outside the scan is only reported. It is never queued, because Suspect refuses
    // addresses that were not scanned.
    if (speed.scanned.count(*adr) == 0) {
      progress_ << where << ": " << what << " from address " << unsigned{*adr}
                << ": something answers at an address not scanned" << std::endl;
    } else if (speed.Suspect(*adr)) {
      progress_ << where << ": " << what
                << (*adr == current ? std::string()
                                    : " from address " + std::to_string(*adr) + ", late")
                << ": tried again with the whole reply time" << std::endl;
    }
    return;
  }
  // No address: any query whose reply time it falls into may have caused it.
  const uint64_t now = line_.NowMs();
  const uint64_t full = FullWindowMs(speed.baud, replyTimeoutMs_);
  std::vector<unsigned> suspects;
  for (const auto& sent : speed.sent)
    if (sent.second + full >= now && speed.Suspect(sent.first)) suspects.push_back(sent.first);
  if (!suspects.empty())
    progress_ << where << ": " << what << ": " << (suspects.size() == 1 ? "address " : "addresses ")
              << AddressText(suspects) << " tried again with the whole reply time" << std::endl;
}

}  // namespace zel
