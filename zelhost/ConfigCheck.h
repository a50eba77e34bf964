#pragma once

// The configuration checked before anything starts: members nobody reads, values of the wrong
// type, data ids used twice, line speeds the serial line does not take.
#include <json/value.h>

#include <string>
#include <vector>

namespace zel {

// Paths in the configuration count from the configuration's folder.
std::string PathFromConfig(const std::string& config, const std::string& path);

// One line per mistake, each naming the file, the device, the member's path and its value;
// none for a configuration that runs. With replay, the devices' lines are not used.
std::vector<std::string> CheckConfig(const Json::Value& config, const std::string& file,
                                     bool replay);

// The speeds a serial line can be set to.
bool IsLineSpeed(unsigned baud);

}  // namespace zel
