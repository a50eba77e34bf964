#pragma once

// The scan's tries: the model query over ports, speeds and addresses, and their timing.
//
// Each address gets a short first window, long enough for a quick power system. Whatever the
// line brings meanwhile is attributed: a frame, or a damaged one whose characters give an ADR,
// to that address; a sign of a frame with no ADR (noise, a frame cut short) to every address
// whose request went out within the session's reply time before it. Each address so suspected
// is tried again, once per speed, with the session's whole reply time, so that a power system
// the session can poll is found however late in that time it answers. After the last address
// of a speed the line is heard to the end of that address's whole reply time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ScanLine.h"
#include "ScanTable.h"

namespace zel {

// The speeds tried when --baud names none, in this order.
const std::vector<unsigned>& DefaultScanBauds();
// "9600,19200"; throws UsageError.
std::vector<unsigned> ParseBauds(const std::string& text);
// "1-254", "7", "1-5,12"; addresses 1 to 254, each once, in the order given. Throws UsageError.
std::vector<unsigned> ParseAddresses(const std::string& text);
// The addresses as the shortest text that ParseAddresses reads back: "1-5,12".
std::string AddressText(const std::vector<unsigned>& addresses);

// The short window: the query and a model reply on the line at the speed, and a margin for a
// quick power system to turn round.
constexpr size_t kModelQueryBytes = 18;  // SOI, VER ADR CID1 CID2 LENGTH CHKSUM, EOI
constexpr size_t kModelReplyBytes = 58;  // the same with 20 INFO bytes
constexpr unsigned kTurnRoundMs = 100;
unsigned ShortWindowMs(unsigned baud);
// The session's wait for a reply to start: its reply time and the query's line time.
unsigned FullWindowMs(unsigned baud, unsigned replyTimeoutMs);
// The longest a scan of one port takes: every speed, every address, nothing answering.
uint64_t PortWorstCaseMs(const std::vector<unsigned>& bauds, size_t addresses,
                         unsigned replyTimeoutMs);
// "0.8 s", "50.8 s", "7 min 45 s", "1 h 2 min".
std::string DurationText(uint64_t ms);

// An address that answers the model query in a way the plugin cannot poll.
struct Refusal {
  std::string port;
  unsigned baud = 0;
  unsigned address = 0;
  std::string why;  // "refuses the model query (RTN 04)"
};

struct ScanResult {
  std::vector<FoundSystem> systems;
  std::vector<Refusal> refused;
  bool interrupted = false;
};

class Scanner {
 public:
  // Progress to `progress`; `stop` is asked between tries (Ctrl-C).
  Scanner(ScanLine& line, std::ostream& progress, std::function<bool()> stop,
          unsigned replyTimeoutMs);
  ScanResult Run(const std::vector<std::string>& ports, const std::vector<unsigned>& bauds,
                 const std::vector<unsigned>& addresses, bool first);

 private:
  struct Speed;
  // The addresses of one port at one speed; true when something was found or refused.
  bool ScanSpeed(const std::string& port, unsigned baud, const std::vector<unsigned>& addresses,
                 bool first, ScanResult& result);
  // One model query and what the line brings in its window.
  void Try(Speed& speed, unsigned address, unsigned windowMs, bool full, ScanResult& result);
  void Answered(Speed& speed, unsigned address, const framing::Frame& reply, ScanResult& result);
  // A frame or sign of one heard while `current` (0: none) was tried.
  void Attribute(Speed& speed, const ScanLine::Heard& heard, unsigned current);

  ScanLine& line_;
  std::ostream& progress_;
  std::function<bool()> stop_;
  unsigned replyTimeoutMs_;
};

}  // namespace zel
