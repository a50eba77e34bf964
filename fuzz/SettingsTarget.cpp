#include <json/json.h>

#include <memory>
#include <set>
#include <string>

#include "Bench.h"
#include "Clock.h"
#include "Encoder.h"
#include "HostInput.h"
#include "RVT2600.h"

namespace rvt_fuzz {
namespace {

constexpr unsigned kRootId = 1;
// Requests of one round at most: the model query, ten steps, and their repeats.
constexpr int kMaxCalls = 32;

// A system of as many AC and DC units as the root made, without channels or modules.
sim::Site SiteOf(const RVT2600& root) {
  sim::Site site;
  const std::string model = "rvt2600";
  site.model.fill(' ');
  std::copy(model.begin(), model.end(), site.model.begin());
  site.ac.resize(root.acUnits_.size());
  site.dc.resize(root.dcUnits_.size());
  return site;
}

// The units' data ids: each once, none the root's.
std::string CheckIds(const RVT2600& root) {
  std::set<unsigned> ids{kRootId};
  for (const auto& unit : root.acUnits_)
    if (!ids.insert(unit->DataId()).second) return "an AC unit with a data id in use";
  for (const auto& unit : root.dcUnits_)
    if (!ids.insert(unit->DataId()).second) return "a DC unit with a data id in use";
  return "";
}

// One round: the host asks for a request every 3 s and the system answers each.
void PlayRound(zel::Bench& bench, RVT2600& root) {
  const sim::Site site = SiteOf(root);
  sim::Flags flags;
  flags.ac = flags.rc = flags.dc = sim::kSwitchChanged | sim::kAlarmChanged;
  size_t answered = 0;
  for (int call = 0; call < kMaxCalls; ++call) {
    zel::HostClock::Advance(3);
    root.RefreshStatus();
    const auto requests = bench.controller->Journal(zel::Event::Kind::Request);
    if (requests.size() == answered) continue;
    answered = requests.size();
    const zel::Event& request = requests.back();
    sim::Info info;
    if (!sim::EncodeInfo(site, sim::CommandOf(request.cid1, request.cid2), flags, info)) continue;
    bench.Reply(root, request.cid1, info.bytes);
    // Every unit publishes when the round ends.
    if (!bench.controller->Journal(zel::Event::Kind::Publish).empty()) return;
  }
}

}  // namespace

std::string RunSettings(const uint8_t* data, size_t size) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value settings;
  std::string errors;
  const char* text = reinterpret_cast<const char*>(data);
  try {
    if (!reader->parse(text, text + size, &settings, &errors)) return "";
  } catch (const Json::Exception&) {
    return "";  // nested deeper than jsoncpp reads (it throws): no settings to try
  }

  zel::HostClock::UseVirtual(kVirtualStart);
  zel::Bench bench;
  auto root = std::make_shared<RVT2600>();
  bench.Start(*root, kRootId, settings);
  std::string broken = CheckIds(*root);
  if (broken.empty() && root->rcUnit_) {
    PlayRound(bench, *root);
    for (const zel::Event& e : bench.controller->Journal(zel::Event::Kind::Publish)) {
      const unsigned id = e.bytes.size() < 4 ? 0
                                             : e.bytes[0] | e.bytes[1] << 8 | e.bytes[2] << 16 |
                                                   static_cast<unsigned>(e.bytes[3]) << 24;
      if (e.bytes.size() < 4 || id != e.device) broken = "an image without its unit's data id";
    }
  }
  zel::HostClock::UseWallClock();
  return broken;
}

}  // namespace rvt_fuzz
