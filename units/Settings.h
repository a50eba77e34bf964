#pragma once

#include <json/value.h>

#include <string>

// Reading settings that a person wrote: a member of the wrong JSON type is a finding for the
// log, never an exception out of a configuration call.
namespace rvt {

// The value as one line of JSON text, for a log line.
std::string JsonText(const Json::Value& value);

// A data id as asUInt() reads it (a missing one is 0, a fraction or true is converted); false
// for what it cannot convert: text, a negative, a number past 4294967295, an array, an object.
bool ReadDataId(const Json::Value& value, unsigned int& id);

// The value's text as asString() gives it; false for an array or an object, which have none.
bool ReadText(const Json::Value& value, std::string& text);

}  // namespace rvt
