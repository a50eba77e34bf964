// The conformance comparison: events by round (aligned by the wire's rounds), kind by kind,
// each round's first difference named by field, rule or log text.
#include "Conform.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "Decoder.h"
#include "Encoder.h"
#include "Responder.h"

namespace zel {
namespace {

// The kinds compared, in the order a round's differences are looked for.
const char* const kKinds[] = {"request", "publish", "rules", "alarm", "values", "log"};

std::vector<Json::Value> ReadEvents(std::istream& in, const std::string& name) {
  std::vector<Json::Value> out;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  unsigned lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json::Value v;
    std::string errors;
    if (!reader->parse(line.data(), line.data() + line.size(), &v, &errors) || !v.isObject() ||
        !v["event"].isString())
      throw UserError(name + " line " + std::to_string(lineNo) +
                      ": not an event (a JSON object with \"event\")");
    out.push_back(std::move(v));
  }
  return out;
}

bool Has(const std::vector<Json::Value>& events, const std::string& kind) {
  return std::any_of(events.begin(), events.end(),
                     [&](const Json::Value& e) { return e["event"].asString() == kind; });
}

unsigned Byte(const Json::Value& hex) {
  const std::string s = hex.asString();
  return s.size() == 2 ? static_cast<unsigned>(std::stoul(s, nullptr, 16)) : 0x100;
}

// The wire's round of every event: a request starts or continues a round as the power system
// counts them; any other event belongs to the round of the request before it.
std::vector<unsigned> WireRounds(const std::vector<Json::Value>& events) {
  sim::RoundCounter counter;
  std::vector<unsigned> out;
  for (const Json::Value& e : events) {
    if (e["event"].asString() == "request")
      counter.See(sim::CommandOf(static_cast<uint8_t>(Byte(e["cid1"])),
                                 static_cast<uint8_t>(Byte(e["cid2"]))));
    out.push_back(counter.Round());
  }
  return out;
}

// The events grouped by round: by the wire's rounds where the observed record has requests,
// else by the host's round ends ("round" events), labelled with the expected's wire rounds.
using Rounds = std::map<unsigned, std::vector<const Json::Value*>>;

Rounds ByWire(const std::vector<Json::Value>& events) {
  Rounds out;
  const std::vector<unsigned> rounds = WireRounds(events);
  for (size_t k = 0; k < events.size(); ++k) out[rounds[k]].push_back(&events[k]);
  return out;
}

Rounds ByRoundEnds(const std::vector<Json::Value>& events, const std::vector<unsigned>& labels) {
  Rounds out;
  size_t group = 0;
  for (const Json::Value& e : events) {
    const unsigned label =
        group < labels.size() ? labels[group] : labels.back() + 1 + group - labels.size();
    out[label].push_back(&e);
    if (e["event"].asString() == "round") ++group;
  }
  return out;
}

// The wire round in which each host round of the expected record ends.
std::vector<unsigned> RoundEndLabels(const std::vector<Json::Value>& expected) {
  std::vector<unsigned> out;
  const std::vector<unsigned> rounds = WireRounds(expected);
  for (size_t k = 0; k < expected.size(); ++k)
    if (expected[k]["event"].asString() == "round") out.push_back(rounds[k]);
  if (out.empty()) out.push_back(0);
  return out;
}

std::vector<const Json::Value*> OfKind(const std::vector<const Json::Value*>& events,
                                       const std::string& kind) {
  std::vector<const Json::Value*> out;
  for (const Json::Value* e : events)
    if ((*e)["event"].asString() == kind) out.push_back(e);
  return out;
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

std::string Shown(const Json::Value& v) {
  if (v.isString()) return Quoted(v.asString());
  if (v.isNull()) return "(none)";
  std::string s = JsonLine(v);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string RequestText(const Json::Value& e) {
  const std::string info = e["info"].asString();
  return e["cid1"].asString() + " " + e["cid2"].asString() +
         (info.empty() ? " without INFO" : " INFO " + info);
}

// Image bytes from hex; a masked byte ("XX") is -1.
std::vector<int> ImageBytes(const std::string& hex) {
  std::vector<int> out;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    const std::string pair = hex.substr(k, 2);
    out.push_back(pair == "XX" ? -1 : static_cast<int>(std::stoul(pair, nullptr, 16)));
  }
  return out;
}

// The decoded field that holds byte `offset` of an image, and its value.
std::string FieldAt(int dataType, const std::vector<int>& bytes, size_t offset) {
  std::vector<uint8_t> image;
  for (int b : bytes) image.push_back(static_cast<uint8_t>(b < 0 ? 0 : b));
  std::string error;
  const auto decoded = Decode(dataType, image, error);
  if (!decoded) return "byte " + std::to_string(offset) + " (" + error + ")";
  auto inPart = [&](const Part& part, size_t base, const std::string& prefix) -> std::string {
    for (const Field& f : part.fields) {
      const size_t start = base + f.offset;
      const size_t size = SizeOf(f.type);
      if (offset < start || offset >= start + size * f.count) continue;
      std::string name = prefix + f.name;
      if (f.count > 1) name += "_" + std::to_string((offset - start) / size + 1);
      const FieldValue* v = decoded->Find(name);
      return name + (v != nullptr ? " = " + Text(*v) : "");
    }
    return "";
  };
  const Layout& layout = *decoded->layout;
  std::string name = inPart(layout.head, 0, "");
  for (size_t k = 0; name.empty() && k < decoded->repeats; ++k)
    name = inPart(layout.repeat, layout.head.size + k * layout.repeat.size,
                  std::string(layout.prefix) + "_" + std::to_string(k + 1) + "_");
  return name.empty() ? "byte " + std::to_string(offset) : name;
}

std::string PublishDiff(const Json::Value& e, const Json::Value& o) {
  const int type = e["data_type"].asInt();
  const std::vector<int> eb = ImageBytes(e["image"].asString());
  const std::vector<int> ob = ImageBytes(o["image"].asString());
  if (eb.size() != ob.size())
    return "image of " + std::to_string(ob.size()) + " bytes, expected " +
           std::to_string(eb.size());
  for (size_t k = 0; k < eb.size(); ++k) {
    if (eb[k] < 0 || ob[k] < 0 || eb[k] == ob[k]) continue;
    return "field " + FieldAt(type, ob, k) + ", expected " + FieldAt(type, eb, k);
  }
  return "";
}

std::string RuleName(const Json::Value& r) {
  return r["id"].asString() + "/" + std::to_string(r["seq"].asInt());
}

std::string RulesDiff(const Json::Value& e, const Json::Value& o) {
  const Json::Value& er = e["rules"];
  const Json::Value& orr = o["rules"];
  for (Json::ArrayIndex k = 0; k < std::max(er.size(), orr.size()); ++k) {
    if (k >= orr.size()) return "rule " + RuleName(er[k]) + " missing";
    if (k >= er.size()) return "rule " + RuleName(orr[k]) + " not expected";
    if (RuleName(er[k]) != RuleName(orr[k]))
      return "rule " + RuleName(orr[k]) + ", expected " + RuleName(er[k]);
    for (const char* field : {"code", "name", "text", "level", "active"})
      if (er[k][field] != orr[k][field])
        return "rule " + RuleName(er[k]) + " " + field + " " + Shown(orr[k][field]) +
               ", expected " + Shown(er[k][field]);
  }
  return "";
}

bool SameValue(const Json::Value& a, const Json::Value& b) {
  if (a.isNumeric() && b.isNumeric())
    return static_cast<float>(a.asDouble()) == static_cast<float>(b.asDouble()) ||
           (std::isnan(a.asDouble()) && std::isnan(b.asDouble()));
  return a == b;
}

std::string ValuesDiff(const Json::Value& e, const Json::Value& o) {
  const Json::Value& ev = e["values"];
  const Json::Value& ov = o["values"];
  for (const std::string& name : ev.getMemberNames()) {
    if (!ov.isMember(name)) return name + " missing";
    if (!SameValue(ev[name], ov[name]))
      return name + " " + Shown(ov[name]) + ", expected " + Shown(ev[name]);
  }
  for (const std::string& name : ov.getMemberNames())
    if (!ev.isMember(name)) return name + " not expected";
  return "";
}

// The first difference between two events of one kind, or "".
std::string EventDiff(const std::string& kind, const Json::Value& e, const Json::Value& o) {
  if (e["device"] != o["device"])
    return "device " + Shown(o["device"]) + ", expected " + Shown(e["device"]);
  if (kind == "request") {
    if (e["cid1"] != o["cid1"] || e["cid2"] != o["cid2"] || e["info"] != o["info"])
      return RequestText(o) + ", expected " + RequestText(e);
    return "";
  }
  if (kind == "publish") {
    if (e["data_type"] != o["data_type"])
      return "data type " + Shown(o["data_type"]) + ", expected " + Shown(e["data_type"]);
    return PublishDiff(e, o);
  }
  if (kind == "rules") return RulesDiff(e, o);
  if (kind == "alarm") {
    for (const char* field : {"id", "seq", "state", "text"})
      if (e[field] != o[field])
        return e["id"].asString() + "/" + std::to_string(e["seq"].asInt()) + " " + field + " " +
               Shown(o[field]) + ", expected " + Shown(e[field]);
    return "";
  }
  if (kind == "values") return ValuesDiff(e, o);
  if (e["text"] != o["text"]) return "text " + Shown(o["text"]) + ", expected " + Shown(e["text"]);
  return "";
}

// What names one event of a kind in a round: "publish 2 (device 102, 5108)".
std::string Label(const std::string& kind, size_t index, const Json::Value& e) {
  std::string out =
      kind + " " + std::to_string(index + 1) + " (device " + std::to_string(e["device"].asUInt());
  if (kind == "publish") out += ", data type " + std::to_string(e["data_type"].asInt());
  if (kind == "request") out += ", " + RequestText(e);
  return out + ")";
}

// The first difference of one kind in a round, with how many more there are.
std::pair<std::string, unsigned> KindDiff(const std::string& kind,
                                          const std::vector<const Json::Value*>& exp,
                                          const std::vector<const Json::Value*>& obs) {
  std::string first;
  unsigned count = 0;
  auto note = [&](const std::string& text) {
    if (first.empty()) first = text;
    ++count;
  };
  if (kind == "log") {
    // A line left out or put in shows as such, not as every line after it differing.
    size_t i = 0, j = 0;
    while (i < exp.size() || j < obs.size()) {
      const std::string et = i < exp.size() ? (*exp[i])["text"].asString() : "";
      const std::string ot = j < obs.size() ? (*obs[j])["text"].asString() : "";
      if (i < exp.size() && j < obs.size() && et == ot) {
        ++i, ++j;
        continue;
      }
      auto laterIn = [](const std::vector<const Json::Value*>& v, size_t from,
                        const std::string& t) {
        for (size_t k = from; k < v.size(); ++k)
          if ((*v[k])["text"].asString() == t) return true;
        return false;
      };
      if (j >= obs.size() || (i < exp.size() && laterIn(obs, j, et) == false &&
                              (j >= obs.size() || laterIn(exp, i, ot)))) {
        note("log line missing: " + Quoted(et));
        ++i;
      } else if (i >= exp.size() || laterIn(exp, i, ot) == false) {
        note("log line not expected: " + Quoted(ot));
        ++j;
      } else {
        note("log line missing: " + Quoted(et));
        ++i;
      }
    }
    return {first, count};
  }
  for (size_t k = 0; k < std::max(exp.size(), obs.size()); ++k) {
    if (k >= obs.size()) {
      note(Label(kind, k, *exp[k]) + " not observed");
    } else if (k >= exp.size()) {
      note(Label(kind, k, *obs[k]) + " not expected");
    } else {
      const std::string d = EventDiff(kind, *exp[k], *obs[k]);
      if (!d.empty()) note(Label(kind, k, *exp[k]) + ": " + d);
    }
  }
  return {first, count};
}

}  // namespace

ConformResult Conform(std::istream& expectedIn, const std::string& expectedName,
                      std::istream& observedIn, const std::string& observedName) {
  const std::vector<Json::Value> expected = ReadEvents(expectedIn, expectedName);
  const std::vector<Json::Value> observed = ReadEvents(observedIn, observedName);
  ConformResult r;
  std::vector<std::string> kinds;
  for (const char* kind : kKinds) {
    if (Has(observed, kind)) {
      kinds.push_back(kind);
    } else if (Has(expected, kind)) {
      r.notObserved.push_back(kind);
    }
  }

  Rounds exp, obs;
  if (Has(observed, "request")) {
    exp = ByWire(expected);
    obs = ByWire(observed);
  } else if (Has(observed, "round")) {
    const std::vector<unsigned> labels = RoundEndLabels(expected);
    exp = ByRoundEnds(expected, labels);
    obs = ByRoundEnds(observed, labels);
    r.lines.push_back("rounds aligned by the host's round ends (no request events observed)");
  } else {
    r.aligned = false;
    r.lines.push_back(observedName +
                      ": neither request nor round events: its rounds cannot be aligned");
    return r;
  }

  const unsigned lastObserved = obs.empty() ? 0 : obs.rbegin()->first;
  std::set<unsigned> labels;
  for (const auto& [round, events] : exp) labels.insert(round);
  for (const auto& [round, events] : obs) labels.insert(round);
  for (unsigned round : labels) {
    const std::string head = "round " + std::to_string(round) + ": ";
    const bool compared = std::any_of(kinds.begin(), kinds.end(), [&](const std::string& kind) {
      return !OfKind(exp[round], kind).empty() || !OfKind(obs[round], kind).empty();
    });
    if (!compared) continue;
    if (obs.count(round) == 0 && round > lastObserved) {
      r.lines.push_back(head + "not observed (the record ends in round " +
                        std::to_string(lastObserved) + ")");
      ++r.differingRounds;
      continue;
    }
    std::string first;
    unsigned more = 0;
    for (const std::string& kind : kinds) {
      const auto [d, n] = KindDiff(kind, OfKind(exp[round], kind), OfKind(obs[round], kind));
      if (n == 0) continue;
      if (first.empty()) {
        first = d;
        more += n - 1;
      } else {
        more += n;
      }
    }
    if (first.empty()) {
      r.lines.push_back(head + "as expected");
      continue;
    }
    ++r.differingRounds;
    r.lines.push_back(head + first +
                      (more ? " (and " + std::to_string(more) + " more differences)" : ""));
  }
  if (!r.notObserved.empty()) {
    std::string line = "not observed, so not compared:";
    for (const std::string& k : r.notObserved) line += " " + k;
    r.lines.push_back(line);
  }
  return r;
}

int RunConform(const Options& o) {
  std::ifstream expected(o.conform);
  if (!expected) throw UserError("cannot read " + o.conform);
  std::ifstream observed(o.observed);
  if (!observed) throw UserError("cannot read " + o.observed);
  const ConformResult r = Conform(expected, o.conform, observed, o.observed);
  for (const std::string& line : r.lines) std::cout << line << "\n";
  if (!r.aligned) {
    std::cout << "verdict: not comparable\n";
    return 1;
  }
  if (r.differingRounds != 0) {
    std::cout << "verdict: " << r.differingRounds << " round(s) differ\n";
    return 1;
  }
  std::cout << "verdict: as expected\n";
  return 0;
}

}  // namespace zel
