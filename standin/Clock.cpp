/*
 * Holds the global clock state behind HostClock: virtual mode, a virtual UTC and a virtual
 * monotonic duration, all guarded by clockMutex. The virtual clock counts UTC and shows it as
 * local time through localtime_r in LocalOf; UseVirtual turns its local start into UTC with
 * mktime. The pause counters are atomics and take no lock. The extern "C" functions at the end
 * serve the plugin's hooks.
 */
#include "Clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

namespace zel {
namespace {

namespace pt = boost::posix_time;

std::mutex clockMutex;
bool virtualMode = false;
pt::ptime virtualUtc;
pt::time_duration virtualMono;
std::atomic<uint64_t> pauseCount{0};
std::atomic<uint64_t> pausedUs{0};
std::atomic<unsigned int> lastPause{0};

const pt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// UTC of a local time in the process's zone; in the hour a change repeats, one of the two.
pt::ptime UtcOf(pt::ptime local) {
  const auto date = local.date();
  const auto tod = local.time_of_day();
  struct tm tm {};
  tm.tm_year = static_cast<int>(date.year()) - 1900;
  tm.tm_mon = static_cast<int>(date.month()) - 1;
  tm.tm_mday = static_cast<int>(date.day());
  tm.tm_hour = static_cast<int>(tod.hours());
  tm.tm_min = static_cast<int>(tod.minutes());
  tm.tm_sec = static_cast<int>(tod.seconds());
  // With -1, mktime itself decides whether daylight saving holds at that local time.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  // If mktime fails, the local time is taken as UTC.
  if (t == static_cast<time_t>(-1)) return local;
  // mktime works in whole seconds, so the fraction is added back.
  return kEpoch + pt::seconds(static_cast<long>(t)) +
         pt::microseconds(local.time_of_day().fractional_seconds());
}

}  // namespace

LocalReading LocalOf(pt::ptime utc) {
  const long long whole = (utc - kEpoch).total_seconds();
  const pt::time_duration fraction = pt::microseconds(utc.time_of_day().fractional_seconds());
  // Outside the range of time_t, the time is shown as UTC with offset 0.
  if (whole < static_cast<long long>(std::numeric_limits<time_t>::min()) ||
      whole > static_cast<long long>(std::numeric_limits<time_t>::max()))
    return {utc, 0};
  const time_t t = static_cast<time_t>(whole);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return {utc, 0};
  const pt::ptime local(boost::gregorian::date(static_cast<unsigned short>(tm.tm_year + 1900),
                                               static_cast<unsigned short>(tm.tm_mon + 1),
                                               static_cast<unsigned short>(tm.tm_mday)),
                        pt::hours(tm.tm_hour) + pt::minutes(tm.tm_min) + pt::seconds(tm.tm_sec));
  // tm_gmtoff is in seconds east, for example 3600 for UTC+1.
  return {local + fraction, tm.tm_gmtoff};
}

void HostClock::UseWallClock() {
  std::lock_guard<std::mutex> lock(clockMutex);
  // tzset re-reads TZ, so a zone set after the process started takes effect.
  tzset();
  virtualMode = false;
}

void HostClock::UseVirtual(pt::ptime start) {
  std::lock_guard<std::mutex> lock(clockMutex);
  tzset();
  virtualMode = true;
  virtualUtc = UtcOf(start);
  virtualMono = pt::time_duration(0, 0, 0);
}

void HostClock::Set(pt::ptime now) {
  std::lock_guard<std::mutex> lock(clockMutex);
  // The move is measured against the local time now shown. From 10:00, setting 10:05 moves both
  // clocks 5 minutes on; setting 09:55 moves UTC back and leaves the monotonic clock.
  const pt::time_duration by = now - LocalOf(virtualUtc).local;
  virtualUtc += by;
  if (!by.is_negative()) virtualMono += by;
}

// Kept within the years a time stamp holds, however far it is moved.
static void KeepInRange(pt::ptime& utc) {
  // Boost gregorian dates run from the year 1400 through 9999.
  static const pt::ptime earliest(boost::gregorian::date(1400, 1, 1));
  static const pt::ptime latest(boost::gregorian::date(9999, 12, 31),
                                pt::hours(23) + pt::minutes(59) + pt::seconds(59));
  if (utc < earliest) utc = earliest;
  if (utc > latest) utc = latest;
}

void HostClock::Advance(long seconds) {
  std::lock_guard<std::mutex> lock(clockMutex);
  virtualUtc += pt::seconds(seconds);
  KeepInRange(virtualUtc);
  // A negative count moves only the local clock.
  if (seconds > 0) virtualMono += pt::seconds(seconds);
}

void HostClock::Step(long seconds) {
  std::lock_guard<std::mutex> lock(clockMutex);
  virtualUtc += pt::seconds(seconds);
  KeepInRange(virtualUtc);
}

bool HostClock::IsVirtual() {
  std::lock_guard<std::mutex> lock(clockMutex);
  return virtualMode;
}

LocalReading HostClock::Read() {
  std::lock_guard<std::mutex> lock(clockMutex);
  if (virtualMode) return LocalOf(virtualUtc);
  // Whole seconds, as the controller's one-second clock reads.
  return LocalOf(kEpoch + pt::seconds(static_cast<long>(time(nullptr))));
}

pt::ptime HostClock::Now() {
  return Read().local;
}

pt::time_duration HostClock::Monotonic() {
  std::lock_guard<std::mutex> lock(clockMutex);
  // The virtual monotonic clock moves only through Set and Advance.
  if (virtualMode) return virtualMono;
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return pt::microseconds(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

uint64_t HostClock::PauseCount() {
  return pauseCount;
}
uint64_t HostClock::PausedMicroseconds() {
  return pausedUs;
}
unsigned int HostClock::LastPause() {
  return lastPause;
}
void HostClock::Pause(unsigned int microseconds) {
  // The counters update in both modes, so a virtual run can still check the pauses that were asked
  // for.
  ++pauseCount;
  pausedUs += microseconds;
  lastPause = microseconds;
  if (!IsVirtual()) usleep(microseconds);
}
void HostClock::ResetPauses() {
  pauseCount = 0;
  pausedUs = 0;
  lastPause = 0;
}

}  // namespace zel

extern "C" long long zel_local_time(void) {
  // The local time's fields counted as seconds since the epoch as if they were UTC: 10:00 local
  // gives the count for 10:00 UTC.
  return (zel::HostClock::Now() - zel::kEpoch).total_seconds();
}

extern "C" void zel_pause(unsigned int microseconds) {
  zel::HostClock::Pause(microseconds);
}
