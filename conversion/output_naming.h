// Output naming and export summaries, shared by the desktop window, the
// integration channel and the developer tool: the default result name, the output file name of a
// format, the vocabulary of formats and split modes, the display form of a
// path and the summary texts of a finished export.
//
// Pure functions apart from the clock in the default name and the file
// system queries of the two tests at the end; any thread may call them.
// Texts are UTF-8. File names that are not UTF-8 (files unpacked from
// archives made on a Chinese Windows) are shown in their GB18030 reading.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/records.h"

namespace mml {

// What the result name field shows, and the name output_file_name_for_format
// gives, while CSV is the only format: CSV files are named after reports.
inline constexpr const char* kCsvResultNameHint = "CSV格式自动按报表名生成";

// "导出" + local time as YYYYMMDDhhmmss.
std::string default_export_base_name();
// The file name of a non-CSV output for the result name typed by a user;
// kCsvResultNameHint for CSV.
std::string output_file_name_for_format(const std::string& name_text, ExportFormat format);
// The typed result name without folders and without a known extension.
std::string result_base_name(const std::string& text);

// Whether ext is exactly ".xlsx", ".csv" or ".db".
bool is_known_output_extension(const std::string& ext);

// The part after the last "/" or "\".
std::string file_name_part(const std::string& text);
// From the first "." on, A-Z lower-cased, unless that dot starts the name.
std::string extension_from_first_dot(const std::string& name);
std::string name_before_first_dot(const std::string& name);

// UTF-8 text of a path for people and documents: the name as it is when it
// is UTF-8, else its GB18030 reading. Never throws.
std::string path_text_for_display(const std::filesystem::path& p);
// The same for the last element of a path only.
std::string file_name_for_display(const std::filesystem::path& p);
// path_text_for_display, trimmed of ASCII white space.
std::string path_display_text(const std::filesystem::path& p);

// Where a CSV output given as `path` puts its files, which are named after
// their reports: a folder (one that exists, or a path spelled as one: ending
// in a separator, or "." or "..") takes them inside it, and the result is
// that folder joined with kCsvPlaceholderFileName; any other path is
// returned as it is, and its folder takes them (its own name is not used);
// so is a path already ending in kCsvPlaceholderFileName.
// Every road (the window, the integration channel, mmltool) hands its CSV
// output through this, so one path puts the files in one place.
std::filesystem::path csv_output_path(const std::filesystem::path& path);

// input when it is an existing folder, else its parent.
std::filesystem::path default_output_dir(const std::filesystem::path& input);
// false for CSV; else whether anything exists at target.
bool output_target_exists(const std::filesystem::path& target, ExportFormat format);

std::string conversion_summary_text(const ConversionSummary& s);
std::string conversion_summaries_text(const std::vector<ConversionSummary>& results);

// How the line begins that a run which failed after some of its outputs were
// put in place adds to its error.
inline constexpr const char* kFinishedOutputsLead = "失败前已写入的输出（其中与旧文件同名的已替换旧文件）：";
// That line for the outputs finished: kFinishedOutputsLead, then per output
// "CSV <n> 个数据文件（<names>）位于 <folder>" (at most 20 names, then
// "等") or "<FORMAT> <path>", joined with "；".
std::string finished_outputs_text(const std::vector<ConversionSummary>& finished);

}  // namespace mml
