// The converter pipeline: one conversion from a list of TXT captures to every
// requested output, with one parse.
//
// Order of a run: validate the request; drop files that hold none of the
// selected reports; make the parse temporary folder; parse the files (on a
// pool, or one large file with parallel sections) into staged chunks; merge
// and expand each report; send the phase record; cut tables for the XLSX row
// limit; write each output in turn. Results are always gathered in file and
// report order, so outputs, log lines and summaries never depend on thread
// timing. The temporary folder goes away whether the run succeeds or fails.
#include "conversion/converter.h"

#include "conversion/conversion_progress.h"
#include "conversion/output_naming.h"
#include "engine/column_limit.h"
#include "engine/parse_temp_folder.h"
#include "engine/report_accumulator.h"
#include "engine/report_postprocess.h"
#include "engine/scanner.h"
#include "engine/thread_pool.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/memory.h"
#include "writers/sqlite_writer.h"
#include "writers/xlsx_writer.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

namespace mml {
namespace fs = std::filesystem;

// What the parse of every file adds up to, gathered in file order.
struct ParsedFiles {
  ReportGrouping parsed_chunks;     // every file's, by report, until the merge
  std::vector<ReportChunk> chunks;  // the merged tables
  // Each file's parse seconds and rows, in file order; the files' names are
  // the run's list of inputs, not copied here (a path object per file).
  std::vector<std::pair<double, std::int64_t>> file_figures;
  std::int64_t total_rows = 0;
  std::vector<std::u32string> commands;
  std::vector<std::u32string> report_names;
  std::unordered_set<std::u32string, U32TextHash> seen_commands;
  std::unordered_set<std::u32string, U32TextHash> seen_report_names;
  SharedTextLists shared_lists;
};

namespace {

std::string kind_label(const std::u32string& kind) {
  if (kind == kKindTable) return "表格";
  if (kind == kKindKv) return "键值列表";
  if (kind == kKindBlock) return "块文本";
  return utf32_to_utf8(kind);
}

std::u32string u32(const std::string& utf8) { return utf8_to_utf32(utf8); }

// The captures share staging folders, kFilesPerStagingFolder to a folder,
// each capture's files named after its number: a folder per capture made
// the removal of 20,000 captures' folders take most of a run.
constexpr std::size_t kFilesPerStagingFolder = 1000;

std::string staging_folder_name(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "files_%03d", static_cast<int>(index / kFilesPerStagingFolder + 1));
  return name;
}

StagingPlace staging_place(const fs::path& temp_dir, std::size_t index) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "file_%03d_", static_cast<int>(index + 1));
  return StagingPlace(temp_dir / staging_folder_name(index), prefix);
}

// The selection filter: the report titles of every file, in input order. The
// full-scan cache already holds the files the user just scanned, so they cost
// nothing; the others are scanned on a pool. Futures are read in input order,
// so the first failing file's error is the one thrown.
std::vector<std::vector<std::u32string>> report_titles_of(const std::vector<fs::path>& files, const StopCheck& stop) {
  std::vector<std::vector<std::u32string>> titles(files.size());
  const int workers = apply_conversion_worker_limit(compute_worker_count(static_cast<int>(files.size()), 1.5, 16));
  if (workers <= 1) {
    for (std::size_t i = 0; i < files.size(); ++i) titles[i] = scan_txt_file_cached(files[i], stop).reports;
    return titles;
  }
  ThreadPool pool(workers);
  std::vector<std::future<std::vector<std::u32string>>> futures;
  futures.reserve(files.size());
  for (const fs::path& file : files) {
    futures.push_back(pool.submit([file, &stop] { return scan_txt_file_cached(file, stop).reports; }));
  }
  for (std::size_t i = 0; i < files.size(); ++i) titles[i] = futures[i].get();
  return titles;
}

std::vector<ExportFormat> formats_of(const std::vector<std::pair<ExportFormat, fs::path>>& outputs) {
  std::vector<ExportFormat> formats;
  for (const auto& output : outputs) formats.push_back(output.first);
  return formats;
}

// The most columns a table of the format may have; none for CSV.
std::optional<ColumnLimit> column_limit_of(ExportFormat format) {
  switch (format) {
    case ExportFormat::xlsx:
      return xlsx_sheet_column_limit();
    case ExportFormat::db:
      return sqlite_table_column_limit();
    case ExportFormat::csv:
      break;
  }
  return std::nullopt;
}

// The limit a report must keep to for every output to take it: the tightest
// of the outputs' formats.
std::optional<ColumnLimit> column_limit_of(const std::vector<std::pair<ExportFormat, fs::path>>& outputs) {
  std::vector<std::optional<ColumnLimit>> limits;
  for (const auto& output : outputs) limits.push_back(column_limit_of(output.first));
  return tightest_column_limit(limits);
}

// The outputs as the run writes them: a CSV output given as a folder named
// by its placeholder inside it (csv_output_path).
std::vector<std::pair<ExportFormat, fs::path>> outputs_as_written(
    std::vector<std::pair<ExportFormat, fs::path>> outputs) {
  for (auto& [format, path] : outputs) {
    if (format == ExportFormat::csv) path = csv_output_path(path);
  }
  return outputs;
}

// Throws unless at least one output is asked for.
void check_outputs(const std::vector<std::pair<ExportFormat, fs::path>>& outputs) {
  if (outputs.empty()) throw std::runtime_error("至少需要一个导出格式。");
}

// Each file's size, counted as at least 1 byte, and their sum.
std::vector<std::int64_t> file_sizes(const std::vector<fs::path>& files, std::int64_t& total_bytes,
                                     const StopCheck& stop) {
  std::vector<std::int64_t> sizes(files.size(), 1);
  total_bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ask_stop(stop);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(files[i], ec);
    if (!ec && size >= 1) sizes[i] = static_cast<std::int64_t>(size);
    total_bytes += sizes[i];
  }
  return sizes;
}

// The log lines that open a run: what is converted into what, and how.
void log_run_settings(MMLToXlsxConverter& converter, int file_count,
                      const std::vector<std::pair<ExportFormat, fs::path>>& outputs, int parse_workers,
                      int section_workers) {
  std::string formats;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    formats += (k ? "、" : "") + to_upper_ascii(export_format_name(outputs[k].first));
  }
  converter.log_message("开始解析，共 " + std::to_string(file_count) + " 个 TXT 文件，导出格式: " + formats + "。");
  if (outputs.size() >= 2) {
    converter.log_message("已启用一次解析、多格式复用模式，避免重复解析 TXT 和重复生成暂存数据。");
  }
  converter.log_message("当前按报表内容自动识别表格、键值列表、块文本三类结构，不依赖模板。");
  converter.log_message("子列拆分模式: " + split_mode_label(converter.split_mode) + "。");
  converter.log_message("已启用磁盘暂存写入模式，可降低大文件导出时的内存占用。");
  if (converter.compress_output) converter.log_message("文件压缩：是，保持原格式并启用无损体积优化。");
  if (parse_workers >= 2) {
    converter.log_message("已启用 " + std::to_string(parse_workers) +
                          " 个并发解析任务，保持原有解析逻辑与输出顺序不变。");
  } else if (section_workers >= 2) {
    converter.log_message("已启用 " + std::to_string(section_workers) +
                          " 个单文件内部解析任务，保持原有解析逻辑与输出顺序不变。");
  }
}

void log_parse_timings(MMLToXlsxConverter& converter, const std::vector<fs::path>& files, const ParsedFiles& parsed,
                       double parse_seconds) {
  converter.log_message("文件解析耗时统计：");
  for (std::size_t i = 0; i < parsed.file_figures.size() && i < files.size(); ++i) {
    const auto& [seconds, rows] = parsed.file_figures[i];
    converter.log_message("  " + files[i].filename().string() + ": " + format_duration(seconds) + "，导出数据 " +
                          std::to_string(rows) + " 行。");
  }
  converter.log_message("所有文件解析耗时: " + format_duration(parse_seconds) + "。");
}

// What the end of one output tells the user: the log lines and the progress
// text (without the "[k/n] " prefix).
struct ExportDoneNotes {
  std::vector<std::string> log_lines;
  std::string progress_text;
};

ExportDoneNotes export_done_notes(ExportFormat format, const fs::path& output_path,
                                  const std::vector<fs::path>& written, std::int64_t table_count,
                                  std::int64_t total_rows) {
  ExportDoneNotes notes;
  if (format == ExportFormat::csv) {
    notes.log_lines.push_back("CSV 导出完成，共生成 " + std::to_string(written.size()) + " 个数据文件。");
    notes.log_lines.push_back("输出目录: " + output_path.parent_path().string() + "。");
    notes.progress_text = "导出完成，已生成 " + std::to_string(written.size()) + " 个 CSV 文件";
    return notes;
  }
  const std::string output_name = output_path.filename().string();
  const std::string what = format == ExportFormat::db ? "数据库导出完成: " : "XLSX 导出完成: ";
  const std::string unit = format == ExportFormat::db ? " 个数据表，" : " 个工作表，";
  notes.log_lines.push_back(what + output_name + "，共 " + std::to_string(table_count) + unit +
                            std::to_string(total_rows) + " 行数据。");
  notes.progress_text = "导出完成: " + output_name;
  return notes;
}

// The figures every output's summary shares.
struct RunFigures {
  const std::vector<fs::path>& files;
  const ParsedFiles& parsed;
  const std::vector<ReportSchema>& schemas;
  std::int64_t report_count;
  double parse_seconds;
  bool compressed;
};

// The summary of one written output; the first output also carries the
// parse's seconds. The lists per input file are added once every output is
// written (add_input_lists).
ConversionSummary summary_of_output(const RunFigures& run, bool first, ExportFormat format,
                                    const fs::path& output_path, const std::vector<fs::path>& written,
                                    std::int64_t table_count, double write_seconds) {
  ConversionSummary summary;
  summary.output_path = output_path;
  summary.format = format;
  summary.output_files = written;
  summary.report_count = run.report_count;
  summary.table_count = table_count;
  summary.row_count = run.parsed.total_rows;
  if (first) summary.parse_seconds = run.parse_seconds;
  summary.write_seconds = write_seconds;
  summary.total_seconds = write_seconds + summary.parse_seconds;
  summary.compressed = run.compressed;
  summary.mml_commands = run.parsed.commands;
  summary.report_names = run.parsed.report_names;
  summary.report_schemas = run.schemas;
  return summary;
}

// Each summary's inputs, and the first one's timing per file. Added after the
// last output is written: a copy of every input's path per output, made as
// each output ended, was held through the writes of the outputs after it.
void add_input_lists(const RunFigures& run, std::vector<ConversionSummary>& summaries) {
  for (ConversionSummary& summary : summaries) summary.input_files = run.files;
  if (summaries.empty()) return;
  std::vector<FileParseTiming>& timings = summaries.front().file_timings;
  timings.reserve(run.parsed.file_figures.size());
  for (std::size_t i = 0; i < run.parsed.file_figures.size() && i < run.files.size(); ++i) {
    timings.push_back({run.files[i], run.parsed.file_figures[i].first, run.parsed.file_figures[i].second});
  }
}

// Files whose scanned titles hold none of the selected reports are left out;
// when every file misses, all are parsed: the scan may simply not know the
// titles the user chose. Nothing when every file is kept.
std::optional<std::vector<fs::path>> files_with_selected_reports(
    MMLToXlsxConverter& converter, const std::vector<fs::path>& files,
    const std::unordered_set<std::u32string, U32TextHash>& selection, const StopCheck& stop) {
  std::vector<std::size_t> kept;
  {
    const std::vector<std::vector<std::u32string>> titles = report_titles_of(files, stop);
    for (std::size_t i = 0; i < files.size(); ++i) {
      bool keep = titles[i].empty();
      for (const std::u32string& title : titles[i]) keep = keep || selection.count(title) != 0;
      if (keep) kept.push_back(i);
    }
  }
  if (kept.empty() || kept.size() == files.size()) return std::nullopt;
  converter.log_message("已根据扫描索引跳过 " + std::to_string(files.size() - kept.size()) +
                        " 个未命中所选报表的 TXT 文件，避免重复解析无关数据。");
  std::vector<fs::path> chosen;
  chosen.reserve(kept.size());
  for (const std::size_t i : kept) chosen.push_back(files[i]);
  return chosen;
}

// The file's chunks take the lists other files' chunks hold alike, and
// their texts are copied on the gathering thread: what a run keeps per file
// is then its chunks' names and places, not the reports' headers, and none
// of it stays behind in a parse thread's heap between that thread's
// short-lived buffers, where each file's few bytes kept whole pages in use.
void take_over(ParsedFiles& parsed, FileParseResult& result) {
  for (ReportChunk& chunk : result.chunks) {
    chunk.columns = parsed.shared_lists.intern(chunk.columns);
    chunk.mml_commands = parsed.shared_lists.intern(chunk.mml_commands);
    chunk.report_name = std::u32string(chunk.report_name);
    chunk.sheet_name = std::u32string(chunk.sheet_name);
    chunk.kind = std::u32string(chunk.kind);
    chunk.tsv_path = StagedPath(chunk.tsv_path.path());
  }
  result.chunks = std::vector<ReportChunk>(std::make_move_iterator(result.chunks.begin()),
                                           std::make_move_iterator(result.chunks.end()));
  result.txt_file = fs::path(result.txt_file.native());
}

// Adds one file's parse to the run's totals; the first file to show a report
// logs how that report is read.
void gather_file_result(MMLToXlsxConverter& converter, ParsedFiles& parsed, FileParseResult& result) {
  parsed.file_figures.emplace_back(result.parse_seconds, result.row_count);
  parsed.total_rows += result.row_count;
  parsed.parsed_chunks.add(std::move(result.chunks));
  for (const std::u32string& command : result.mml_commands) {
    add_unique_capped(parsed.commands, parsed.seen_commands, command, kMaxListedCommands);
  }
  for (const std::u32string& name : result.report_names) {
    add_unique_capped(parsed.report_names, parsed.seen_report_names, name, kMaxListedReportNames);
  }
  for (const auto& [title, kind] : result.report_kinds) {
    if (converter.report_kinds.emplace(title, kind).second) {
      converter.log_message("报表“" + utf32_to_utf8(title) + "”按" + kind_label(kind) + "逻辑解析。");
    }
  }
}

// Tells the caller the parse is over and what it found.
void send_writing_phase(MMLToXlsxConverter& converter, double parse_seconds, int file_count,
                        std::int64_t total_bytes, const ParsedFiles& parsed,
                        const std::vector<ReportSchema>& schemas) {
  if (!converter.phase_callback) return;
  PhaseInfo phase;
  phase.phase = ConversionPhase::writing;
  phase.parse_seconds = std::round(std::max(parse_seconds, 0.0) * 1000.0) / 1000.0;
  phase.file_count = file_count;
  phase.total_bytes = total_bytes;
  phase.report_names = parsed.report_names;
  phase.mml_commands = parsed.commands;
  phase.report_schemas = schemas;
  converter.report_phase(phase);
}

// The parse folder holds a staged table per report: with thousands of
// reports its removal takes seconds, which the bar shows past the writing
// rather than hold still at its end. A stop asked now changes nothing: the
// outputs are in place.
void report_parse_folder_removal(MMLToXlsxConverter& converter, std::size_t removed, std::size_t total) {
  if (!converter.progress_callback || total == 0) return;
  const double from = converter.progress.bands().write_end;
  const double to = std::max(from, ProgressBands::kMostWhileRunning);
  const double done = static_cast<double>(std::min(removed, total)) / static_cast<double>(total);
  converter.report_progress_past_outputs(
      from + done * (to - from),
      u32("正在清理暂存文件，已完成 " + std::to_string(removed) + "/" + std::to_string(total) + " 项"));
}

}  // namespace

// A workbook or database named like an input would replace the capture it is
// made from, one named like the other would leave one file for two, and one
// at a FIFO or a device would replace it; CSV names are only known after
// parsing and are checked then, before the first output is written. Every
// output's folder is made here, and a database that SQLite could not open
// there is refused before anything is written.
void MMLToXlsxConverter::refuse_unusable_outputs(const std::vector<fs::path>& txt_files,
                                                 const std::vector<std::pair<ExportFormat, fs::path>>& outputs) {
  input_files_ = InputFiles(txt_files, loop_stop_check());
  output_targets_ = OutputTargets(input_files_);
  // A CSV output adds no file yet, only its spelling is checked.
  for (const auto& [format, path] : outputs_as_written(outputs)) add_output_targets(format, path, {});
}

void MMLToXlsxConverter::guard_outputs(const std::vector<fs::path>& txt_files,
                                       const std::vector<std::pair<ExportFormat, fs::path>>& outputs) {
  refuse_unusable_outputs(txt_files, outputs);
  // Only once nothing is refused: a refused run leaves no folder behind.
  std::vector<fs::path> made;  // each folder made here, parents first
  for (const auto& output : outputs) {
    // A folder that cannot be made is refused with its reason where its
    // output is staged; the outputs before it are written first.
    std::error_code ec;
    const fs::path folder = output.second.parent_path();
    if (folder.empty()) continue;
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    made.insert(made.end(), missing.rbegin(), missing.rend());
  }
  try {
    for (const auto& [format, path] : outputs) {
      if (format == ExportFormat::db) refuse_database_path_sqlite_cannot_open(path, OutputStaging::kAddedFolderBytes);
    }
  } catch (...) {
    // Deepest first; a folder that holds anything stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);
    }
    throw;
  }
}

// Parses every file into its own staging folder under temp_dir, on a pool
// when parse_workers is 2 or more; results are gathered in file order.
ParsedFiles MMLToXlsxConverter::parse_files(const std::vector<fs::path>& files, const std::vector<std::int64_t>& sizes,
                                            const fs::path& temp_dir, const ReportSelection& selection,
                                            int parse_workers, int section_workers,
                                            FileParseProgress& file_progress) {
  const int file_count = static_cast<int>(files.size());
  ParsedFiles parsed;
  // Each file's staging folder is made as its parse starts: a run stopped
  // early leaves only the folders of the files it began to remove, not one
  // per input.
  const auto parse_one = [this, &files, &temp_dir, &selection, &file_progress](int i, int workers) {
    const StagingPlace staging = staging_place(temp_dir, static_cast<std::size_t>(i));
    create_parse_folders(staging.folder);
    return parse_file_to_chunks_concurrent(files[i], staging, selection, std::nullopt, workers,
                                           [&file_progress, i](std::int64_t bytes) {
                                             file_progress.report_file_progress(i, bytes, false);
                                           });
  };

  if (parse_workers < 2) {
    for (int i = 0; i < file_count; ++i) {
      FileParseResult result = parse_one(i, section_workers);
      take_over(parsed, result);
      gather_file_result(*this, parsed, result);
      file_progress.report_file_progress(i, sizes[i], true);
    }
    return parsed;
  }
  // A stop or a width refusal leaves the files not yet begun unread rather
  // than opened one by one.
  FilesInFlight<FileParseResult> in_flight(parse_workers, files.size(), [this, &parse_one](std::size_t i) {
    if (width_guard_) {
      ask_stop(width_guard_->stop_check());
    } else {
      check_stop();
    }
    return parse_one(static_cast<int>(i), 1);
  });
  // Each result is taken over as soon as its file ends and gathered in file
  // order: held until the last file was parsed, the results were a second
  // copy of every file's names and lists. The first file to fail ends the
  // run once every file before it is gathered, as one after another would.
  // Slot k of `waiting` holds the taken-over result of file gathered + k:
  // one buffer through the run rather than a node per file, each of which
  // left a hole between the chunks the run keeps.
  std::vector<std::optional<FileParseResult>> waiting;
  std::map<std::size_t, std::exception_ptr> failed;
  std::size_t gathered = 0;
  while (gathered < files.size()) {
    for (const std::size_t i : in_flight.hand_out_and_wait(std::chrono::milliseconds(50))) {
      try {
        FileParseResult result = in_flight.take(i);
        take_over(parsed, result);
        if (i - gathered >= waiting.size()) waiting.resize(i - gathered + 1);
        waiting[i - gathered] = std::move(result);
      } catch (...) {
        failed.emplace(i, std::current_exception());
        in_flight.stop_handing_out();
      }
    }
    std::size_t k = 0;
    for (; k < waiting.size() && waiting[k]; ++k) {
      gather_file_result(*this, parsed, *waiting[k]);
      waiting[k].reset();
      file_progress.report_file_progress(static_cast<int>(gathered), sizes[gathered], true);
      ++gathered;
    }
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(k));
    if (const auto error = failed.find(gathered); error != failed.end()) std::rethrow_exception(error->second);
  }
  return parsed;
}

// Merges the chunks the files gave, report by report, reporting the rows as
// they are merged, then removes each file's staging folder, which the merged
// tables no longer need: with many files both take as long as a write, and
// the folders left to the end of the run held the bar still at its end.
std::vector<ReportChunk> MMLToXlsxConverter::merge_parsed_files(const fs::path& temp_dir, ReportGroups groups,
                                                                int file_count) {
  std::int64_t rows = 0;
  std::int64_t chunk_count = 0;
  for (const auto& group : groups) {
    for (const ReportChunk& chunk : group.second) rows += chunk.row_count;
    chunk_count += static_cast<std::int64_t>(group.second.size());
  }
  MergeProgress progress(rows, chunk_count, file_count,
                         [this](double percent, const std::u32string& text) { report_progress(percent, text); });
  progress.add(0, 0, 0);
  std::vector<ReportChunk> merged =
      postprocess_report_chunks(temp_dir, std::move(groups), std::nullopt,
                                [&progress](std::int64_t rows_merged, std::int64_t chunks_merged,
                                            std::int64_t rows_to_come) {
                                  progress.more(rows_to_come);
                                  progress.add(rows_merged, chunks_merged, 0);
                                });
  // A folder that still holds a table of the result stays to the run's end.
  std::unordered_set<std::string> in_use;
  for (const ReportChunk& chunk : merged) {
    const fs::path relative = chunk.tsv_path.path().lexically_relative(temp_dir);
    if (!relative.empty()) in_use.insert(relative.begin()->string());
  }
  for (int first = 0; first < file_count; first += static_cast<int>(kFilesPerStagingFolder)) {
    const std::string name = staging_folder_name(static_cast<std::size_t>(first));
    std::error_code ec;
    // What cannot go now goes with the parse folder at the run's end.
    if (in_use.count(name) == 0) fs::remove_all(temp_dir / name, ec);
    progress.add(0, 0, std::min<std::int64_t>(kFilesPerStagingFolder, file_count - first));
  }
  return merged;
}

// Writes each output in turn from the one parse; XLSX gets the tables cut for
// its row limit.
std::vector<ConversionSummary> MMLToXlsxConverter::write_all_outputs(
    const std::vector<std::pair<ExportFormat, fs::path>>& outputs, const fs::path& temp_dir,
    const std::vector<fs::path>& files, const ParsedFiles& parsed, const std::vector<ReportSchema>& schemas,
    double parse_seconds) {
  for (const auto& [format, output_path] : outputs) {
    if (format == ExportFormat::csv) add_output_targets(format, output_path, parsed.chunks);
  }
  std::vector<ReportChunk> xlsx_chunks;

  std::unordered_set<std::u32string, U32TextHash> distinct_reports;
  for (const ReportChunk& chunk : parsed.chunks) distinct_reports.insert(chunk.report_name);
  const auto report_count = static_cast<std::int64_t>(distinct_reports.size());

  const RunFigures figures{files, parsed, schemas, report_count, parse_seconds, compress_output};
  std::vector<ConversionSummary> summaries;
  const std::string output_total = std::to_string(outputs.size());
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const auto& [format, output_path] = outputs[k];
    const std::string fmt = to_upper_ascii(export_format_name(format));
    progress.enter_output(static_cast<int>(k), static_cast<int>(outputs.size()));
    const std::u32string prefix =
        outputs.size() == 1 ? std::u32string() : u32("[" + std::to_string(k + 1) + "/" + output_total + "] ");
    log_message("开始写入第 " + std::to_string(k + 1) + "/" + output_total + " 种格式：" + fmt + "。");
    const std::u32string writing = prefix + u32("正在写入 " + fmt + " 结果...");
    report_progress(0.0, writing);
    if (format == ExportFormat::xlsx) xlsx_chunks = split_chunks_by_row_limit(temp_dir, parsed.chunks, writing);

    const std::vector<ReportChunk>& chunks = format == ExportFormat::xlsx ? xlsx_chunks : parsed.chunks;
    const double write_start = work_now_seconds();
    std::vector<fs::path> written;
    try {
      written = export_outputs(format, output_path, chunks);
    } catch (const RunEnded&) {
      throw;
    } catch (const std::exception& e) {
      // The outputs before this one are in place and stay: the error says
      // which, so nobody takes them for the earlier files.
      if (summaries.empty()) throw;
      std::throw_with_nested(std::runtime_error(error_text(e) + "\n" + finished_outputs_text(summaries)));
    }
    const double write_seconds = work_now_seconds() - write_start;
    // Each writer's threads have ended: the next output's grow heaps of
    // their own rather than reuse these. After the last output the run's end
    // hands everything back once, after its parse folder is cleared.
    if (k + 1 < outputs.size()) platform::return_free_memory();
    const auto table_count = static_cast<std::int64_t>(chunks.size());

    const ExportDoneNotes notes = export_done_notes(format, output_path, written, table_count, parsed.total_rows);
    for (const std::string& line : notes.log_lines) log_message(line);
    report_progress(100.0, prefix + u32(notes.progress_text));
    log_message(fmt + " 结果写入耗时: " + format_duration(write_seconds) + "。");
    summaries.push_back(summary_of_output(figures, k == 0, format, output_path, written, table_count, write_seconds));
  }
  add_input_lists(figures, summaries);
  return summaries;
}

std::vector<ConversionSummary> MMLToXlsxConverter::convert_files_multi(
    const std::vector<fs::path>& txt_files, const std::vector<std::pair<ExportFormat, fs::path>>& given_outputs,
    const std::optional<std::vector<std::u32string>>& selected_reports) {
  const std::vector<std::pair<ExportFormat, fs::path>> outputs = outputs_as_written(given_outputs);
  check_outputs(outputs);
  if (txt_files.empty()) throw std::runtime_error("没有找到可转换的 TXT 文件。");
  guard_outputs(txt_files, outputs);

  ReportSelection selection;
  // The inputs the run reads: the caller's list itself unless the selection
  // leaves some out (a copy is a path object per input, for the whole run).
  std::optional<std::vector<fs::path>> chosen_files;
  if (selected_reports && !selected_reports->empty()) {
    selection.emplace(selected_reports->begin(), selected_reports->end());
    chosen_files = files_with_selected_reports(*this, txt_files, *selection, loop_stop_check());
  }
  const std::vector<fs::path>& files = chosen_files ? *chosen_files : txt_files;

  const double run_start = steady_now_seconds();
  // The steps are timed on the work clock: a run held stopped charges none
  // of that time to its work.
  const double parse_start = work_now_seconds();

  const int file_count = static_cast<int>(files.size());
  std::int64_t total_bytes = 0;
  const std::vector<std::int64_t> sizes = file_sizes(files, total_bytes, loop_stop_check());

  const int parse_workers = apply_conversion_worker_limit(parse_worker_count(file_count));
  const int section_workers = apply_conversion_worker_limit(section_worker_count(file_count));

  log_run_settings(*this, file_count, outputs, parse_workers, section_workers);

  progress.price(formats_of(outputs), total_bytes, file_count);
  progress.enter(ProgressBand::parsing);
  FileParseProgress file_progress(sizes, parse_workers,
                                  [this](double percent, const std::u32string& text) { report_progress(percent, text); });
  report_progress(0.0, u32("准备开始解析，共 " + std::to_string(file_count) + " 个文件..."));

  fs::path temp_parent = outputs.front().second.parent_path();
  if (temp_parent.empty()) temp_parent = ".";
  std::vector<fs::path> output_paths;
  for (const auto& output : outputs) output_paths.push_back(output.second);
  // A stopped run leaves none of its outputs: those already in place go and
  // the files they replaced come back. A failed run keeps what it finished.
  // The journal holds the outputs' folders from here: one publish at a time
  // per folder.
  OutputJournal journal;
  // Waiting for another run's publish is no work: neither the parse's
  // seconds nor its speed on the bar hold it.
  // On the work clock like the steps: a stop while it waits is left out
  // once, as stopped time, not a second time as the wait.
  const double wait_start = work_now_seconds();
  complete_dead_publishes(journal, output_paths);
  const double waited = work_now_seconds() - wait_start;
  progress.leave_out(waited);
  cleanup_stale_parse_temp_dirs(temp_parent, 600.0);
  const fs::path temp_dir = create_parse_temp_dir(temp_parent);
  output_journal_ = &journal;
  // A section too wide for an output's format ends the parse of every file
  // at once; a report that only its merge makes too wide is refused after
  // post-processing. Either way before the first output, so every old output
  // stays as it was.
  const std::optional<ColumnLimit> column_limit = column_limit_of(outputs);
  const WidthGuard width_guard(column_limit, loop_stop_check());
  width_guard_ = &width_guard;
  struct JournalDetach {
    MMLToXlsxConverter* converter;
    ~JournalDetach() {
      converter->output_journal_ = nullptr;
      converter->width_guard_ = nullptr;
    }
  } detach{this};
  try {
    ParsedFiles parsed = parse_files(files, sizes, temp_dir, selection, parse_workers, section_workers, file_progress);
    width_guard_ = nullptr;
    // The parse threads have ended; what their heaps keep for reuse is free
    // and of no use to the merge's threads, which would grow heaps of their
    // own beside them.
    platform::return_free_memory();
    progress.enter(ProgressBand::merging);
    parsed.chunks = merge_parsed_files(temp_dir, parsed.parsed_chunks.take(), file_count);
    if (column_limit) refuse_chunks_wider_than(*column_limit, parsed.chunks);
    const std::vector<ReportSchema> schemas = collect_report_schemas(parsed.chunks);
    const double parse_seconds = std::max(work_now_seconds() - parse_start - waited, 0.0);
    send_writing_phase(*this, parse_seconds, file_count, total_bytes, parsed, schemas);
    progress.enter(ProgressBand::summarizing);
    report_progress(100.0, U"解析完成，正在统计耗时...");
    log_parse_timings(*this, files, parsed, parse_seconds);

    std::vector<ConversionSummary> summaries =
        write_all_outputs(outputs, temp_dir, files, parsed, schemas, parse_seconds);
    if (!summaries.empty()) summaries.front().waited_seconds = waited;
    journal.keep();
    release_parse_temp_dir(temp_dir, [this](std::size_t removed, std::size_t total) {
      report_parse_folder_removal(*this, removed, total);
    });
    log_message("本次一次解析、多格式导出总耗时: " + format_duration(steady_now_seconds() - run_start) + "。");
    // The summaries go to the caller on a heap that keeps none of the run's
    // free memory.
    if (return_free_memory_at_end) platform::return_free_memory();
    return summaries;
  } catch (const Stopped&) {
    for (const std::string& line : journal.roll_back()) log_message(line);
    release_parse_temp_dir(temp_dir);
    throw;
  } catch (const TooManyColumns&) {
    journal.keep();
    release_parse_temp_dir(temp_dir);
    throw;
  } catch (...) {
    // A run that fails once a stop was asked ends stopped: its failure may
    // be the stop's doing (a parse folder released under it at the window's
    // exit), or one worker's error read before another's stop.
    const std::exception_ptr stop = stop_asked();
    if (stop) {
      for (const std::string& line : journal.roll_back()) log_message(line);
    } else {
      journal.keep();
    }
    release_parse_temp_dir(temp_dir);
    if (stop) std::rethrow_exception(stop);
    throw;
  }
}

ConversionSummary MMLToXlsxConverter::convert_files(const std::vector<fs::path>& txt_files,
                                                    const fs::path& output_path,
                                                    const std::optional<std::vector<std::u32string>>& selected_reports,
                                                    ExportFormat format) {
  return convert_files_multi(txt_files, {{format, output_path}}, selected_reports).front();
}

}  // namespace mml
