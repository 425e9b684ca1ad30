// The SQLite database writer (see sqlite_writer.h).
#include "writers/sqlite_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "foundation/file_errors.h"
#include "writers/output_names.h"
#include "writers/prefetching_row_reader.h"

namespace mml {
namespace {

// Finalises its statement on every path, so that an exception from the TSV
// reader or a failed step never leaves a statement holding the connection
// (and its exclusive lock) open.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw std::runtime_error("sqlite prepare failed");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Closes the connection on every exit of the writer.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { close_sqlite_connection(&db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_;
};

std::int64_t staged_bytes(const std::vector<ReportChunk>& chunks) {
  std::int64_t total = 0;
  for (const ReportChunk& chunk : chunks) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(chunk.tsv_path, ec);
    total += ec ? -1 : static_cast<std::int64_t>(size);
  }
  return total;
}

// SQLite refuses a table wider than its column limit only at CREATE TABLE,
// after the tables before it were written; checking first fails the export
// at once and says which report is too wide.
void refuse_tables_beyond_column_limit(sqlite3* db, const std::vector<ReportChunk>& chunks) {
  const int limit = sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1);
  for (const ReportChunk& chunk : chunks) {
    if (chunk.columns.size() <= static_cast<std::size_t>(limit)) continue;
    throw std::runtime_error("too many columns for a sqlite table: " + utf32_to_utf8(chunk.report_name) + ": " +
                             decimal_text(static_cast<std::int64_t>(chunk.columns.size())) + " columns, at most " +
                             decimal_text(limit));
  }
}

}  // namespace

void sqlite_exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "sqlite error";
    sqlite3_free(message);
    throw std::runtime_error("sqlite exec failed: " + text);
  }
}

void close_sqlite_connection(sqlite3** db) {
  if (db && *db) {
    // close_v2 finalises the connection even when a statement was left behind.
    sqlite3_close_v2(*db);
    *db = nullptr;
  }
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
    const std::function<void(double, const std::u32string&)>& progress) {
  std::error_code ignored;
  std::filesystem::remove(output, ignored);

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path_to_utf8(output).c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) {
    const int system_error = raw ? sqlite3_system_errno(raw) : 0;
    throw std::runtime_error(system_error != 0
                                 ? file_error_text("cannot open sqlite output", output, system_error)
                                 : file_error_text("cannot open sqlite output", output, sqlite3_errstr(rc)));
  }
  refuse_tables_beyond_column_limit(db.get(), chunks);

  if (compress_output) {
    const int page_size = choose_sqlite_page_size(staged_bytes(chunks), std::getenv("MML_DB_PAGE_SIZE"));
    sqlite_exec(db.get(), "PRAGMA page_size=" + decimal_text(page_size));
  }
  sqlite_exec(db.get(), "PRAGMA cache_size=-65536");
  sqlite_exec(db.get(), "PRAGMA journal_mode=OFF");
  sqlite_exec(db.get(), "PRAGMA synchronous=OFF");
  sqlite_exec(db.get(), "PRAGMA temp_store=MEMORY");
  sqlite_exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE");
  sqlite_exec(db.get(), "BEGIN");

  // SQLite compares identifiers without regard to ASCII case: names are kept
  // unique under that comparison, so two reports differing only in case, or a
  // repeated column name, still get their own table and column.
  std::unordered_set<std::u32string> used_tables;
  NameNumberHints table_hints;
  const std::int64_t n = static_cast<std::int64_t>(chunks.size());
  std::int64_t written = 0;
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
    sqlite_exec(db.get(), "CREATE TABLE " + table + " (" + definitions + ")");
    Statement insert(db.get(), "INSERT INTO " + table + " VALUES (" + placeholders + ")");
    sqlite3_stmt* stmt = insert.get();

    // Rows are decoded and encoded as UTF-8 on a thread of their own while
    // this one inserts.
    PrefetchingRowReader reader(chunk.tsv_path, true);
    if (reader.next_utf8()) {
      while (const std::vector<std::string>* next = reader.next_utf8()) {
        const std::vector<std::string>& row = *next;
        for (std::size_t g = 0; g < chunk.columns.size(); ++g) {
          if (g < row.size()) {
            sqlite3_bind_text(stmt, static_cast<int>(g + 1), row[g].data(), static_cast<int>(row[g].size()),
                              SQLITE_TRANSIENT);
          } else {
            sqlite3_bind_text(stmt, static_cast<int>(g + 1), "", 0, SQLITE_STATIC);
          }
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) {
          // A full disk shows here: say which file and why.
          throw std::runtime_error(file_error_text("sqlite insert failed", output, sqlite3_errmsg(db.get())));
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      }
    }
    ++written;
    if (progress) {
      progress(static_cast<double>(written) * 100.0 / static_cast<double>(std::max<std::int64_t>(n, 1)),
               U"正在写入数据库，已完成 " + utf8_to_utf32(decimal_text(written) + "/" + decimal_text(n)) + U" 个数据表");
    }
  }
  sqlite_exec(db.get(), "COMMIT");
  return {output};
}

}  // namespace mml
