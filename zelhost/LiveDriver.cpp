// The live driver: the serial lines, each shared by the devices configured on it, their reply
// and gap timers, and the poll.
#include <stdlib.h>

#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>

#include "PortKeeper.h"
#include "Session.h"
#include "SimPort.h"
#include "Text.h"

namespace zel {
namespace {

// RefreshStatus on the serial lines: often enough that a round never waits long for it; the
// device itself keeps its rounds 2 s apart.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

// A device's end of a shared line: what it writes waits for its turn on the line.
class QueuedLink : public ZelLink {
 public:
  QueuedLink(std::function<void(std::string)> write, std::function<bool()> open)
      : write_(std::move(write)), open_(std::move(open)) {}
  bool Open() override { return open_(); }
  void Close() override {}  // the line's keeper closes the line
  bool IsOpen() const override { return open_(); }
  void Write(const unsigned char* data, unsigned int len) override {
    write_(std::string(reinterpret_cast<const char*>(data), len));
  }

 private:
  std::function<void(std::string)> write_;
  std::function<bool()> open_;
};

// The line a port names: the device a path resolves to, so that a symlink and its target are
// one line. Each device's built-in simulator is a line of its own.
std::string LineKey(const Polled& p) {
  if (sim::IsSimPort(p.port)) return "sim " + std::to_string(p.id);
  char real[PATH_MAX];
  return realpath(p.port.c_str(), real) != nullptr ? std::string(real) : p.port;
}

}  // namespace

void Session::ArmReplyTimer(Polled& p) {
  const uint64_t generation = ++p.replyGeneration;
  const unsigned ms =
      p.dev->replyTimeoutMs_ + LineTimeMs(Line(*p.dev).requestBytes, p.dev->baudRate_);
  p.replyTimer->expires_after(std::chrono::milliseconds(ms));
  p.replyTimer->async_wait([this, &p, generation](const boost::system::error_code& ec) {
    if (ec || generation != p.replyGeneration) return;
    ReplyMissing(*p.dev);
    AfterLiveCall(p);
  });
}

void Session::ArmGapTimer(Polled& p) {
  const uint64_t generation = ++p.gapGeneration;
  p.gapTimer->expires_after(std::chrono::milliseconds(p.dev->gapMs_));
  p.gapTimer->async_wait([this, &p, generation](const boost::system::error_code& ec) {
    if (ec || generation != p.gapGeneration) return;
    FrameGap(*p.dev);
    AfterLiveCall(p);
  });
}

// A request waits for the line. One the line's owner makes ends its turn: its last request has
// been answered, and the next goes behind those already waiting.
void Session::Submit(Polled& p, std::string bytes) {
  SharedLine& line = *p.line;
  if (line.owner == &p) line.owner = nullptr;
  line.waiting.emplace_back(&p, std::move(bytes));
  Dispatch(line);
}

// The oldest waiting request goes out once the line is free; its reply time starts then.
void Session::Dispatch(SharedLine& line) {
  if (line.owner != nullptr || line.waiting.empty() || !line.link) return;
  auto [p, bytes] = std::move(line.waiting.front());
  line.waiting.pop_front();
  line.owner = line.last = p;
  Line(*p->dev).receiver.Clear();  // bytes before the request belong to no reply
  if (options_.trace)
    std::fprintf(stderr, "[%u] >> %s\n", p->id,
                 ForTerminal(bytes.substr(0, bytes.size() - 1)).c_str());
  line.link->Write(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<unsigned>(bytes.size()));
  ArmReplyTimer(*p);
}

// Timers follow the line: a request written starts the reply time, a started frame hands over
// to the gap time, a handled reply or a failure stops both and frees the line.
void Session::AfterLiveCall(Polled& p) {
  AfterCall(p);
  SharedLine& line = *p.line;
  if (line.owner == &p && !p.dev->outstanding_) line.owner = nullptr;
  const bool onLine = line.owner == &p;
  const bool inFrame = onLine && Line(*p.dev).receiver.InFrame();
  if (!onLine || inFrame) {
    ++p.replyGeneration;
    p.replyTimer->cancel();
  }
  if (inFrame) {
    ArmGapTimer(p);
  } else {
    ++p.gapGeneration;
    p.gapTimer->cancel();
  }
  Dispatch(line);
  if (stop_ && io_) io_->stop();
}

void Session::Poll(boost::asio::steady_timer& timer) {
  for (Polled& p : devices_) {
    if (p.dev->outstanding_) continue;
    p.dev->RefreshStatus();
    AfterLiveCall(p);
  }
  timer.expires_after(kPollInterval);
  timer.async_wait([this, &timer](const boost::system::error_code& ec) {
    if (!ec) Poll(timer);
  });
}

// Devices whose ports name one line share it; the speed is the line's, and must agree.
void Session::ShareLines() {
  std::map<std::string, SharedLine*> byKey;
  for (Polled& p : devices_) {
    SharedLine*& line = byKey[LineKey(p)];
    if (line == nullptr) {
      line = &lines_.emplace_back();
      line->port = p.port;
      line->baud = p.dev->baudRate_;
    } else if (line->baud != p.dev->baudRate_) {
      throw UserError("devices " + std::to_string(line->devices.front()->id) + " and " +
                      std::to_string(p.id) + " share port " + p.port + " at different speeds (" +
                      std::to_string(line->baud) + " and " + std::to_string(p.dev->baudRate_) +
                      " baud)");
    }
    line->devices.push_back(&p);
    p.line = line;
    Polled* polled = &p;
    p.dev->AttachLink(std::make_shared<QueuedLink>(
        [this, polled](std::string bytes) { Submit(*polled, std::move(bytes)); },
        [line] { return line->link && line->link->IsOpen(); }));
  }
}

void Session::RunLive() {
  io_ = std::make_unique<boost::asio::io_context>();
  boost::asio::io_context& io = *io_;
  ShareLines();
  for (Polled& p : devices_) {
    p.replyTimer = std::make_unique<boost::asio::steady_timer>(io);
    p.gapTimer = std::make_unique<boost::asio::steady_timer>(io);
  }
  for (SharedLine& l : lines_) {
    SharedLine* line = &l;
    PortKeeper::Handlers handlers;
    // Bytes go to the device whose request is on the line: its ADR must echo it.
    handlers.receive = [this, line](const unsigned char* data, size_t len) {
      Polled& to = *(line->owner ? line->owner : line->last ? line->last : line->devices.front());
      std::vector<unsigned char> bytes(data, data + len);
      to.dev->process(bytes.data(), static_cast<unsigned int>(bytes.size()));
      AfterLiveCall(to);
    };
    handlers.opened = [line](const std::shared_ptr<ZelLink>& link) {
      line->link = link;
      for (Polled* p : line->devices) {
        p->dev->OpenPort();
        LineRestored(*p->dev);
      }
    };
    // Every device on the line waits while it is away: RefreshStatus sends nothing, and a
    // request that was out or waiting fails as a missing reply.
    handlers.lost = [this, line](const std::string& why) {
      line->link.reset();
      line->owner = nullptr;
      line->waiting.clear();
      for (Polled* p : line->devices) {
        LineLost(*p->dev, why);
        p->dev->ClosePort();
        AfterLiveCall(*p);
      }
    };
    if (options_.trace)
      handlers.retried = [id = l.devices.front()->id](const std::string& why) {
        std::fprintf(stderr, "[%u] %s\n", id, ForTerminal(why).c_str());
      };
    const Polled& first = *l.devices.front();
    l.keeper = std::make_unique<PortKeeper>(
        io, first.port, l.baud, std::chrono::milliseconds(first.reopenMs), std::move(handlers));
    const std::string hopeless = l.keeper->Start();
    if (!hopeless.empty()) throw UserError("device " + std::to_string(first.id) + ": " + hopeless);
  }

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([this, &io](const boost::system::error_code& ec, int) {
    if (ec) return;
    interrupted_ = true;
    io.stop();
  });
  boost::asio::steady_timer poll(io);
  Poll(poll);
  if (!stop_) io.run();
  for (Polled& p : devices_) p.dev->ClosePort();
}

}  // namespace zel
