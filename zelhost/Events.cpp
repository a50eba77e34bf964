/*
 * Turns the journal's events, value readings, cache results, rounds and ends into JSON objects,
 * one a line, and reads a unit's values by the ending of its device type. Every object starts from
 * Base with the event name and device number. EventWriter builds each line first and then passes
 * it to its sink under the mutex, so lines from different threads never interleave. With masking
 * on, publish events carry only the image hex with its time stamp bytes replaced, and no decoded
 * fields.
 */
#include "Events.h"

#include <stdexcept>

#include "Bench.h"
#include "Decoder.h"
#include "ZelVDevice.h"

namespace zel {
namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One row of the name table: typeSuffix is matched against the end of DeviceType(), names are the
// unit-level queries, and channels says whether channel_K_ queries follow them.
struct ValueNames {
  const char* typeSuffix;
  std::vector<const char*> names;
  bool channels;
};

// Device types by their ending: "rvt2600-ac" and the like.
const std::vector<ValueNames>& NameTable() {
  static const std::vector<ValueNames> table = {
      {"-ac", {"ia", "ib", "ic", "ia_alert", "ib_alert", "ic_alert"}, true},
      {"-dc", {"v", "i"}, false},
  };
  return table;
}

// The first row whose suffix ends the type wins; with no match the result is nullptr, so
// AnswersValues is false and ReadValues returns nothing. "rvt2600-ac" ends with "-ac" and takes
// the first row.
const ValueNames* NamesOf(const ZelVDevice& unit) {
  const std::string type = unit.DeviceType();
  for (const ValueNames& n : NameTable())
    if (EndsWith(type, n.typeSuffix)) return &n;
  return nullptr;
}

// Only std::out_of_range is caught: its message becomes the answer, so one unknown name does not
// stop the reading. Any other exception passes through to the caller.
Answer Ask(const ZelVDevice& unit, const std::string& name) {
  try {
    return unit.Get_Value(unit.DataId(), name);
  } catch (const std::out_of_range& e) {
    return std::string(e.what());
  }
}

Json::Value Base(const char* event, unsigned int device) {
  Json::Value v(Json::objectValue);
  v["event"] = event;
  v["device"] = device;
  return v;
}

std::string Hex2(unsigned char b) {
  return ToHex(&b, 1);
}

}  // namespace

// The hex has two characters per byte, so a stamp at byte offset 4 of size 4 covers characters 8
// to 15, which become "XXXXXXXX". A stamp reaching past the image's end stays as it is. Only
// fields of the layout's head are looked at.
std::string MaskedImageHex(int dataType, const std::vector<unsigned char>& image) {
  std::string hex = ToHex(image);
  const Layout* layout = LayoutOf(dataType);
  if (layout == nullptr) return hex;
  for (const Field& f : layout->head.fields)
    if (f.type == FieldType::Stamp && 2 * (f.offset + SizeOf(f.type)) <= hex.size())
      hex.replace(2 * f.offset, 2 * SizeOf(f.type), std::string(2 * SizeOf(f.type), 'X'));
  return hex;
}

bool AnswersValues(const ZelVDevice& unit) {
  return NamesOf(unit) != nullptr;
}

Answers ReadValues(const ZelVDevice& unit) {
  Answers out;
  const ValueNames* names = NamesOf(unit);
  if (names == nullptr) return out;
  for (const char* name : names->names) out.emplace_back(name, Ask(unit, name));
  // A row without channels, such as "-dc", ends after its unit-level names.
  if (!names->channels) return out;
  // Channels up to the first whose first value does not come (out of range, or no data). The
  // queries count channels from 0; every output of the bench names them from 1, as the decoded
  // records and the alarm texts do: channel_1_a is the answer to "channel_0_a".
  for (unsigned k = 0;; ++k) {
    const std::string query = "channel_" + std::to_string(k) + "_";
    const std::string name = "channel_" + std::to_string(k + 1) + "_";
    // Only a failing "a" stops the loop; a failing b, c or f is recorded as its text and the next
    // channel is still asked.
    Answer first = Ask(unit, query + "a");
    if (std::holds_alternative<std::string>(first)) break;
    out.emplace_back(name + "a", first);
    for (const char* field : {"b", "c", "f"})
      out.emplace_back(name + field, Ask(unit, query + field));
  }
  return out;
}

EventWriter::EventWriter(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}

// The JSON is built outside the lock; only the sink call is serialized.
void EventWriter::Emit(const Json::Value& v) {
  const std::string line = JsonLine(v);
  std::lock_guard<std::mutex> lock(mutex_);
  sink_(line);
}

void EventWriter::Write(const Event& e) {
  switch (e.kind) {
    case Event::Kind::Request: {
      Json::Value v = Base("request", e.device);
      v["cid1"] = Hex2(e.cid1);
      v["cid2"] = Hex2(e.cid2);
      v["info"] = ToHex(e.bytes);
      Emit(v);
      return;
    }
    case Event::Kind::Publish: {
      Json::Value v = Base("publish", e.device);
      v["data_type"] = e.dataType;
      // Masked images are not decoded at all, so neither fields nor fields_error appear.
      if (maskTime_) {
        v["image"] = MaskedImageHex(e.dataType, e.bytes);
        Emit(v);
        return;
      }
      v["image"] = ToHex(e.bytes);
      std::string error;
      // A failed decode still emits the event, with the decoder's error text in place of the
      // fields.
      if (const auto decoded = Decode(e.dataType, e.bytes, error)) {
        v["fields"] = FieldsJson(*decoded);
      } else {
        v["fields_error"] = error;
      }
      Emit(v);
      return;
    }
    case Event::Kind::Rules: {
      Json::Value v = Base("rules", e.device);
      Json::Value& rules = v["rules"] = Json::Value(Json::arrayValue);
      for (const rule_value& r : e.rules) {
        Json::Value j(Json::objectValue);
        j["seq"] = r.seq;
        j["level"] = r.level;
        j["id"] = r.id;
        j["code"] = r.code;
        j["name"] = r.name;
        j["text"] = r.text;
        j["active"] = r.active != 0;
        rules.append(j);
      }
      Emit(v);
      return;
    }
    case Event::Kind::Alarm: {
      Json::Value v = Base("alarm", e.device);
      v["id"] = e.id;
      v["seq"] = e.seq;
      v["text"] = e.text;
      v["state"] = e.raised ? "raised" : "cleared";
      Emit(v);
      return;
    }
    case Event::Kind::Log: {
      Json::Value v = Base("log", e.device);
      v["text"] = e.text;
      Emit(v);
      return;
    }
    // These kinds write nothing; the switch covers every kind, so no line is emitted for them.
    case Event::Kind::History:
    case Event::Kind::Reset:
      return;
  }
}

void EventWriter::Values(unsigned int device, const Answers& values) {
  Json::Value v = Base("values", device);
  Json::Value& out = v["values"] = Json::Value(Json::objectValue);
  for (const auto& [name, answer] : values) {
    // A float answer is widened to a JSON number; otherwise the answer is the text of what the
    // query threw.
    if (const float* f = std::get_if<float>(&answer)) {
      out[name] = static_cast<double>(*f);
    } else {
      out[name] = std::get<std::string>(answer);
    }
  }
  Emit(v);
}

void EventWriter::Cache(unsigned int device, bool accepted) {
  Json::Value v = Base("cache", device);
  v["accepted"] = accepted;
  Emit(v);
}

void EventWriter::Round(unsigned int device, uint64_t round) {
  Json::Value v = Base("round", device);
  v["round"] = static_cast<Json::UInt64>(round);
  Emit(v);
}

void EventWriter::End(unsigned int device) {
  Emit(Base("end", device));
}

}  // namespace zel
