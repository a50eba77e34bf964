// Loads the built librvt2600.so as the host does (its host symbols resolved in this program),
// creates every device through it and starts the root for its model query. With a recording,
// its replies then answer the root's requests in order, a round every 2 s, and every unit must
// publish its image in every round.
//   plugin_load [PLUGIN [RECORDING]]
// PLUGIN names another build of the plugin, e.g. one made by the other compiler; RECORDING holds
// one reply a line, "CID1 INFOHEX" (blank lines and '#' comments skipped), for a site of one AC
// unit (data id 11), one DC unit (21) and the rectifier unit (the root's id, 1).
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"
#include "Clock.h"
#include "Provider.h"

namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  ++failures;
}

struct RecordedReply {
  unsigned char cid1;
  std::vector<unsigned char> info;
};

std::vector<RecordedReply> ReadRecording(const char* path) {
  std::ifstream in(path);
  Check(static_cast<bool>(in), std::string("the recording ") + path + " opens");
  std::vector<RecordedReply> replies;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string cid1, info;
    fields >> cid1 >> info;
    try {
      const std::vector<unsigned char> group = zel::FromHex(cid1);
      if (group.size() != 1) throw std::invalid_argument("CID1 is not one byte");
      replies.push_back({group[0], zel::FromHex(info)});
    } catch (const std::invalid_argument& e) {
      Check(false, std::string(path) + " line " + std::to_string(number) + ": " + e.what());
      return {};
    }
  }
  return replies;
}

// The recording's replies, each to the request the root waits on; a reply after which the
// root sends nothing more ends its round, and the next poll comes 2 s later.
void PlayRounds(zel::Bench& bench, PMBusProtocol& root, const std::vector<RecordedReply>& replies) {
  size_t seen = bench.controller->Journal(zel::Event::Kind::Request).size();
  unsigned rounds = 0;
  for (const RecordedReply& reply : replies) {
    bench.Reply(root, reply.cid1, reply.info);
    const size_t sent = bench.controller->Journal(zel::Event::Kind::Request).size();
    if (sent != seen) {
      seen = sent;
      continue;
    }
    ++rounds;
    zel::HostClock::Advance(2);
    Check(root.RefreshStatus(), "RefreshStatus after round " + std::to_string(rounds));
    seen = bench.controller->Journal(zel::Event::Kind::Request).size();
  }
  std::map<unsigned, unsigned> published;
  for (const auto& e : bench.controller->Journal(zel::Event::Kind::Publish)) ++published[e.device];
  for (unsigned id : {11u, 21u, 1u})
    Check(rounds > 0 && published[id] == rounds,
          "data id " + std::to_string(id) + " published in each of the " + std::to_string(rounds) +
              " rounds (" + std::to_string(published[id]) + " images)");
  if (failures == 0)
    std::printf("%u rounds on the recorded replies, every unit's image published in each\n",
                rounds);
}

void Run(GetProviders getProviders, const char* recording) {
  const auto providers = getProviders();
  Check(providers.size() == 4, "four providers");
  if (providers.size() != 4) return;

  const char* types[] = {"rvt2600", "rvt2600-ac", "rvt2600-dc", "rvt2600-rc"};
  std::vector<std::unique_ptr<ZelSPDevice>> devices;
  for (size_t k = 0; k < 4; ++k) {
    const auto* provider = dynamic_cast<const ZelSPDeviceProvider*>(providers[k].get());
    Check(provider != nullptr, std::string("a device provider for ") + types[k]);
    if (provider == nullptr) return;
    devices.emplace_back(provider->create());
    Check(devices.back()->DeviceType() == types[k], std::string("device type ") + types[k]);
  }

  // The root, configured and polled by the stand-in host, asks for the model first.
  auto& root = dynamic_cast<PMBusProtocol&>(*devices[0]);
  zel::Bench bench;
  Json::Value settings(Json::objectValue);
  settings["acSetting"][0]["data_id"] = 11;
  settings["dcSetting"][0]["data_id"] = 21;
  settings["rcSetting"] = Json::Value(Json::objectValue);
  Check(bench.Start(root, 1, settings), "InitSetting with every unit");
  Check(root.GetAllChildVDevices().size() == 3, "three units");
  Check(root.RefreshStatus(), "RefreshStatus");
  const auto requests = bench.controller->Journal(zel::Event::Kind::Request);
  Check(requests.size() == 1 && requests[0].cid1 == 0x40 && requests[0].cid2 == 0x51,
        "the model query");
  if (recording == nullptr || failures != 0) return;
  const std::vector<RecordedReply> replies = ReadRecording(recording);
  if (failures == 0) PlayRounds(bench, root, replies);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : RVT_PLUGIN_PATH;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "FAILED: dlopen %s: %s\n", path, dlerror());
    return 1;
  }
  const auto getProviders = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
  Check(getProviders != nullptr, "get_providers found");
  // The stand-in host's clock, virtual: the rounds' pacing goes by it, not by this machine's.
  zel::HostClock::UseVirtual(boost::posix_time::ptime(boost::gregorian::date(2026, 1, 1)));
  if (getProviders != nullptr) Run(getProviders, argc > 2 ? argv[2] : nullptr);
  dlclose(handle);
  if (failures == 0) std::printf("%s loaded, providers and devices as expected\n", path);
  return failures == 0 ? 0 : 1;
}
