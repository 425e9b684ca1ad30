// MMLToXlsxConverter: the object that carries one conversion.
//
// It holds the caller's three callbacks (log, progress, phase), the options
// (sheet row limit, split mode, compression) and the progress state. One
// object serves one conversion on the thread that calls convert_files_multi or
// convert_files; pool threads of the parse, post-processing and CSV writing
// log and report too, and every call of the three callbacks goes through one
// lock of the converter's: a callback sees one call at a time, whichever
// thread makes it, and needs no lock of its own.
//
// A caller may stop a running conversion with its StopCheck
// (set_stop_check, engine/stop_check.h): the check's Stopped then leaves the
// run, which takes back the outputs it had already put in place, leaving the
// earlier files as they were; so does a run that fails while a stop is
// asked, whatever the failure. The check is asked at every
// progress report, by the parse as it reads lines, and by every loop of the
// run (over the inputs, over rows), so a stop ends a run within milliseconds
// whatever the size of its inputs.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "conversion/conversion_progress.h"
#include "engine/output_staging.h"
#include "engine/output_targets.h"
#include "engine/records.h"
#include "engine/report_postprocess.h"
#include "engine/split_mode.h"
#include "engine/stop_check.h"
#include "engine/u32_hash.h"

namespace mml {

struct ParsedFiles;
class FileParseProgress;
class WidthGuard;

class MMLToXlsxConverter {
 public:
  using LogCallback = std::function<void(const std::string&)>;
  using ProgressCallback = std::function<void(double, const std::u32string&)>;
  using PhaseCallback = std::function<void(const PhaseInfo&)>;
  using ReportSelection = std::optional<std::unordered_set<std::u32string, U32TextHash>>;

  MMLToXlsxConverter(LogCallback log_callback, ProgressCallback progress_callback,
                     std::int64_t xlsx_row_limit, SplitMode split_mode, bool compress_output,
                     PhaseCallback phase_callback);

  // Hands a UTF-8 line to the log callback, when there is one; any thread.
  void log_message(const std::string& message);
  // Hands the phase record to the phase callback, when there is one.
  void report_phase(const PhaseInfo& phase);
  // Hands a percentage of the whole run to the progress callback, when there
  // is one, asking no stop: for the work past the outputs, which a stop no
  // longer changes. Any thread.
  void report_progress_past_outputs(double percent, const std::u32string& text);

  // Each output of its format; a CSV output given as a folder writes its
  // files inside that folder (csv_output_path, conversion/output_naming.h),
  // and its summary names the placeholder there.
  std::vector<ConversionSummary> convert_files_multi(
      const std::vector<std::filesystem::path>& txt_files,
      const std::vector<std::pair<ExportFormat, std::filesystem::path>>& outputs,
      const std::optional<std::vector<std::u32string>>& selected_reports);

  ConversionSummary convert_files(const std::vector<std::filesystem::path>& txt_files,
                                  const std::filesystem::path& output_path,
                                  const std::optional<std::vector<std::u32string>>& selected_reports,
                                  ExportFormat format);

  // The checks of the outputs that need no parse: an output that would
  // replace an input, one on no regular file or (but CSV) named as a folder,
  // two on one file. convert_files_multi makes them again; a caller that
  // reads the inputs first (a scan for report titles) makes them before that.
  void refuse_unusable_outputs(const std::vector<std::filesystem::path>& txt_files,
                               const std::vector<std::pair<ExportFormat, std::filesystem::path>>& outputs);

  void set_progress_bands(double parse_end, double export_end);
  // The caller's time estimate of the run, which the price list turns into
  // the shares of the bands its steps take. Without one (or when it is not
  // known()), the parse band too is drawn from the measured relative costs
  // of the run's steps.
  void set_expected_work(ExpectedWork expected);
  // `stop` is asked at every check, from any thread of the conversion; the
  // Stopped it throws ends the run and leaves convert_files_multi as it was
  // thrown.
  void set_stop_check(StopCheck stop);

  // Fields, in order.
  LogCallback log_callback;
  ProgressCallback progress_callback;
  PhaseCallback phase_callback;
  std::int64_t xlsx_row_limit;
  SplitMode split_mode;
  bool compress_output;
  std::unordered_map<std::u32string, std::u32string, U32TextHash> report_kinds;
  // Whether a run hands the free memory of its heaps back to the system when
  // it ends. A process that ends with the run has nothing to keep it for,
  // and on a large run the hand-back took a tenth of a second or more after
  // the last output was written.
  bool return_free_memory_at_end = true;
  // The run's progress: the step it reports from, the bands, the priced
  // steps and the throttle.
  ConversionProgress progress;

 private:
  friend struct ConverterAccess;  // developer tool and tests (conversion/conversion_progress.h)

  // Any thread; the throttle's state is kept under the callbacks' lock.
  void report_progress(double percent, const std::u32string& text);
  // Asks the caller's stop check, when there is one.
  void check_stop() const;
  // The Stopped the caller's stop check throws now; null while no stop is
  // asked.
  std::exception_ptr stop_asked() const;
  // The caller's stop check as the engine's StopCheck, for the line and row
  // loops of the parse, post-processing and the writers, which ask it on
  // their own threads too; empty without one.
  StopCheck loop_stop_check() const;

  int parse_worker_count(int files) const;
  int section_worker_count(int files) const;

  // Parses one TXT capture into staged chunks at `place`; section_workers of
  // 2 or more parse the file's sections on a pool of that size.
  FileParseResult parse_file_to_chunks_concurrent(const std::filesystem::path& txt_file,
                                                  const StagingPlace& place,
                                                  const ReportSelection& selected_reports,
                                                  std::optional<std::int64_t> part_row_limit,
                                                  int section_workers,
                                                  std::function<void(std::int64_t)> byte_progress);

  std::vector<ReportChunk> postprocess_report_chunks(const std::filesystem::path& temp_dir, ReportGroups groups,
                                                     std::optional<std::int64_t> part_row_limit,
                                                     const RowsMerged& merged = RowsMerged());

  // Reports the cut's progress with `text` as the first part of the current
  // output's step.
  std::vector<ReportChunk> split_chunks_by_row_limit(const std::filesystem::path& temp_dir,
                                                     const std::vector<ReportChunk>& chunks,
                                                     const std::u32string& text);
  std::vector<std::filesystem::path> export_outputs(ExportFormat format,
                                                    const std::filesystem::path& output_path,
                                                    const std::vector<ReportChunk>& chunks);

  // Takes the publish locks of the outputs' folders into the run's journal
  // (waiting, and saying so, while another run publishes there) and
  // completes the publish journals that runs killed while publishing left
  // there, naming in the log what each put back.
  void complete_dead_publishes(OutputJournal& journal, const std::vector<std::filesystem::path>& output_paths);

  std::vector<std::filesystem::path> write_csv_fast(const std::filesystem::path& output,
                                                    const std::vector<ReportChunk>& chunks);

  // Steps of convert_files_multi (converter_pipeline.cpp).
  std::vector<ReportChunk> merge_parsed_files(const std::filesystem::path& temp_dir, ReportGroups groups,
                                              int file_count);
  void guard_outputs(const std::vector<std::filesystem::path>& txt_files,
                     const std::vector<std::pair<ExportFormat, std::filesystem::path>>& outputs);
  ParsedFiles parse_files(const std::vector<std::filesystem::path>& files, const std::vector<std::int64_t>& sizes,
                          const std::filesystem::path& temp_dir, const ReportSelection& selection,
                          int parse_workers, int section_workers, FileParseProgress& file_progress);
  std::vector<ConversionSummary> write_all_outputs(
      const std::vector<std::pair<ExportFormat, std::filesystem::path>>& outputs,
      const std::filesystem::path& temp_dir, const std::vector<std::filesystem::path>& files,
      const ParsedFiles& parsed, const std::vector<ReportSchema>& schemas, double parse_seconds);

  // Adds the files the output of `format` at output_path takes (a CSV
  // output's: those named after `chunks`) to the run's targets, refusing one
  // that is no regular file or that another output takes.
  void add_output_targets(ExportFormat format, const std::filesystem::path& output_path,
                          const std::vector<ReportChunk>& chunks);

  // The input files of the conversion under way: no output may replace one.
  InputFiles input_files_;
  // The files the run's outputs take, as far as their names are known.
  OutputTargets output_targets_;
  StopCheck stop_check_;
  // The outputs this run has put in place, while it writes them.
  OutputJournal* output_journal_ = nullptr;
  // The width rule of the outputs' formats, while the files are parsed.
  const WidthGuard* width_guard_ = nullptr;
  // Held for every call of log_callback, progress_callback and
  // phase_callback. Recursive: a callback that logs or reports through the
  // converter on its own thread goes on rather than waiting for itself.
  std::recursive_mutex callback_mutex_;
};

}  // namespace mml
