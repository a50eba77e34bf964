// zelhost --scan: the scan on the serial lines, its table and its configuration.
#include "Scan.h"

#include <csignal>
#include <iostream>

#include "Clock.h"
#include "Errors.h"
#include "ScanConfig.h"
#include "ScanTries.h"

namespace zel {
namespace {

// Set by the SIGINT handler and read by the scanner's stop check; a volatile sig_atomic_t is the
// kind of object a signal handler may write.
volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) {
  interrupted = 1;
}

}  // namespace

int RunScan(const ScanOptions& options) {
  const std::vector<unsigned> bauds =
      options.bauds.empty() ? DefaultScanBauds() : ParseBauds(options.bauds);
  // With no addresses given, every address from 1 to 254 is tried.
  const std::vector<unsigned> addresses =
      ParseAddresses(options.addresses.empty() ? std::string("1-254") : options.addresses);

  // Ctrl-C ends the scan with what was found so far.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // Cleared after the handler is installed, so an interrupt left from an earlier scan does not
  // stop this one at once.
  interrupted = 0;

  HostClock::UseWallClock();
  std::unique_ptr<ScanLine> line = SerialScanLine();
  Scanner scanner(
      *line, std::cerr, [] { return interrupted != 0; }, options.replyTimeoutMs);
  const ScanResult result = scanner.Run(options.ports, bauds, addresses, options.first);

  // Each system is printed with its position and the total found, and flushed so the table appears
  // system by system.
  for (size_t k = 0; k < result.systems.size(); ++k) {
    PrintSystem(std::cout, result.systems[k], k + 1, result.systems.size());
    std::cout << std::flush;
  }
  if (!options.write.empty() && !result.systems.empty()) {
    std::string plugin = ScanPluginPath(options.plugin);
    if (plugin.empty()) {
      // With no plugin found, the bare library name goes into the configuration and the user is
      // told to correct it.
      plugin = "librvt2600.so";
      std::cerr << "zelhost: the plugin is not beside zelhost: name it with --plugin, or edit "
                   "\"plugin\" in "
                << options.write << std::endl;
    }
    WriteScanConfig(options.write, result.systems, plugin);
    std::cerr << "scan: configuration written to " << options.write << std::endl;
  }
  // Status 1 whenever no system was found, an interrupted scan included.
  return result.systems.empty() ? 1 : 0;
}

}  // namespace zel
