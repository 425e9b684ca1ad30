// Conversion progress: how the steps of one conversion report to the caller.
//
// The run's percentage is the share of its expected work that is done. It is
// split into two bands: parsing fills 0 to the parse end and exporting fills
// the parse end to the export end (95 by default), each output taking a share
// of the export band in proportion to the seconds it is expected to take.
// The bands follow the caller's time estimate when there is one; without one,
// and for outputs the estimate does not price, the relative costs measured on
// this program stand in. report_progress (a member of MMLToXlsxConverter,
// defined here with set_progress_bands) maps a step's own 0..100 into the
// run's percentage and throttles what reaches the callback.
// FileParseProgress turns the byte counts of the files being parsed into
// progress reports; format_duration writes the durations of the log lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/export_format.h"

namespace mml {

class MMLToXlsxConverter;

// What a caller's time estimate expects of a run, in seconds; zero where it
// expects nothing. write_seconds_by_format is keyed by format name ("csv",
// "xlsx", "db").
struct ExpectedWork {
  double parse_seconds = 0.0;
  double write_seconds = 0.0;
  std::map<std::string, double> write_seconds_by_format;

  bool known() const { return parse_seconds > 0.0 || write_seconds > 0.0; }
};

// Each output's share of the export band, in output order, summing to 1: the
// expected seconds when every output's format has some, else the formats'
// measured relative costs.
std::vector<double> output_shares(const std::vector<ExportFormat>& formats, const ExpectedWork& expected);

// Where parsing ends on a band that ends at export_end when nothing is
// known of the run but its formats: the measured relative costs of parsing
// and of writing each output, within 10..90.
double measured_parse_end_percent(const std::vector<ExportFormat>& formats, double export_end);

// "0.50秒", "12.3秒", "1.67分钟", "2.00天", ...
std::string format_duration(double seconds);

// Byte-based progress of one conversion's file parsing. Shared by the parse
// tasks; every report is made under one mutex, so the progress callback sees
// one call at a time.
class FileParseProgress {
 public:
  using Report = std::function<void(double percent, const std::u32string& text)>;

  // sizes: each file's size, counted as at least 1 byte. parse_workers decides
  // the wording ("并发解析" with more than one).
  FileParseProgress(std::vector<std::int64_t> sizes, int parse_workers, Report report);

  // Records that `bytes` of file `index` have been read (finished: all of it)
  // and reports the new percentage.
  void report_file_progress(int index, std::int64_t bytes, bool finished);

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> sizes_;
  std::vector<std::int64_t> done_per_file_;
  std::int64_t total_bytes_ = 0;
  std::int64_t bytes_done_ = 0;
  std::uint64_t files_completed_ = 0;
  int parse_workers_;
  Report report_;
};

// Lets the developer tool and the tests drive the converter's private steps
// that they exercise directly.
struct ReportChunk;

struct ConverterAccess {
  static void report_progress(MMLToXlsxConverter& converter, double percent, const std::u32string& text);
  static std::vector<std::filesystem::path> write_csv_fast(MMLToXlsxConverter& converter,
                                                           const std::filesystem::path& output,
                                                           const std::vector<ReportChunk>& chunks);
  // One output of the format from staged chunks, written aside and put in
  // place only when whole, as a conversion writes it; no output may replace
  // one of the inputs (the files the chunks were read from).
  static std::vector<std::filesystem::path> export_outputs(MMLToXlsxConverter& converter, ExportFormat format,
                                                           const std::filesystem::path& output,
                                                           const std::vector<ReportChunk>& chunks,
                                                           const std::vector<std::filesystem::path>& inputs);
};

}  // namespace mml
