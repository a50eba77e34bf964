/*
 * Validates a parsed JSON configuration before the host starts and returns one readable finding
 * per mistake. Each level's expected members are described by a static `Member` table, so the
 * whole shape is data. `Checker` walks those tables from the top object down through each device,
 * its settings and its units. It collects problems as strings: missing required members, values of
 * the wrong shape, unread members with a suggested spelling, data ids used twice, and scenario
 * files that fail to load. `CheckConfig` is the only entry that runs it.
 */
#include "ConfigCheck.h"

#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "Scenario.h"

namespace zel {
namespace {

// How a member's value must look.
enum class Shape {
  Text,
  DataId,
  Speed,
  Address,
  Milliseconds,
  PositiveMilliseconds,
  Seconds,
  Days,
  Threshold,  // a number, or a text that holds one (the plugin reads both)
  Object,
  ObjectList,
};

struct Member {
  const char* name;
  Shape shape;
  // Only `Object` and `ObjectList` members with a non-null table are descended into. A null table,
  // as on "settings" and "devices", leaves the contents to `Device` or `Top`.
  const std::vector<Member>* members = nullptr;  // Object, ObjectList: each object's members
  bool required = false;
};

// What the AC and DC units read of their element, and the rectifier unit of "rcSetting".
const std::vector<Member> kThresholds = {{"diff_v", Shape::Threshold},
                                         {"diff_i", Shape::Threshold}};
const std::vector<Member> kUnit = {{"data_id", Shape::DataId, nullptr, true},
                                   {"appSetting", Shape::Object, &kThresholds}};
// Empty, so any member under "rcSetting" is reported as unread, with "(nothing is read here)".
const std::vector<Member> kRectifier = {};

// A device's settings: the host's line members, then what the root device reads.
const std::vector<Member> kHostSettings = {
    {"port", Shape::Text},
    {"baud", Shape::Speed},
    {"address", Shape::Address},
    {"reply_timeout_ms", Shape::Milliseconds},
    {"gap_ms", Shape::Milliseconds},
    {"full_refresh_s", Shape::Seconds},
    {"reopen_ms", Shape::PositiveMilliseconds},
};
// Built at startup from `kHostSettings`, so the root's settings always accept the host's line
// members as well.
const std::vector<Member> kRootSettings = [] {
  std::vector<Member> m = kHostSettings;
  m.push_back({"acSetting", Shape::ObjectList, &kUnit});
  m.push_back({"dcSetting", Shape::ObjectList, &kUnit});
  m.push_back({"rcSetting", Shape::Object, &kRectifier});
  return m;
}();
// The device types whose settings are known whole; another plugin's are checked for the host's
// members only.
const char* const kRootType = "rvt2600";

// The device's own "data_id" sits at an empty path, so `Object` does not register it; `Device`
// registers it once with `root` set.
const std::vector<Member> kDevice = {{"type", Shape::Text, nullptr, true},
                                     {"data_id", Shape::DataId, nullptr, true},
                                     {"settings", Shape::Object, nullptr}};
const std::vector<Member> kTop = {{"plugin", Shape::Text},
                                  {"history", Shape::Text},
                                  {"keep_days", Shape::Days},
                                  {"devices", Shape::ObjectList, nullptr, true}};

// Looked up by exact value in `IsLineSpeed`; any other rate fails `Shape::Speed`.
const unsigned kSpeeds[] = {50,      75,      110,     134,     150,     200,    300,     600,
                            1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                            115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                            1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Edit distance (insertions, deletions, substitutions) over one rolling row, with `diagonal`
// holding the previous row's value to the left. For example, "buad" against "baud" gives 2.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The value as compact JSON, cut short when long.
std::string Shown(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  std::string text = Json::writeString(builder, v);
  // A cut text is 45 characters plus "...", 48 in all, so it is never longer than an uncut one.
  if (text.size() > 48) text = text.substr(0, 45) + "...";
  return text;
}

// `strtod` skips leading blanks; only blanks may follow the number. " 1.5 " passes, while "1.5V"
// and "" fail.
bool HoldsNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  std::strtod(begin, &end);
  if (end == begin) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

// Why a value does not have its member's shape; empty when it has.
std::string Wrong(const Json::Value& v, Shape shape) {
  switch (shape) {
    case Shape::Text:
      return v.isString() ? "" : "not a string";
    case Shape::DataId:
      return v.isUInt() ? "" : "not a data id (a whole number from 0 to 4294967295)";
    case Shape::Speed:
      return v.isUInt() && IsLineSpeed(v.asUInt())
                 ? ""
                 : "not a speed the serial line takes (1200, 2400, 4800, 9600, 19200, 38400, "
                   "57600, 115200, ...)";
    case Shape::Address:
      return v.isUInt() && v.asUInt() <= 0xFF ? "" : "not an address from 0 to 255";
    case Shape::Milliseconds:
      return v.isUInt() ? "" : "not a whole number of milliseconds";
    case Shape::PositiveMilliseconds:
      return v.isUInt() && v.asUInt() > 0 ? "" : "not a number of milliseconds above 0";
    case Shape::Seconds:
      return v.isUInt() ? "" : "not a whole number of seconds";
    case Shape::Days:
      // `!isBool()` keeps true and false out. The number may be fractional but must be above zero.
      return v.isNumeric() && !v.isBool() && v.asDouble() > 0 ? "" : "not a number of days above 0";
    case Shape::Threshold:
      return (v.isNumeric() && !v.isBool()) || (v.isString() && HoldsNumber(v.asString()))
                 ? ""
                 : "not a number (or a string holding one)";
    case Shape::Object:
      return v.isObject() ? "" : "not an object";
    case Shape::ObjectList:
      return v.isArray() ? "" : "not a list of objects";
  }
  return "";
}

class Checker {
 public:
  Checker(const std::string& file, bool replay) : file_(file), replay_(replay) {}

  // A missing or non-array "devices" is reported by `Object` through its required flag or its
  // shape. An empty list is legal JSON but gets its own finding here.
  void Top(const Json::Value& config) {
    Object(config, kTop, "", true);
    const Json::Value& devices = config["devices"];
    if (devices.isArray() && devices.empty()) Add("devices", devices, "no device to run");
    if (!devices.isArray()) return;
    for (Json::ArrayIndex k = 0; k < devices.size(); ++k) Device(devices[k], k);
  }

  std::vector<std::string> findings;

 private:
  // "configuration FILE, device 1 (data id 1): settings.baud = 12345: not a speed ..."
  void Add(const std::string& path, const Json::Value& v, const std::string& problem) {
    AddMissing(path + " = " + Shown(v), problem);
  }
  // `device_` is set only while `Device` runs, so top-level findings carry no device prefix.
  void AddMissing(const std::string& path, const std::string& problem) {
    findings.push_back("configuration " + file_ + (device_.empty() ? "" : ", " + device_) + ": " +
                       path + ": " + problem);
  }

  static std::string Join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
  }

  // Checks the members of an object, and those nobody reads when judgeUnknown.
  void Object(const Json::Value& v, const std::vector<Member>& members, const std::string& path,
              bool judgeUnknown) {
    // Unknown names are reported before the known members are checked, so the findings follow that
    // order.
    if (judgeUnknown)
      for (const std::string& name : v.getMemberNames()) {
        if (std::any_of(members.begin(), members.end(),
                        [&](const Member& m) { return name == m.name; }))
          continue;
        Add(Join(path, name), v[name], Unknown(name, members));
      }
    for (const Member& m : members) {
      const Json::Value& x = v[m.name];
      const std::string at = Join(path, m.name);
      // An explicit null counts the same as an absent member.
      if (x.isNull()) {
        if (m.required) AddMissing(at, "missing");
        continue;
      }
      const std::string wrong = Wrong(x, m.shape);
      if (!wrong.empty()) {
        Add(at, x, wrong);
        continue;
      }
      // Only nested data ids, such as a unit's, are registered here. A device's own id (empty
      // path) is registered in `Device`, so it is not counted twice.
      if (m.shape == Shape::DataId && !path.empty()) Id(x.asUInt(), at);
      if (m.shape == Shape::Object && m.members != nullptr) Object(x, *m.members, at, true);
      if (m.shape == Shape::ObjectList && m.members != nullptr)
        for (Json::ArrayIndex k = 0; k < x.size(); ++k) {
          const std::string element = at + "[" + std::to_string(k) + "]";
          // A non-object element is reported and skipped so that `Object` is never run on it.
          if (!x[k].isObject()) {
            Add(element, x[k], "not an object");
            continue;
          }
          Object(x[k], *m.members, element, true);
        }
    }
  }

  // Why a member is unknown, with the nearest known name when one is near.
  static std::string Unknown(const std::string& name, const std::vector<Member>& members) {
    const std::string lower = Lower(name);
    const Member* best = nullptr;
    size_t bestDistance = 0;
    for (const Member& m : members) {
      const size_t d = Distance(lower, Lower(m.name));
      // Strict `<` keeps the first of equally near names. The comparison ignores case, so "Baud"
      // is distance 0 from "baud".
      if (best == nullptr || d < bestDistance) best = &m, bestDistance = d;
    }
    std::string text = "not a member that zelhost or the plugin reads";
    // The allowed distance is at least 2 and grows with the name. A 4-letter "buad" is allowed 2
    // and gets "did you mean \"baud\"?".
    if (best != nullptr && bestDistance <= std::max<size_t>(2, name.size() / 3))
      return text + "; did you mean \"" + best->name + "\"?";
    if (members.empty()) return text + " (nothing is read here)";
    text += " (known here:";
    for (const Member& m : members) text += std::string(" ") + m.name;
    return text + ")";
  }

  void Device(const Json::Value& entry, Json::ArrayIndex k) {
    // The label counts devices from 1, while the path "devices[k]" counts from 0.
    device_ = "device " + std::to_string(k + 1);
    if (!entry.isObject()) {
      Add("devices[" + std::to_string(k) + "]", entry, "not an object");
      device_.clear();
      return;
    }
    const Json::Value& id = entry["data_id"];
    // Registered before `Object` walks the entry, so this device's id is the first claimant
    // against any of its units that reuse it.
    if (id.isUInt()) {
      device_ += " (data id " + std::to_string(id.asUInt()) + ")";
      // The root's data id is its rectifier unit's too.
      Id(id.asUInt(), "data_id", true);
    }
    Object(entry, kDevice, "", true);
    const Json::Value& settings = entry["settings"];
    // Settings of another type are checked only for the host's members, and their extra members
    // are not judged.
    const bool known = entry["type"].isString() && entry["type"].asString() == kRootType;
    if (settings.isObject())
      Object(settings, known ? kRootSettings : kHostSettings, "settings", known);
    // The settings are indexed by name only when they are an object; otherwise the port is taken
    // as null.
    const Json::Value& port = settings.isObject() ? settings["port"] : Json::Value::nullSingleton();
    // Settings of the wrong type were already reported by `Object`, so no missing port is added
    // for them.
    if (!replay_ && port.isNull() && (settings.isNull() || settings.isObject()))
      AddMissing("settings.port", "no \"port\" in its settings (or run with --replay)");
    if (!replay_ && port.isString() && port.asString().rfind("sim:", 0) == 0) {
      try {
        // A "sim:" port names a scenario file, resolved against the configuration's folder and
        // loaded here so its errors show up before the run.
        sim::Scenario::Load(PathFromConfig(file_, port.asString().substr(4)));
      } catch (const std::exception& e) {
        Add("settings.port", port, std::string("the scenario does not load: ") + e.what());
      }
    }
    // Cleared so findings from the next device or the top level do not carry this device's label.
    device_.clear();
  }

  // A data id: the first place that gives it, or a finding naming both. A device's own data
  // id is its rectifier unit's too.
  void Id(unsigned int id, const std::string& path, bool root = false) {
    const std::string place = root ? device_ + " and its rectifier unit" : device_ + " " + path;
    // `emplace` keeps the first place. For example, a root with data id 7 and an AC unit with
    // data_id 7 gives "data id 7 is used twice (also by device 1 (data id 7) and its rectifier
    // unit)".
    const auto [it, added] = ids_.emplace(id, place);
    if (!added)
      Add(root ? "data_id" : path, Json::Value(id),
          "data id " + std::to_string(id) + " is used twice (also by " + it->second + ")");
  }

  std::string file_;
  bool replay_;
  std::string device_;
  std::map<unsigned int, std::string> ids_;
};

}  // namespace

std::string PathFromConfig(const std::string& config, const std::string& path) {
  // Absolute or empty paths are returned as they are. With config "conf/site.json", "a.sim"
  // becomes "conf/a.sim"; with "site.json", it stays "a.sim".
  if (path.empty() || path[0] == '/') return path;
  const size_t slash = config.rfind('/');
  return slash == std::string::npos ? path : config.substr(0, slash + 1) + path;
}

bool IsLineSpeed(unsigned baud) {
  return std::find(std::begin(kSpeeds), std::end(kSpeeds), baud) != std::end(kSpeeds);
}

std::vector<std::string> CheckConfig(const Json::Value& config, const std::string& file,
                                     bool replay) {
  Checker checker(file, replay);
  // A configuration that is not a JSON object is not walked and gives no findings.
  if (config.isObject()) checker.Top(config);
  return checker.findings;
}

}  // namespace zel
