// The conformance comparison: events by round (aligned by the wire's rounds), kind by kind,
// each round's first difference named by field, rule or log text.
#include "Conform.h"

#include <json/reader.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "ConformDiff.h"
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
    // Blank lines are skipped but still counted, so the line numbers in errors match the file.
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
  // Anything other than exactly two hex digits yields 0x100, a value above any byte.
  return s.size() == 2 ? static_cast<unsigned>(std::stoul(s, nullptr, 16)) : 0x100;
}

// The wire's round of every event: a request starts or continues a round as the power system
// counts them; any other event belongs to the round of the request before it.
std::vector<unsigned> WireRounds(const std::vector<Json::Value>& events) {
  sim::RoundCounter counter;
  std::vector<unsigned> out;
  for (const Json::Value& e : events) {
    // Only requests advance the counter. Every event then takes the counter's current round, so a
    // publish or a log belongs to the round of the last request before it.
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
  // The groups point into `events`, so the vector must outlive the returned map.
  for (size_t k = 0; k < events.size(); ++k) out[rounds[k]].push_back(&events[k]);
  return out;
}

Rounds ByRoundEnds(const std::vector<Json::Value>& events, const std::vector<unsigned>& labels) {
  Rounds out;
  size_t group = 0;
  for (const Json::Value& e : events) {
    // Groups past the last expected label continue from it. With labels {3, 5}, groups 0 to 3 get
    // 3, 5, 6 and 7.
    const unsigned label =
        group < labels.size() ? labels[group] : labels.back() + 1 + group - labels.size();
    out[label].push_back(&e);
    // The "round" event itself stays in the group it closes; only the events after it move to the
    // next label.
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
  // Gives `ByRoundEnds` a `labels.back()` even when the expected record has no round ends.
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

}  // namespace

ConformResult Conform(std::istream& expectedIn, const std::string& expectedName,
                      std::istream& observedIn, const std::string& observedName) {
  const std::vector<Json::Value> expected = ReadEvents(expectedIn, expectedName);
  const std::vector<Json::Value> observed = ReadEvents(observedIn, observedName);
  ConformResult r;
  std::vector<std::string> kinds;
  // A kind is compared only if the observed record has it. A kind found only in the expected
  // record is listed as not observed rather than counted as a difference.
  for (const char* kind : kKinds) {
    if (Has(observed, kind)) {
      kinds.push_back(kind);
    } else if (Has(expected, kind)) {
      r.notObserved.push_back(kind);
    }
  }

  Rounds exp, obs;
  // Request events give exact wire rounds for both records. Without them, observed round ends are
  // mapped onto the expected record's wire rounds.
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

  // The highest observed label, used to tell a record that stopped early from a round that is
  // merely empty.
  const unsigned lastObserved = obs.empty() ? 0 : obs.rbegin()->first;
  std::set<unsigned> labels;
  for (const auto& [round, events] : exp) labels.insert(round);
  for (const auto& [round, events] : obs) labels.insert(round);
  for (unsigned round : labels) {
    const std::string head = "round " + std::to_string(round) + ": ";
    // `exp[round]` and `obs[round]` insert empty groups for absent labels, so lookups below are
    // always valid. Rounds with no event of a compared kind produce no line.
    const bool compared = std::any_of(kinds.begin(), kinds.end(), [&](const std::string& kind) {
      return !OfKind(exp[round], kind).empty() || !OfKind(obs[round], kind).empty();
    });
    if (!compared) continue;
    // A round beyond the end of the observed record counts as differing once, with no per-kind
    // detail.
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
        // Only the first difference is printed; the rest are counted. For example, 3 publish
        // differences and 2 log differences give the publish text plus "(and 4 more differences)".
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
  // Unalignable records and differing rounds both exit with 1; only a full match returns 0.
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
