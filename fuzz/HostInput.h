#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rvt_fuzz {

// The targets' stand-in host runs on a virtual clock that starts at this local time.
inline const boost::posix_time::ptime kVirtualStart{boost::gregorian::date(2026, 1, 1),
                                                    boost::posix_time::hours(8)};

// The settings target: the input is the root's JSON settings (input that is not JSON is left
// alone). The host starts an RVT2600 with them and runs a round against a simulated system of
// the units they made. Nothing may throw; no two units share a data id, and none has the
// root's; every image published starts with its unit's data id. Returns the first broken rule,
// "" if none.
std::string RunSettings(const uint8_t* data, size_t size);

// The query target: whether the units hold data (not yet, fresh, timed out) and how many
// channels and modules, then names of any length and bytes, each asked of an AC, a rectifier
// and a DC unit. Every answer is a value or a documented refusal, and the AC unit answers as
// its channel pattern has always answered. Returns the first broken rule, "" if none.
std::string RunQuery(const uint8_t* data, size_t size);

}  // namespace rvt_fuzz
