// The table of what the scan found, and the rules that hold each count against the record
// layouts the plugin fills.
#include "ScanTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <utility>

#include "Decoder.h"
#include "Text.h"

namespace zel {
namespace {

// Exactly means the count must equal the expected number, and AtMost means it may be that number
// or less. Where the rule's array is nullptr, the expected number is 0, so an AtMost rule then
// accepts only 0.
enum class Rule { Exactly, AtMost };

// A count and what the plugin makes of another value. The number expected is the size of the
// array the count fills in the record layouts (a record with no such array expects none).
struct CountRule {
  const char* reply;
  const char* name;
  Rule rule;
  int dataType;
  bool inRepeat;      // the array is in the channel or module record
  const char* array;  // nullptr: the record keeps none
  const char* effect;
};
// RuleOf returns the first entry whose reply and name match a count. Every reply and name pair
// here appears once, so each count has at most one rule.
const CountRule kRules[] = {
    {"40_41", "p", Rule::Exactly, 5106, true, "p40_41",
     "the plugin logs a protocol error and skips the values"},
    {"40_43", "m", Rule::AtMost, 5106, false, nullptr, "the plugin refuses the reply"},
    {"40_43", "p", Rule::Exactly, 5106, false, "p40_43",
     "the plugin logs a protocol error and skips the states"},
    {"40_44", "m", Rule::Exactly, 5106, true, nullptr,
     "the plugin logs a protocol error and skips the states"},
    {"40_44", "p", Rule::Exactly, 5106, true, "p40_44",
     "the plugin logs a protocol error and skips the states"},
    {"41_41", "p", Rule::Exactly, 5107, true, "user_analog",
     "the plugin logs a protocol error and skips the values"},
    {"41_43", "p", Rule::Exactly, 5107, true, "user_state",
     "the plugin logs a protocol error and skips the state"},
    {"41_44", "p", Rule::Exactly, 5107, true, "user_alarm",
     "the plugin logs a protocol error and keeps no user alarms"},
    {"42_41", "m", Rule::AtMost, 5108, false, "m_value",
     "the plugin logs a protocol error and skips the values"},
    {"42_41", "n", Rule::AtMost, 5108, false, "n_value",
     "the plugin logs a protocol error and skips the values"},
    {"42_41", "p", Rule::AtMost, 5108, false, "user_p",
     "the plugin logs a protocol error and takes the rest of the reply as read"},
    {"42_44", "a", Rule::Exactly, 5108, false, "alert_m", "the plugin raises no fuse alarms"},
    {"42_44", "q", Rule::AtMost, 5108, false, "alert_p",
     "the plugin logs a protocol error and keeps the first ones"},
    {"42_46", "p", Rule::Exactly, 5107, false, "dc_user_param",
     "the plugin logs a protocol error and skips the parameters"},
};

// This is a linear search on reply and name. A count with no entry gets nullptr: Differences then
// never reports it, and ExpectedText shows "any".
const CountRule* RuleOf(const ScanCount& c) {
  for (const CountRule& r : kRules)
    if (c.reply == r.reply && c.name == r.name) return &r;
  return nullptr;  // 40_46 m: the plugin skips them, whatever their number
}

// The expected number is the count of the field named `array`, found in the head part of the
// dataType's layout, or in its repeat part when inRepeat is set. If the array is nullptr or no
// field has that name, the result is 0, so an Exactly rule then accepts only 0.
unsigned Expected(const CountRule& rule) {
  if (rule.array == nullptr) return 0;
  const Layout* layout = LayoutOf(rule.dataType);
  const Part& part = rule.inRepeat ? layout->repeat : layout->head;
  for (const Field& f : part.fields)
    if (std::strcmp(f.name, rule.array) == 0) return f.count;
  return 0;
}

// For example, with an array of 4, an AtMost rule accepts 0 to 4 and an Exactly rule accepts only
// 4.
bool Fits(const CountRule& rule, unsigned value) {
  return rule.rule == Rule::Exactly ? value == Expected(rule) : value <= Expected(rule);
}

// For example, this gives "at most 5", or "4" for an Exactly rule, or "any" when the count has no
// rule.
std::string ExpectedText(const CountRule* rule) {
  if (rule == nullptr) return "any";
  return (rule->rule == Rule::AtMost ? "at most " : "") + std::to_string(Expected(*rule));
}

}  // namespace

// Only the low byte is printed, so 0x1A3 gives "A3". The buffer holds the two digits and the
// terminating NUL.
std::string Hex2(unsigned v) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", v & 0xFFu);
  return s;
}

// Text from the line, for a terminal.
std::string Shown(const std::string& text) {
  return ForTerminal(text);
}

// Counts are checked in report order, and nothing is merged, so the same count out of range on two
// channels gives two lines. For example, a 42_44 q of 7 where alert_p holds 5 gives "42_44 q is 7,
// the plugin expects at most 5: " followed by the rule's effect.
std::vector<std::string> FoundSystem::Differences() const {
  std::vector<std::string> out;
  for (const ScanCount& c : counts) {
    const CountRule* rule = RuleOf(c);
    if (rule == nullptr || Fits(*rule, c.value)) continue;
    out.push_back(c.reply + " " + c.name + (c.where.empty() ? "" : " of " + c.where) + " is " +
                  std::to_string(c.value) + ", the plugin expects " + ExpectedText(rule) + ": " +
                  rule->effect);
  }
  return out;
}

void PrintSystem(std::ostream& out, const FoundSystem& s, size_t index, size_t of) {
  out << "power system " << index << " of " << of << "\n";
  out << "  port             " << s.port << "\n";
  out << "  speed            " << s.baud << " baud\n";
  out << "  address          " << s.address << "\n";
  out << "  VER              " << Hex2(s.ver) << "\n";
  out << "  model            \"" << Shown(s.model) << "\"\n";
  out << "  AC units         " << s.acChannels.size();
  if (!s.acChannels.empty()) {
    out << " (channels";
    for (size_t u = 0; u < s.acChannels.size(); ++u) out << (u ? ", " : " ") << s.acChannels[u];
    out << ")";
  }
  out << "\n";
  out << "  DC units         " << s.dcUnits << "\n";
  out << "  rectifier        " << s.modules << (s.modules == 1 ? " module" : " modules") << "\n";
  out << "  user-defined counts: reported / the plugin's\n";
  // One line a count: its values in the order reported, each once.
  std::vector<std::pair<std::string, std::vector<unsigned>>> rows;
  // The rows are keyed by reply and name in the order they first appear, and each row keeps every
  // distinct value once. For example, three channels reporting 3, 3 and 2 give the single row "3,
  // 2".
  for (const ScanCount& c : s.counts) {
    const std::string key = c.reply + " " + c.name;
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == key; });
    // Inserting at the end keeps the rows in first-seen order, and the returned iterator points at
    // the new row.
    if (row == rows.end()) row = rows.insert(rows.end(), {key, {}});
    if (std::find(row->second.begin(), row->second.end(), c.value) == row->second.end())
      row->second.push_back(c.value);
  }
  for (const auto& row : rows) {
    std::string values;
    for (unsigned v : row.second) values += (values.empty() ? "" : ", ") + std::to_string(v);
    // The key is split back by position: the reply is the first five characters and the name
    // starts after the space. Every reply in kRules has five characters, so RuleOf finds the same
    // rule the counts matched.
    ScanCount probe;
    probe.reply = row.first.substr(0, 5);
    probe.name = row.first.substr(6);
    char line[96];
    std::snprintf(line, sizeof line, "    %-8s %-10s / %s\n", row.first.c_str(), values.c_str(),
                  ExpectedText(RuleOf(probe)).c_str());
    out << line;
  }
  // Problems are listed before differences. The differences are recomputed from the counts, not
  // taken from the rows above.
  for (const std::string& p : s.problems) out << "  not read: " << p << "\n";
  const std::vector<std::string> diff = s.Differences();
  if (diff.empty()) {
    out << "  differences from the plugin: none\n";
  } else {
    out << "  differences from the plugin:\n";
    for (const std::string& d : diff) out << "    " << d << "\n";
  }
}

}  // namespace zel
