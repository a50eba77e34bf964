// The replay driver: the replay file answers every request in turn, on the virtual clock.
#include <sys/stat.h>

#include <algorithm>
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

// Replay passes in which no device sends anything before the replay is given up.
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

  std::deque<Polled*> waiting;  // devices whose request waits for a line, oldest first
  // Work items run after each call, in order, so the events come in the same order every time.
  auto call = [&](Polled& p, const std::function<void()>& fn) {
    controller_->HoldWork(true);
    fn();
    controller_->Drain();
    AfterCall(p);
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
        throw UserError("replay " + options_.replay + ": no device sends a request any more");
      continue;
    }
    idlePasses = 0;
    std::optional<ReplayLine> line = next();
    while (line && line->kind == ReplayLine::Kind::Advance) {
      HostClock::Advance(line->seconds);
      line = next();
    }
    if (!line) break;  // the input has run out
    // A tagged line answers its device's request: one the device has not made yet comes once
    // its cycle makes it.
    auto tagged = [&] {
      return std::find_if(waiting.begin(), waiting.end(),
                          [&](const Polled* w) { return w->id == *line->device; });
    };
    if (line->device) {
      for (unsigned pass = 0; tagged() == waiting.end(); ++pass) {
        if (pass > kIdlePassLimit)
          throw UserError("replay " + path + " line " + std::to_string(line->lineNo) + ": device " +
                          std::to_string(*line->device) + " sends no request to answer");
        if (pass > 0) HostClock::Advance(kReplayStepS);
        for (Polled& d : devices_)
          if (!d.dev->outstanding_) call(d, [&d] { d.dev->RefreshStatus(); });
      }
    }
    const auto at = line->device ? tagged() : waiting.begin();
    Polled& p = **at;
    waiting.erase(at);
    if (line->kind == ReplayLine::Kind::Timeout) {
      call(p, [&p] { ReplyMissing(*p.dev); });
      continue;
    }
    framing::Frame reply;
    reply.ver = p.dev->protocolVersion_;
    reply.adr = p.dev->address_;
    reply.cid1 = line->cid1;
    reply.cid2 = 0;
    reply.info = line->info;
    std::string bytes = framing::Encode(reply);
    call(p, [&p, &bytes] {
      p.dev->process(reinterpret_cast<unsigned char*>(&bytes[0]),
                     static_cast<unsigned int>(bytes.size()));
    });
  }
}

}  // namespace zel
