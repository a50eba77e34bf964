#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Scan.h"

namespace zel {

// The command line of zelhost.
struct Options {
  std::string config;
  std::string plugin;     // overrides the configuration's "plugin"
  std::string events;     // "-" for standard output; empty: human summary
  std::string replay;     // replay file instead of the serial lines
  std::string simulate;   // simulator scenario in process, on the virtual clock, instead
  std::string port;       // overrides every device's "port"
  bool maskTime = false;  // publish events: time stamps masked, no decoded fields
  // The conformance comparison instead of a session: expected and observed event files.
  std::string conform, observed;
  std::string record;   // replies as received, in the replay format
  std::string history;  // SQLite file; overrides the configuration's "history"
  uint64_t rounds = 0;  // stop after this many complete rounds of every device; 0: no limit
  double keepDays = 0;  // keep the history's last N days (overrides "keep_days"); 0: all
  bool trace = false;
  bool check = false;  // check the configuration, then exit
  // Export of the history instead of a session: "csv", "jsonl" or "alarms", over a range.
  std::string exportFormat;
  std::optional<unsigned int> dataId;
  std::string from, to;
  // The history's session report, one HTML page, to this file instead of a session.
  std::string report;
  // The commissioning scan instead of a session, when it names ports (Scan.h).
  ScanOptions scan;
};

// Runs the bench program; the exit status. Throws UserError.
int Run(const Options& options);

}  // namespace zel
