#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>

namespace zel {

// A reading of the local clock: the local time and its offset from UTC (seconds east), as the
// zone (TZ) gives it at that instant; the offset tells the hour a daylight-saving change
// repeats from the hour before.
struct LocalReading {
  LocalReading() = default;
  // A local time that is UTC, or whose offset is given.
  LocalReading(boost::posix_time::ptime when, long east = 0) : local(when), offset(east) {}
  boost::posix_time::ptime local;
  long offset = 0;
  boost::posix_time::ptime Utc() const { return local - boost::posix_time::seconds(offset); }
};

// The clock behind the plugin's time and pause hooks, and the host's own monotonic clock: the
// system's clocks, or a virtual clock that tests and the replay mode move by hand. The virtual
// clock counts UTC and shows it in the process's zone, like a controller's system clock, so
// that TZ=Europe/Berlin repeats an hour every autumn on it too.
class HostClock {
 public:
  static void UseWallClock();
  // The virtual clock starts at this local time.
  static void UseVirtual(boost::posix_time::ptime start);
  // Sets the local time (the monotonic clock moves on by as much, when that is forward).
  static void Set(boost::posix_time::ptime now);
  // Time passes: the local and the monotonic clock move on (a negative count moves the local
  // clock back, as a step would, and leaves the monotonic clock).
  static void Advance(long seconds);
  // The clock is stepped (set by hand, NTP): the local clock moves, the monotonic clock not.
  static void Step(long seconds);
  static bool IsVirtual();
  static boost::posix_time::ptime Now();
  static LocalReading Read();
  // For the host's own intervals: never goes back, whatever the local clock does. Counted from
  // an arbitrary start.
  static boost::posix_time::time_duration Monotonic();
  // The pause behind the hook: counted, and slept on the wall clock only.
  static void Pause(unsigned int microseconds);
  // Pauses requested through the hook, and their total, since the last reset.
  static uint64_t PauseCount();
  static uint64_t PausedMicroseconds();
  static unsigned int LastPause();
  static void ResetPauses();
};

// UTC shown in the process's zone. Outside what the system's time_t holds, UTC itself.
LocalReading LocalOf(boost::posix_time::ptime utc);

}  // namespace zel
