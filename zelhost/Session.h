// What the bench program keeps of one session: the configured devices, the outputs and the
// plugin's controller. The drivers (serial lines, replay file) and the round report live in
// files of their own; Program.cpp holds the main flow.
#pragma once

#include <json/value.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Controller.h"
#include "Events.h"
#include "History.h"
#include "Line.h"
#include "PMBusProtocol.h"
#include "PluginOutput.h"
#include "PortKeeper.h"
#include "Program.h"
#include "Provider.h"
#include "Replay.h"

namespace zel {

struct SharedLine;

// One configured device and what the program keeps of it.
struct Polled {
  unsigned int id = 0;
  std::string type;
  std::string port;
  std::shared_ptr<ZelSPDevice> owner;
  PMBusProtocol* dev = nullptr;
  uint64_t requestsSeen = 0;
  uint64_t roundsSeen = 0;
  LineCounters countersAtRound;
  // Serial lines only.
  unsigned reopenMs = kReopenMs;
  SharedLine* line = nullptr;
  std::unique_ptr<boost::asio::steady_timer> replyTimer;
  std::unique_ptr<boost::asio::steady_timer> gapTimer;
  uint64_t replyGeneration = 0;
  uint64_t gapGeneration = 0;
};

// A serial line and the devices of the configuration on it (several power systems on one
// RS-485 bus): one port keeper and one receiver, one request on the line at a time, in the order
// the devices made them, so that a device whose round goes on waits behind the others' turns.
struct SharedLine {
  std::string port;
  unsigned baud = 0;
  std::vector<Polled*> devices;
  std::unique_ptr<PortKeeper> keeper;
  std::shared_ptr<ZelLink> link;  // open, or empty while the line is away
  Polled* owner = nullptr;        // whose request is on the line
  Polled* last = nullptr;         // whose request was: bytes with no request go to its receiver
  std::deque<std::pair<Polled*, std::string>> waiting;  // requests not yet written, oldest first
};

class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}
  ~Session();
  int Run();

 private:
  void Configure();
  void OpenOutputs();
  void LoadPlugin();
  void CreateDevices();
  void RestoreCache();
  void RunReplay();
  void RunSimulated();
  void RunLive();

  // What answers a request on the virtual clock: the reply's bytes, none, or the end of the run.
  struct VirtualReply {
    enum class Kind { Bytes, Missing, End } kind;
    std::string bytes;
  };
  // `done`, when given, ends the run once it holds after a call.
  void RunVirtual(const std::string& what, const std::function<VirtualReply(Polled&)>& answer,
                  const std::function<bool()>& done = nullptr);
  // Every pending work item run and saved; the "end" events when the session ended as it should.
  void Finish(bool ended);

  void OnEvent(const Event& e);
  void AfterCall(Polled& p);
  void RoundEnded(Polled& p);
  void ReportValues(Polled& p);
  // The device's units; none once a call into the plugin stopped it.
  std::vector<std::shared_ptr<ZelVDevice>> Children(Polled& p);
  bool AllStopped() const;
  void ReportStates(Polled& p);
  std::vector<std::shared_ptr<ZelVDevice>> ValueUnits(Polled& p);
  void Out(const std::string& line);
  bool RoundsReached() const;

  // Serial lines.
  void AfterLiveCall(Polled& p);
  void ArmReplyTimer(Polled& p);
  void ArmGapTimer(Polled& p);
  void Poll(boost::asio::steady_timer& timer);
  void ShareLines();
  void Submit(Polled& p, std::string bytes);
  void Dispatch(SharedLine& line);

  Options options_;
  Json::Value config_;
  std::string pluginPath_;
  std::string historyPath_;
  std::optional<double> keepDays_;

  // What the plugin prints on standard output, to standard error line by line, escaped; it
  // outlives the devices, which may print as they go.
  std::unique_ptr<PluginOutput> pluginOutput_;
  FILE* out_ = nullptr;     // the program's own standard output
  FILE* events_ = nullptr;  // the event stream, when there is one
  std::unique_ptr<EventWriter> writer_;
  std::unique_ptr<std::ofstream> recordFile_;
  std::unique_ptr<Recorder> recorder_;

  std::vector<std::shared_ptr<Provider>> providers_;
  std::shared_ptr<HistoryStore> history_;
  std::shared_ptr<Controller> controller_;
  // The serial lines' loop outlives the devices, whose links and timers run on it.
  std::unique_ptr<boost::asio::io_context> io_;
  std::deque<Polled> devices_;
  std::deque<SharedLine> lines_;

  // What the round's summary reports, gathered from events of the polling and worker threads.
  std::mutex reportMutex_;
  std::map<std::tuple<unsigned int, std::string, uint32_t>, std::string> activeAlarms_;
  std::map<std::pair<unsigned int, int>, std::vector<unsigned char>> published_;  // newest
  std::map<unsigned int, std::map<std::string, uint64_t>> protocolErrors_;        // since the round

  bool stop_ = false;
  bool interrupted_ = false;
};

}  // namespace zel
