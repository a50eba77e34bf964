// The virtual drivers: every request is answered in turn on the virtual clock, by the next line
// of a replay file (here) or by the simulator in this process (SimDriver.cpp).
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>

#include "Clock.h"
#include "Frame.h"
#include "Session.h"

namespace zel {
namespace {

// Passes in which no device sends anything before the run is given up.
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

void Session::RunReplay() {
  // Read twice, a line at a time: once to refuse a file with a line that does not parse before
  // anything runs, then as the devices ask for replies.
  std::ifstream in(options_.replay);
  if (!in) throw UserError("cannot read replay " + options_.replay + ": " + std::strerror(errno));
  try {
    ReplayReader check(in);
    while (check.Next()) {
    }
  } catch (const ReplayError& e) {
    throw UserError("replay " + options_.replay + " " + e.what());
  }
  in.clear();
  in.seekg(0);
  ReplayReader reader(in);

  RunVirtual("replay " + options_.replay, [&reader](Polled& p) {
    std::optional<ReplayLine> next = reader.Next();
    while (next && next->kind == ReplayLine::Kind::Advance) {
      HostClock::Advance(next->seconds);
      next = reader.Next();
    }
    if (!next) return VirtualReply{VirtualReply::Kind::End, {}};  // the file has run out
    if (next->kind == ReplayLine::Kind::Timeout)
      return VirtualReply{VirtualReply::Kind::Missing, {}};
    framing::Frame reply;
    reply.ver = p.dev->protocolVersion_;
    reply.adr = p.dev->address_;
    reply.cid1 = next->cid1;
    reply.cid2 = 0;
    reply.info = next->info;
    return VirtualReply{VirtualReply::Kind::Bytes, framing::Encode(reply)};
  });
}

}  // namespace zel
