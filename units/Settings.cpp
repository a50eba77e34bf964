/*
 * Converts settings values to one line of JSON text, an unsigned id or text, catching jsoncpp's
 * conversion exception so that a wrong type returns false.
 */
#include "Settings.h"

#include <json/writer.h>

namespace rvt {

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  // With no indentation the writer puts the whole value on one line.
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

bool ReadDataId(const Json::Value& value, unsigned int& id) {
  try {
    id = value.asUInt();
    return true;
  } catch (const Json::Exception&) {
    return false;
  }
}

bool ReadText(const Json::Value& value, std::string& text) {
  try {
    text = value.asString();
    return true;
  } catch (const Json::Exception&) {
    return false;
  }
}

}  // namespace rvt
