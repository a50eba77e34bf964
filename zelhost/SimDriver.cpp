// The simulated session: every device's line is the simulator of a scenario, in this process,
// answered on the virtual clock, so that a session runs the same every time.
#include <map>
#include <memory>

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

}  // namespace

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
