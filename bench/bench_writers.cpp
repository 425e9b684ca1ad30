// Output writer throughput, each figure beside an anchor measured on the same
// rows in the same run:
//   CSV   against a plain buffered TSV-to-CSV copy loop (MB/s of output),
//   XLSX  against libxlsxwriter's constant-memory mode (rows/s; only when the
//         library is present),
//   db    against a one-transaction prepared-insert loop with the same pragmas
//         (rows/s);
//   names CSV file and sheet names for 10,000 report titles that share their
//         first 130 characters, against 10,000 titles that differ at once.
// The table: 1,000,000 rows x 10 columns of mixed Chinese/ASCII text (the
// three leading columns of a staged table, then seven value columns).
//
// Usage: bench_writers [ROWS] [WORK_DIR] [csv]   (csv: the CSV figure only)
// The files go to a folder of this run's own inside WORK_DIR (default: the
// temporary folder), which is removed at the end; WORK_DIR itself is left alone.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unistd.h>

#include "bench/bench_help.h"
#include "conversion/conversion_progress.h"
#include "conversion/converter.h"
#include "engine/sheet_row_limit.h"
#include "writers/output_names.h"
#include "writers/sqlite_writer.h"
#include "writers/xlsx_writer.h"

#ifdef MML_HAVE_LIBXLSXWRITER
#include <xlsxwriter.h>
#endif

namespace fs = std::filesystem;

namespace {

// The steady clock never steps back when the system time is changed, so a difference of two
// readings is a true duration. A single reading has no meaning by itself.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Writes one header line and then the given number of data lines, each ended by a newline,
// including the last. The fixed seed makes repeated runs of one build stage the same table, so
// their figures can be compared. The stream is closed on return, so the caller can read the file
// and its size at once.
void generate(const fs::path& path, long rows) {
  static const char* words[] = {"基站", "小区", "载频", "告警", "华北", "LST", "CELL", "NE", "参数",
                                "状态", "激活", "ON",   "OFF",  "频点", "邻区", "eNodeB"};
  std::mt19937 rng(42);
  std::ofstream out(path, std::ios::binary);
  out << "文件名\t基站名称\tMML指令";
  for (int c = 0; c < 7; ++c) out << "\t列" << c;
  out << "\n";
  std::string line;
  for (long r = 0; r < rows; ++r) {
    // Integer division makes the leading columns repeat over long runs of rows: row 120000 gets
    // capture_2.txt and NE_北京_60, and 1,000,000 rows hold 20 capture names and 500 station names.
    line = "capture_" + std::to_string(r / 50000) + ".txt\tNE_北京_" + std::to_string(r / 2000) + "\tLST CELL:;";
    for (int c = 0; c < 7; ++c) {
      line += '\t';
      // Four kinds of value: plain number, two joined words, word with a small number, and word
      // with the row number, which hardly repeats. None contains a comma, quote, tab or line
      // break, so the staged rows need no CSV quoting.
      switch (rng() % 4) {
        case 0: line += std::to_string(rng() % 100000); break;
        case 1: line += std::string(words[rng() % 16]) + words[rng() % 16]; break;
        case 2: line += std::string(words[rng() % 16]) + "_" + std::to_string(rng() % 1000); break;
        default: line += std::string(words[rng() % 16]) + "-" + std::to_string(r); break;
      }
    }
    line += '\n';
    out << line;
  }
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // At the last field tab is npos, and the huge length that results is clipped by substr to the
    // end of the line. An empty line gives one empty field, and a trailing tab gives an empty last
    // field.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The anchor for CSV: read the TSV in 64 KiB blocks, write CSV through a
// 64 KiB buffer (BOM, commas, CRLF, quotes where a comma or quote appears).
std::uintmax_t anchor_csv(const fs::path& tsv, const fs::path& csv) {
  std::FILE* in = std::fopen(tsv.c_str(), "rb");
  std::FILE* out = std::fopen(csv.c_str(), "wb");
  std::vector<char> block(65536);
  std::string buffer = "\xEF\xBB\xBF";
  std::string field;
  // Ends the current field: a"b goes out as "a""b", while a field without comma or quote is copied
  // unchanged. Clearing field here keeps its capacity for the next one.
  auto put_field = [&] {
    if (field.find_first_of(",\"") != std::string::npos) {
      buffer += '"';
      for (char c : field) {
        if (c == '"') buffer += '"';
        buffer += c;
      }
      buffer += '"';
    } else {
      buffer += field;
    }
    field.clear();
  };
  std::size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) {
    // The state lives in field and buffer outside this loop, so a field or a multi-byte character
    // cut by a block end continues in the next block. A field is written only at a tab or newline,
    // so the input has to end with a newline, as generate makes it.
    for (std::size_t i = 0; i < n; ++i) {
      const char c = block[i];
      if (c == '\t') {
        put_field();
        buffer += ',';
      } else if (c == '\n') {
        put_field();
        buffer += "\r\n";
      } else {
        field += c;
      }
    }
    // Checked once per block, not per field, so the buffer can grow past 64 KiB before it is
    // written. What is left below the limit goes out after the loop.
    if (buffer.size() >= 65536) {
      std::fwrite(buffer.data(), 1, buffer.size(), out);
      buffer.clear();
    }
  }
  std::fwrite(buffer.data(), 1, buffer.size(), out);
  std::fclose(in);
  std::fclose(out);
  // The size is read after fclose, which flushes what stdio still holds.
  return fs::file_size(csv);
}

void anchor_sqlite(const fs::path& tsv, const fs::path& db_path) {
  // A database left at this path would already hold table t, and the CREATE TABLE below would
  // fail.
  fs::remove(db_path);
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The order matters: BEGIN comes last because SQLite does not change journal_mode or synchronous
  // inside a transaction. The negative cache_size counts KiB, so this is 64 MiB.
  for (const char* sql : {"PRAGMA cache_size=-65536", "PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF",
                          "PRAGMA temp_store=MEMORY", "PRAGMA locking_mode=EXCLUSIVE", "BEGIN"}) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  }
  std::ifstream in(tsv, std::ios::binary);
  std::string line;
  std::getline(in, line);
  const auto header = split_tabs(line);
  std::string create = "CREATE TABLE t (";
  std::string insert = "INSERT INTO t VALUES (";
  // For the columns a and b this builds CREATE TABLE t ("a" TEXT, "b" TEXT) and INSERT INTO t
  // VALUES (?, ?), so parameter numbers follow the column order.
  for (std::size_t i = 0; i < header.size(); ++i) {
    create += (i ? ", \"" : "\"") + header[i] + "\" TEXT";
    insert += i ? ", ?" : "?";
  }
  // The table has to exist before the insert is prepared, because preparing resolves its name.
  sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &stmt, nullptr);
  while (std::getline(in, line)) {
    const auto fields = split_tabs(line);
    // Runs over the header, not the fields: a short row is filled up with empty text and surplus
    // fields are dropped. Every parameter is bound anew for each row, since sqlite3_reset keeps
    // the old bindings.
    for (std::size_t i = 0; i < header.size(); ++i) {
      const std::string& v = i < fields.size() ? fields[i] : std::string();
      // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the text, which is needed
      // because v ends with this pass, before sqlite3_step reads the value.
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  // The statement goes first, as sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

#ifdef MML_HAVE_LIBXLSXWRITER
void anchor_xlsx(const fs::path& tsv, const fs::path& xlsx) {
  lxw_workbook_options options = {};
  // In this mode the library keeps only the current row in memory, so cells must arrive in row
  // order, as the loop below delivers them.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(xlsx.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  std::ifstream in(tsv, std::ios::binary);
  std::string line;
  lxw_row_t r = 0;
  while (std::getline(in, line)) {
    const auto fields = split_tabs(line);
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (!fields[c].empty()) worksheet_write_string(sheet, r, static_cast<lxw_col_t>(c), fields[c].c_str(), nullptr);
    }
    ++r;
  }
  // Assembles and writes the workbook file and frees the workbook, so this belongs to the measured
  // time.
  workbook_close(workbook);
}
#endif

// Describes the staged file to the writers. The columns repeat the header that generate writes, in
// the same order, and row_count leaves that header line out; a change there has to be made here
// too.
mml::ReportChunk chunk_for(const fs::path& tsv, long rows) {
  mml::ReportChunk chunk;
  chunk.report_name = U"基站小区表";
  chunk.sheet_name = chunk.report_name;
  chunk.columns = {U"文件名", U"基站名称", U"MML指令", U"列0", U"列1", U"列2", U"列3", U"列4", U"列5", U"列6"};
  chunk.tsv_path = tsv;
  chunk.row_count = rows;
  chunk.kind = U"table";
  return chunk;
}

// Seconds to name every title as the CSV writer and the XLSX writer do.
std::pair<double, double> naming_seconds(const std::vector<std::u32string>& titles) {
  double t = now();
  std::unordered_set<std::u32string> files;
  mml::NameNumberHints file_hints;
  for (const auto& title : titles) mml::make_unique_name(mml::sanitize_csv_file_name(title), files, file_hints);
  const double csv_s = now() - t;
  t = now();
  std::unordered_set<std::u32string> sheets;
  mml::NameNumberHints sheet_hints;
  // The key of each chosen name is put into sheets here, so the next call gets the names already
  // taken. The hints are also carried from title to title.
  for (const auto& title : titles) sheets.insert(mml::sheet_name_key(mml::xlsx_sheet_name(title, sheets, sheet_hints)));
  return {csv_s, now() - t};
}

void bench_naming() {
  const std::u32string prefix(130, U'表');
  std::vector<std::u32string> shared;
  std::vector<std::u32string> distinct;
  for (int i = 0; i < 10000; ++i) {
    const std::string number = std::to_string(i);
    // The number stands behind the prefix here and before it in distinct. Excel allows 31
    // characters in a sheet name, so a shared title cut to that length loses its number and
    // collides with the others. Digits are ASCII, so widening each char gives the right code
    // point.
    shared.push_back(prefix + std::u32string(number.begin(), number.end()));
    distinct.push_back(std::u32string(number.begin(), number.end()) + prefix);
  }
  const auto [csv_s, xlsx_s] = naming_seconds(shared);
  const auto [anchor_csv_s, anchor_xlsx_s] = naming_seconds(distinct);
  std::printf("names 10,000 titles sharing 130 characters: csv %.3f s, xlsx %.3f s   anchor (distinct titles) "
              "csv %.3f s, xlsx %.3f s\n",
              csv_s, xlsx_s, anchor_csv_s, anchor_xlsx_s);
}

}  // namespace

const char* const kUsage =
    "usage: bench_writers [ROWS [DIR [csv]]]\n"
    "  ROWS   rows of the staged table (default 1000000)\n"
    "  DIR    folder for the work files (default: the temporary folder)\n"
    "  csv    measure the CSV writer only\n";

int main(int argc, char** argv) {
  if (mml::bench::asked_for_help(argc, argv, kUsage)) return 0;
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  // The process id keeps runs at the same time apart and limits the removal at the end to this
  // run's files.
  const fs::path dir = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                       ("mml_bench_writers_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path tsv = dir / "table.tsv";
  generate(tsv, rows);
  const std::vector<mml::ReportChunk> chunks = {chunk_for(tsv, rows)};
  std::printf("table: %ld rows x 10 columns, %.1f MB staged\n", rows, fs::file_size(tsv) / 1e6);

  double t = now();
  const std::uintmax_t anchor_bytes = anchor_csv(tsv, dir / "anchor.csv");
  const double anchor_csv_s = now() - t;
  // Built before the clock is read, so its construction is not part of the CSV figure.
  mml::MMLToXlsxConverter converter(nullptr, nullptr, mml::kSheetRowLimit, mml::SplitMode::partial, false, nullptr);
  t = now();
  const auto csv_files = mml::ConverterAccess::write_csv_fast(converter, dir / "out.csv", chunks);
  const double csv_s = now() - t;
  const double csv_bytes = static_cast<double>(fs::file_size(csv_files.at(0)));
  // Each rate uses the size of its own output, in units of 1,000,000 bytes. A ratio above 1 means
  // the measured writer is faster than the anchor.
  std::printf("csv   %8.1f MB/s   anchor (buffered TSV-to-CSV copy loop) %8.1f MB/s   ratio %.2f\n",
              csv_bytes / csv_s / 1e6, anchor_bytes / anchor_csv_s / 1e6,
              (csv_bytes / csv_s) / (anchor_bytes / anchor_csv_s));
  bench_naming();
  // The naming figures are already printed at this point. This early return has to remove the
  // folder itself.
  if (argc > 3 && std::string(argv[3]) == "csv") {
    fs::remove_all(dir);
    return 0;
  }

  t = now();
  mml::write_xlsx(dir / "out.xlsx", chunks, false, {});
  const double xlsx_s = now() - t;
#ifdef MML_HAVE_LIBXLSXWRITER
  t = now();
  anchor_xlsx(tsv, dir / "anchor.xlsx");
  const double anchor_xlsx_s = now() - t;
  // The row count cancels out of the ratio, leaving anchor time over writer time: 3 s against 2 s
  // gives 1.50.
  std::printf("xlsx  %8.0f rows/s  anchor (libxlsxwriter constant_memory) %8.0f rows/s  ratio %.2f\n",
              rows / xlsx_s, rows / anchor_xlsx_s, anchor_xlsx_s / xlsx_s);
#else
  std::printf("xlsx  %8.0f rows/s  (libxlsxwriter not found: no anchor)\n", rows / xlsx_s);
#endif
  t = now();
  mml::write_xlsx(dir / "out_compressed.xlsx", chunks, true, {});
  std::printf("xlsx --compress %8.0f rows/s\n", rows / (now() - t));

  t = now();
  anchor_sqlite(tsv, dir / "anchor.db");
  const double anchor_db_s = now() - t;
  t = now();
  mml::write_sqlite_db(dir / "out.db", chunks, false, nullptr);
  const double db_s = now() - t;
  std::printf("db    %8.0f rows/s  anchor (prepared-insert loop, same pragmas) %8.0f rows/s  ratio %.2f\n",
              rows / db_s, rows / anchor_db_s, anchor_db_s / db_s);
  fs::remove_all(dir);
  return 0;
}
