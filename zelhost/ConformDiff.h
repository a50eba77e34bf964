#pragma once

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

namespace zel {

// The first difference between the expected and the observed events of one kind ("request",
// "publish", "rules", "alarm", "values", "log") in one round, and how many differences there
// are in all; ("", 0) when they agree. An image's time stamp is never compared.
std::pair<std::string, unsigned> KindDiff(const std::string& kind,
                                          const std::vector<const Json::Value*>& expected,
                                          const std::vector<const Json::Value*>& observed);

}  // namespace zel
