#pragma once

#include <string>

// rvt2600-sim --conformance: serves the kit's session and judges the master's requests.
namespace sim {

struct ConformanceOptions {
  std::string session;   // the session's scenario
  std::string expected;  // the expected outcome; empty: expected.jsonl beside the session
  std::string device;    // a serial device, or empty for a pty
  unsigned baud = 9600;
  unsigned idleS = 20;  // no request for this long: the master has stopped
  bool trace = false;
};

// Prints the pty's path (when it serves one), then per round what differs, then the verdict.
// The exit status: 0 every request as expected, 1 a difference, 2 the session did not complete.
int RunConformance(const ConformanceOptions& options);

}  // namespace sim
