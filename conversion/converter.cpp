// MMLToXlsxConverter: construction, logging, worker counts, and the steps
// that hand the engine's parse, post-processing and row-limit functions the
// converter's options. The pipeline and the export live in their own files.
#include "conversion/converter.h"

#include <thread>

#include "engine/column_limit.h"
#include "engine/file_parser.h"
#include "engine/price_list.h"
#include "engine/report_postprocess.h"
#include "engine/sheet_row_limit.h"
#include "engine/thread_pool.h"
#include "platform/memory.h"

namespace mml {

// Holds the caller's callbacks and output options and passes them to the engine functions that
// parse captures, post-process the grouped reports and cut chunks at the worksheet row limit.
// Messages, phases and percentages leave through callbacks called under one recursive mutex, so
// worker threads reach the caller one at a time. An empty callback drops its report. The parse,
// the post-processing and the cut also receive a stop check.
MMLToXlsxConverter::MMLToXlsxConverter(LogCallback log_callback_in, ProgressCallback progress_callback_in,
                                       std::int64_t xlsx_row_limit_in, SplitMode split_mode_in,
                                       bool compress_output_in, PhaseCallback phase_callback_in)
    : log_callback(std::move(log_callback_in)),
      progress_callback(std::move(progress_callback_in)),
      phase_callback(std::move(phase_callback_in)),
      xlsx_row_limit(xlsx_row_limit_in),
      split_mode(split_mode_in),
      compress_output(compress_output_in) {
  // Parse threads free and reallocate section text all the time; without
  // this each thread's heap is shrunk and regrown thousands of times.
  platform::keep_freed_memory_for_reuse();
}

// The mutex is recursive, so a callback that logs again on the same thread does not deadlock.
void MMLToXlsxConverter::log_message(const std::string& message) {
  const std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  if (log_callback) log_callback(message);
}

void MMLToXlsxConverter::report_phase(const PhaseInfo& phase) {
  const std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  if (phase_callback) phase_callback(phase);
}

// Unlike report_progress, this skips the stop check, the band mapping and the throttle: the
// percentage reaches the callback exactly as given.
void MMLToXlsxConverter::report_progress_past_outputs(double percent, const std::u32string& text) {
  const std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
  if (progress_callback) progress_callback(percent, text);
}

int MMLToXlsxConverter::parse_worker_count(int files) const { return compute_worker_count(files, 1.5, 16); }

int MMLToXlsxConverter::section_worker_count(int files) const {
  // hardware_concurrency may return 0 when the count is unknown, and that value is passed on as it
  // is.
  return section_worker_count_for(files, std::thread::hardware_concurrency());
}

FileParseResult MMLToXlsxConverter::parse_file_to_chunks_concurrent(
    const std::filesystem::path& txt_file, const StagingPlace& place,
    const ReportSelection& selected_reports, std::optional<std::int64_t> part_row_limit, int section_workers,
    std::function<void(std::int64_t)> byte_progress) {
  // With a width guard set, the parse polls the guard's stop check in place of the converter's
  // own.
  if (width_guard_) {
    return parse_capture_file(txt_file, place, selected_reports, part_row_limit, section_workers,
                              std::move(byte_progress), width_guard_->stop_check(), width_guard_);
  }
  return parse_capture_file(txt_file, place, selected_reports, part_row_limit, section_workers,
                            std::move(byte_progress), loop_stop_check());
}

std::vector<ReportChunk> MMLToXlsxConverter::postprocess_report_chunks(
    const std::filesystem::path& temp_dir, ReportGroups groups,
                                                                       std::optional<std::int64_t> part_row_limit,
                                                                       const RowsMerged& merged) {
  return postprocess_grouped_reports(temp_dir, std::move(groups), part_row_limit, split_mode,
                             [this](const std::string& line) { log_message(line); },
                             loop_stop_check(), merged);
}

// The cut is the first part of the XLSX output's step, priced by the rows it
// copies; the workbook's writer fills the rest of the step.
std::vector<ReportChunk> MMLToXlsxConverter::split_chunks_by_row_limit(const std::filesystem::path& temp_dir,
                                                                       const std::vector<ReportChunk>& chunks,
                                                                       const std::u32string& text) {
  std::int64_t rows = 0;
  std::int64_t split_rows = 0;
  for (const ReportChunk& chunk : chunks) {
    rows += chunk.row_count;
    // A chunk exactly at the limit is not cut. With a limit of 100 and chunks of 80, 100 and 250
    // rows, rows is 430 and split_rows 250.
    if (chunk.row_count > xlsx_row_limit) split_rows += chunk.row_count;
  }
  const double lead = row_limit_split_share(split_rows, rows);
  // The cut's reports are already scaled by lead, so the stored lead must be 0 meanwhile. With 0.2
  // left in place, a report of 10 would map to 0.28 of the step instead of 0.10.
  progress.set_output_lead(0.0);
  std::int64_t copied = 0;
  std::vector<ReportChunk> split = split_chunks_at_row_limit(
      temp_dir, chunks, xlsx_row_limit, loop_stop_check(), [&](std::int64_t more) {
        // Each call brings an increment, so the sum is kept here.
        copied += more;
        report_progress(100.0 * lead * static_cast<double>(copied) / static_cast<double>(split_rows), text);
      });
  // From here the writer's 0 to 100 fills what the cut left: with a lead of 0.2, its 50 stands at
  // 0.6 of the step.
  progress.set_output_lead(lead);
  return split;
}

}  // namespace mml
