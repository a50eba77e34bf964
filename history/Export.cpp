/*
 * Writes the saved images or the alarms of a history database within a range, as CSV or as JSON
 * lines. Each image is decoded by its data type. An image that cannot be decoded still gives a
 * row, with the reason in an error column or field. The CSV export reads the range twice: first to
 * learn every column the rows need, then to write the rows, so one fixed header serves rows of
 * several data types.
 */
#include "Export.h"

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "Decoder.h"
#include "Hex.h"

namespace zel {
namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string Csv(const std::string& s) {
  // Each quote is doubled inside the quotes, so a"b,c is written as "a""b,c".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void CsvRow(std::ostream& out, const std::vector<std::string>& fields) {
  for (size_t k = 0; k < fields.size(); ++k) out << (k != 0 ? "," : "") << Csv(fields[k]);
  out << '\n';
}

// One image's decoding: dataType is 0 when no layout fits, and decoded is empty whenever error
// gives a reason.
struct Row {
  int dataType = 0;
  std::optional<Decoded> decoded;
  std::string error;
};

// With data type 0, Decode is never tried. Otherwise a failed Decode leaves decoded empty and its
// reason in error.
Row DecodeRow(const SavedImage& saved) {
  Row row;
  row.dataType = DataTypeOf(saved.image);
  if (row.dataType == 0) {
    row.error = "no layout fits an image of " + std::to_string(saved.image.size()) + " bytes";
    return row;
  }
  row.decoded = Decode(row.dataType, saved.image, row.error);
  return row;
}

void ImagesCsv(HistoryReader& reader, const HistoryRange& range, std::ostream& out) {
  // The columns first: every data type of the range, with the most repeats it has.
  std::map<int, size_t> repeats;
  // Images that fail to decode add no columns. Each type's columns follow its largest repeat
  // count: an image with 2 repeats and one with 5 give the columns for 5.
  reader.Images(range, [&](const SavedImage& saved) {
    const Row row = DecodeRow(saved);
    if (!row.decoded) return;
    size_t& most = repeats[row.dataType];
    most = std::max(most, row.decoded->repeats);
  });
  std::vector<std::string> header = {"time", "device", "data_type"};
  std::map<std::string, size_t> column;
  // A name shared by several data types gets one column, placed where it first appeared; column
  // maps each name to its index in the header.
  for (const auto& [type, most] : repeats)
    for (const std::string& name : Columns(*LayoutOf(type), most))
      if (column.emplace(name, header.size()).second) header.push_back(name);
  // The error column is always last, which is what lets fields.back() stand for it below.
  header.push_back("error");
  CsvRow(out, header);

  reader.Images(range, [&](const SavedImage& saved) {
    const Row row = DecodeRow(saved);
    // Fields of other data types stay empty, and data_type stays empty when no layout fits.
    std::vector<std::string> fields(header.size());
    fields[0] = saved.time;
    fields[1] = std::to_string(saved.dataId);
    if (row.dataType != 0) fields[2] = std::to_string(row.dataType);
    if (row.decoded)
      for (const auto& [name, value] : row.decoded->fields) fields[column.at(name)] = Text(value);
    fields.back() = row.error;
    CsvRow(out, fields);
  });
}

void ImagesJsonl(HistoryReader& reader, const HistoryRange& range, std::ostream& out) {
  reader.Images(range, [&](const SavedImage& saved) {
    const Row row = DecodeRow(saved);
    Json::Value v(Json::objectValue);
    v["time"] = saved.time;
    v["device"] = saved.dataId;
    if (row.dataType != 0) v["data_type"] = row.dataType;
    // A decoded image carries its fields. An undecoded one carries the reason and its bytes in
    // hex, so its content still reaches the output.
    if (row.decoded) {
      v["fields"] = FieldsJson(*row.decoded);
    } else {
      v["error"] = row.error;
      v["image"] = ToHex(saved.image);
    }
    out << JsonLine(v) << '\n';
  });
}

void AlarmsCsv(HistoryReader& reader, const HistoryRange& range, std::ostream& out) {
  CsvRow(out, {"time", "device", "rule_id", "seq", "code", "name", "text", "level", "state"});
  reader.Alarms(range, [&](const AlarmRecord& a) {
    CsvRow(out, {a.time, std::to_string(a.device), a.ruleId, std::to_string(a.seq), a.code, a.name,
                 a.text, std::to_string(a.level), a.raised ? "raised" : "cleared"});
  });
}

}  // namespace

// The database is opened before the format is checked, so an unreadable database is reported even
// when the format is unknown too.
void Export(const std::string& database, const std::string& format, const HistoryRange& range,
            std::ostream& out) {
  HistoryReader reader(database);
  if (format == "csv") {
    ImagesCsv(reader, range, out);
  } else if (format == "jsonl") {
    ImagesJsonl(reader, range, out);
  } else if (format == "alarms") {
    AlarmsCsv(reader, range, out);
  } else {
    throw std::invalid_argument("no export format \"" + format + "\" (csv, jsonl or alarms)");
  }
  out.flush();
}

}  // namespace zel
