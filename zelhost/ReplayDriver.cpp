// The virtual drivers: every request is answered in turn on the virtual clock, by the next line
// of a replay file (here) or by the simulator in this process (SimDriver.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>

#include "Clock.h"
#include "Frame.h"
#include "Session.h"

namespace zel {
namespace {

// Passes in which no device sends anything before the run is given up.
constexpr unsigned kIdlePassLimit = 100;

// The replay's input: a regular file is read once through first, so that a line that does not
// parse stops the program before anything runs; a pipe, a FIFO or standard input ("-") is read
// once, and a line that does not parse stops it where it stands, after the rounds before it.
struct ReplayInput {
  std::ifstream file;
  std::istream* in = nullptr;
  bool checked = false;  // read through once already
  int lines = 0;         // the lines that count, from the check
};

void OpenReplay(const std::string& path, ReplayInput& input) {
  if (path == "-") {
    input.in = &std::cin;
    return;
  }
  input.file.open(path);
  if (!input.file) throw UserError("cannot read replay " + path + ": " + std::strerror(errno));
  input.in = &input.file;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  try {
    ReplayReader check(input.file);
    while (check.Next()) ++input.lines;
  } catch (const ReplayError& e) {
    throw UserError("replay " + path + " " + e.what());
  }
  input.file.clear();
  input.file.seekg(0);
  input.checked = true;
}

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
  const std::string& path = options_.replay;
  ReplayInput input;
  OpenReplay(path, input);
  ReplayReader reader(*input.in);
  int lines = 0;    // the lines that count, read so far
  int replies = 0;  // of them, replies and timeouts
  // The next line that counts; a line that does not parse ends the session with its number.
  auto next = [&]() -> std::optional<ReplayLine> {
    std::optional<ReplayLine> line;
    try {
      line = reader.Next();
    } catch (const ReplayError& e) {
      throw UserError("replay " + path + (input.checked ? " changed while it was read: " : " ") +
                      e.what() +
                      (replies ? ", after " + std::to_string(replies) + " replies" : ""));
    }
    if (line) {
      ++lines;
      if (line->kind != ReplayLine::Kind::Advance) ++replies;
    } else if (input.in->bad()) {
      throw UserError("cannot read replay " + path + ": " + std::strerror(errno));
    } else if (input.checked && lines != input.lines) {
      throw UserError("replay " + path + " changed while it was read: " + std::to_string(lines) +
                      " lines of " + std::to_string(input.lines));
    } else if (replies == 0) {
      throw UserError("replay " + path + " holds no reply line");
    }
    return line;
  };

  RunVirtual("replay " + path, [&next](Polled& p) {
    std::optional<ReplayLine> line = next();
    while (line && line->kind == ReplayLine::Kind::Advance) {
      HostClock::Advance(line->seconds);
      line = next();
    }
    if (!line) return VirtualReply{VirtualReply::Kind::End, {}};  // the input has run out
    if (line->kind == ReplayLine::Kind::Timeout)
      return VirtualReply{VirtualReply::Kind::Missing, {}};
    framing::Frame reply;
    reply.ver = p.dev->protocolVersion_;
    reply.adr = p.dev->address_;
    reply.cid1 = line->cid1;
    reply.cid2 = 0;
    reply.info = line->info;
    return VirtualReply{VirtualReply::Kind::Bytes, framing::Encode(reply)};
  });
}

}  // namespace zel
