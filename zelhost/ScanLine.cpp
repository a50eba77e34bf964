// The scan's serial line: a port of the stand-in host, opened (and so locked) for one speed,
// whose bytes are cut into frames and kept until the scan listens for them.
#include "ScanLine.h"

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <deque>

#include "Clock.h"
#include "Port.h"

namespace zel {
namespace {

// A frame that started goes on for at least this long after its last byte (the session's gap).
constexpr unsigned kGapMs = 200;

class SerialLine : public ScanLine {
 public:
  ~SerialLine() override { Close(); }

  std::string Open(const std::string& port, unsigned baud) override {
    Close();
    struct stat st {};
    if (::stat(port.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISCHR(st.st_mode)) return "not a serial line (not a character device)";
    LinkContext context{io_, baud, [this](const unsigned char* d, size_t n) { Receive(d, n); },
                        [this](const std::string& w) { broken_ = w; }};
    LinkResult opened = OpenLink(port, context);
    if (!opened.link) {
      Close();
      return opened.code == boost::system::errc::inappropriate_io_control_operation
                 ? "not a serial line"
                 : opened.error;
    }
    link_ = opened.link;
    broken_.clear();
    return "";
  }

  void Close() override {
    if (link_) link_->Close();
    link_.reset();
    io_.restart();
    io_.poll();  // the aborted read
    receiver_.Clear();
    heard_.clear();
  }

  void Send(const framing::Frame& request) override {
    if (!link_ || !broken_.empty()) return;
    io_.restart();
    io_.poll();  // what came before the request is heard before its reply
    const std::string bytes = framing::Encode(request);
    link_->Write(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned>(bytes.size()));
  }

  Heard Listen(unsigned ms) override {
    deadline_ = Clock::now() + std::chrono::milliseconds(ms);
    while (heard_.empty() && link_ && broken_.empty()) {
      const auto now = Clock::now();
      if (now >= deadline_) break;
      io_.restart();
      io_.run_one_for(deadline_ - now);
    }
    if (heard_.empty()) return {};
    Heard next = heard_.front();
    heard_.pop_front();
    return next;
  }

  void Pause(unsigned ms) override { HostClock::Pause(ms * 1000u); }

  uint64_t NowMs() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Receive(const unsigned char* data, size_t n) {
    Hear(receiver_, data, n, heard_);
    // A reply on its way is waited for, however long it is at this speed.
    if (receiver_.InFrame())
      deadline_ = std::max(deadline_, Clock::now() + std::chrono::milliseconds(kGapMs));
  }

  boost::asio::io_context io_;
  std::shared_ptr<ZelLink> link_;
  framing::Receiver receiver_;
  std::deque<Heard> heard_;
  std::string broken_;
  Clock::time_point deadline_;
};

unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

}  // namespace

void Hear(framing::Receiver& receiver, const uint8_t* data, size_t n,
          std::deque<ScanLine::Heard>& heard) {
  using Heard = ScanLine::Heard;
  // Each in place: a temporary Heard with an empty frame makes GCC 12 see its vector as
  // maybe uninitialised in some builds (the old string ABI's).
  auto add = [&heard](Heard::Kind kind) -> Heard& {
    heard.emplace_back();
    heard.back().kind = kind;
    return heard.back();
  };
  bool noise = false;
  for (size_t k = 0; k < n; ++k) {
    if (!receiver.InFrame() && data[k] != framing::kSoi) noise = true;
    switch (receiver.Feed(data[k])) {
      case framing::Receiver::Status::Incomplete:
        break;
      case framing::Receiver::Status::Frame:
        add(Heard::Kind::Frame).frame = receiver.frame();
        break;
      case framing::Receiver::Status::Fault: {
        Heard& fault = add(Heard::Kind::Fault);
        fault.fault = receiver.fault();
        fault.adr = AdrOf(receiver.body());
        break;
      }
    }
  }
  if (noise) add(Heard::Kind::Fault);
}

std::optional<uint8_t> AdrOf(const std::string& body) {
  if (body.size() < 4) return std::nullopt;
  const unsigned high = HexDigit(body[2]), low = HexDigit(body[3]);
  if (high > 15 || low > 15) return std::nullopt;
  return static_cast<uint8_t>(high << 4 | low);
}

std::unique_ptr<ScanLine> SerialScanLine() {
  return std::make_unique<SerialLine>();
}

}  // namespace zel
