#pragma once

// The serial line as the scan uses it: a request written, then whatever the line brings,
// frame by frame, on the line's own clock. Tests put a line of their own on the virtual clock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "Frame.h"

namespace zel {

class ScanLine {
 public:
  struct Heard {
    enum class Kind { Nothing, Frame, Fault } kind = Kind::Nothing;
    framing::Frame frame;                         // Kind::Frame
    framing::Fault fault = framing::Fault::None;  // Kind::Fault; None: bytes outside a frame
    std::optional<uint8_t> adr;                   // Kind::Fault: where its characters give one
  };
  virtual ~ScanLine() = default;
  // Opens the port at the speed: empty, or why not, in a few words ("busy: ...").
  virtual std::string Open(const std::string& port, unsigned baud) = 0;
  virtual void Close() = 0;
  // Writes the request. What came before it and has not been heard yet stays to be heard.
  virtual void Send(const framing::Frame& request) = 0;
  // The next frame, or sign of one, that the line brings within `ms`; a frame on its way at
  // the end is waited for. Nothing once the time has run out.
  virtual Heard Listen(unsigned ms) = 0;
  // The pause between a reply (or its time) and the next request.
  virtual void Pause(unsigned ms) = 0;
  // Milliseconds on a monotonic clock.
  virtual uint64_t NowMs() = 0;
};

// The ADR a damaged frame's characters give (VER, then ADR, as two uppercase hex digits each).
std::optional<uint8_t> AdrOf(const std::string& body);

// Bytes from the line cut into what the scan hears: frames, damaged frames, and once per call
// the bytes outside any frame (noise).
void Hear(framing::Receiver& receiver, const uint8_t* data, size_t n,
          std::deque<ScanLine::Heard>& heard);

// The serial ports of the stand-in host, each locked while the scan has it, and the host's
// pause.
std::unique_ptr<ScanLine> SerialScanLine();

}  // namespace zel
