// Run timing statistics of a finished export.
#include "app/tasks/run_statistics.h"

#include <algorithm>
#include <limits>
#include <map>

#include "cloud/cloud_client.h"
#include "conversion/output_naming.h"
#include "conversion/schema_json.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/file_io.h"

namespace mml::app {

namespace {

// Folds the conversion summaries of one export into a flat JSON record of timings, sizes and
// names, and passes the timings of such a record on to the cloud client. Each summary is added to
// one shared RunTotals, and the setters then copy its sums, maxima and lists into the record, so
// they must run after the last summary is in. Input bytes are gathered separately, over distinct
// paths. The local statistics are read back from the record by member name, so a name changed
// where it is written must be changed where it is read.
constexpr double kBytesPerGib = 1073741824.0;

Json count(std::int64_t value) { return Json(value); }

}  // namespace

// Appends trimmed texts that are not yet in the list, comparing them without regard to ASCII case
// and keeping the first spelling met. The caller keeps list and seen together across calls, so
// duplicates are caught and max_entries counts over all of them, not per call.
void collect_unique_strings(std::vector<std::string>& list, std::set<std::string>& seen, const Json& candidates,
                            std::size_t max_entries) {
  if (!candidates.is_array()) return;
  for (const Json& candidate : candidates.as_array()) {
    // A candidate that is not a string becomes empty here and is skipped below.
    std::string text = trim_space_tab_newline(candidate.is_string() ? candidate.as_string() : std::string());
    if (text.empty()) continue;
    std::string key = to_lower_ascii(text);
    if (seen.count(key) != 0) continue;
    // Tested before the key is stored, so a text that finds the list full leaves no key behind in
    // seen.
    if (list.size() >= max_entries) continue;
    seen.insert(std::move(key));
    std::u32string code_points = utf8_to_utf32(text);
    // The limit is counted in code points, so the cut cannot split a multi-byte UTF-8 character.
    // The key was taken from the uncut text.
    if (code_points.size() > 120) text = utf32_to_utf8(std::u32string_view(code_points).substr(0, 120));
    list.push_back(std::move(text));
  }
}

DistinctFiles distinct_input_files(const std::vector<ConversionSummary>& summaries) {
  // Paths are bytes here: "A.txt" and "a.txt" are two files.
  std::set<std::string> seen;
  DistinctFiles result;
  for (const auto& summary : summaries) {
    for (const auto& file : summary.input_files) {
      // Summaries of one export may name the same inputs: two formats written from the same 3
      // files give a count of 3, not 6.
      if (!seen.insert(file.native()).second) continue;
      ++result.count;
      // A file whose size cannot be had still counts as a file but adds no bytes.
      if (auto size = platform::file_size_bytes(file)) result.total_bytes += *size;
    }
  }
  return result;
}

namespace {

// What the conversion summaries of one export add up to.
struct RunTotals {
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
  // Parse times of the single files.
  std::int64_t timing_count = 0;
  // The infinite start lets the first timing become the minimum. It must not reach the record,
  // which is why the minimum is written only when timing_count is above zero.
  double timing_sum = 0.0, timing_min = std::numeric_limits<double>::infinity(), timing_max = 0.0;
};

void add_outputs(RunTotals& totals, const ConversionSummary& summary) {
  for (const auto& output : summary.output_files) {
    ++totals.output_count;
    const std::string name = file_name_for_display(output);
    totals.output_names.push_back(name.empty() ? path_text_for_display(output) : name);
  }
  // One entry per summary, compressed or not, so the array runs parallel to formats.
  totals.compressed_outputs.push_back(Json(compression_choice_name(summary.compressed)));
  if (summary.compressed) {
    totals.any_compressed = true;
    ++totals.compressed_count;
  }
}

void add_file_timings(RunTotals& totals, const ConversionSummary& summary) {
  for (const auto& timing : summary.file_timings) {
    // A negative time counts as 0 and still takes part in the average.
    const double seconds = std::max(timing.parse_seconds, 0.0);
    ++totals.timing_count;
    totals.timing_sum += seconds;
    totals.timing_min = std::min(totals.timing_min, seconds);
    totals.timing_max = std::max(totals.timing_max, seconds);
  }
}

// Times add up over the summaries, while report, sheet and row counts take the largest one: two
// summaries of 1000 rows with write times of 2 s and 3 s give 1000 rows and 5 s.
void add_summary(RunTotals& totals, const ConversionSummary& summary) {
  totals.formats.push_back(export_format_name(summary.format));
  add_outputs(totals, summary);
  collect_unique_strings(totals.commands, totals.seen_commands, utf8_string_array(summary.mml_commands), 300);
  collect_unique_strings(totals.reports, totals.seen_reports, utf8_string_array(summary.report_names), 500);
  // A format without a write time is left out of the object rather than entered as 0.
  if (summary.write_seconds > 0) {
    totals.write_by_format.set(export_format_name(summary.format), Json(summary.write_seconds));
  }
  add_file_timings(totals, summary);
  totals.report_count = std::max(totals.report_count, summary.report_count);
  totals.sheet_count = std::max(totals.sheet_count, summary.table_count);
  totals.row_count = std::max(totals.row_count, summary.row_count);
  totals.parse_sum += std::max(summary.parse_seconds, 0.0);
  totals.write_sum += std::max(summary.write_seconds, 0.0);
}

void set_input_and_format_members(Json& record, const DistinctFiles& files, const RunTotals& totals,
                                  SplitMode split_mode) {
  record.set("txt_file_count", count(files.count));
  record.set("txt_total_bytes", count(files.total_bytes));
  record.set("output_format", Json(join(totals.formats, ",")));
  record.set("output_formats", string_array(totals.formats));
  record.set("write_elapsed_by_format", totals.write_by_format);
  record.set("compressed_output", Json(totals.any_compressed));
  record.set("split_mode", Json(split_mode_name(split_mode)));
  record.set("split_modes", string_array({split_mode_name(split_mode)}));
  record.set("compressed_outputs", totals.compressed_outputs);
  record.set("compressed_output_count", count(totals.compressed_count));
}

// The three speeds per GiB are left out when no input size could be read.
void set_elapsed_members(Json& record, const RunTotals& totals, double action, std::int64_t input_bytes) {
  record.set("parse_elapsed_seconds", Json(round_3_decimals_half_away(totals.parse_sum)));
  record.set("write_elapsed_seconds", Json(round_3_decimals_half_away(totals.write_sum)));
  record.set("total_elapsed_seconds", Json(round_3_decimals_half_away(action)));
  record.set("action_elapsed_seconds", Json(round_3_decimals_half_away(action)));
  // For 512 MiB of input this is 0.5, so an action of 30 s is recorded as 60 s per GiB.
  const double gib = static_cast<double>(input_bytes) / kBytesPerGib;
  if (gib > 0.0) {
    record.set("batch_seconds_per_gb_total", Json(round_3_decimals_half_away(action / gib)));
    record.set("batch_seconds_per_gb_parse", Json(round_3_decimals_half_away(totals.parse_sum / gib)));
    record.set("batch_seconds_per_gb_write", Json(round_3_decimals_half_away(totals.write_sum / gib)));
  }
}

void set_size_members(Json& record, const RunTotals& totals) {
  record.set("report_count", count(totals.report_count));
  record.set("sheet_count", count(totals.sheet_count));
  record.set("data_row_count", count(totals.row_count));
  record.set("generated_output_count", count(totals.output_count));
  // Without file timings the member is absent, which also keeps the average from dividing by zero.
  if (totals.timing_count > 0) {
    Json performance = Json::object();
    performance.set("min_seconds", Json(round_3_decimals_half_away(totals.timing_min)));
    performance.set("max_seconds", Json(round_3_decimals_half_away(totals.timing_max)));
    const double average = totals.timing_sum / static_cast<double>(totals.timing_count);
    performance.set("avg_seconds", Json(round_3_decimals_half_away(average)));
    record.set("file_performance", performance);
  }
}

void set_name_members(Json& record, const RunTotals& totals, const std::vector<ConversionSummary>& summaries) {
  record.set("format_count", count(static_cast<std::int64_t>(totals.formats.size())));
  record.set("conversion_count", count(static_cast<std::int64_t>(summaries.size())));
  record.set("generated_output_names", string_array(totals.output_names));
  record.set("mml_commands", string_array(totals.commands));
  record.set("report_names", string_array(totals.reports));
  // The schemas come from the first summary alone; those of later summaries are not looked at.
  record.set("report_schemas",
             summaries.empty() ? Json::array() : report_schemas_json(summaries.front().report_schemas));
}

}  // namespace

// Looks up the input sizes on disk at the time of the call; a caller that already holds the
// distinct files uses the other overload.
Json run_timing_statistics(const std::vector<ConversionSummary>& summaries, SplitMode split_mode,
                           double action_seconds) {
  return run_timing_statistics(summaries, distinct_input_files(summaries), split_mode, action_seconds);
}

Json run_timing_statistics(const std::vector<ConversionSummary>& summaries, const DistinctFiles& files,
                           SplitMode split_mode, double action_seconds) {
  const double action = std::max(action_seconds, 0.0);
  RunTotals totals;
  for (const auto& summary : summaries) add_summary(totals, summary);
  // Without parse timings the whole action stands in for the parse.
  if (totals.parse_sum <= 0.0) totals.parse_sum = action;

  Json record = Json::object();
  record.set("timing_schema_version", count(2));
  set_input_and_format_members(record, files, totals, split_mode);
  set_elapsed_members(record, totals, action, files.total_bytes);
  set_size_members(record, totals);
  set_name_members(record, totals, summaries);
  return record;
}

// Expects a record built by run_timing_statistics, so the parse and write times read here are
// already rounded to 3 decimals. Returns the client's local_parse_perf as it stands after the run
// was recorded.
Json record_local_parse_statistics(CloudClient& cloud, const Json& stats, double elapsed_seconds,
                                   double before_work_seconds) {
  const double parse = stats["parse_elapsed_seconds"].as_double();
  const double write = stats["write_elapsed_seconds"].as_double();
  std::map<std::string, double> by_format;
  const Json& formats = stats["write_elapsed_by_format"];
  if (formats.is_object()) {
    for (const auto& [format, seconds] : formats.as_object()) by_format[format] = seconds.as_double();
  }
  // What neither parsing nor writing accounts for: 12 s elapsed with 7 s of parse and 3 s of write
  // leaves 2 s. It stops at zero when the two parts exceed the elapsed time.
  const double fixed = std::max(elapsed_seconds - parse - write, 0.0);
  // The time before the work is a part of the fixed time and is capped by it: 3 s against a fixed
  // 2 s is passed as 2 s. Any negative value is passed as -1.
  cloud.record_local_parse_perf(parse, write, stats["txt_total_bytes"].as_int64(), fixed, by_format,
                                stats["txt_file_count"].as_int64(),
                                before_work_seconds >= 0 ? std::min(before_work_seconds, fixed) : -1.0);
  return cloud.local_state()["local_parse_perf"];
}


// Adds three average speeds to the event, or leaves it untouched when there is no time or no input
// size to divide by. With 30 s of parse and 10 s of write over 2 GiB they are 20, 15 and 5 s per
// GiB.
void set_average_speed_members(Json& event, const Json& local_parse_perf) {
  const double parse = local_parse_perf["seconds_parse"].as_double();
  const double write = local_parse_perf["seconds_write"].as_double();
  const double bytes = local_parse_perf["bytes"].as_double();
  if (parse + write <= 0 || bytes <= 0) return;
  const double gib = bytes / kBytesPerGib;
  event.set("avg_seconds_per_gb", round_3_decimals_half_away((parse + write) / gib));
  event.set("avg_seconds_per_gb_parse", round_3_decimals_half_away(parse / gib));
  event.set("avg_seconds_per_gb_write", round_3_decimals_half_away(write / gib));
}

}  // namespace mml::app
