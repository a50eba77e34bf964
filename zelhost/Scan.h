#pragma once

// The commissioning scan: finds the power systems on serial lines (port, speed, address) with
// the model query, reads one round of the session's requests from each, and writes a
// configuration that runs as it stands.
//
//   zelhost --scan PORT... [--baud 9600,19200] [--address 1-254] [--first]
//           [--reply-timeout MS] [--write FILE] [--plugin PATH]
//
// Its parts: the tries and their timing (ScanTries), the serial line (ScanLine), the read round
// (ScanRound), the table of what was found (ScanTable), the configuration (ScanConfig).
#include <string>
#include <vector>

namespace zel {

struct ScanOptions {
  std::vector<std::string> ports;
  std::string bauds;      // empty: DefaultScanBauds
  std::string addresses;  // empty: 1-254
  std::string write;      // the configuration to write; empty: none
  std::string plugin;     // named in the configuration; empty: the one beside zelhost
  unsigned replyTimeoutMs = 1000;
  bool first = false;
};

// zelhost --scan: the exit status (0 found, 1 nothing pollable). Throws UsageError, UserError.
int RunScan(const ScanOptions& options);

}  // namespace zel
