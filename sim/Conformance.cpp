/*
 * Runs one conformance session: it loads the scenario and the expected requests, serves the
 * scenario through a LineServer on a pty or serial device, and feeds each request and reply time
 * to a WireCheck. The server's thread runs the watch callbacks, while this thread wakes at least
 * every 100 ms to look for completion, idleness or a stop signal. Both sides use one mutex around
 * the WireCheck. Once complete, the line stays open kGraceMs more before the server stops, then
 * the report and verdict are printed.
 */
#include "Conformance.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

#include "LineServer.h"
#include "WireCheck.h"

namespace sim {
namespace {

// After the last reply, how long the line stays open for it to be read.
constexpr double kGraceMs = 1000;

// The steady clock's epoch is arbitrary, so these values only mean something as differences.
double MsOf(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

double NowMs() {
  return MsOf(std::chrono::steady_clock::now());
}

// Swaps the last path component for name, so "dir/s.json" with "expected.jsonl" gives
// "dir/expected.jsonl". A path with no slash gives name alone.
std::string Beside(const std::string& path, const std::string& name) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

}  // namespace

int RunConformance(const ConformanceOptions& o) {
  Scenario scenario = Scenario::Load(o.session);
  const std::string expectedPath =
      o.expected.empty() ? Beside(o.session, "expected.jsonl") : o.expected;
  std::ifstream in(expectedPath);
  if (!in) throw std::runtime_error(expectedPath + ": cannot read the file");
  // Only the first site's address and version are checked.
  const Site& site = scenario.SiteAt(0);
  WireCheck check(ReadExpectedRequests(in, expectedPath), site.address, site.version);

  std::mutex mutex;
  std::condition_variable changed;
  // Starting at now makes the idle limit count from the start even if no request ever arrives.
  double lastRequestMs = NowMs();
  LineServer server(std::move(scenario));
  if (o.device.empty()) {
    server.OpenPty();
  } else {
    server.OpenDevice(o.device, o.baud);
  }
  if (o.trace) server.SetTrace([](const std::string& line) { std::cerr << line << std::endl; });
  auto print = [](const std::vector<std::string>& lines) {
    for (const std::string& l : lines) std::cout << l << "\n";
    std::cout << std::flush;
  };
  LineServer::Watch watch;
  // Runs on the server thread, which is why it takes the mutex the main loop holds while it reads
  // the check.
  watch.request = [&](const Output& out) {
    std::lock_guard<std::mutex> lock(mutex);
    lastRequestMs = NowMs();
    // The third argument is true when the request got a reply to write.
    check.Request(out.request, out.round, !out.pieces.empty(), lastRequestMs);
    print(check.TakeReport());
    changed.notify_all();
  };
  watch.replied = [&](std::chrono::steady_clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex);
    check.Replied(MsOf(at));
    changed.notify_all();
  };
  server.SetWatch(std::move(watch));

  // Ended early by SIGINT or SIGTERM: the session is then incomplete.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before Start so that the server thread, which inherits this mask, leaves the signals
  // pending for sigtimedwait below instead of the default action ending the process.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  server.Start();
  std::cout << server.Path() << std::endl;
  std::cout << "session " << o.session << ": rounds 0 to " << check.LastRound()
            << ", requests checked against " << expectedPath << std::endl;
  bool stopped = false;
  bool idle = false;
  double completeMs = -1;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Returns on a notify or after 100 ms, so the checks below and the signal poll run at least
      // that often.
      changed.wait_for(lock, std::chrono::milliseconds(100));
      // The last reply is given time to reach the master before the line closes.
      if (check.Complete()) {
        // Set once, when completion is first seen. The continue skips the idle and signal checks
        // during the grace period.
        if (completeMs < 0) completeMs = NowMs();
        if (NowMs() - completeMs >= kGraceMs) break;
        continue;
      }
      // With the default idleS of 20, this is 20000 ms since the last request.
      if (NowMs() - lastRequestMs > o.idleS * 1000.0) {
        idle = true;
        break;
      }
    }
    // A zero timeout makes sigtimedwait a non-blocking poll that takes a pending signal and
    // returns its number.
    const timespec none{0, 0};
    if (sigtimedwait(&stopSignals, nullptr, &none) > 0) {
      stopped = true;
      break;
    }
  }
  // Stop joins the server thread, so no callback runs after this point.
  server.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  const bool complete = check.Complete();
  print(check.TakeReport(complete));
  // An incomplete session gives 2 even when there are differences, which are only noted in the
  // text.
  if (!complete) {
    std::cout << "verdict: incomplete: stopped in round " << check.Round() << " after "
              << check.RequestsInRound() << " of " << check.ExpectedInRound(check.Round())
              << " requests"
              << (stopped ? " (interrupted)"
                  : idle  ? " (no request for " + std::to_string(o.idleS) + " s)"
                          : "")
              << (check.AnyDifference() ? ", with differences" : "") << std::endl;
    return 2;
  }
  if (check.AnyDifference()) {
    std::cout << "verdict: differences (see the rounds above)" << std::endl;
    return 1;
  }
  std::cout << "verdict: every request as expected" << std::endl;
  return 0;
}

}  // namespace sim
