// Export format names and extensions.
#include "engine/export_format.h"

namespace mml {

namespace {

// Both texts are kept as std::string so the accessors can hand out references instead of building
// a string per call.
struct FormatTexts {
  std::string name;
  std::string extension;
};

// The statics live until the program exits, so returned references stay valid. A value matching no
// case also gets the xlsx texts.
const FormatTexts& texts_of(ExportFormat format) {
  static const FormatTexts xlsx{"xlsx", ".xlsx"};
  static const FormatTexts csv{"csv", ".csv"};
  static const FormatTexts db{"db", ".db"};
  switch (format) {
    case ExportFormat::csv:
      return csv;
    case ExportFormat::db:
      return db;
    case ExportFormat::xlsx:
      break;
  }
  return xlsx;
}

}  // namespace

// Exact, case-sensitive match: "csv" parses, "CSV" and ".csv" give nullopt. A format missing from
// kExportFormats cannot be parsed.
std::optional<ExportFormat> parse_export_format(std::string_view name) {
  for (const ExportFormat format : kExportFormats) {
    if (name == texts_of(format).name) return format;
  }
  return std::nullopt;
}

const std::string& export_format_name(ExportFormat format) { return texts_of(format).name; }

const std::string& export_format_extension(ExportFormat format) { return texts_of(format).extension; }

// "no" gives an optional holding false, distinct from nullopt for an unknown word, so test for
// presence before reading the value.
std::optional<bool> parse_compression_choice(std::string_view name) {
  for (const bool compress : {true, false}) {
    if (name == compression_choice_name(compress)) return compress;
  }
  return std::nullopt;
}

const std::string& compression_choice_name(bool compress_output) {
  static const std::string yes = "yes";
  static const std::string no = "no";
  return compress_output ? yes : no;
}

// Copies the names in the order given, duplicates included.
std::vector<std::string> export_format_names(const std::vector<ExportFormat>& formats) {
  std::vector<std::string> names;
  names.reserve(formats.size());
  for (const ExportFormat format : formats) names.push_back(export_format_name(format));
  return names;
}

}  // namespace mml
