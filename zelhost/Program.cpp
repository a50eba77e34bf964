// The bench program: loads the plugin, creates and configures its devices, drives them over
// serial lines or a replay file, and reports what they publish.
#include "Program.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <json/reader.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <system_error>

#include "Clock.h"
#include "ConfigCheck.h"
#include "Conform.h"
#include "Contain.h"
#include "Export.h"
#include "ReportFile.h"
#include "Scan.h"
#include "Session.h"
#include "SqliteHistory.h"
#include "Text.h"

namespace zel {
namespace {

using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();

Json::Value ReadConfig(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw UserError("cannot read configuration " + path + ": " + std::strerror(errno));
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  Json::Value root;
  std::string errors;
  bool parsed = false;
  try {
    parsed = Json::parseFromStream(builder, in, &root, &errors);
  } catch (const Json::Exception& e) {
    // Nested deeper than the reader's limit, which it throws rather than reports.
    throw UserError("configuration " + path + " is not valid JSON: " + e.what());
  }
  if (!parsed) {
    // "* Line 3, Column 5\n  Missing ',' ...": one line
    std::string line;
    for (char c : errors) {
      if (c == '\n') {
        if (!line.empty() && line.back() != ' ') line += ' ';
      } else if (!(c == ' ' && (line.empty() || line.back() == ' '))) {
        line += c;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.rfind("* ", 0) == 0) line.erase(0, 2);
    throw UserError("configuration " + path + " is not valid JSON: " + line);
  }
  if (!root.isObject()) throw UserError("configuration " + path + " is not a JSON object");
  return root;
}

// Output for a program passed on as it is; for a terminal, line by line through ForTerminal. In
// CSV a line break inside a quoted field belongs to the field: it is shown escaped, so that a
// text from the line cannot start a row of its own.
class TerminalLines : public std::streambuf {
 public:
  TerminalLines(std::ostream& to, bool csv) : to_(to), csv_(csv) {}
  ~TerminalLines() override {
    if (!line_.empty()) to_ << ForTerminal(line_) << std::flush;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (csv_ && ch == '"') quoted_ = !quoted_;
    if (ch == '\n' && !quoted_) {
      to_ << ForTerminal(line_) << '\n' << std::flush;
      line_.clear();
    } else {
      line_.push_back(ch);
    }
    return c;
  }

 private:
  std::ostream& to_;
  const bool csv_;
  bool quoted_ = false;
  std::string line_;
};

// A history printed decoded, or its session report written; no configuration, plugin or port
// is needed.
int RunExport(const Options& options) {
  const std::string what = options.report.empty() ? "--export" : "--report";
  if (options.history.empty()) throw UserError(what + " needs the database: --history DB");
  HistoryRange range;
  range.dataId = options.dataId;
  try {
    if (!options.from.empty()) range.from = NormalTime(options.from);
    if (!options.to.empty()) range.to = NormalTime(options.to);
    if (options.report.empty() && isatty(STDOUT_FILENO)) {
      TerminalLines lines(std::cout, options.exportFormat != "jsonl");
      std::ostream out(&lines);
      Export(options.history, options.exportFormat, range, out);
    } else if (options.report.empty()) {
      Export(options.history, options.exportFormat, range, std::cout);
    } else {
      const ReportFigures f = WriteReport(options.history, range, options.report);
      std::cout << options.report << ": " << f.images << " images, " << f.alarms
                << " alarm events, " << (f.bytes + 1023) / 1024 << " KiB";
      if (f.undecoded) std::cout << "; " << f.undecoded << " images that do not decode left out";
      std::cout << "\n";
    }
  } catch (const std::exception& e) {
    throw UserError(e.what());
  }
  return 0;
}

}  // namespace

int Session::Run() {
  Configure();
  if (options_.check) {
    std::printf("configuration %s: no mistakes found\n", options_.config.c_str());
    return 0;
  }
  OpenOutputs();
  LoadPlugin();
  // The replay and the simulated session run on the virtual clock from their first moment,
  // cache loads included.
  const bool virtualLine = !options_.replay.empty() || !options_.simulate.empty();
  if (virtualLine) {
    HostClock::UseVirtual(kReplayStart);
  } else {
    HostClock::UseWallClock();
  }
  CreateDevices();
  RestoreCache();
  if (AllStopped()) {
    // Nothing to drive.
  } else if (!options_.replay.empty()) {
    try {
      RunReplay();
    } catch (const UserError&) {
      Finish(false);  // what the rounds before the stop saved and wrote stays
      throw;
    }
  } else if (!options_.simulate.empty()) {
    RunSimulated();
  } else {
    RunLive();
  }
  Finish(true);
  // The devices a call into the plugin stopped: the others ran on, and their rounds are saved.
  bool anyStopped = false;
  for (Polled& p : devices_)
    if (Stopped(*p.dev)) {
      std::fprintf(stderr, "zelhost: device %u stopped: %s\n", p.id,
                   ForTerminal(StopReason(*p.dev)).c_str());
      anyStopped = true;
    }
  if (anyStopped) return 1;
  if (interrupted_ && options_.rounds != 0 && !RoundsReached()) return 130;
  return 0;
}

Session::~Session() {
  // The devices before the controller they log to; the plugin stays loaded for their code.
  devices_.clear();
  controller_.reset();
  if (events_ != nullptr && events_ != out_) std::fclose(events_);
  if (out_ != nullptr) std::fflush(out_);
}

void Session::Configure() {
  if (options_.config.empty()) throw UserError("no configuration: name one with --config FILE");
  config_ = ReadConfig(options_.config);
  // A device's settings may be the name of a file that holds them (as the conformance kit's
  // do); they are checked as if written in place.
  if (config_.isObject() && config_["devices"].isArray())
    for (Json::Value& entry : config_["devices"])
      if (entry.isObject() && entry["settings"].isString())
        entry["settings"] =
            ReadConfig(PathFromConfig(options_.config, entry["settings"].asString()));
  // Every mistake at once, each on its line, before anything is opened. Without a line of their
  // own (a replay, the simulated session, --port) the devices need no port.
  const bool noLine =
      !options_.replay.empty() || !options_.simulate.empty() || !options_.port.empty();
  const std::vector<std::string> findings = CheckConfig(config_, options_.config, noLine);
  if (!findings.empty()) {
    std::string all;
    for (const std::string& f : findings) all += (all.empty() ? "" : "\nzelhost: ") + f;
    throw UserError(all);
  }
  pluginPath_ = options_.plugin.empty()
                    ? PathFromConfig(options_.config, config_["plugin"].asString())
                    : options_.plugin;
  if (pluginPath_.empty())
    throw UserError("no plugin: name one with --plugin or \"plugin\" in " + options_.config);
  historyPath_ = options_.history.empty()
                     ? PathFromConfig(options_.config, config_["history"].asString())
                     : options_.history;
  if (options_.keepDays > 0) {
    keepDays_ = options_.keepDays;
  } else if (!config_["keep_days"].isNull()) {
    keepDays_ = config_["keep_days"].asDouble();
  }
}

// The program's own output goes to the standard output it was started with, on a descriptor of
// its own; what the plugin prints there goes to standard error instead, a line at a time and
// escaped, so that an event stream on "-" stays clean and no byte reaches a terminal raw.
void Session::OpenOutputs() {
  std::fflush(stdout);
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || (out_ = fdopen(saved, "w")) == nullptr)
    throw UserError(std::string("cannot set up standard output: ") + std::strerror(errno));
  try {
    pluginOutput_ = std::make_unique<PluginOutput>(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", ForTerminal(line).c_str()); });
  } catch (const std::system_error& e) {
    throw UserError(std::string("cannot set up standard output: ") + e.what());
  }

  if (options_.events == "-") {
    events_ = out_;
  } else if (!options_.events.empty()) {
    events_ = std::fopen(options_.events.c_str(), "w");
    if (events_ == nullptr)
      throw UserError("cannot write events to " + options_.events + ": " + std::strerror(errno));
  }
  if (events_ != nullptr) {
    FILE* f = events_;
    const bool terminal = isatty(fileno(f)) != 0;
    writer_ = std::make_unique<EventWriter>([f, terminal](const std::string& line) {
      std::fputs((terminal ? ForTerminal(line) : line).c_str(), f);
      std::fputc('\n', f);
      std::fflush(f);
    });
    writer_->MaskTime(options_.maskTime);
  }
  if (!options_.record.empty()) {
    recordFile_ = std::make_unique<std::ofstream>(options_.record);
    if (!*recordFile_)
      throw UserError("cannot write the recording " + options_.record + ": " +
                      std::strerror(errno));
    std::ofstream* f = recordFile_.get();
    recorder_ = std::make_unique<Recorder>([f](const std::string& line) {
      *f << line << '\n' << std::flush;
    });
    *f << "# zelhost recording, started " << ShownTime(HostClock::Now()) << '\n';
  }
  // Without a database nothing reads the images back but the summary: keep only the newest,
  // so that a long replay does not grow in memory.
  if (historyPath_.empty()) {
    history_ = std::make_shared<MemoryHistory>(true);
    return;
  }
  try {
    auto history = std::make_shared<SqliteHistory>(historyPath_, keepDays_);
    // What the history holds as the session starts.
    if (!writer_) {
      const auto held = history->Held();
      std::string line = "history " + historyPath_ + ": ";
      line += held ? "rounds kept from " + held->first + " to " + held->second : "no rounds yet";
      if (keepDays_) {
        std::ostringstream days;
        days << *keepDays_;
        line += ", keeping the last " + days.str() + " days";
      }
      Out(line);
    }
    history_ = std::move(history);
  } catch (const std::exception& e) {
    throw UserError(e.what());
  }
}

void Session::LoadPlugin() {
  dlerror();
  void* handle = dlopen(pluginPath_.c_str(), RTLD_NOW);
  if (handle == nullptr) throw UserError("cannot load plugin " + pluginPath_ + ": " + dlerror());
  // The plugin stays loaded to the end: its devices' code lives in it.
  auto get = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
  if (get == nullptr) throw UserError("plugin " + pluginPath_ + " exports no get_providers");
  try {
    providers_ = get();
  } catch (...) {
    throw UserError("plugin " + pluginPath_ +
                    ": get_providers threw: " + ExceptionText(std::current_exception()));
  }
}

void Session::CreateDevices() {
  controller_ = std::make_shared<Controller>(Controller::Work::Thread, history_);
  controller_->SetListener([this](const Event& e) { OnEvent(e); });
  // The alarms the history shows active are active still: the controller does not raise them
  // again, and the summary lists them.
  for (const AlarmRecord& a : history_->LastAlarms())
    if (a.raised) activeAlarms_[std::make_tuple(a.device, a.ruleId, a.seq)] = a.text;

  const Json::Value& list = config_["devices"];
  for (Json::ArrayIndex k = 0; k < list.size(); ++k) {
    // Checked before anything started (ConfigCheck).
    const Json::Value& entry = list[k];
    const std::string where = "device " + std::to_string(k + 1) + " of " + options_.config;
    const Json::Value& settings = entry["settings"];
    Polled p;
    p.id = entry["data_id"].asUInt();
    p.type = entry["type"].asString();

    std::string offered;
    try {
      for (const auto& provider : providers_) {
        auto* factory = dynamic_cast<ZelSPDeviceProvider*>(provider.get());
        if (factory == nullptr) continue;
        std::shared_ptr<ZelSPDevice> made(factory->create());
        if (!made) continue;
        if (made->IsSupportDevice(p.type)) {
          p.owner = made;
          break;
        }
        offered += (offered.empty() ? "" : ", ") + made->DeviceType();
      }
    } catch (...) {
      throw UserError(where +
                      ": the plugin's provider threw: " + ExceptionText(std::current_exception()));
    }
    if (!p.owner)
      throw UserError(where + ": unknown device type \"" + p.type + "\" (the plugin offers " +
                      (offered.empty() ? "none" : offered) + ")");
    p.dev = dynamic_cast<PMBusProtocol*>(p.owner.get());
    if (p.dev == nullptr)
      throw UserError(where + ": a \"" + p.type + "\" device is not polled on a line of its own");
    // A configuration call that throws stops this device alone (Contain.h); one that refuses
    // stops the program before anything started.
    bool accepted = true;
    Contain(*p.dev, "Init", [&] { accepted = p.dev->Init(controller_, p.id, settings); });
    if (!accepted) throw UserError(where + ": the \"" + p.type + "\" device refuses its settings");
    if (options_.replay.empty() && options_.simulate.empty()) {
      p.port = options_.port.empty() ? settings["port"].asString() : options_.port;
      // The simulator's scenario file counts from the configuration's folder, as every path.
      if (p.port.rfind("sim:", 0) == 0)
        p.port = "sim:" + PathFromConfig(options_.config, p.port.substr(4));
      if (!settings["reopen_ms"].isNull()) p.reopenMs = settings["reopen_ms"].asUInt();
    }

    LineState& line = Line(*p.dev);
    const unsigned int id = p.id;
    // On a serial line a request is traced as it goes out, when its turn on the line comes.
    const bool live = options_.replay.empty();
    if (options_.trace)
      line.trace = [id, live](const std::string& text) {
        if (live && text.rfind(">> ", 0) == 0) return;
        std::fprintf(stderr, "[%u] %s\n", id, ForTerminal(text).c_str());
      };
    devices_.push_back(std::move(p));
    Polled& added = devices_.back();
    if (recorder_)
      line.outcome = [this, &added](const ReplyOutcome& o) {
        const bool shared = added.line != nullptr && added.line->devices.size() > 1;
        recorder_->Outcome(o, HostClock::Now(), added.dev->outstanding_ != 0,
                           shared ? std::optional<unsigned>(added.id) : std::nullopt);
      };
  }
}

// Each unit gets the newest saved image of its data id, before the first round.
void Session::RestoreCache() {
  bool any = false;
  for (Polled& p : devices_) {
    for (const auto& unit : Children(p)) {
      if (!unit) continue;
      const auto image = history_->Newest(unit->DataId());
      if (!image) continue;
      bool accepted = false;
      if (!Contain(*p.dev, "LoadFromCache of unit " + std::to_string(unit->DataId()), [&] {
            accepted = unit->LoadFromCache(std::string(image->begin(), image->end()));
          }))
        break;
      pluginOutput_->Pass();
      any = true;
      if (writer_) {
        writer_->Cache(unit->DataId(), accepted);
      } else {
        Out("cache: " + unit->DeviceType() + " " + std::to_string(unit->DataId()) +
            (accepted ? " restored" : " refused its saved image"));
      }
    }
  }
  if (!any) return;
  for (Polled& p : devices_) ReportValues(p);
}

void Session::Finish(bool ended) {
  controller_->Drain();
  pluginOutput_->Pass();
  history_->Commit();
  if (writer_ && ended)
    for (const Polled& p : devices_) writer_->End(p.id);
}

int Run(const Options& options) {
  if (!options.conform.empty()) return RunConform(options);
  if (!options.scan.ports.empty()) {
    ScanOptions scan = options.scan;
    scan.plugin = options.plugin;
    return RunScan(scan);
  }
  if (!options.exportFormat.empty() || !options.report.empty()) return RunExport(options);
  Session session(options);
  return session.Run();
}

}  // namespace zel
