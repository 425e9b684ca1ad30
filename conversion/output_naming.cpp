// Output naming and export summaries.
#include "conversion/output_naming.h"

#include <cstdio>
#include <ctime>

#include "engine/export_format.h"
#include "engine/output_name_checks.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/local_time.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// Steps shared by the file name and the base name: trim, drop folders.
std::string typed_base(const std::string& name_text) {
  const std::string t = trim_ascii_whitespace(name_text);
  return t.empty() ? std::string() : file_name_part(t);
}

}  // namespace

std::string default_export_base_name() {
  std::tm t {};
  platform::local_breakdown(now_epoch_seconds(), t);
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted: 2024-03-05 07:08:09 arrives
  // as 124 and 2 and gives 20240305070809. Two calls within the same second return the same name.
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return std::string("导出") + buffer;
}

// The comparison is case-sensitive and includes the dot; result_base_name passes text already
// lower-cased by extension_from_first_dot, so "sales.XLSX" is still recognised.
bool is_known_output_extension(const std::string& ext) {
  for (const ExportFormat format : kExportFormats) {
    if (ext == export_format_extension(format)) return true;
  }
  return false;
}

// Text ending in a separator yields an empty string, which result_base_name then replaces with the
// default name.
std::string file_name_part(const std::string& text) {
  const std::size_t cut = text.find_last_of("/\\");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

std::string extension_from_first_dot(const std::string& name) {
  const std::size_t dot = name.find('.');
  // A leading dot counts as part of the name: ".db" has no extension here, and
  // name_before_first_dot returns it whole rather than empty. Both functions must keep the same
  // test, since result_base_name cuts with one what it recognised with the other.
  if (dot == std::string::npos || dot == 0) return {};
  return to_lower_ascii(name.substr(dot));
}

std::string name_before_first_dot(const std::string& name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string output_file_name_for_format(const std::string& name_text, ExportFormat format) {
  if (format == ExportFormat::csv) return kCsvResultNameHint;
  // Any known extension is dropped before the format's own is added, so "sales.csv" asked for as
  // XLSX becomes "sales.xlsx".
  return result_base_name(name_text) + export_format_extension(format);
}

std::string result_base_name(const std::string& text) {
  const std::string base = typed_base(text);
  if (base.empty()) return default_export_base_name();
  // Only a known extension is cut: "2024.05" stays whole because ".05" is not one.
  if (is_known_output_extension(extension_from_first_dot(base))) return name_before_first_dot(base);
  return base;
}

std::string path_text_for_display(const fs::path& p) {
  // Binding native() to a std::string needs a platform whose paths are made of char.
  const std::string& bytes = p.native();
  if (is_well_formed_utf8(bytes)) return bytes;
  return utf32_to_utf8(file_name_text(bytes));
}

std::string file_name_for_display(const fs::path& p) { return path_text_for_display(p.filename()); }

// "/" is this platform's separator, so it is shown as it is.
std::string path_display_text(const fs::path& p) { return trim_ascii_whitespace(path_text_for_display(p)); }

fs::path csv_output_path(const fs::path& path) {
  // No path is no folder either: refused where the output is checked. The
  // placeholder already names the CSV output of its folder.
  if (path.empty() || path.filename() == kCsvPlaceholderFileName) return path;
  std::error_code ec;
  // The spelling is tested first, so "out/" counts as a folder even before it exists. With the
  // error_code overload, a path that cannot be queried counts as no folder instead of throwing.
  if (is_named_as_folder(path) || fs::is_directory(path, ec)) {
    return path / kCsvPlaceholderFileName;
  }
  return path;
}

fs::path default_output_dir(const fs::path& input) {
  std::error_code ec;
  if (fs::is_directory(input, ec)) return input;
  // A bare file name has no parent, so the result is then an empty path.
  return input.parent_path();
}

bool output_target_exists(const fs::path& target, ExportFormat format) {
  if (format == ExportFormat::csv) return false;
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // A failed query answers false.
  const fs::file_status status = fs::symlink_status(target, ec);
  return !ec && fs::exists(status);
}

std::string conversion_summary_text(const ConversionSummary& s) {
  if (s.format == ExportFormat::csv) {
    return "导出完成，已生成 " + std::to_string(s.output_files.size()) + " 个 CSV 数据文件。\n输出目录：" +
           path_display_text(s.output_path.parent_path());
  }
  return "导出完成：" + path_display_text(s.output_path);
}

std::string conversion_summaries_text(const std::vector<ConversionSummary>& results) {
  if (results.empty()) return "导出完成。";
  if (results.size() == 1) return conversion_summary_text(results.front());
  std::string text = "导出完成，已按勾选顺序生成以下结果：";
  for (const ConversionSummary& s : results) {
    if (s.format == ExportFormat::csv) {
      text += "\nCSV：" + std::to_string(s.output_files.size()) + " 个数据文件";
    } else {
      text += "\n" + to_upper_ascii(export_format_name(s.format)) + "：" + file_name_for_display(s.output_path);
    }
  }
  // The folder is read from the first result alone, so this line fits results that share one
  // folder.
  text += "\n输出目录：" + path_display_text(results.front().output_path.parent_path());
  return text;
}

// An empty list returns the lead with nothing after it.
std::string finished_outputs_text(const std::vector<ConversionSummary>& finished) {
  constexpr std::size_t kMaxNamedFiles = 20;
  std::vector<std::string> parts;
  for (const ConversionSummary& s : finished) {
    if (s.format != ExportFormat::csv) {
      parts.push_back(to_upper_ascii(export_format_name(s.format)) + " " + path_display_text(s.output_path));
      continue;
    }
    std::vector<std::string> names;
    // The count in the text stays the full one: 23 files show 23, the first 20 names and "等",
    // while exactly 20 files are all named without it.
    for (std::size_t i = 0; i < s.output_files.size() && i < kMaxNamedFiles; ++i) {
      names.push_back(file_name_for_display(s.output_files[i]));
    }
    std::string part = "CSV " + std::to_string(s.output_files.size()) + " 个数据文件（" + join(names, "、") +
                       (s.output_files.size() > kMaxNamedFiles ? "等" : "") + "）";
    part += "位于 " + path_display_text(s.output_path.parent_path());
    parts.push_back(std::move(part));
  }
  return kFinishedOutputsLead + join(parts, "；");
}

}  // namespace mml
