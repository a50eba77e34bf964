/*
 * Builds a Scenario from JSON text. Top-level members other than rounds, changes, faults, cycle,
 * line_noise and baud describe the site for round 0. Each change then sets members by path on top
 * of every change before it, giving the site from its round on. Faults are read with per-kind
 * checks, and count faults are checked against the encoder. Phase folds round numbers into the
 * cycle, and SiteAt picks the latest site whose round does not exceed that phase. Errors are
 * raised as ScenarioError, prefixed with where they were found.
 */
#include "Scenario.h"

#include <json/reader.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Encoder.h"

namespace sim {

// The built-in scenario that Default parses.
extern const char* const kDefaultScenarioText;

namespace {

// Declared noreturn, so callers need no return value after calling it.
[[noreturn]] void Fail(const std::string& origin, const std::string& what) {
  throw ScenarioError(origin + ": " + what);
}

// Read both ways: ReadFault maps a name to a kind, and FaultKindName maps a kind back to its name.
const struct {
  FaultKind kind;
  const char* name;
} kKinds[] = {
    {FaultKind::Count, "count"},     {FaultKind::Cut, "cut"},
    {FaultKind::Cid1, "cid1"},       {FaultKind::Rtn, "rtn"},
    {FaultKind::Adr, "adr"},         {FaultKind::BadChecksum, "bad_checksum"},
    {FaultKind::Drop, "drop"},       {FaultKind::Flip, "flip"},
    {FaultKind::Silence, "silence"}, {FaultKind::Chunks, "chunks"},
    {FaultKind::Hold, "hold"},       {FaultKind::Twice, "twice"},
};

// The steps a fault may name, matched through StepName.
const uint16_t kCommands[] = {kModel,    kAcAnalog, kAcSwitch, kAcAlarm, kAcParam, kRcAnalog,
                              kRcSwitch, kRcAlarm,  kDcAnalog, kDcAlarm, kDcParam};

// Sets the member a path such as "dc/0/fuse_faults" names, creating objects on the way.
void SetPath(Json::Value& root, const std::string& path, const Json::Value& value,
             const std::string& where) {
  Json::Value* node = &root;
  std::stringstream parts(path);
  std::string seg;
  while (std::getline(parts, seg, '/')) {
    // "dc//0" fails here. A trailing slash yields no extra segment from getline.
    if (seg.empty()) Fail(where, "empty segment in \"" + path + "\"");
    // An all-digit segment is an index only on an array or a null node. On an object, the digits
    // are a member name.
    const bool index =
        std::all_of(seg.begin(), seg.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (index && (node->isArray() || node->isNull())) {
      const auto k = static_cast<Json::ArrayIndex>(std::stoul(seg));
      // An index equal to the size appends: on a 2-entry array "2" appends, while "3" fails.
      if (node->isArray() && k > node->size()) Fail(where, "\"" + path + "\" skips array entries");
      node = &(*node)[k];
    } else if (node->isObject() || node->isNull()) {
      node = &(*node)[seg];
    } else {
      Fail(where, "\"" + path + "\" goes through a value that is neither object nor array");
    }
  }
  *node = value;
}

unsigned ReadUnsigned(const Json::Value& v, const std::string& where, unsigned max) {
  // Negatives, fractions, strings, null and values above max all fail.
  if (!v.isUInt() || v.asUInt() > max)
    Fail(where, "expected a whole number from 0 to " + std::to_string(max));
  return v.asUInt();
}

// A text member; absent gives the empty text.
std::string ReadText(const Json::Value& v, const std::string& where) {
  if (!v.isNull() && !v.isString()) Fail(where, "expected a string");
  return v.asString();
}

int ReadInt(const Json::Value& v, const std::string& where) {
  if (!v.isInt()) Fail(where, "expected a whole number");
  return v.asInt();
}

FaultSpec ReadFault(const Json::Value& j, const std::string& where) {
  if (!j.isObject()) Fail(where, "expected an object");
  // Unknown keys are rejected, so a misspelt key fails instead of being ignored.
  for (const std::string& key : j.getMemberNames()) {
    static const char* const known[] = {"round", "step", "kind", "times", "field",   "value",
                                        "bytes", "at",   "mask", "size",  "delay_ms"};
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return key == k; }))
      Fail(where + "/" + key, "unknown key");
  }
  FaultSpec f;
  const std::string kind = ReadText(j["kind"], where + "/kind");
  const auto k = std::find_if(std::begin(kKinds), std::end(kKinds),
                              [&](const auto& e) { return kind == e.name; });
  if (k == std::end(kKinds)) Fail(where + "/kind", "unknown fault kind \"" + kind + "\"");
  f.kind = k->kind;

  const std::string step = ReadText(j["step"], where + "/step");
  const auto c = std::find_if(std::begin(kCommands), std::end(kCommands),
                              [&](uint16_t cmd) { return StepName(cmd) == step; });
  if (c == std::end(kCommands)) Fail(where + "/step", "unknown step \"" + step + "\"");
  f.command = *c;

  // Without a round the fault acts in every round.
  if (!j["round"].isNull()) f.round = ReadUnsigned(j["round"], where + "/round", 1u << 30);
  if (!j["times"].isNull()) f.times = ReadUnsigned(j["times"], where + "/times", 1u << 30);
  switch (f.kind) {
    case FaultKind::Count:
      f.field = ReadText(j["field"], where + "/field");
      // Capped at 255 because the value is written into one INFO byte.
      f.value = static_cast<int>(ReadUnsigned(j["value"], where + "/value", 255));
      break;
    case FaultKind::Cid1:
    case FaultKind::Rtn:
    case FaultKind::Adr:
      f.value = static_cast<int>(ReadUnsigned(j["value"], where + "/value", 255));
      break;
    case FaultKind::Cut:
    case FaultKind::Drop:
      // Defaults to one byte. An explicit 0 is rejected.
      f.value = j["bytes"].isNull()
                    ? 1
                    : static_cast<int>(ReadUnsigned(j["bytes"], where + "/bytes", 4096));
      if (f.value == 0) Fail(where + "/bytes", "at least one byte");
      break;
    case FaultKind::Chunks:
      if (!j["size"].isNull()) f.size = ReadUnsigned(j["size"], where + "/size", 4096);
      // Checked after the optional read, so a missing size is also rejected if FaultSpec starts at
      // 0.
      if (f.size == 0) Fail(where + "/size", "at least one byte");
      if (!j["delay_ms"].isNull())
        f.delayMs = ReadUnsigned(j["delay_ms"], where + "/delay_ms", 10000);
      break;
    case FaultKind::Hold:
      // Defaults to one second, up to one minute.
      f.delayMs =
          j["delay_ms"].isNull() ? 1000 : ReadUnsigned(j["delay_ms"], where + "/delay_ms", 60000);
      break;
    default:
      break;
  }
  if (f.kind == FaultKind::Drop || f.kind == FaultKind::Flip) {
    if (!j["at"].isNull()) f.at = ReadInt(j["at"], where + "/at");
    if (!j["mask"].isNull())
      f.mask = static_cast<uint8_t>(ReadUnsigned(j["mask"], where + "/mask", 255));
    // Checked for Drop as well as Flip, whether the mask was given or left at its starting value.
    if (f.mask == 0) Fail(where + "/mask", "a mask of 0 changes nothing");
  }
  return f;
}

// {"seed": N, "drop_percent": X, "flip_percent": Y}, chances in percent of a reply frame.
LineNoise ReadNoise(const Json::Value& j, const std::string& where) {
  if (!j.isObject()) Fail(where, "expected an object");
  LineNoise noise;
  for (const std::string& key : j.getMemberNames()) {
    const Json::Value& v = j[key];
    if (key == "seed") {
      if (!v.isUInt64()) Fail(where + "/seed", "expected a whole number");
      noise.seed = v.asUInt64();
    } else if (key == "drop_percent" || key == "flip_percent") {
      if (!v.isNumeric() || v.asDouble() < 0 || v.asDouble() > 100)
        Fail(where + "/" + key, "expected a percentage from 0 to 100");
      (key == "drop_percent" ? noise.dropPercent : noise.flipPercent) = v.asDouble();
    } else {
      Fail(where + "/" + key, "unknown key");
    }
  }
  // AddNoise compares a single roll below 100 against the sum of both chances, so a sum above 100
  // is refused.
  if (noise.dropPercent + noise.flipPercent > 100)
    Fail(where, "the chances add up to more than 100 percent");
  return noise;
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  // A kind missing from kKinds gives "?".
  return "?";
}

// Every member is read as the type it must have; a value of another type that slips through
// is still one line naming the file, never jsoncpp's exception.
Scenario Scenario::Parse(const std::string& text, const std::string& origin) {
  try {
    // Turns jsoncpp's type exceptions into ScenarioError, so a failure is always reported with the
    // file's name.
    return ParseChecked(text, origin);
  } catch (const Json::Exception& e) {
    Fail(origin, std::string("a value of the wrong type: ") + e.what());
  }
}

Scenario Scenario::ParseChecked(const std::string& text, const std::string& origin) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  // Duplicate keys are rejected, so one member cannot quietly override another.
  builder["allowComments"] = false;
  builder["rejectDupKeys"] = true;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &root, &errors)) Fail(origin, errors);
  if (!root.isObject()) Fail(origin, "expected a JSON object");

  Scenario s;
  s.name_ = ReadText(root["name"], origin + ": name");

  // Changes, applied in round order on top of everything before them.
  struct Change {
    unsigned round;
    Json::Value set;
    std::string where;
  };
  std::vector<Change> changes;
  const Json::Value& list = root["changes"];
  if (!list.isNull() && !list.isArray()) Fail(origin, "changes: expected an array");
  // A missing list has size 0, so the loop does not run.
  for (Json::ArrayIndex k = 0; k < list.size(); ++k) {
    const std::string where = origin + ": changes/" + std::to_string(k);
    const Json::Value& c = list[k];
    if (!c.isObject() || !c["set"].isObject())
      Fail(where, "expected {\"round\": N, \"set\": {...}}");
    // round is required: null fails ReadUnsigned.
    changes.push_back({ReadUnsigned(c["round"], where + "/round", 1u << 30), c["set"], where});
  }
  // A stable sort keeps the file order within a round, so a later entry overrides an earlier one
  // on the same path.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.round < b.round; });

  if (!root["cycle"].isNull()) s.cycle_ = ReadUnsigned(root["cycle"], origin + ": cycle", 1u << 30);
  if (!root["line_noise"].isNull())
    s.noise_ = ReadNoise(root["line_noise"], origin + ": line_noise");
  if (!root["baud"].isNull()) {
    // A speed from 1 to 115200. Leaving baud out keeps the starting value.
    s.baud_ = ReadUnsigned(root["baud"], origin + ": baud", 115200);
    if (s.baud_ == 0) Fail(origin + ": baud", "expected a line speed above 0");
  }

  if (!root["rounds"].isNull())
    s.rounds_ = ReadUnsigned(root["rounds"], origin + ": rounds", 1u << 30);

  // A copy without the scenario-level members. name stays in it and reaches SiteFromJson.
  Json::Value site = root;
  site.removeMember("rounds");
  site.removeMember("changes");
  site.removeMember("faults");
  site.removeMember("cycle");
  site.removeMember("line_noise");
  site.removeMember("baud");
  // Reports a site error under the change that caused it, not under the file.
  auto build = [&](const std::string& where) {
    try {
      return SiteFromJson(site);
    } catch (const ScenarioError& e) {
      Fail(where, e.what());
    }
  };
  s.sites_.emplace_back(0, build(origin));
  for (size_t k = 0; k < changes.size(); ++k) {
    for (const std::string& path : changes[k].set.getMemberNames()) {
      // These two members were removed from site, and a change must not bring them back.
      if (path == "changes" || path == "faults" || path.rfind("changes/", 0) == 0 ||
          path.rfind("faults/", 0) == 0)
        Fail(changes[k].where, "a change cannot touch \"" + path + "\"");
      SetPath(site, path, changes[k].set[path], changes[k].where);
    }
    // The site is built once per round, after that round's last change, and a round-0 change
    // replaces the base site. Rounds 3, 3 and 5 give sites at 0, 3 and 5, with the site for 3
    // built after both of its changes.
    if (k + 1 == changes.size() || changes[k + 1].round != changes[k].round) {
      if (s.sites_.back().first == changes[k].round)
        s.sites_.back().second = build(changes[k].where);
      else
        s.sites_.emplace_back(changes[k].round, build(changes[k].where));
    }
  }

  const Json::Value& faults = root["faults"];
  if (!faults.isNull() && !faults.isArray()) Fail(origin, "faults: expected an array");
  for (Json::ArrayIndex k = 0; k < faults.size(); ++k) {
    const std::string where = origin + ": faults/" + std::to_string(k);
    FaultSpec f = ReadFault(faults[k], where);
    if (f.kind == FaultKind::Count) {
      // The count byte must exist in the reply of the round it is meant for.
      Info info;
      // Checked with zero flags against the site its round maps to, or round 0 when it has none.
      EncodeInfo(s.SiteAt(f.round.value_or(0)), f.command, Flags{}, info);
      if (info.counts.count(f.field) == 0)
        Fail(where + "/field",
             "the " + StepName(f.command) + " reply has no count \"" + f.field + "\"");
    }
    s.faults_.push_back(f);
  }
  return s;
}

Scenario Scenario::Load(const std::string& path) {
  // Read in binary mode so the bytes reach the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot read the file");
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path);
}

Scenario Scenario::Default() {
  return Parse(kDefaultScenarioText, "default scenario");
}

unsigned Scenario::Phase(unsigned round) const {
  // Rounds up to the cycle stay as they are. Later rounds wrap to 1..cycle: with a cycle of 4,
  // round 5 gives 1, 8 gives 4 and 9 gives 1.
  if (cycle_ == 0 || round <= cycle_) return round;
  return (round - 1) % cycle_ + 1;
}

const Site& Scenario::SiteAt(unsigned round) const {
  const unsigned phase = Phase(round);
  // sites_ is in ascending round order and starts with round 0, so a site is always found and the
  // last one not after the phase wins.
  const auto* best = &sites_.front();
  for (const auto& entry : sites_)
    if (entry.first <= phase) best = &entry;
  return best->second;
}

}  // namespace sim
