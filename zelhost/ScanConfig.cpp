// The configuration writer of the scan.
#include "ScanConfig.h"

#include <json/value.h>
#include <json/writer.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Errors.h"

namespace zel {
namespace {

// From the working directory, without resolving links: a port named by udev's
// /dev/serial/by-id/... follows the adapter, whatever tty it gets.
std::string Absolute(const std::string& path) {
  // Empty and absolute paths come back as they are, and so does the relative path if
  // std::filesystem::absolute fails; lexically_normal only drops "." and ".." textually, so links
  // stay as named.
  if (path.empty() || path[0] == '/') return path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

std::string ScanConfig(const std::vector<FoundSystem>& systems, const std::string& plugin) {
  Json::Value root(Json::objectValue);
  root["plugin"] = plugin;
  Json::Value& devices = root["devices"] = Json::Value(Json::arrayValue);
  for (size_t k = 0; k < systems.size(); ++k) {
    const FoundSystem& s = systems[k];
    // The K-th system's base: the first gets 100, its AC units 101, 102, ..., its DC units 151,
    // 152, ...; the second system's third DC unit is 200 + 50 + 3 = 253.
    const unsigned base = static_cast<unsigned>(k + 1) * 100;
    Json::Value device(Json::objectValue);
    device["type"] = "rvt2600";
    device["data_id"] = base;
    Json::Value& settings = device["settings"] = Json::Value(Json::objectValue);
    settings["port"] = Absolute(s.port);
    settings["baud"] = s.baud;
    settings["address"] = s.address;
    // One entry per AC unit, since acChannels holds one element per unit; each entry carries only
    // its data id.
    Json::Value& ac = settings["acSetting"] = Json::Value(Json::arrayValue);
    for (size_t u = 0; u < s.acChannels.size(); ++u) {
      Json::Value unit(Json::objectValue);
      unit["data_id"] = base + static_cast<unsigned>(u) + 1;
      ac.append(unit);
    }
    Json::Value& dc = settings["dcSetting"] = Json::Value(Json::arrayValue);
    for (unsigned d = 0; d < s.dcUnits; ++d) {
      Json::Value unit(Json::objectValue);
      unit["data_id"] = base + 50 + d + 1;
      dc.append(unit);
    }
    // Left empty: the rectifier unit takes the root's data id.
    settings["rcSetting"] = Json::Value(Json::objectValue);
    devices.append(device);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, root) + "\n";
}

std::string ScanPluginPath(const std::string& given) {
  if (!given.empty()) return Absolute(given);
  char exe[PATH_MAX];
  // readlink does not end the name with a NUL, so one byte is kept free and the NUL is put in
  // after.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/') + 1);
    // The plugin in ../plugin is preferred to one in the same directory; realpath succeeds only
    // for a path that exists and returns it with links resolved.
    for (const std::string& candidate : {dir + "../plugin/librvt2600.so", dir + "librvt2600.so"}) {
      char real[PATH_MAX];
      if (realpath(candidate.c_str(), real) != nullptr) return real;
    }
  }
  return "";
}

// Every system is checked before the file is opened, so a system over the limit leaves the file
// untouched; a 50th DC unit would take K*100 + 100, the next system's root.
void WriteScanConfig(const std::string& file, const std::vector<FoundSystem>& systems,
                     const std::string& plugin) {
  // Each system at its own limits: data ids K*100 + 1..49 for AC units, K*100 + 51..99 for DC.
  for (const FoundSystem& s : systems)
    if (s.acChannels.size() > 49 || s.dcUnits > 49)
      throw UserError("cannot write " + file + ": " + s.port + " address " +
                      std::to_string(s.address) + " has more units than data ids 1-49 hold");
  std::ofstream out(file);
  out << ScanConfig(systems, plugin);
  // flush reports a failure of the opening or the write; the message takes errno from the failing
  // call.
  if (!out.flush()) throw UserError("cannot write " + file + ": " + std::strerror(errno));
}

}  // namespace zel
