// rvt2600-sim: a power system that answers the command chain on a pty or a serial device.
#include <pthread.h>
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "Conformance.h"
#include "LineServer.h"

// Conformance mode runs one checked session and returns its code. Otherwise the program serves
// scenarios until SIGINT or SIGTERM. It returns 2 when neither --pty nor --device is given, or
// when a conformance run throws, and 1 when serving throws.
int main(int argc, char** argv) {
  CLI::App app{"A simulated RVT2600 power system on a serial line"};
  std::vector<std::string> scenarioPaths;
  std::string device;
  unsigned baud = 9600;
  bool pty = false;
  bool trace = false;
  app.add_option("--scenario", scenarioPaths,
                 "scenario file (JSON); the default site if absent; several: power systems at "
                 "different addresses on one bus");
  auto* ptyOpt = app.add_flag("--pty", pty, "serve on a pty pair and print the path of its end");
  auto* devOpt = app.add_option("--device", device, "serve on this serial device");
  app.add_option("--baud", baud, "line speed of --device")->capture_default_str();
  app.add_flag("--trace", trace, "print every frame: << received, >> sent");
  // The exclusion is declared both ways, so whichever option comes first is rejected with the
  // other.
  ptyOpt->excludes(devOpt);
  devOpt->excludes(ptyOpt);
  sim::ConformanceOptions kit;
  auto* kitOpt = app.add_option("--conformance", kit.session,
                                "serve this conformance session and check every request "
                                "against its expected outcome; exit 0, 1 (a difference) or 2 "
                                "(incomplete)");
  app.add_option("--expected", kit.expected,
                 "the expected outcome (default: expected.jsonl beside the session)")
      ->needs(kitOpt);
  app.add_option("--idle-s", kit.idleS, "conformance: seconds without a request that end it")
      ->needs(kitOpt)
      ->capture_default_str();
  kitOpt->excludes(app.get_option("--scenario"));
  // On a parse error or --help this returns from main with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);
  // CLI11 requires neither option, so this check makes sure a line was chosen.
  if (!pty && device.empty()) {
    std::cerr << "rvt2600-sim: give --pty or --device PATH\n";
    return 2;
  }
  if (!kit.session.empty()) {
    // RunConformance receives only the kit, so the line options parsed above are copied into it.
    kit.device = device;
    kit.baud = baud;
    kit.trace = trace;
    try {
      return sim::RunConformance(kit);
    } catch (const std::exception& e) {
      std::cerr << "rvt2600-sim: " << e.what() << "\n";
      return 2;
    }
  }

  // Ended by SIGINT or SIGTERM, taken on this thread only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads created after this inherit the blocked mask. The two signals therefore stay pending
  // until sigwait below takes them on this thread.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    std::vector<sim::Scenario> scenarios;
    // Each --scenario file is loaded in order, and a file that fails to load ends the run with
    // exit 1.
    for (const std::string& path : scenarioPaths) scenarios.push_back(sim::Scenario::Load(path));
    // With no --scenario, a single server runs the built-in default site.
    if (scenarios.empty()) scenarios.push_back(sim::Scenario::Default());
    sim::LineServer server(std::move(scenarios));
    if (pty) {
      server.OpenPty();
    } else {
      server.OpenDevice(device, baud);
    }
    // Trace lines go to stderr, so stdout carries only the path printed below.
    if (trace) server.SetTrace([](const std::string& line) { std::cerr << line << std::endl; });
    server.Start();
    std::cout << server.Path() << std::endl;
    int signal = 0;
    // Either signal stops the server; which one arrived is not used.
    sigwait(&stopSignals, &signal);
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "rvt2600-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
