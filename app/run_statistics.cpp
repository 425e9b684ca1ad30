// Run timing statistics of a finished export.
#include "app/run_statistics.h"

#include <algorithm>
#include <limits>
#include <map>

#include "integration/output_naming.h"
#include "app/progress_estimate.h"
#include "app/usage_events.h"
#include "cloud/cloud_client.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "platform/file_io.h"

namespace mml::ui {

namespace {

// Condenses the conversion summaries of an export into one JSON record of counts, sizes and
// timings, then passes the main figures to the cloud client's local averages.
// run_timing_statistics walks the summaries, with distinct_input_files counting the inputs and
// collect_unique_strings merging names, and writes the record's members at the end.
// record_local_parse_statistics reads some of them back by key, so the record must be built first
// and the key spellings in both functions must agree.
constexpr double kBytesPerGib = 1073741824.0;

Json string_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const auto& text : texts) array.push_back(Json(text));
  return array;
}

Json count(std::int64_t value) { return Json(value); }

}  // namespace

// Keeps the order of the schemas; an empty vector gives an empty array. The command and report
// name are UTF-32 and must be converted before they can go into Json.
Json report_schemas_document(const std::vector<ReportSchema>& schemas) {
  Json array = Json::array();
  for (const auto& schema : schemas) {
    Json item = Json::object();
    item.set("command", Json(utf32_to_utf8(schema.command)));
    item.set("report_name", Json(utf32_to_utf8(schema.report_name)));
    item.set("columns", utf8_string_array(schema.columns));
    array.push_back(std::move(item));
  }
  return array;
}

// The caller owns list and seen and passes the same pair again for the next summary, so uniqueness
// and the limit hold across calls. Texts are compared trimmed and in ASCII lower case, and the
// first spelling stays: "LST" followed by " lst" leaves only "LST". An element that is not a
// string becomes empty and is skipped.
void collect_unique_strings(std::vector<std::string>& list, std::set<std::string>& seen, const Json& candidates,
                            std::size_t max_entries) {
  if (!candidates.is_array()) return;
  for (const Json& candidate : candidates.as_array()) {
    std::string text = trim_space_tab_newline(candidate.is_string() ? candidate.as_string() : std::string());
    if (text.empty()) continue;
    std::string key = to_lower_ascii(text);
    if (seen.count(key) != 0) continue;
    // Tested before the insert, so a text turned away by the limit leaves no key in seen.
    if (list.size() >= max_entries) continue;
    seen.insert(std::move(key));
    std::u32string code_points = utf8_to_utf32(text);
    // The cut counts code points, not bytes, so a multi-byte character is never split: 130 Chinese
    // characters become 120, not 120 bytes.
    if (code_points.size() > 120) text = utf32_to_utf8(std::u32string_view(code_points).substr(0, 120));
    list.push_back(std::move(text));
  }
}

// A path that appears in several summaries, such as one input exported to two formats, is counted
// and sized once.
DistinctFiles distinct_input_files(const std::vector<ConversionSummary>& summaries) {
  // Paths are bytes here: "A.txt" and "a.txt" are two files.
  std::set<std::string> seen;
  DistinctFiles result;
  for (const auto& summary : summaries) {
    for (const auto& file : summary.input_files) {
      if (!seen.insert(file.native()).second) continue;
      ++result.count;
      // A file whose size cannot be read still counts as an input but adds no bytes.
      if (auto size = platform::file_size_bytes(file)) result.total_bytes += *size;
    }
  }
  return result;
}

// Times and output numbers are added up over the summaries, while report, sheet and row counts
// take the largest value. A negative duration counts as zero.
Json run_timing_statistics(const std::vector<ConversionSummary>& summaries, const std::string& split_mode,
                           double action_seconds) {
  const double action = std::max(action_seconds, 0.0);
  const DistinctFiles files = distinct_input_files(summaries);

  std::vector<std::string> formats;
  std::vector<std::string> output_names;
  std::vector<std::string> commands, reports;
  std::set<std::string> seen_commands, seen_reports;
  Json write_by_format = Json::object();
  Json compressed_outputs = Json::array();
  bool any_compressed = false;
  std::int64_t compressed_count = 0, output_count = 0;
  std::int64_t report_count = 0, sheet_count = 0, row_count = 0;
  double parse_sum = 0.0, write_sum = 0.0;
  std::int64_t timing_count = 0;
  // Infinity lets the first timing become the minimum. It cannot reach the record, because
  // file_performance is written only when there was at least one timing.
  double timing_sum = 0.0, timing_min = std::numeric_limits<double>::infinity(), timing_max = 0.0;

  for (const auto& summary : summaries) {
    if (!summary.format.empty()) formats.push_back(summary.format);
    for (const auto& output : summary.output_files) {
      ++output_count;
      const std::string name = file_name_for_display(output);
      // The full path text stands in for an empty file name, so the list has one entry per output.
      output_names.push_back(name.empty() ? path_text_for_display(output) : name);
    }
    collect_unique_strings(commands, seen_commands, utf8_string_array(summary.mml_commands), 300);
    collect_unique_strings(reports, seen_reports, utf8_string_array(summary.report_names), 500);

    compressed_outputs.push_back(Json(summary.compressed ? "yes" : "no"));
    if (summary.compressed) {
      any_compressed = true;
      ++compressed_count;
    }
    if (summary.write_seconds > 0 && !summary.format.empty()) {
      write_by_format.set(summary.format, Json(summary.write_seconds));
    }
    for (const auto& timing : summary.file_timings) {
      const double seconds = std::max(timing.parse_seconds, 0.0);
      ++timing_count;
      timing_sum += seconds;
      timing_min = std::min(timing_min, seconds);
      timing_max = std::max(timing_max, seconds);
    }
    // Maximum, not sum: two summaries with 1000 rows each give data_row_count 1000, not 2000.
    report_count = std::max(report_count, summary.report_count);
    sheet_count = std::max(sheet_count, summary.table_count);
    row_count = std::max(row_count, summary.row_count);
    parse_sum += std::max(summary.parse_seconds, 0.0);
    write_sum += std::max(summary.write_seconds, 0.0);
  }
  // Without a measured parse time the whole action counts as parsing. With an action of 12 s and a
  // parse sum of 0, parse_elapsed_seconds is 12.
  if (parse_sum <= 0.0) parse_sum = action;

  std::string format_text;
  for (const auto& format : formats) format_text += (format_text.empty() ? "" : ",") + format;

  Json record = Json::object();
  record.set("timing_schema_version", count(2));
  record.set("txt_file_count", count(files.count));
  record.set("txt_total_bytes", count(files.total_bytes));
  record.set("output_format", Json(format_text));
  record.set("output_formats", string_array(formats));
  record.set("write_elapsed_by_format", write_by_format);
  record.set("compressed_output", Json(any_compressed));
  record.set("split_mode", Json(split_mode));
  record.set("split_modes", string_array({split_mode}));
  record.set("compressed_outputs", compressed_outputs);
  record.set("compressed_output_count", count(compressed_count));
  record.set("parse_elapsed_seconds", Json(round3(parse_sum)));
  record.set("write_elapsed_seconds", Json(round3(write_sum)));
  record.set("total_elapsed_seconds", Json(round3(action)));
  record.set("action_elapsed_seconds", Json(round3(action)));
  const double gib = static_cast<double>(files.total_bytes) / kBytesPerGib;
  // With no known input bytes these members are left out, as the division would have a zero
  // divisor. Example: 512 MiB is 0.5 GiB, so a 30 s action gives 60 seconds per GiB.
  if (gib > 0.0) {
    record.set("batch_seconds_per_gb_total", Json(round3(action / gib)));
    record.set("batch_seconds_per_gb_parse", Json(round3(parse_sum / gib)));
    record.set("batch_seconds_per_gb_write", Json(round3(write_sum / gib)));
  }
  record.set("report_count", count(report_count));
  record.set("sheet_count", count(sheet_count));
  record.set("data_row_count", count(row_count));
  record.set("generated_output_count", count(output_count));
  if (timing_count > 0) {
    Json performance = Json::object();
    performance.set("min_seconds", Json(round3(timing_min)));
    performance.set("max_seconds", Json(round3(timing_max)));
    performance.set("avg_seconds", Json(round3(timing_sum / static_cast<double>(timing_count))));
    record.set("file_performance", performance);
  }
  record.set("format_count", count(static_cast<std::int64_t>(formats.size())));
  record.set("conversion_count", count(static_cast<std::int64_t>(summaries.size())));
  record.set("generated_output_names", string_array(output_names));
  record.set("mml_commands", string_array(commands));
  record.set("report_names", string_array(reports));
  // Only the first summary supplies the schemas; the empty test must come first because front() on
  // an empty vector is undefined.
  record.set("report_schemas", summaries.empty() ? Json::array() : report_schemas_document(summaries.front().report_schemas));
  return record;
}

void record_local_parse_statistics(CloudClient& cloud, const Json& stats, double elapsed_seconds, Json& event) {
  const double parse = stats["parse_elapsed_seconds"].as_double();
  const double write = stats["write_elapsed_seconds"].as_double();
  std::map<std::string, double> by_format;
  const Json& formats = stats["write_elapsed_by_format"];
  if (formats.is_object()) {
    for (const auto& [format, seconds] : formats.as_object()) by_format[format] = seconds.as_double();
  }
  // Time spent neither parsing nor writing: 20 s elapsed with 12 s parse and 5 s write leaves 3 s.
  // Parse and write are sums and may exceed the elapsed time, hence the floor at zero.
  const double fixed = std::max(elapsed_seconds - parse - write, 0.0);
  cloud.record_local_parse_perf(parse, write, stats["txt_total_bytes"].as_int64(), fixed, by_format);
  // Read after the recording call, so that the state is taken once this run has been handed over.
  set_average_speed_members(event, cloud.local_state()["local_parse_perf"]);
}

}  // namespace mml::ui
