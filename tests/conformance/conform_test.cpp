// zelhost --conform: the kit's expected outcome against records with one fault put in each.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Conform.h"
#include "Decoder.h"

namespace {

// Reads the kit's expected.jsonl one line per entry; if the file cannot be opened, getline fails
// at once and the result is empty.
std::vector<std::string> Expected() {
  std::vector<std::string> lines;
  std::ifstream in(std::string(RVT_KIT_DIR) + "/expected.jsonl");
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

Json::Value Parse(const std::string& line) {
  Json::Value v;
  std::istringstream in(line);
  in >> v;
  return v;
}

// Every line gets a trailing newline, the last one included, so an empty vector joins to an empty
// string.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Rereads the expected file on each call and hands both sides to zel::Conform as streams, with the
// names it uses in its report.
zel::ConformResult Compare(const std::vector<std::string>& observed) {
  std::istringstream e(Join(Expected()));
  std::istringstream o(Join(observed));
  return zel::Conform(e, "expected.jsonl", o, "host.jsonl");
}

// The lines of the rounds that differ.
std::vector<std::string> Differing(const zel::ConformResult& r) {
  // Keeps only lines that begin with "round " and lack ": as expected"; report lines that are not
  // per round and rounds that matched are dropped.
  std::vector<std::string> out;
  for (const std::string& l : r.lines)
    if (l.rfind("round ", 0) == 0 && l.find(": as expected") == std::string::npos) out.push_back(l);
  return out;
}

// The first line of `kind` for which `pick` holds; its index.
size_t Find(const std::vector<std::string>& lines, const std::string& kind,
            const std::function<bool(const Json::Value&)>& pick = nullptr) {
  // With no pick, the first line of the kind matches.
  for (size_t k = 0; k < lines.size(); ++k) {
    const Json::Value v = Parse(lines[k]);
    if (v["event"].asString() == kind && (!pick || pick(v))) return k;
  }
  ADD_FAILURE() << "no " << kind << " event";
  return 0;
}

// The expected record against itself: it passes, every kind is observed and no round differs.
TEST(Conform, TheExpectedOutcomeMatchesItself) {
  const zel::ConformResult r = Compare(Expected());
  EXPECT_TRUE(r.Passed());
  EXPECT_TRUE(r.notObserved.empty());
  EXPECT_TRUE(Differing(r).empty());
}

// Each case edits a fresh copy of the expected record; exactly one round line must then differ,
// and it must contain the case's named text.
TEST(Conform, EachFaultPutInIsNamedInItsRound) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::string>&)> put;
    std::string named;  // in the one differing round's line
  };
  const std::vector<Case> cases = {
      {"a rule's sequence off by one",
       [](std::vector<std::string>& lines) {
         // Device 102's rules line whose first rule is inactive.
         const size_t k = Find(lines, "rules", [](const Json::Value& v) {
           return v["device"].asUInt() == 102 && v["rules"][0]["active"].asBool() == false;
         });
         Json::Value v = Parse(lines[k]);
         // Only the fourth rule's sequence changes.
         v["rules"][3]["seq"] = v["rules"][3]["seq"].asInt() + 1;
         lines[k] = zel::JsonLine(v);
       },
       "rule "},
      {"one image byte changed",
       [](std::vector<std::string>& lines) {
         // The image is hex, two characters per byte, so index 8 is the high digit of byte 4.
         const size_t k =
             Find(lines, "publish", [](const Json::Value& v) { return v["data_type"] == 5108; });
         Json::Value v = Parse(lines[k]);
         std::string image = v["image"].asString();
         // A '0' becomes '1' and anything else becomes '0', so the digit always changes.
         image[2 * 4] = image[2 * 4] == '0' ? '1' : '0';  // the first byte after the data id
         v["image"] = image;
         lines[k] = zel::JsonLine(v);
       },
       "field "},
      {"a log line missing",
       [](std::vector<std::string>& lines) {
         lines.erase(lines.begin() + Find(lines, "log", [](const Json::Value& v) {
                       return v["text"].asString() == "zelhost: no reply to 42 41";
                     }));
       },
       "log line missing: \"zelhost: no reply to 42 41\""},
      {"a round short",
       [](std::vector<std::string>& lines) {
         // Everything from the last round's first request (40 41) on.
         size_t last = 0;
         // Ends with the index of the last 40 41 request; resize then drops it and everything
         // after, which cuts off the final round.
         for (size_t k = 0; k < lines.size(); ++k) {
           const Json::Value v = Parse(lines[k]);
           if (v["event"] == "request" && v["cid1"] == "40" && v["cid2"] == "41") last = k;
         }
         lines.resize(last);
       },
       "not observed (the record ends in round"},
  };
  // SCOPED_TRACE labels every failure with the case's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> observed = Expected();
    c.put(observed);
    const zel::ConformResult r = Compare(observed);
    EXPECT_FALSE(r.Passed());
    const std::vector<std::string> differing = Differing(r);
    // An assertion inside the loop ends the whole test at the first case that fails, printing the
    // full report.
    ASSERT_EQ(differing.size(), 1u) << Join(r.lines);
    EXPECT_NE(differing[0].find(c.named), std::string::npos) << differing[0];
  }
}

// With rule id X and sequence 4 put up to 5, the differing line must read "rule X/5, expected
// X/4".
TEST(Conform, ARuleSequenceIsNamedByRuleIdAndSequence) {
  std::vector<std::string> observed = Expected();
  const size_t k =
      Find(observed, "rules", [](const Json::Value& v) { return v["device"].asUInt() == 102; });
  Json::Value v = Parse(observed[k]);
  const std::string id = v["rules"][3]["id"].asString();
  const int seq = v["rules"][3]["seq"].asInt();
  v["rules"][3]["seq"] = seq + 1;
  observed[k] = zel::JsonLine(v);
  const auto differing = Differing(Compare(observed));
  ASSERT_EQ(differing.size(), 1u);
  EXPECT_NE(differing[0].find("rule " + id + "/" + std::to_string(seq + 1) + ", expected " + id +
                              "/" + std::to_string(seq)),
            std::string::npos)
      << differing[0];
}

// First shows that a host's own stamp bytes do not count, then that a single changed digit is
// reported under the name of the field at that offset.
TEST(Conform, ImageBytesAreNamedByTheirFieldAndTimeStampsAreNotCompared) {
  std::vector<std::string> observed = Expected();
  const size_t k =
      Find(observed, "publish", [](const Json::Value& v) { return v["data_type"] == 5108; });
  Json::Value v = Parse(observed[k]);
  const zel::Layout* dc = zel::LayoutOf(5108);
  ASSERT_NE(dc, nullptr);
  std::string image = v["image"].asString();
  // A host's own time stamp: the expected one is masked.
  for (const zel::Field& f : dc->head.fields)
    if (f.type == zel::FieldType::Stamp) image.replace(2 * f.offset, 14, "EA070C0D0A1E00");
  v["image"] = image;
  observed[k] = zel::JsonLine(v);
  EXPECT_TRUE(Compare(observed).Passed());

  // Flips the low hex digit of byte 4, leaving the replaced stamp bytes as they were.
  image[2 * 4 + 1] = image[2 * 4 + 1] == '0' ? '1' : '0';
  v["image"] = image;
  observed[k] = zel::JsonLine(v);
  const auto differing = Differing(Compare(observed));
  ASSERT_EQ(differing.size(), 1u);
  std::string first;  // the name of the field at byte 4
  for (const zel::Field& f : dc->head.fields)
    if (f.offset == 4) first = f.name;
  EXPECT_NE(differing[0].find("field " + first), std::string::npos) << differing[0];
}

// Only these four kinds are kept, yet the comparison passes, and notObserved lists the three
// missing kinds in this order.
TEST(Conform, KindsNotRecordedAreNamedAndRoundsAlignByRoundEnds) {
  // A host that records only what its device calls give: publish, rules, log and round ends.
  std::vector<std::string> observed;
  for (const std::string& l : Expected()) {
    const std::string kind = Parse(l)["event"].asString();
    if (kind == "publish" || kind == "rules" || kind == "log" || kind == "round")
      observed.push_back(l);
  }
  zel::ConformResult r = Compare(observed);
  EXPECT_TRUE(r.Passed()) << Join(r.lines);
  EXPECT_EQ(r.notObserved, (std::vector<std::string>{"request", "alarm", "values"}));

  // Dropping the first log line must fail exactly one round, which shows rounds are still matched
  // up through the round events.
  observed.erase(observed.begin() + Find(observed, "log"));
  r = Compare(observed);
  EXPECT_FALSE(r.Passed());
  EXPECT_EQ(Differing(r).size(), 1u) << Join(r.lines);
}

// Only publish lines are kept, so there are no round events: the record is not aligned and does
// not pass.
TEST(Conform, ARecordWithoutRoundsCannotBeAligned) {
  std::vector<std::string> observed;
  for (const std::string& l : Expected())
    if (Parse(l)["event"] == "publish") observed.push_back(l);
  const zel::ConformResult r = Compare(observed);
  EXPECT_FALSE(r.aligned);
  EXPECT_FALSE(r.Passed());
}

}  // namespace
