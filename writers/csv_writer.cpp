// CSV export (see csv_writer.h).
#include "writers/csv_writer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/delimited_file.h"
#include "engine/output_staging.h"
#include "engine/thread_pool.h"
#include "foundation/encoding.h"
#include "foundation/time_helpers.h"
#include "writers/output_names.h"

namespace mml {
namespace {

struct CsvSettings {
  std::string line_ending;
  bool write_bom = true;
  bool compact = false;
};

CsvSettings settings_for(bool compact) {
  return compact ? CsvSettings{"\n", false, true} : CsvSettings{"\r\n", true, false};
}

void copy_rows(const CsvWriteJob& job, DelimitedFileWriter& writer, bool trim_data_rows, const StopCheck& stop) {
  // Read on this thread: encoding a row costs less than handing it over
  // from a reading thread, and several CSV files are written in parallel
  // anyway.
  DelimitedFileReader reader(job.chunk.tsv_path, U'\t', Utf8Decoding::lenient, stop);
  writer.set_stop_check(stop);
  bool header = true;
  std::vector<std::u32string> row;
  RowStopCheck stop_check(stop);
  while (reader.read_row(row)) {
    stop_check.row();
    if (header || !trim_data_rows) {
      writer.write_row(row);
    } else {
      writer.write_row_trimmed(row);
    }
    header = false;
  }
  writer.close();
}

// The UTF-8 forms copy the staged rows as bytes. A staged table whose bytes
// the reader would repair (malformed UTF-8) is written again through the
// reader, so the file is the same either way.
void write_utf8_csv(const CsvWriteJob& job, const std::string& line_ending, bool trim_data_rows,
                    const StopCheck& stop) {
  {
    DelimitedFileWriter writer(job.csv_path, ',', line_ending, true, false);
    writer.start_writeback_as_written();
    if (writer.copy_rows_from(job.chunk.tsv_path, '\t', trim_data_rows, stop)) {
      writer.close();
      return;
    }
  }
  DelimitedFileWriter writer(job.csv_path, ',', line_ending, true, false);
  writer.start_writeback_as_written();
  copy_rows(job, writer, trim_data_rows, stop);
}

void write_csv_file(const CsvWriteJob& job, bool compact, const std::function<void(const std::string&)>& log,
                    const StopCheck& stop) {
  // A stop leaves the files not yet begun unopened.
  if (stop) stop();
  const CsvSettings settings = settings_for(compact);
  if (!settings.compact) {
    write_utf8_csv(job, settings.line_ending, false, stop);
    return;
  }
  try {
    DelimitedFileWriter writer(job.csv_path, ',', settings.line_ending, settings.write_bom, settings.compact);
    writer.start_writeback_as_written();
    copy_rows(job, writer, settings.compact, stop);
    return;
  } catch (const GbkUnrepresentableError&) {
    // Only the compact form encodes GBK; fall through to the lossless rewrite.
  }
  log(
      "CSV 紧凑模式：检测到 GBK 无法表示的字符，已无损回退为带 BOM 的 UTF-8 编码（仍为 LF 行尾、行尾空字段裁剪）。");
  write_utf8_csv(job, settings.line_ending, true, stop);
}

// Progress over the staged bytes of the files: a file counts whole when it
// is written and, while it is being written, by the bytes already in its
// output, so one large table moves the bar too.
class CsvProgress {
 public:
  using Report = std::function<void(double, const std::u32string&)>;

  CsvProgress(const std::vector<CsvWriteJob>& jobs, const Report& report) : jobs_(jobs), report_(report) {
    for (const CsvWriteJob& job : jobs) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(job.chunk.tsv_path, ec);
      weights_.push_back(1 + (ec ? 0 : static_cast<std::int64_t>(size)));
      total_ += weights_.back();
    }
    finished_.assign(jobs.size(), false);
    last_report_ = steady_now_seconds();
  }

  // Job `job` is written; reports now.
  void finished(std::size_t job) {
    finished_[job] = true;
    ++files_done_;
    done_ += weights_[job];
    last_report_ = steady_now_seconds();
    report(done_);
  }

  // Reports the bytes the unfinished files hold so far, at most every
  // quarter second.
  void in_flight() {
    const double now = steady_now_seconds();
    if (now - last_report_ < kInterval) return;
    last_report_ = now;
    std::int64_t written = done_;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      if (finished_[i]) continue;
      std::error_code ec;
      const auto size = std::filesystem::file_size(jobs_[i].csv_path, ec);
      // The rest of a file's weight counts when it is finished.
      if (!ec) written += std::min(static_cast<std::int64_t>(size), weights_[i] - 1);
    }
    report(written);
  }

 private:
  static constexpr double kInterval = 0.25;

  void report(std::int64_t written) const {
    if (!report_) return;
    const std::string files = std::to_string(files_done_) + "/" + std::to_string(jobs_.size());
    report_(static_cast<double>(written) * 100.0 / static_cast<double>(std::max<std::int64_t>(total_, 1)),
            U"正在写入 CSV，已完成 " + utf8_to_utf32(files) + U" 个输出文件");
  }

  const std::vector<CsvWriteJob>& jobs_;
  const Report& report_;
  std::vector<std::int64_t> weights_;
  std::vector<bool> finished_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::size_t files_done_ = 0;
  double last_report_ = 0.0;
};

}  // namespace

std::vector<std::filesystem::path> csv_file_paths(const std::filesystem::path& output,
                                                  const std::vector<ReportChunk>& chunks) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(chunks.size());
  std::unordered_set<std::u32string> used;
  NameNumberHints hints;
  for (const ReportChunk& chunk : chunks) {
    const std::u32string name = make_unique_name(sanitize_csv_file_name(chunk.sheet_name), used, hints);
    paths.push_back(output.parent_path() / utf8_to_path(utf32_to_utf8(name) + ".csv"));
  }
  return paths;
}

std::vector<std::filesystem::path> write_csv_files(const std::filesystem::path& output,
                                                   const std::vector<ReportChunk>& chunks, bool compact,
                                                   const std::function<void(const std::string&)>& log,
                                                   const std::function<void(double, const std::u32string&)>& progress,
                                                   const InputFiles& inputs, OutputJournal* journal,
                                                   const StopCheck& stop) {
  const std::filesystem::path folder = output.parent_path();

  if (compact) {
    log(
        "CSV 紧凑模式：使用 GBK 编码（中文 3 字节→2 字节）、LF 行尾、无 BOM，并裁剪数据行行尾空字段（表头保留全部列），"
        "文件保持纯文本 CSV 格式；含 GBK 无法表示字符的文件自动无损回退为带 BOM 的 UTF-8。");
  }

  std::vector<CsvWriteJob> jobs;
  jobs.reserve(chunks.size());
  // Each file is written aside and renamed over its old namesake only once
  // every file is whole; a failure leaves all the old files as they were.
  OutputStaging staging(folder, inputs, journal);
  std::vector<std::filesystem::path> result = csv_file_paths(output, chunks);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    jobs.push_back(CsvWriteJob{chunks[k], staging.stage(result[k], kCsvOpenError)});
  }

  const int n = static_cast<int>(jobs.size());
  CsvProgress csv_progress(jobs, progress);

  const int workers = compute_worker_count(n, 1.5, 16);
  if (workers < 2) {
    // The writer asks its stop check between blocks of rows, which is where
    // the bytes written so far are reported too.
    const StopCheck check_and_report = [&stop, &csv_progress] {
      ask_stop(stop);
      csv_progress.in_flight();
    };
    for (int k = 0; k < n; ++k) {
      write_csv_file(jobs[static_cast<std::size_t>(k)], compact, log, check_and_report);
      csv_progress.finished(static_cast<std::size_t>(k));
    }
    staging.commit();
    return result;
  }

  log("已启用 " + std::to_string(workers) + " 个 CSV 并发写入任务。");
  // Declared before the pool, whose end still runs the queued tasks.
  FinishedTasks finished;
  ThreadPool pool(workers);
  std::vector<std::future<void>> futures;
  futures.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    futures.push_back(pool.submit(finished.reporting(
        i, [&job = jobs[i], compact, &log, &stop] { write_csv_file(job, compact, log, stop); })));
  }

  // Progress follows completions as they happen; keep the first error
  // observed and rethrow it once every task has ended.
  std::size_t open = futures.size();
  std::exception_ptr first_error;
  while (open > 0) {
    const std::vector<std::size_t> ended = finished.take_finished(std::chrono::milliseconds(5));
    for (const std::size_t i : ended) {
      try {
        futures[i].get();
      } catch (...) {
        if (!first_error) first_error = std::current_exception();
      }
      csv_progress.finished(i);
      --open;
    }
    if (ended.empty()) csv_progress.in_flight();
  }
  if (first_error) std::rethrow_exception(first_error);
  staging.commit();
  return result;
}

}  // namespace mml
