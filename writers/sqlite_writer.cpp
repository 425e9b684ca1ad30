// The SQLite database writer (see sqlite_writer.h).
#include "writers/sqlite_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "foundation/file_errors.h"
#include "platform/file_io.h"
#include "platform/short_path.h"
#include "writers/output_names.h"
#include "writers/prefetching_row_reader.h"
#include "writers/row_progress.h"

namespace mml {
namespace fs = std::filesystem;
namespace {

// Why SQLite failed on a database: the system's reason when a system call
// failed under it (a write past a file-size limit, an unopenable file), else
// SQLite's own message (a full disk reads "database or disk is full").
std::string sqlite_failure_reason(sqlite3* db, int rc) {
  const int primary = rc & 0xff;
  if (db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN)) {
    // The database file keeps the error number of its last failed call; the
    // connection's own copy is only taken for some failures (not for one
    // at COMMIT) and covers an open that left no file.
    int system_error = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &system_error) != SQLITE_OK || system_error == 0) {
      system_error = sqlite3_system_errno(db);
    }
    if (system_error != 0) return platform::error_text(system_error);
  }
  return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}

// SQLite's default VFS, except that a database's name is used as given.
// The default one expands every link of the name into a full path of at
// most 512 bytes, so the short name through a folder's descriptor would
// grow back into the deep path it stands for.
const char* verbatim_name_vfs() {
  static const char* const name = [] {
    static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
    vfs.zName = "mml-verbatim-name";
    vfs.pNext = nullptr;
    vfs.xFullPathname = [](sqlite3_vfs*, const char* path, int size, char* out) -> int {
      const std::size_t length = std::strlen(path);
      if (length >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
      std::memcpy(out, path, length + 1);
      return SQLITE_OK;
    };
    sqlite3_vfs_register(&vfs, 0);
    return vfs.zName;
  }();
  return name;
}

// Without a short path a database is opened by its full path, which SQLite
// takes only within its limit (its test: the path and two bytes below the
// VFS's maximum).
void refuse_full_path_beyond_sqlite_limit(const fs::path& output, std::size_t added_bytes) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(output, ec);
  const std::size_t length = (ec ? output : absolute).native().size() + added_bytes;
  const auto limit = static_cast<std::size_t>(sqlite3_vfs_find(nullptr)->mxPathname);
  if (length + 2 < limit) return;
  throw std::runtime_error(file_error_text("cannot open sqlite output", output,
                                           "path longer than the " + decimal_text(static_cast<std::int64_t>(limit)) +
                                               " bytes SQLite accepts"));
}

// The bytes of cells inserted between two looks at the database's size for
// a writeback start (Connection::start_writeback): an fstat per MiB, not per
// row.
constexpr std::size_t kCellBytesPerWritebackLook = std::size_t{1} << 20;

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Creates the database file (an empty file is an empty database) so that a
// folder that takes no new file is reported with the system's own reason:
// SQLite retries a failed open as a read-only one and reports the retry's
// reason, "No such file or directory", instead.
void create_database_file(const fs::path& name, const fs::path& output) {
  platform::FileHandle file = platform::FileHandle::create_for_writing(name);
  if (!file.valid() || !file.close()) {
    throw std::runtime_error(file_error_text("cannot open sqlite output", output, file.error()));
  }
}

// The open database: the connection, the path its errors name, and the
// folder held for its short name. Closed on every exit of the writer.
class Connection {
 public:
  explicit Connection(const fs::path& output) : path_(output), folder_(folder_of(output)) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const std::string short_name = folder_.entry_path(output.filename());
    int rc = SQLITE_OK;
    if (!short_name.empty()) {
      create_database_file(short_name, output);
      rc = sqlite3_open_v2(short_name.c_str(), &db_, flags, verbatim_name_vfs());
      written_ = platform::FileHandle::open_for_reading(short_name);
    } else {
      refuse_full_path_beyond_sqlite_limit(output, 0);
      create_database_file(output, output);
      rc = sqlite3_open_v2(path_to_utf8(output).c_str(), &db_, flags, nullptr);
      written_ = platform::FileHandle::open_for_reading(output);
    }
    if (rc != SQLITE_OK) {
      const std::string reason = sqlite_failure_reason(db_, rc);
      close_sqlite_connection(&db_);
      throw std::runtime_error(file_error_text("cannot open sqlite output", path_, reason));
    }
  }
  ~Connection() { close_sqlite_connection(&db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }
  void exec(const std::string& sql) const { sqlite_exec(db_, sql, path_); }
  std::runtime_error failure(std::string_view what, int rc) const {
    return std::runtime_error(file_error_text(what, path_, sqlite_failure_reason(db_, rc)));
  }
  // The database is flushed before it takes its name: the writeback of what
  // SQLite has written so far starts now, so that flush waits only for the
  // pages written last. A head start only: a file that could not be opened
  // a second time is simply flushed whole.
  void start_writeback() { written_.start_writeback_of_growth(); }

 private:
  sqlite3* db_ = nullptr;
  fs::path path_;
  platform::ShortPathFolder folder_;  // the short name leads through it while the database is open
  platform::FileHandle written_;      // the database file, read-only, beside SQLite's own descriptor
};

// Finalises its statement on every path, so that an exception from the TSV
// reader or a failed step never leaves a statement holding the connection
// (and its exclusive lock) open.
class Statement {
 public:
  Statement(const Connection& db, const std::string& sql) {
    const int rc = sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw db.failure("sqlite prepare failed", rc);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::int64_t staged_bytes(const std::vector<ReportChunk>& chunks) {
  std::int64_t total = 0;
  for (const ReportChunk& chunk : chunks) {
    std::error_code ec;
    const auto size = fs::file_size(chunk.tsv_path, ec);
    total += ec ? -1 : static_cast<std::int64_t>(size);
  }
  return total;
}

}  // namespace

void sqlite_exec(sqlite3* db, const std::string& sql, const fs::path& database) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(file_error_text("sqlite exec failed", database, sqlite_failure_reason(db, rc)));
  }
}

void close_sqlite_connection(sqlite3** db) {
  if (db && *db) {
    // close_v2 finalises the connection even when a statement was left behind.
    sqlite3_close_v2(*db);
    *db = nullptr;
  }
}

const ColumnLimit& sqlite_table_column_limit() {
  static const ColumnLimit limit = [] {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(":memory:", &db);
    const int value = rc == SQLITE_OK ? sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1) : 2000;
    close_sqlite_connection(&db);
    return ColumnLimit{static_cast<std::size_t>(value), "a sqlite table"};
  }();
  return limit;
}

// SQLite refuses a table wider than its column limit only at CREATE TABLE,
// after the tables before it were written.
void refuse_tables_too_wide_for_sqlite(const std::vector<ReportChunk>& chunks) {
  refuse_chunks_wider_than(sqlite_table_column_limit(), chunks);
}

void refuse_database_path_sqlite_cannot_open(const fs::path& output, std::size_t added_bytes) {
  const platform::ShortPathFolder folder(folder_of(output));
  if (!folder.held() || !folder.entry_path(output.filename()).empty()) return;
  refuse_full_path_beyond_sqlite_limit(output, added_bytes);
}

std::vector<fs::path> sqlite_companion_files(const fs::path& database) {
  std::vector<fs::path> files;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) files.emplace_back(database.native() + suffix);
  return files;
}

int choose_sqlite_page_size(std::int64_t bytes, const char* override_text) {
  int size = 65536;
  if (bytes < 1048576) {
    size = 512;
  } else if (bytes < 8388608) {
    size = 1024;
  } else if (bytes < 33554432) {
    size = 8192;
  } else if (bytes < 134217728) {
    size = 32768;
  }
  if (override_text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(override_text, &end, 10);
    const bool parsed = end != override_text && errno != ERANGE;
    if (parsed && value >= 512 && value <= 65536 && (value & (value - 1)) == 0) size = static_cast<int>(value);
  }
  return size;
}

std::vector<std::filesystem::path> write_sqlite_db(
    const std::filesystem::path& output, const std::vector<ReportChunk>& chunks, bool compress_output,
    const std::function<void(double, const std::u32string&)>& progress, const StopCheck& stop) {
  // Refused before the old database is removed, as the workbook is.
  refuse_tables_too_wide_for_sqlite(chunks);
  std::error_code ignored;
  std::filesystem::remove(output, ignored);

  Connection db(output);

  if (compress_output) {
    const int page_size = choose_sqlite_page_size(staged_bytes(chunks), std::getenv("MML_DB_PAGE_SIZE"));
    db.exec("PRAGMA page_size=" + decimal_text(page_size));
  }
  // Rows go in in order, so the page cache holds the pages being filled and
  // little else: 16 MiB is as fast as more, and what a wide table's pages
  // keep in memory stays that whatever its rows.
  db.exec("PRAGMA cache_size=-16384");
  db.exec("PRAGMA journal_mode=OFF");
  db.exec("PRAGMA synchronous=OFF");
  db.exec("PRAGMA temp_store=MEMORY");
  db.exec("PRAGMA locking_mode=EXCLUSIVE");
  db.exec("BEGIN");

  // SQLite compares identifiers without regard to ASCII case: names are kept
  // unique under that comparison, so two reports differing only in case, or a
  // repeated column name, still get their own table and column.
  std::unordered_set<std::u32string> used_tables;
  NameNumberHints table_hints;
  const std::int64_t n = static_cast<std::int64_t>(chunks.size());
  std::int64_t written = 0;
  const auto tables_text = [n](std::int64_t done) {
    return U"正在写入数据库，已完成 " + utf8_to_utf32(decimal_text(done) + "/" + decimal_text(n)) + U" 个数据表";
  };
  // Every row counts, and every table once more, so that tables without
  // rows move the bar too.
  std::int64_t units = n;
  for (const ReportChunk& chunk : chunks) units += chunk.row_count;
  RowProgress row_progress(progress, units);
  row_progress.set_text(tables_text(0));
  std::size_t bound_since_writeback = 0;
  for (const ReportChunk& chunk : chunks) {
    const std::string table =
        quote_sql_identifier(make_unique_sql_name(chunk.sheet_name, used_tables, U"sheet", true, table_hints));
    std::unordered_set<std::u32string> used_columns;
    NameNumberHints column_hints;
    std::string definitions;
    std::string placeholders;
    for (std::size_t g = 0; g < chunk.columns.size(); ++g) {
      if (g > 0) {
        definitions += ", ";
        placeholders += ", ";
      }
      definitions +=
          quote_sql_identifier(make_unique_sql_name(chunk.columns[g], used_columns, U"", false, column_hints)) + " TEXT";
      placeholders += "?";
    }
    db.exec("CREATE TABLE " + table + " (" + definitions + ")");
    Statement insert(db, "INSERT INTO " + table + " VALUES (" + placeholders + ")");
    sqlite3_stmt* stmt = insert.get();

    // Rows are decoded and encoded as UTF-8 on a thread of their own while
    // this one inserts.
    PrefetchingRowReader reader(chunk.tsv_path, true, stop);
    RowStopCheck stop_check(stop);
    if (reader.next_utf8()) {
      while (const std::vector<std::string>* next = reader.next_utf8()) {
        stop_check.row();
        row_progress.row();
        const std::vector<std::string>& row = *next;
        for (std::size_t g = 0; g < chunk.columns.size(); ++g) {
          if (g < row.size()) {
            sqlite3_bind_text(stmt, static_cast<int>(g + 1), row[g].data(), static_cast<int>(row[g].size()),
                              SQLITE_TRANSIENT);
            bound_since_writeback += row[g].size();
          } else {
            sqlite3_bind_text(stmt, static_cast<int>(g + 1), "", 0, SQLITE_STATIC);
          }
        }
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) throw db.failure("sqlite insert failed", rc);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (bound_since_writeback >= kCellBytesPerWritebackLook) {
          db.start_writeback();
          bound_since_writeback = 0;
        }
      }
    }
    ++written;
    row_progress.advance_and_report(1, tables_text(written));
  }
  if (stop) stop();
  db.exec("COMMIT");
  return {output};
}

}  // namespace mml
