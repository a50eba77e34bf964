// zelhost: the bench host for the driver plugin.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Program.h"
#include "Text.h"

// Parses the command line into one Options value, checks the option pairings the parser cannot
// express, then hands the options to zel::Run. It maps each kind of failure to an exit status: 2
// for usage errors, 1 for other errors, and otherwise whatever Run returns.
int main(int argc, char** argv) {
  zel::Options o;
  CLI::App app{
      "Bench host: loads the driver plugin, polls its devices over serial lines or a "
      "replay file, and prints what they publish."};
  app.add_option("--config", o.config, "configuration file (JSON)");
  app.add_option("--plugin", o.plugin, "the plugin's shared object (overrides \"plugin\")");
  // The range check rejects zero or negative counts while parsing, so such a value ends as a parse
  // error before Run is reached.
  app.add_option("--rounds", o.rounds, "stop after N complete rounds of every device")
      ->check(CLI::Range(1, 1000000000));
  app.add_option("--events", o.events, "JSON events, one a line, to FILE (- for standard output)");
  app.add_option("--replay", o.replay,
                 "answer every request from FILE (a file, a FIFO, a pipe, - for standard input) "
                 "instead of the lines");
  app.add_option("--simulate", o.simulate,
                 "answer every request from this simulator scenario, in process on the virtual "
                 "clock, instead of the lines (the conformance kit's expected outcome)");
  app.add_option("--port", o.port, "the serial line of every device (overrides \"port\")");
  app.add_flag("--mask-time", o.maskTime,
               "events: time stamps in published images masked (XX), no decoded fields");
  auto* conformOption = app.add_option(
      "--conform", o.conform,
      "compare a host's recorded events (--observed) with this expected outcome instead of "
      "running; exit 0 as expected, 1 a difference");
  // Together with the needs on the next option, --conform and --observed each require the other,
  // so giving either alone fails parsing.
  app.add_option("--observed", o.observed, "conform: the events the host recorded")
      ->needs(conformOption);
  conformOption->needs("--observed");
  app.add_option("--record", o.record, "write every reply as received to FILE, in replay format");
  app.add_option("--history", o.history, "SQLite history database (overrides \"history\")");
  app.add_option("--keep-days", o.keepDays,
                 "keep the history's last N days (fractional: 0.25 is six hours); "
                 "overrides \"keep_days\"")
      ->check(CLI::PositiveNumber);
  app.add_flag("--check", o.check, "check the configuration and exit: 0 when it has no mistakes");
  app.add_flag("--trace", o.trace, "print every frame (>> sent, << received) on standard error");
  auto* exportOption =
      app.add_option("--export", o.exportFormat,
                     "print the --history decoded instead of running: csv, jsonl or alarms")
          ->check(CLI::IsMember({"csv", "jsonl", "alarms"}));
  // Giving both --report and --export is a parse error; either one may still take the range
  // options below.
  auto* reportOption = app.add_option("--report", o.report,
                                      "write the --history's session report (one HTML page) to "
                                      "FILE instead of running")
                           ->excludes(exportOption);
  // The range goes with either.
  const std::vector<CLI::Option*> range = {
      app.add_option("--data-id", o.dataId, "export, report: only this data id"),
      app.add_option("--from", o.from,
                     "export, report: from this time on (2026-01-01[THH:MM[:SS]])"),
      app.add_option("--to", o.to, "export, report: up to, not including, this time")};
  auto* scanOption = app.add_option(
      "--scan", o.scan.ports,
      "find the power systems on these serial ports instead of running (no --config needed)");
  // The scan tuning options all need --scan, so using one of them alone fails parsing.
  app.add_option("--baud", o.scan.bauds, "scan: the speeds to try, e.g. 9600,19200")
      ->needs(scanOption);
  app.add_option("--address", o.scan.addresses, "scan: the addresses to try, e.g. 1-254 or 1-5,12")
      ->needs(scanOption);
  app.add_flag("--first", o.scan.first, "scan: stop at the first power system found")
      ->needs(scanOption);
  app.add_option("--reply-timeout", o.scan.replyTimeoutMs,
                 "scan: how long a reply may take to start, in ms, as the session waits "
                 "(\"reply_timeout_ms\", 1000)")
      ->check(CLI::Range(1, 600000))
      ->needs(scanOption);
  app.add_option("--write", o.scan.write, "scan: write a configuration for what was found to FILE")
      ->needs(scanOption);
  // Every parse error is printed with the program's prefix and a pointer to --help.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "zelhost: " + std::string(e.what()) + " (see --help)\n";
  });
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help text or the error and returns the status, which is 0 for a plain
    // --help.
    const int status = app.exit(e);
    // A scan's usage errors end with 2, as its own checks of --baud and --address do.
    for (int k = 1; k < argc; ++k)
      if (status != 0 && std::string(argv[k]).rfind("--scan", 0) == 0) return 2;
    return status;
  }
  // The range options need either of two options, which a single needs cannot state, so this is
  // checked after parsing. For example, --from without --export or --report prints an error naming
  // the option and exits 1.
  for (const CLI::Option* option : range)
    if (option->count() && !exportOption->count() && !reportOption->count()) {
      std::fprintf(stderr, "zelhost: %s requires --export or --report (see --help)\n",
                   option->get_name().c_str());
      return 1;
    }

  // A normal run's exit status comes from Run itself.
  try {
    return zel::Run(o);
  } catch (const zel::UsageError& e) {
    std::fprintf(stderr, "zelhost: %s (see --help)\n", zel::ForTerminal(e.what()).c_str());
    return 2;
  } catch (const zel::UserError& e) {
    // It may quote a replay line or a path as it stands; a configuration's findings are one
    // line each.
    std::istringstream lines(e.what());
    // A multi-line message is printed one line at a time, each with its own prefix and passed
    // through ForTerminal.
    for (std::string line; std::getline(lines, line);) {
      // A line that already begins with the 9-character "zelhost: " prefix loses it, so the prefix
      // is not printed twice.
      if (line.rfind("zelhost: ", 0) == 0) line.erase(0, 9);
      std::fprintf(stderr, "zelhost: %s\n", zel::ForTerminal(line).c_str());
    }
    return 1;
  } catch (const std::exception& e) {
    // Never an abort: what was recorded is saved as the session unwinds.
    std::fprintf(stderr, "zelhost: %s\n", zel::ForTerminal(e.what()).c_str());
    return 1;
  }
}
