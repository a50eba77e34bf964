// The simulated session: every device's line is the simulator of a scenario, in this process,
// answered on the virtual clock, so that a session runs the same every time.
#include <deque>
#include <map>
#include <memory>

#include "Clock.h"
#include "Link.h"
#include "Responder.h"
#include "Session.h"

namespace zel {
namespace {

// The simulator's end of a device's line: what the device writes is kept for it to answer.
class CapturedLink : public ZelLink {
 public:
  bool Open() override { return true; }
  void Close() override {}
  bool IsOpen() const override { return true; }
  void Write(const unsigned char* data, unsigned int len) override {
    written.insert(written.end(), data, data + len);
  }
  std::vector<uint8_t> written;
};

// Passes in which no device sends anything before the session is given up.
constexpr unsigned kIdlePassLimit = 100;

}  // namespace

void Session::RunVirtual(const std::string& what,
                         const std::function<VirtualReply(Polled&)>& answer,
                         const std::function<bool()>& done) {
  std::deque<Polled*> waiting;  // devices whose request waits for an answer, oldest first
  // Work items run after each call, in order, so the events come in the same order every time.
  auto call = [&](Polled& p, const std::function<void()>& fn) {
    controller_->HoldWork(true);
    fn();
    controller_->Drain();
    AfterCall(p);
    if (done && done()) stop_ = true;
    if (p.dev->requestsSent_ != p.requestsSeen) {
      p.requestsSeen = p.dev->requestsSent_;
      if (p.dev->outstanding_) waiting.push_back(&p);
    }
  };

  for (Polled& p : devices_) p.dev->OpenPort();
  unsigned idlePasses = 0;
  bool first = true;
  while (!stop_) {
    if (waiting.empty()) {
      if (!first) HostClock::Advance(kReplayStepS);
      first = false;
      for (Polled& p : devices_)
        if (!p.dev->outstanding_) call(p, [&p] { p.dev->RefreshStatus(); });
      if (waiting.empty() && ++idlePasses > kIdlePassLimit)
        throw UserError(what + ": no device sends a request any more");
      continue;
    }
    idlePasses = 0;
    Polled& p = *waiting.front();
    waiting.pop_front();
    VirtualReply reply = answer(p);
    if (reply.kind == VirtualReply::Kind::End) break;
    if (reply.kind == VirtualReply::Kind::Missing) {
      call(p, [&p] { ReplyMissing(*p.dev); });
      continue;
    }
    const uint64_t before = p.dev->requestsSent_;
    call(p, [&p, &reply] {
      p.dev->process(reinterpret_cast<unsigned char*>(&reply.bytes[0]),
                     static_cast<unsigned int>(reply.bytes.size()));
    });
    // Bytes that made no whole frame: the gap time, or the reply time, runs out.
    if (p.dev->outstanding_ && p.dev->requestsSent_ == before)
      call(p, [&p] {
        if (Line(*p.dev).receiver.InFrame()) {
          FrameGap(*p.dev);
        } else {
          ReplyMissing(*p.dev);
        }
      });
  }
}

void Session::RunSimulated() {
  std::unique_ptr<sim::Scenario> scenario;
  try {
    scenario = std::make_unique<sim::Scenario>(sim::Scenario::Load(options_.simulate));
  } catch (const std::exception& e) {
    throw UserError(e.what());
  }
  // Each device its own power system and line.
  std::map<const Polled*, std::pair<std::shared_ptr<CapturedLink>, sim::Responder>> lines;
  for (Polled& p : devices_) {
    auto link = std::make_shared<CapturedLink>();
    p.dev->AttachLink(link);
    lines.emplace(&p, std::make_pair(link, sim::Responder(*scenario)));
  }
  const unsigned last = scenario->Rounds();
  auto answer = [&lines, last](Polled& p) {
    auto& [link, responder] = lines.at(&p);
    std::vector<sim::Output> outputs = responder.Feed(link->written.data(), link->written.size());
    link->written.clear();
    // A request that starts the round after the session's last ends the run.
    if (last != 0 && responder.Round() > last) return VirtualReply{VirtualReply::Kind::End, {}};
    std::string bytes;
    for (const sim::Output& o : outputs)
      for (const std::string& piece : o.pieces) bytes += piece;
    if (bytes.empty()) return VirtualReply{VirtualReply::Kind::Missing, {}};
    return VirtualReply{VirtualReply::Kind::Bytes, bytes};
  };
  // The session is over once every device has finished its last round's chain.
  auto done = [this, &lines, last] {
    if (last == 0) return false;
    for (const Polled& p : devices_)
      if (p.dev->outstanding_ || lines.at(&p).second.Round() < last) return false;
    return true;
  };
  RunVirtual("simulated session " + options_.simulate, answer, done);
}

}  // namespace zel
