// The differences between the events of one kind in one round, named for a reader: an image
// byte by its decoded field, a rule by id and sequence, a log line by its text.
#include "ConformDiff.h"

#include <algorithm>
#include <cmath>

#include "Decoder.h"

namespace zel {
namespace {

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

std::string Shown(const Json::Value& v) {
  if (v.isString()) return Quoted(v.asString());
  // An absent member reads as "(none)", so a missing field is visible in the message.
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
  // Hex is read in pairs, and a trailing odd character is ignored.
  for (size_t k = 0; k + 1 < hex.size(); k += 2) {
    const std::string pair = hex.substr(k, 2);
    out.push_back(pair == "XX" ? -1 : static_cast<int>(std::stoul(pair, nullptr, 16)));
  }
  return out;
}

// The decoded field that holds byte `offset` of an image, and its value.
std::string FieldAt(int dataType, const std::vector<int>& bytes, size_t offset) {
  std::vector<uint8_t> image;
  // Masked bytes are decoded as 0. The field name stays right, but the value shown for a masked
  // field is not meaningful.
  for (int b : bytes) image.push_back(static_cast<uint8_t>(b < 0 ? 0 : b));
  std::string error;
  const auto decoded = Decode(dataType, image, error);
  if (!decoded) return "byte " + std::to_string(offset) + " (" + error + ")";
  auto inPart = [&](const Part& part, size_t base, const std::string& prefix) -> std::string {
    for (const Field& f : part.fields) {
      const size_t start = base + f.offset;
      const size_t size = SizeOf(f.type);
      // A field covers `count` consecutive elements. With offset 4, size 4 and count 3, byte 9
      // falls in element (9-4)/4+1 = 2, giving suffix "_2".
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
  // The head is searched first, then each repeated block in turn. A repeat's fields take the
  // layout prefix and a 1-based block number, as "prefix_2_name".
  for (size_t k = 0; name.empty() && k < decoded->repeats; ++k)
    name = inPart(layout.repeat, layout.head.size + k * layout.repeat.size,
                  std::string(layout.prefix) + "_" + std::to_string(k + 1) + "_");
  return name.empty() ? "byte " + std::to_string(offset) : name;
}

std::string PublishDiff(const Json::Value& e, const Json::Value& o) {
  const int type = e["data_type"].asInt();
  const std::vector<int> eb = ImageBytes(e["image"].asString());
  const std::vector<int> ob = ImageBytes(o["image"].asString());
  // A size mismatch is reported alone, since byte positions no longer line up.
  if (eb.size() != ob.size())
    return "image of " + std::to_string(ob.size()) + " bytes, expected " +
           std::to_string(eb.size());
  for (size_t k = 0; k < eb.size(); ++k) {
    // A byte masked on either side is never a difference.
    if (eb[k] < 0 || ob[k] < 0 || eb[k] == ob[k]) continue;
    // Both images are decoded, so the message shows the observed and the expected value of the
    // same field.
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
  // Rules are compared by position, so a reordered list shows up as a rule differing by id and
  // seq.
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
  // Numbers are equal when they match at float precision, and NaN matches NaN. For example, 0.1
  // and 0.10000000149 count as the same.
  if (a.isNumeric() && b.isNumeric())
    return static_cast<float>(a.asDouble()) == static_cast<float>(b.asDouble()) ||
           (std::isnan(a.asDouble()) && std::isnan(b.asDouble()));
  return a == b;
}

std::string ValuesDiff(const Json::Value& e, const Json::Value& o) {
  const Json::Value& ev = e["values"];
  const Json::Value& ov = o["values"];
  // Values missing from the observed record are reported before unexpected ones, so only one is
  // named when both occur.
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
  // A different device outranks any other field.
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
  // The remaining kind, log, is compared by its text only.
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

}  // namespace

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
    auto text = [](const Json::Value* e) { return (*e)["text"].asString(); };
    auto laterIn = [&](const std::vector<const Json::Value*>& v, size_t from,
                       const std::string& t) {
      return std::any_of(v.begin() + static_cast<long>(from), v.end(),
                         [&](const Json::Value* e) { return text(e) == t; });
    };
    // Lines are walked greedily. An observed line that does not appear later in the expected lines
    // is extra; otherwise the expected line is missing. For example, expected A B C against
    // observed A C gives one finding, "log line missing: \"B\"", and C then matches.
    for (size_t i = 0, j = 0; i < exp.size() || j < obs.size();) {
      if (i < exp.size() && j < obs.size() && text(exp[i]) == text(obs[j])) {
        ++i, ++j;
      } else if (j < obs.size() && (i >= exp.size() || !laterIn(exp, i, text(obs[j])))) {
        note("log line not expected: " + Quoted(text(obs[j++])));
      } else {
        note("log line missing: " + Quoted(text(exp[i++])));
      }
    }
    return {first, count};
  }
  // Other kinds are compared by position within the round, so one missing event makes each later
  // event compare against its neighbour.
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

}  // namespace zel
