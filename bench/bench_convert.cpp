// End-to-end conversion benchmark: synthetic captures through
// MMLToXlsxConverter::convert_files_multi into CSV, XLSX, SQLite and all
// three at once, each figure printed beside its anchor from the same run:
//   - CSV throughput against the 200 MB/s goal;
//   - XLSX against libxlsxwriter (constant-memory mode) writing the same rows,
//     read back from this run's CSV outputs;
//   - SQLite against the sqlite3 shell's ".import" of the same CSV files;
//   - all three formats at once against the sum of the three single runs;
//   - peak memory of the same data repeated 4 times against once;
//   - peak memory of one table of wide rows (1,900 columns of 2,000
//     characters; 16,000 of 20) at 2 and 4 times its rows against once;
//   - peak memory of 4 and 16 captures of a wide table at once against one;
//   - peak temporary disk use as a multiple of the input;
//   - the CPU time of a database and of a workbook from a capture of 4 times
//     as many report types against once (and of a database from eight such
//     captures), SQLite's own time for as many tables beside it,
//     and the time a run still takes after its last progress report;
//   - the CPU and wall time of 4 times as many small captures against once,
//     and the peak memory each added capture costs;
//   - each format's time with its flushes against the same run with this
//     program's flushes and writeback skipped, beside the least time this
//     disk allows for the outputs' bytes, measured between the runs.
// Every conversion runs in its own child process, so peak memory is that
// run's alone and no cache carries over between runs.
//
//   bench_convert [--bytes N] [--files N] [--memory-bytes N] [--wide-rows N] [--reports N]
//                 [--small-files N] [--flush-repeats N] [--work DIR]
//                 [--only files|reports|flushes|wide-files]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_help.h"
#include "tools/capture_generator.h"
#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "engine/delimited_file.h"
#include "engine/sheet_row_limit.h"
#include "foundation/encoding.h"
#include "platform/file_io.h"
#include "platform/file_sync.h"
#include "platform/standard_streams.h"

#include <sqlite3.h>

#ifdef MML_HAVE_LIBXLSXWRITER
#include <xlsxwriter.h>
#endif

namespace fs = std::filesystem;

namespace {

using mml::ExportFormat;
using mml::bench::now_seconds;
using mml::bench::total_size;

// Bytes under every parse temporary folder in `parent`.
std::int64_t temp_folder_bytes(const fs::path& parent) {
  std::int64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("mml_parse_", 0) != 0) continue;
    for (fs::recursive_directory_iterator r(it->path(), ec), rend; !ec && r != rend; r.increment(ec)) {
      std::error_code size_ec;
      if (r->is_regular_file(size_ec)) total += static_cast<std::int64_t>(r->file_size(size_ec));
    }
  }
  return total;
}

struct RunFigures {
  double seconds = 0;
  std::int64_t peak_temp_bytes = 0;
  long peak_rss_kb = 0;
  bool ok = false;
  double cpu_seconds = 0;  // user and system time of the child
  // From the last progress report to the end of the conversion; only when
  // progress was followed.
  double after_last_progress = 0;
  double write_seconds = 0;       // the outputs' writing and publication, as the converter timed them
  std::int64_t output_bytes = 0;  // the outputs' size in all
};

double seconds_of(const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct RunOptions {
  bool follow_progress = false;  // time the last progress report
  bool skip_flushes = false;     // this program's flushes and writeback do nothing
  // Follow the parse folder's size for its peak. Only where the peak is
  // printed: the walk of its folders every 50 ms costs CPU in proportion to
  // the staged tables, run after run, and would be charged to the runs whose
  // CPU time is compared across sizes.
  bool sample_temp = false;
};

// One conversion in a child process.
RunFigures run_conversion(const std::vector<fs::path>& inputs,
                          const std::vector<std::pair<ExportFormat, fs::path>>& outputs, RunOptions options = {}) {
  const bool follow_progress = options.follow_progress;
  // Earlier runs leave gigabytes of dirty pages; their write-back must not be
  // charged to this run.
  ::sync();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    mml::platform::set_flushes_skipped_for_testing(options.skip_flushes);
    RunFigures figures;
    const fs::path parent = outputs.front().second.parent_path();
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> peak{0};
    std::thread sampler([&] {
      while (options.sample_temp && !done.load()) {
        const std::int64_t bytes = temp_folder_bytes(parent);
        if (bytes > peak.load()) peak.store(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    try {
      double last_progress = 0;
      mml::MMLToXlsxConverter::ProgressCallback progress;
      if (follow_progress) progress = [&last_progress](double, const std::u32string&) { last_progress = now_seconds(); };
      mml::MMLToXlsxConverter converter(nullptr, progress, mml::kSheetRowLimit, mml::SplitMode::partial, false,
                                        nullptr);
      const double start = now_seconds();
      const std::vector<mml::ConversionSummary> summaries = converter.convert_files_multi(inputs, outputs, std::nullopt);
      const double end = now_seconds();
      figures.seconds = end - start;
      for (const mml::ConversionSummary& summary : summaries) {
        figures.write_seconds += summary.write_seconds;
        for (const fs::path& file : summary.output_files) {
          std::error_code ec;
          const auto size = fs::file_size(file, ec);
          if (!ec) figures.output_bytes += static_cast<std::int64_t>(size);
        }
      }
      if (follow_progress) figures.after_last_progress = end - std::max(last_progress, start);
      figures.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "conversion failed: %s\n", e.what());
    }
    done.store(true);
    sampler.join();
    figures.peak_temp_bytes = peak.load();
    if (::write(pipe_fds[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) ::_exit(2);
    ::_exit(figures.ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  RunFigures figures;
  if (::read(pipe_fds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures.ok = false;
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  figures.peak_rss_kb = usage.ru_maxrss;
  figures.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  return figures;
}

// One capture of `reports` report types, each one command with a table of
// three rows, as the capture of a network with thousands of object types.
fs::path many_reports_capture(const fs::path& folder, int reports) {
  fs::create_directories(folder);
  const fs::path path = folder / ("reports_" + std::to_string(reports) + ".txt");
  if (fs::exists(path)) return path;
  std::u32string text = U"MML批处理执行结果\r\n执行时间：2024-05-06 10:11:00\r\n操作员：admin\r\n\r\n==========成功命令==========\r\n\r\n";
  const auto n = [](int i) { return mml::utf8_to_utf32(std::to_string(i)); };
  for (int i = 0; i < reports; ++i) {
    text += U"+++    SITE_A1        2024-05-06 10:11:12\r\nO&M    #" + n(1000 + i) + U"\r\n%%/*" + n(1000 + i) +
            U"*/LST CMD" + n(i) + U":;%%\r\nRETCODE = 0  执行成功\r\n\r\n报告类型" + n(i) +
            U"\r\n------------\r\n 本地标识  名称  频段\r\n";
    for (int r = 0; r < 3; ++r) text += U" " + n(r) + U"         N" + n(i) + U"_" + n(r) + U"  B" + n(r) + U"\r\n";
    text += U"(结果个数 = 3)\r\n\r\n---    END\r\n\r\n";
  }
  std::ofstream(path, std::ios::binary) << mml::utf32_to_gbk(text);
  return path;
}

// SQLite alone making what the database of a many-reports capture holds:
// each table named and declared as the database writer declares it (the
// report's name; the file, site and command columns, then the table's
// own), three rows each, in one transaction with the writer's settings,
// on this thread. Its CPU seconds: what of the database road is left to
// SQLite, whose every CREATE TABLE reads the whole schema again (and walks
// every table to drop its foreign-key triggers), a cost in the square of
// the tables that no writer avoids.
double sqlite_alone_cpu_seconds(int tables, const fs::path& out) {
  fs::remove(out);
  sqlite3* db = nullptr;
  if (sqlite3_open(out.string().c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return -1.0;
  }
  const auto exec = [db](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
  struct rusage before {};
  ::getrusage(RUSAGE_THREAD, &before);
  bool ok = true;
  for (const char* pragma : {"PRAGMA cache_size=-16384", "PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF",
                             "PRAGMA temp_store=MEMORY", "PRAGMA locking_mode=EXCLUSIVE", "BEGIN"}) {
    ok = ok && exec(pragma) == SQLITE_OK;
  }
  for (int i = 0; ok && i < tables; ++i) {
    const std::string n = std::to_string(i);
    const std::string table = "\"报告类型" + n + "\"";
    ok = exec("CREATE TABLE " + table +
              " (\"文件名\" TEXT, \"基站名称\" TEXT, \"MML指令\" TEXT, \"本地标识\" TEXT, \"名称\" TEXT, \"频段\" TEXT)") ==
         SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?)").c_str(), -1, &insert,
                                  nullptr) == SQLITE_OK;
    for (int r = 0; ok && r < 3; ++r) {
      const std::string values[] = {"reports.txt", "SITE_A1", "LST CMD" + n + ":;", std::to_string(r),
                                    "N" + n + "_" + std::to_string(r), "B" + std::to_string(r)};
      for (int c = 0; c < 6; ++c) {
        sqlite3_bind_text(insert, c + 1, values[c].data(), static_cast<int>(values[c].size()), SQLITE_TRANSIENT);
      }
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  ok = ok && exec("COMMIT") == SQLITE_OK;
  struct rusage after {};
  ::getrusage(RUSAGE_THREAD, &after);
  sqlite3_close(db);
  fs::remove(out);
  if (!ok) return -1.0;
  return seconds_of(after.ru_utime) - seconds_of(before.ru_utime) + seconds_of(after.ru_stime) -
         seconds_of(before.ru_stime);
}

// The CPU time of one format from a capture of 4 times the report types
// against once, and how long the larger run went on after its last progress.
// SQLite's own CPU seconds for the tables of the capture of 4 times the
// report types and of once (negative where not measured).
struct SqliteAlone {
  double four = -1.0;
  double once = -1.0;
};

bool print_many_reports(const char* name, ExportFormat format, const fs::path& work, int reports,
                        SqliteAlone* alone = nullptr) {
  const fs::path out = work / "reports_out";
  const std::string file = std::string("r.") + mml::export_format_name(format);
  fs::remove_all(out);
  fs::create_directories(out);
  const RunFigures once = run_conversion({many_reports_capture(work / "reports", reports)}, {{format, out / file}});
  const RunFigures four =
      run_conversion({many_reports_capture(work / "reports", 4 * reports)}, {{format, out / file}}, {true, false});
  fs::remove_all(out);
  std::printf("%-6s x4 report types CPU %.2f s, anchor x1 %.2f s (%.1fx; goal within 5x); after the last progress "
              "%.2f s of %.2f s (%.0f%%; goal at most 25%%)%s\n",
              name, four.cpu_seconds, once.cpu_seconds, four.cpu_seconds / once.cpu_seconds,
              four.after_last_progress, four.seconds, 100.0 * four.after_last_progress / four.seconds,
              once.ok && four.ok ? "" : "  (FAILED)");
  if (format == ExportFormat::db) {
    const double alone_four = sqlite_alone_cpu_seconds(4 * reports, work / "sqlite_alone.db");
    const double alone_once = sqlite_alone_cpu_seconds(reports, work / "sqlite_alone.db");
    if (alone) *alone = {alone_four, alone_once};
    std::printf("       left to SQLite: the same tables and rows by SQLite alone, %d against %d: CPU %.2f s, %.2f s "
                "(%.1fx)\n",
                4 * reports, reports, alone_four, alone_once, alone_four / alone_once);
    std::printf("       the rest, this program's: CPU %.2f s against %.2f s (%.1fx; goal within 5x)\n",
                four.cpu_seconds - alone_four, once.cpu_seconds - alone_once,
                (four.cpu_seconds - alone_four) / (once.cpu_seconds - alone_once));
  }
  return once.ok && four.ok;
}

// The same many-reports capture eight times over into one database: every
// report then merges eight chunks.
bool print_many_reports_eight_captures(const fs::path& work, int reports, const SqliteAlone& alone) {
  const auto eight_copies = [&work](int count) {
    const fs::path original = many_reports_capture(work / "reports", count);
    const fs::path folder = work / ("reports_x8_" + std::to_string(count));
    fs::create_directories(folder);
    std::vector<fs::path> copies;
    for (int i = 0; i < 8; ++i) {
      const fs::path copy = folder / ("capture_" + std::to_string(i) + ".txt");
      if (!fs::exists(copy)) fs::copy_file(original, copy);
      copies.push_back(copy);
    }
    return copies;
  };
  const fs::path out = work / "reports_out";
  fs::remove_all(out);
  fs::create_directories(out);
  const RunFigures once = run_conversion(eight_copies(reports), {{ExportFormat::db, out / "r.db"}});
  const RunFigures four = run_conversion(eight_copies(4 * reports), {{ExportFormat::db, out / "r.db"}});
  fs::remove_all(out);
  std::printf("db x8 captures: x4 report types CPU %.2f s, anchor x1 %.2f s (%.1fx; goal within 5x)%s\n",
              four.cpu_seconds, once.cpu_seconds, four.cpu_seconds / once.cpu_seconds,
              once.ok && four.ok ? "" : "  (FAILED)");
  if (alone.four > 0 && alone.once > 0) {
    std::printf("       the rest, less SQLite's own for the tables: CPU %.2f s against %.2f s (%.1fx)\n",
                four.cpu_seconds - alone.four, once.cpu_seconds - alone.once,
                (four.cpu_seconds - alone.four) / (once.cpu_seconds - alone.once));
  }
  return once.ok && four.ok;
}

bool print_many_reports_all(const fs::path& work, int reports) {
  std::printf("many reports (three rows each): %d report types, anchor %d\n", 4 * reports, reports);
  SqliteAlone alone;
  bool ok = print_many_reports("db", ExportFormat::db, work, reports, &alone);
  ok = print_many_reports_eight_captures(work, reports, alone) && ok;
  return print_many_reports("xlsx", ExportFormat::xlsx, work, reports) && ok;
}

std::vector<fs::path> csv_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".csv") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

#ifdef MML_HAVE_LIBXLSXWRITER
// Splits the standard CSV form (UTF-8 with BOM, CR LF, quoted fields) into
// byte fields; cheap, so the anchor's time is libxlsxwriter's own.
class CsvBytes {
 public:
  explicit CsvBytes(const fs::path& path) : in_(path, std::ios::binary) {
    if (in_.peek() == 0xEF) in_.ignore(3);
  }
  bool next_row(std::vector<std::string>& row) {
    row.clear();
    std::string field;
    bool quoted = false;
    bool any = false;
    int c;
    while ((c = in_.get()) != EOF) {
      any = true;
      if (quoted) {
        if (c == '"') {
          if (in_.peek() == '"') {
            in_.get();
            field.push_back('"');
          } else {
            quoted = false;
          }
        } else {
          field.push_back(static_cast<char>(c));
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        row.push_back(std::move(field));
        field.clear();
      } else if (c == '\r') {
        if (in_.peek() == '\n') in_.get();
        break;
      } else if (c == '\n') {
        break;
      } else {
        field.push_back(static_cast<char>(c));
      }
    }
    if (!any) return false;
    row.push_back(std::move(field));
    return true;
  }

 private:
  std::ifstream in_;
};

// libxlsxwriter in constant-memory mode writing every row of the CSV files,
// one worksheet per file (a new one every million rows).
double libxlsxwriter_anchor(const std::vector<fs::path>& csv_files, const fs::path& out) {
  const double start = now_seconds();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = nullptr;
  lxw_workbook* workbook = workbook_new_opt(out.c_str(), &options);
  int sheet_number = 0;
  std::vector<std::string> row;
  for (const auto& csv : csv_files) {
    CsvBytes reader(csv);
    lxw_worksheet* sheet = nullptr;
    std::int64_t r = 0;
    while (reader.next_row(row)) {
      if (!sheet || r == mml::kSheetRowLimit) {
        sheet = workbook_add_worksheet(workbook, ("s" + std::to_string(++sheet_number)).c_str());
        r = 0;
      }
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (row[c].empty()) continue;
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), row[c].c_str(), nullptr);
      }
      ++r;
    }
  }
  workbook_close(workbook);
  return now_seconds() - start;
}
#endif

// The sqlite3 shell importing every CSV file into its own table.
double sqlite_import_anchor(const std::vector<fs::path>& csv_files, const fs::path& out) {
  fs::remove(out);
  const fs::path script = out.string() + ".sql";
  {
    std::ofstream s(script);
    s << "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\n";
    int n = 0;
    for (const auto& csv : csv_files) s << ".import --csv '" << csv.string() << "' t" << ++n << "\n";
  }
  const double start = now_seconds();
  const std::string command = "sqlite3 '" + out.string() + "' < '" + script.string() + "' > /dev/null 2>&1";
  const int rc = std::system(command.c_str());
  const double seconds = now_seconds() - start;
  fs::remove(script);
  return rc == 0 ? seconds : -1.0;
}

// Each capture's content written `times` times over into a new file.
std::vector<fs::path> repeated_inputs(const std::vector<fs::path>& inputs, const fs::path& folder, int times) {
  fs::create_directories(folder);
  std::vector<fs::path> result;
  for (const auto& input : inputs) {
    const fs::path target = folder / input.filename();
    if (!fs::exists(target) || fs::file_size(target) != fs::file_size(input) * times) {
      std::ifstream in(input, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < times; ++i) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    result.push_back(target);
  }
  return result;
}

std::vector<fs::path> ensure_captures(const fs::path& folder, int files, std::int64_t bytes) {
  std::vector<fs::path> existing;
  for (int i = 1; i <= files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "capture_%03d.txt", i);
    existing.push_back(folder / name);
  }
  bool complete = true;
  for (const auto& f : existing) complete = complete && fs::exists(f) && fs::file_size(f) >= static_cast<std::uintmax_t>(bytes / files);
  const fs::path marker = folder / "bytes";
  std::string recorded;
  if (std::ifstream m(marker); m) std::getline(m, recorded);
  if (complete && recorded == std::to_string(bytes)) return existing;
  fs::remove_all(folder);
  auto generated = mml::bench::generate_captures(folder, files, bytes, 1);
  std::ofstream(marker) << bytes << "\n";
  return generated;
}

double mb(std::int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void print_run(const char* name, const RunFigures& f, std::int64_t input_bytes) {
  std::printf("%-6s %8.2f s  %8.1f MB/s of input  peak RSS %7.1f MB  peak temp %.2fx input%s\n", name, f.seconds,
              mb(input_bytes) / f.seconds, f.peak_rss_kb / 1024.0,
              static_cast<double>(f.peak_temp_bytes) / static_cast<double>(input_bytes), f.ok ? "" : "  (FAILED)");
}

// A table whose rows are megabytes wide, at `rows` rows for the run
// measured against.
struct WideShape {
  int columns;
  int cell_chars;
  int rows;
  std::vector<ExportFormat> formats;
};

// Peak memory of each format's conversion of the shape at 2 and 4 times the
// rows against once: what the parse, the staging and the writers hold must
// be bytes, not rows, whatever the number of workers. Returns whether every
// run succeeded.
bool wide_rows_memory(const WideShape& shape, const fs::path& work) {
  const fs::path folder = work / "wide";
  fs::create_directories(folder);
  const std::string name = std::to_string(shape.columns) + "x" + std::to_string(shape.cell_chars);
  std::vector<fs::path> captures;
  for (int times : {1, 2, 4}) {
    const fs::path capture = folder / (name + "_rows" + std::to_string(shape.rows * times) + ".txt");
    if (!fs::exists(capture)) {
      mml::bench::write_wide_table_capture(capture, shape.columns, shape.cell_chars, shape.rows * times, 7);
    }
    captures.push_back(capture);
  }
  bool ok = true;
  for (ExportFormat format : shape.formats) {
    const fs::path out = work / "wide_out";
    double peak_mb[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      fs::remove_all(out);
      fs::create_directories(out);
      const fs::path target = format == ExportFormat::csv    ? out / mml::kCsvPlaceholderFileName
                              : format == ExportFormat::xlsx ? out / "r.xlsx"
                                                             : out / "r.db";
      const RunFigures run = run_conversion({captures[static_cast<std::size_t>(i)]}, {{format, target}});
      ok = ok && run.ok;
      peak_mb[i] = run.peak_rss_kb / 1024.0;
    }
    fs::remove_all(out);
    std::printf("memory (wide %s, %s): x2 rows peak RSS %.1f MB (%.0f%%; goal within 125%%), x4 rows %.1f MB "
                "(%.0f%%; goal within 150%%), anchor x1 rows (%d) %.1f MB\n",
                name.c_str(), format == ExportFormat::csv ? "csv" : format == ExportFormat::xlsx ? "xlsx" : "db",
                peak_mb[1], 100.0 * peak_mb[1] / peak_mb[0], peak_mb[2], 100.0 * peak_mb[2] / peak_mb[0], shape.rows,
                peak_mb[0]);
  }
  return ok;
}

// Peak memory of 4 and 16 captures of one wide table (the same shape in each)
// converted at once, with the default workers, against one: what the files'
// parses hold together comes out of one budget, so it must not grow with the
// files in flight nor with the cores. Returns whether every run succeeded.
bool wide_files_memory(const WideShape& shape, const fs::path& work) {
  const fs::path folder = work / "wide_files";
  fs::create_directories(folder);
  const std::string name = std::to_string(shape.columns) + "x" + std::to_string(shape.cell_chars);
  const fs::path first = folder / (name + "_rows" + std::to_string(shape.rows) + "_0.txt");
  if (!fs::exists(first)) mml::bench::write_wide_table_capture(first, shape.columns, shape.cell_chars, shape.rows, 7);
  std::vector<fs::path> captures{first};
  for (int i = 1; i < 16; ++i) {
    const fs::path copy = folder / (name + "_rows" + std::to_string(shape.rows) + "_" + std::to_string(i) + ".txt");
    if (!fs::exists(copy)) fs::copy_file(first, copy);
    captures.push_back(copy);
  }
  bool ok = true;
  double peak_mb[3] = {0, 0, 0};
  const int counts[3] = {1, 4, 16};
  const fs::path out = work / "wide_files_out";
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(out);
    fs::create_directories(out);
    const std::vector<fs::path> inputs(captures.begin(), captures.begin() + counts[i]);
    const RunFigures run = run_conversion(inputs, {{ExportFormat::csv, out / mml::kCsvPlaceholderFileName}});
    ok = ok && run.ok;
    peak_mb[i] = run.peak_rss_kb / 1024.0;
  }
  fs::remove_all(out);
  std::printf("memory (wide files at once, %s, %d rows each, csv): 4 files peak RSS %.1f MB (%.0f%%; goal within "
              "150%%), 16 files %.1f MB (%.0f%%; goal within 200%%), anchor 1 file %.1f MB\n",
              name.c_str(), shape.rows, peak_mb[1], 100.0 * peak_mb[1] / peak_mb[0], peak_mb[2],
              100.0 * peak_mb[2] / peak_mb[0], peak_mb[0]);
  return ok;
}

const char* format_name(ExportFormat format) { return mml::export_format_name(format).c_str(); }

// Outputs of `formats` in a fresh folder `out`.
std::vector<std::pair<ExportFormat, fs::path>> outputs_in(const fs::path& out, const std::vector<ExportFormat>& formats) {
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::pair<ExportFormat, fs::path>> outputs;
  for (ExportFormat format : formats) {
    outputs.emplace_back(format, format == ExportFormat::csv ? out / mml::kCsvPlaceholderFileName
                                                             : out / (std::string("r.") + format_name(format)));
  }
  return outputs;
}

// 4 times as many small captures (4,000 bytes each) against once: the CPU
// and wall time of the CSV road and of all three formats at once, and the
// peak memory each added capture costs, all from the same runs.
bool print_many_files(const fs::path& work, int files) {
  constexpr std::int64_t kCaptureBytes = 4000;
  const auto once = ensure_captures(work / ("small_" + std::to_string(files)), files, files * kCaptureBytes);
  const auto four =
      ensure_captures(work / ("small_" + std::to_string(4 * files)), 4 * files, 4 * files * kCaptureBytes);
  const fs::path out = work / "small_out";
  bool ok = true;
  const std::vector<std::vector<ExportFormat>> roads{{ExportFormat::csv},
                                                     {ExportFormat::csv, ExportFormat::xlsx, ExportFormat::db}};
  for (const auto& formats : roads) {
    const char* road = formats.size() == 1 ? "csv" : "all three";
    const RunFigures x1 = run_conversion(once, outputs_in(out, formats));
    const RunFigures x4 = run_conversion(four, outputs_in(out, formats));
    ok = ok && x1.ok && x4.ok;
    std::printf("files (%s): %d captures CPU %.2f s, wall %.2f s; anchor %d captures CPU %.2f s, wall %.2f s "
                "(%.2fx CPU, %.2fx wall; goal within 4.6x)%s\n",
                road, 4 * files, x4.cpu_seconds, x4.seconds, files, x1.cpu_seconds, x1.seconds,
                x4.cpu_seconds / x1.cpu_seconds, x4.seconds / x1.seconds, x1.ok && x4.ok ? "" : "  (FAILED)");
    std::printf("memory per added file (%s): %d captures peak RSS %.1f MB, anchor %d captures %.1f MB: %.1f KB per "
                "added capture (goal at most 4 KB)\n",
                road, 4 * files, x4.peak_rss_kb / 1024.0, files, x1.peak_rss_kb / 1024.0,
                static_cast<double>(x4.peak_rss_kb - x1.peak_rss_kb) / (3.0 * files));
  }
  fs::remove_all(out);
  return ok;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// The time this disk takes to hold `bytes` durably in `folder`, written as
// the outputs are: in 1 MiB blocks of varied bytes (a host that stores zeros
// cheaply must not flatter the figure), their writeback started as they are
// written, then flushed; from a clean page cache.
double durable_write_seconds(const fs::path& folder, std::int64_t bytes) {
  ::sync();
  const fs::path file = folder / "disk_speed.bin";
  std::string block(std::size_t{1} << 20, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : block) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(state >> 56);
  }
  const double start = now_seconds();
  mml::platform::FileHandle out = mml::platform::FileHandle::create_for_writing(file);
  out.start_writeback_as_written();
  bool ok = out.valid();
  for (std::int64_t left = bytes; ok && left > 0; left -= static_cast<std::int64_t>(block.size())) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
    ok = out.write_all(block.data(), size);
  }
  ok = ok && out.close() && mml::platform::sync_entry(file);
  const double seconds = now_seconds() - start;
  std::error_code ignored;
  fs::remove(file, ignored);
  return ok ? seconds : -1.0;
}

// Each format's wall time with its flushes against the same run with this
// program's flushes and writeback made to do nothing, alternated, median of
// `repeats` each (CSV) or of at least three (the slower XLSX and database),
// with the spread beside it. Beside the figure, what the disk allows: the
// outputs cannot all be on the disk before their writing began plus the
// time this disk takes to hold their bytes durably (measured between the
// runs), so the flushed run takes at least the anchor plus whatever of that
// time outlasts the anchor's writing.
bool print_flush_cost(const std::vector<fs::path>& inputs, const fs::path& work, int repeats) {
  const fs::path out = work / "flush_out";
  bool ok = true;
  std::printf("flushes, %d captures of %.1f MB in all (median of alternated runs, min-max after it):\n",
              static_cast<int>(inputs.size()), mb(total_size(inputs)));
  for (ExportFormat format : {ExportFormat::csv, ExportFormat::xlsx, ExportFormat::db}) {
    const int runs = format == ExportFormat::csv ? std::max(1, repeats) : std::max(3, (repeats + 1) / 2);
    std::vector<double> flushed;
    std::vector<double> skipped;
    std::vector<double> flushed_writing;
    std::vector<double> skipped_writing;
    std::vector<double> disk;
    std::int64_t output_bytes = 0;
    for (int i = 0; i < runs; ++i) {
      const RunFigures with = run_conversion(inputs, outputs_in(out, {format}));
      const RunFigures without = run_conversion(inputs, outputs_in(out, {format}), {false, true});
      ok = ok && with.ok && without.ok;
      flushed.push_back(with.seconds);
      skipped.push_back(without.seconds);
      flushed_writing.push_back(with.write_seconds);
      skipped_writing.push_back(without.write_seconds);
      output_bytes = with.output_bytes;
      disk.push_back(durable_write_seconds(work, output_bytes));
    }
    const double a = median(flushed);
    const double b = median(skipped);
    const double writing = median(skipped_writing);
    const double durable = median(disk);
    const double floor = b + std::max(0.0, durable - writing);
    std::printf("%-6s with flushes %.2f s (%.2f-%.2f), anchor the same run with our flushes skipped %.2f s "
                "(%.2f-%.2f): %.2fx; goal %s [%d runs each]\n",
                format_name(format), a, *std::min_element(flushed.begin(), flushed.end()),
                *std::max_element(flushed.begin(), flushed.end()), b,
                *std::min_element(skipped.begin(), skipped.end()), *std::max_element(skipped.begin(), skipped.end()),
                a / b, format == ExportFormat::csv ? "within 1.08x" : "within noise", runs);
    // The flushes happen inside the writing; the parse before it is the same
    // work both ways, so the writing alone shows their cost with less noise.
    const double flushed_write = median(flushed_writing);
    std::printf("       writing and publication %.2f s against %.2f s (the anchor plus that difference: %.2fx); "
                "the disk allows at best %.2f s (%.2fx): the outputs' %.1f MB durable in %.2f s on this disk "
                "(%.0f MB/s) beside the anchor's writing\n",
                flushed_write, writing, (b + flushed_write - writing) / b, floor, floor / b, mb(output_bytes),
                durable, durable > 0 ? mb(output_bytes) / durable : 0.0);
  }
  std::printf("       the anchor skips this program's fdatasync/fsync of outputs, folders and journal, its syncfs "
              "and its writeback starts; it leaves on the system's own writeback of dirty pages, and SQLite "
              "writes the database unsynced in both\n");
  fs::remove_all(out);
  return ok;
}

}  // namespace

const char* const kUsage =
    "usage: bench_convert [--bytes N] [--files N] [--memory-bytes N] [--wide-rows N] [--reports N]\n"
    "                     [--small-files N] [--flush-repeats N] [--work DIR] [--only NAME]\n"
    "  --bytes N          input size (default 1073741824)\n"
    "  --files N          captures the input is shared by (default 16)\n"
    "  --memory-bytes N   size of the peak-memory runs' data (default 268435456)\n"
    "  --wide-rows N      rows of the widest table's peak-memory run at x1 (default 10)\n"
    "  --reports N        report types of the smaller many-reports capture (default 2000)\n"
    "  --small-files N    small captures of the many-files anchor run, against 4 times as many (default 5000)\n"
    "  --flush-repeats N  runs of the CSV flush cost, each way (default 5; XLSX and db half, at least 3)\n"
    "  --work DIR         working folder (default: the temporary folder)\n"
    "  --only NAME        only one measurement:\n"
    "                       files       4x the small captures: CPU and wall, peak memory per added capture\n"
    "                       reports     4x the report types, db (one capture and eight) and xlsx\n"
    "                       flushes     each format with its flushes against them skipped\n"
    "                       wide-files  the peak memory of 1, 4 and 16 wide captures at once\n";

int main(int argc, char** argv) {
  mml::platform::hold_standard_descriptors_open();
  if (mml::bench::asked_for_help(argc, argv, kUsage)) return 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  std::int64_t bytes = 1LL << 30;
  std::int64_t memory_bytes = 1LL << 28;
  int files = 16;
  int wide_rows = 10;
  int reports = 2000;
  int small_files = 5000;
  int flush_repeats = 5;
  std::string only;
  fs::path work = fs::temp_directory_path() / "mml_bench_convert";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--bytes") bytes = std::stoll(argv[i + 1]);
    else if (arg == "--files") files = std::stoi(argv[i + 1]);
    else if (arg == "--memory-bytes") memory_bytes = std::stoll(argv[i + 1]);
    else if (arg == "--wide-rows") wide_rows = std::stoi(argv[i + 1]);
    else if (arg == "--reports") reports = std::stoi(argv[i + 1]);
    else if (arg == "--small-files") small_files = std::stoi(argv[i + 1]);
    else if (arg == "--flush-repeats") flush_repeats = std::stoi(argv[i + 1]);
    else if (arg == "--work") work = argv[i + 1];
    else if (arg == "--only") only = argv[i + 1];
  }
  if (only == "wide-files") {
    return wide_files_memory({1900, 2000, wide_rows, {ExportFormat::csv}}, work) ? 0 : 1;
  }
  if (only == "files") return print_many_files(work, small_files) ? 0 : 1;
  if (only == "reports") return print_many_reports_all(work, reports) ? 0 : 1;
  if (only == "flushes") {
    return print_flush_cost(ensure_captures(work / "mem1", files, memory_bytes), work, flush_repeats) ? 0 : 1;
  }
  if (!only.empty()) {
    std::fprintf(stderr, "unknown measurement for --only: %s\n%s", only.c_str(), kUsage);
    return 2;
  }

  const auto inputs = ensure_captures(work / "in", files, bytes);
  const std::int64_t input_bytes = total_size(inputs);
  std::printf("input: %d files, %" PRId64 " bytes, %u hardware threads\n", files, input_bytes,
              std::thread::hardware_concurrency());

  const fs::path out = work / "out";
  const char* const kCsvAuto = mml::kCsvPlaceholderFileName;
  fs::remove_all(out);
  fs::create_directories(out / "csv");
  const RunOptions temp{.sample_temp = true};
  const RunFigures csv = run_conversion(inputs, {{ExportFormat::csv, out / "csv" / kCsvAuto}}, temp);
  const RunFigures xlsx = run_conversion(inputs, {{ExportFormat::xlsx, out / "r.xlsx"}}, temp);
  const RunFigures db = run_conversion(inputs, {{ExportFormat::db, out / "r.db"}}, temp);
  fs::create_directories(out / "all");
  const RunFigures all = run_conversion(inputs,
                                        {{ExportFormat::csv, out / "all" / kCsvAuto},
                                         {ExportFormat::xlsx, out / "all" / "r.xlsx"},
                                         {ExportFormat::db, out / "all" / "r.db"}},
                                        temp);

  print_run("csv", csv, input_bytes);
  std::printf("       anchor: goal 200.0 MB/s of input\n");
  print_run("xlsx", xlsx, input_bytes);
  const auto csv_outputs = csv_files_in(out / "csv");
#ifdef MML_HAVE_LIBXLSXWRITER
  std::printf("       anchor: libxlsxwriter (constant memory) writing the same rows: %.2f s\n",
              libxlsxwriter_anchor(csv_outputs, out / "anchor.xlsx"));
#else
  std::printf("       anchor: libxlsxwriter not found\n");
#endif
  print_run("db", db, input_bytes);
  std::printf("       anchor: sqlite3 .import of the same rows: %.2f s\n",
              sqlite_import_anchor(csv_outputs, out / "anchor.db"));
  print_run("all", all, input_bytes);
  std::printf("       anchor: sum of the three single runs %.2f s (all at once = %.0f%% of it)\n",
              csv.seconds + xlsx.seconds + db.seconds, 100.0 * all.seconds / (csv.seconds + xlsx.seconds + db.seconds));

  // Memory must not grow with the number of rows: the same captures, each
  // repeated 4 times, against once.
  const auto small = ensure_captures(work / "mem1", files, memory_bytes);
  const auto large = repeated_inputs(small, work / "mem4", 4);
  fs::remove_all(out);
  fs::create_directories(out);
  const std::vector<std::pair<ExportFormat, fs::path>> all_three{
      {ExportFormat::csv, out / "x.csv"}, {ExportFormat::xlsx, out / "r.xlsx"}, {ExportFormat::db, out / "r.db"}};
  const RunFigures once = run_conversion(small, all_three);
  const RunFigures four = run_conversion(large, all_three);
  std::printf("memory (all three formats): x4 rows peak RSS %.1f MB, anchor x1 rows %.1f MB (%.0f%% of it; goal within 120%%)\n",
              four.peak_rss_kb / 1024.0, once.peak_rss_kb / 1024.0, 100.0 * four.peak_rss_kb / once.peak_rss_kb);
  fs::remove_all(out);

  // The same for one table of wide rows: cells of 2,000 characters in every
  // format, and a table too wide for a database of short cells in CSV, with
  // the rows a fifteenth as wide, so fifteen times as many.
  bool wide_ok =
      wide_rows_memory({1900, 2000, wide_rows, {ExportFormat::csv, ExportFormat::db, ExportFormat::xlsx}}, work);
  wide_ok = wide_rows_memory({16000, 20, 15 * wide_rows, {ExportFormat::csv}}, work) && wide_ok;
  // Many wide files at once hold no more than a few of them.
  wide_ok = wide_files_memory({1900, 2000, wide_rows, {ExportFormat::csv}}, work) && wide_ok;
  // The cost of a report must not grow with the number of reports, nor that
  // of a file with the number of files.
  const bool many_reports = print_many_reports_all(work, reports);
  const bool many_files = print_many_files(work, small_files);
  // What durability costs each format.
  const bool flushes = print_flush_cost(small, work, flush_repeats);
  return csv.ok && xlsx.ok && db.ok && all.ok && once.ok && four.ok && wide_ok && many_reports && many_files &&
                 flushes
             ? 0
             : 1;
}
