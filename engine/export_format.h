// Export formats: the three kinds of output a conversion writes, and its
// compression option, named once.
//
// Callers read a format from text at their own edge (a button's key, a
// request member, a command-line flag) with parse_export_format and pass the
// enum inward; the name and the file extension come back out of here, so no
// other file spells "xlsx", "csv" or "db".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mml {

enum class ExportFormat { xlsx, csv, db };

// Every format, in the order the window offers them.
inline constexpr ExportFormat kExportFormats[] = {ExportFormat::xlsx, ExportFormat::csv, ExportFormat::db};

// The format named exactly "xlsx", "csv" or "db"; nullopt for anything else
// (upper case and white space included: callers that accept those normalise
// first).
std::optional<ExportFormat> parse_export_format(std::string_view name);
// "xlsx", "csv" or "db".
const std::string& export_format_name(ExportFormat format);
// ".xlsx", ".csv" or ".db".
const std::string& export_format_extension(ExportFormat format);
// The names of formats, in their order.
std::vector<std::string> export_format_names(const std::vector<ExportFormat>& formats);

// The compression option as a button's key or a written document names it:
// "yes" or "no". parse_compression_choice reads exactly those two.
std::optional<bool> parse_compression_choice(std::string_view name);
const std::string& compression_choice_name(bool compress_output);

// The file name a CSV output path ends in when only its folder matters: CSV
// files are named after their reports, and this name stands in for them.
inline constexpr const char* kCsvPlaceholderFileName = "__csv_auto__.csv";

}  // namespace mml
