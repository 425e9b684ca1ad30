// SQLite export: tables and rows, names SQLite would refuse, page sizes, and
// release of the connection when a table fails.
#include "writers/sqlite_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/file_permissions_enforced.h"
#include "writers/csv_writer.h"
#include "writers_fixture.h"

namespace mml {
namespace {

// Exercises the SQLite writer end to end: a test stages TSV tables in its scratch folder, has
// write_sqlite_db turn them into a database, and reads that file back through a separate read-only
// connection as rows of text. The query helper opens out.db in that folder, so a write must come
// before it. Failure tests instead catch the runtime_error, compare its message and look at what
// is left behind. Progress texts gather in the fixture, which GoogleTest builds anew for each
// test, so they start empty.
class SqliteWriter : public testing::ScratchDir {
 protected:
  // Opening read-only never creates the file, so a database the writer failed to make shows up as
  // a failure here. SQL that does not prepare is recorded as a failure too, so its empty result
  // cannot pass for a query without rows.
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((dir_ / "out.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::vector<std::string>> rows;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          // SQLite owns this text and may release it at the next step, so it is copied at once. A
          // NULL column gives a null pointer, shown as "<null>" to keep it apart from an empty
          // string.
          const auto* text = sqlite3_column_text(stmt, i);
          row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        rows.push_back(row);
      }
    } else {
      ADD_FAILURE() << sqlite3_errmsg(db);
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  std::vector<std::u32string> progress_texts_;
  std::function<void(double, const std::u32string&)> progress_ = [this](double, const std::u32string& t) {
    progress_texts_.push_back(t);
  };
};

using Rows = std::vector<std::vector<std::string>>;

TEST_F(SqliteWriter, TablesRowsAndShortOrLongRows) {
  // Two tables without a name become sheet and sheet_2. The header of the first has two columns,
  // so the row "3" is filled up with an empty text, not NULL, and the row "4 5 6" loses its 6.
  const auto out = write_sqlite_db(dir_ / "out.db",
                                   {stage("", "a\tb\n1\t2\n3\n4\t5\t6\n"), stage("", "c\nx\n"),
                                    stage("q\"t", "c\ny\n")},
                                   false, progress_);
  EXPECT_EQ(out, std::vector<std::filesystem::path>{dir_ / "out.db"});
  EXPECT_EQ(query("SELECT a, b, typeof(b) FROM sheet"),
            (Rows{{"1", "2", "text"}, {"3", "", "text"}, {"4", "5", "text"}}));
  EXPECT_EQ(query("SELECT c FROM sheet_2"), (Rows{{"x"}}));
  // Inside a quoted SQL identifier a double quote is written twice, so this names the table q"t.
  EXPECT_EQ(query("SELECT c FROM \"q\"\"t\""), (Rows{{"y"}}));
  EXPECT_EQ(query("PRAGMA integrity_check"), (Rows{{"ok"}}));
  // The count is exact and asserted, since the next line indexes the third text.
  ASSERT_EQ(progress_texts_.size(), 3u);
  EXPECT_EQ(progress_texts_[2], U"正在写入数据库，已完成 3/3 个数据表");
}

// One table far larger than a quarter second's writing moves the progress
// while it is written, not only when it ends, in the database and in CSV
// (its GBK form, the slower one). The table doubles until its writing takes
// long enough on this machine.
TEST_F(SqliteWriter, ProgressMovesWithinOneLargeTable) {
  struct Report {
    double percent;
    std::u32string text;
  };
  using Record = std::function<void(double, const std::u32string&)>;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&, const ReportChunk&, const Record&)> write;
    std::u32string first_text, last_text;
  };
  const Case cases[] = {
      {"db",
       [](const std::filesystem::path& dir, const ReportChunk& chunk, const Record& record) {
         write_sqlite_db(dir / "out.db", {chunk}, false, record);
       },
       U"正在写入数据库，已完成 0/1 个数据表", U"正在写入数据库，已完成 1/1 个数据表"},
      {"csv",
       [](const std::filesystem::path& dir, const ReportChunk& chunk, const Record& record) {
         write_csv_files(dir / "out.csv", {chunk}, true, [](const std::string&) {}, record);
       },
       U"正在写入 CSV，已完成 0/1 个输出文件", U"正在写入 CSV，已完成 1/1 个输出文件"},
  };
  for (const Case& c : cases) {
    std::vector<Report> reports;
    // The record holds a reference to the list, which therefore has to outlive every write in the
    // loop below.
    const Record record = [&reports](double p, const std::u32string& t) { reports.push_back({p, t}); };
    std::size_t inner = 0;
    // Sizes run from 131,072 to 8,388,608 rows and stop at the first one that yields a report
    // inside the table, so a slow machine stays with a short table.
    for (int rows = 1 << 17; rows <= 1 << 23 && inner == 0; rows *= 2) {
      std::string tsv = "a\tb\n";
      for (int r = 0; r < rows; ++r) tsv += std::to_string(r) + "\tvalue\n";
      // Each size starts a fresh list, so the checks after the loop see the last write alone and
      // percentages of two writes are never compared.
      reports.clear();
      c.write(dir_, stage("big", tsv), record);
      // Both bounds are strict: a report of 0 or 100 marks the start or end and does not count as
      // movement.
      for (const Report& report : reports) inner += report.percent > 0 && report.percent < 100;
    }
    ASSERT_GT(inner, 0u) << c.name << ": no report between the table's start and end";
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].percent, reports[i - 1].percent) << c.name;
    EXPECT_EQ(reports.front().text, c.first_text) << c.name << ": the texts still count tables or files";
    EXPECT_DOUBLE_EQ(reports.back().percent, 100) << c.name;
    EXPECT_EQ(reports.back().text, c.last_text) << c.name;
  }
}

TEST_F(SqliteWriter, NamesSqliteWouldRefuseAreMadeUnique) {
  // SQLite compares identifiers without regard to case and reserves names starting with sqlite_.
  // So ID clashes with id and becomes ID_2, the last id finds that suffix taken and becomes id_3,
  // and sqlite_stat1 gets a leading underscore.
  write_sqlite_db(dir_ / "out.db",
                  {stage("Report", "id\tID\tx\tid\n1\t2\t3\t4\n"), stage("REPORT", "v\n5\n"),
                   stage("sqlite_stat1", "v\n6\n")},
                  false, nullptr);
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
            (Rows{{"Report"}, {"REPORT_2"}, {"_sqlite_stat1"}}));
  EXPECT_EQ(query("SELECT id, ID_2, x, id_3 FROM Report"), (Rows{{"1", "2", "3", "4"}}));
}

// A database of many tables is made with its schema rows set aside now and
// then: every table is there, in order, under a name of its own however the
// case of the names collides across the set-aside batches, with its rows.
TEST_F(SqliteWriter, ManyTablesKeepTheirSchemaRowsAndOrder) {
  constexpr int kTables = 600;
  std::vector<ReportChunk> chunks;
  for (int i = 0; i < kTables; ++i) {
    chunks.push_back(stage(i % 2 ? "REPORT" : "Report", "v\tw\n" + std::to_string(i) + "\tx\n"));
  }
  write_sqlite_db(dir_ / "out.db", chunks, false, nullptr);
  EXPECT_EQ(query("PRAGMA integrity_check"), (Rows{{"ok"}}));
  // Counting lowercased names shows that no two tables differ by case alone. With 600 rows, a
  // lowest rowid of 1 and a highest of 600 leave no gap in the schema table, and the LIKE shows
  // that each row holds its own CREATE TABLE text.
  EXPECT_EQ(query("SELECT count(*), count(DISTINCT lower(name)), min(rowid), max(rowid) FROM sqlite_master "
                  "WHERE type='table' AND sql LIKE 'CREATE TABLE %'"),
            (Rows{{"600", "600", "1", "600"}}));
  // The rowid order should be the order of the chunks, so names[i] belongs to chunk i; the loop
  // below confirms it, because chunk i stores its own number in column v.
  const Rows names = query("SELECT name FROM sqlite_master ORDER BY rowid");
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kTables));
  EXPECT_EQ(names[0][0], "Report");
  EXPECT_EQ(names[1][0], "REPORT_2");
  for (const int i : {0, 255, 256, 599}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(query("SELECT v, w FROM \"" + names[static_cast<std::size_t>(i)][0] + "\""),
              (Rows{{std::to_string(i), "x"}}));
  }
}

// SQL text ends at a NUL, so a NUL kept inside a quoted name would cut the
// statement short and lose the whole database.
TEST_F(SqliteWriter, NulInTableOrColumnNameIsDropped) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL in the string; a plain literal would end there. With the NUL
  // dropped the first name is "tx", the same as the second table's, so names are made unique after
  // the removal and the second becomes tx_2.
  write_sqlite_db(dir_ / "out.db", {stage("t\0x"s, "a\0b\tc\n1\t2\n"s), stage("tx", "v\n3\n")}, false, nullptr);
  EXPECT_EQ(query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"), (Rows{{"tx"}, {"tx_2"}}));
  EXPECT_EQ(query("SELECT ab, c FROM tx"), (Rows{{"1", "2"}}));
}

TEST_F(SqliteWriter, EmptyConversionStillMakesADatabase) {
  // No tables means a valid database with an empty schema and not a single progress call.
  write_sqlite_db(dir_ / "out.db", {}, true, progress_);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out.db"));
  EXPECT_EQ(query("PRAGMA integrity_check"), (Rows{{"ok"}}));
  EXPECT_TRUE(query("SELECT name FROM sqlite_master").empty());
  EXPECT_TRUE(progress_texts_.empty());
}

TEST(SqlitePageSize, FromStagedBytesAndOverride) {
  struct Case {
    std::int64_t bytes;
    const char* override_text;
    int expected;
  };
  // The sizes sit on both sides of a step: 1,048,575 bytes still give 512 and one byte more gives
  // 1,024. An override is read as a leading number, so " 4096x" counts as 4096. One that is no
  // power of two from 512 to 65536, or no number at all, is ignored, and the 10 bytes then give
  // 512.
  const Case cases[] = {
      {-1, nullptr, 512},          {1048575, nullptr, 512},     {1048576, nullptr, 1024},
      {8388608, nullptr, 8192},    {33554432, nullptr, 32768},  {134217727, nullptr, 32768},
      {134217728, nullptr, 65536}, {10, "4096", 4096},          {10, " 4096x", 4096},
      {10, "3000", 512},           {10, "131072", 512},         {10, "abc", 512},
      {10, "99999999999999999999", 512}, {10, "256", 512},      {10, "65536", 65536},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_sqlite_page_size(c.bytes, c.override_text), c.expected)
        << c.bytes << " " << (c.override_text ? c.override_text : "(unset)");
  }
}

TEST_F(SqliteWriter, PageSizeOnlyWithCompression) {
  write_sqlite_db(dir_ / "out.db", {stage("t", "a\n1\n")}, true, nullptr);
  EXPECT_EQ(query("PRAGMA page_size"), (Rows{{"512"}}));  // small data
  ::setenv("MML_DB_PAGE_SIZE", "2048", 1);
  // Each write replaces the database of the one before at the same path, so the page size read
  // next belongs to the new file.
  write_sqlite_db(dir_ / "out.db", {stage("t", "a\n1\n")}, true, nullptr);
  EXPECT_EQ(query("PRAGMA page_size"), (Rows{{"2048"}}));
  // The override of 2048 is still set during this write, yet the result keeps the default size:
  // without compression the variable has no effect.
  write_sqlite_db(dir_ / "out.db", {stage("t", "a\n1\n")}, false, nullptr);
  ::unsetenv("MML_DB_PAGE_SIZE");
  EXPECT_EQ(query("PRAGMA page_size"), (Rows{{"4096"}}));  // SQLite's default here
  ::setenv("MML_DB_PAGE_SIZE", "1024", 1);
  write_sqlite_db(dir_ / "out.db", {stage("t", "a\n1\n")}, false, nullptr);
  ::unsetenv("MML_DB_PAGE_SIZE");
  EXPECT_EQ(query("PRAGMA page_size"), (Rows{{"4096"}}));
}

TEST_F(SqliteWriter, FailedTableReleasesTheDatabase) {
  std::vector<ReportChunk> chunks = {stage("t", "a\n1\n"), stage("u", "a\n2\n")};
  // Only the second table's file is missing, so the error arises in a run that also has a good
  // table to write.
  chunks[1].tsv_path = dir_ / "missing.tsv";
  try {
    write_sqlite_db(dir_ / "out.db", chunks, false, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "cannot open file for reading: " + chunks[1].tsv_path.string() + ": No such file or directory");
  }
  // The exclusive lock is gone: another connection can write the file.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "out.db").c_str(), &db), SQLITE_OK);
  // Creating a table needs the write lock, so this would fail as busy if the writer's connection
  // were still open and holding it.
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A table wider than SQLite allows is refused with the old database left
// as it was, not removed first.
TEST_F(SqliteWriter, TableTooWideLeavesTheOldDatabase) {
  // The header starts with c0 and the loop adds c1 up to the limit itself, which makes one column
  // too many: 2001 for a limit of 2000.
  std::string header = "c0";
  for (std::size_t i = 1; i <= sqlite_table_column_limit().columns; ++i) header += "\tc" + std::to_string(i);
  // The temporary stream closes at the end of this statement, so the old bytes are on disk before
  // the writer runs.
  std::ofstream(dir_ / "out.db", std::ios::binary) << "old";
  try {
    write_sqlite_db(dir_ / "out.db", {stage("wide", header + "\nv\n")}, false, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "too many columns for a sqlite table: wide: 2001 columns, at most 2000");
  }
  EXPECT_EQ(read_bytes(dir_ / "out.db"), "old");
}

// SQLite takes paths of at most 512 bytes and expands their links first; a
// database in a deeper folder is still written, and its file is the same.
TEST_F(SqliteWriter, DatabaseInAFolderDeeperThanSqlitesPathLimit) {
  // Each step adds a folder name of 240 bytes, short enough for common file systems, until the
  // path has at least 3,000 bytes, far past the 512.
  std::filesystem::path deep = dir_;
  while (deep.native().size() < 3000) deep /= std::string(80 * 3, 'd');
  std::filesystem::create_directories(deep);
  const std::vector<ReportChunk> chunks = {stage("t", "a\tb\n1\t2\n")};
  EXPECT_EQ(write_sqlite_db(deep / "out.db", chunks, true, nullptr), std::vector<std::filesystem::path>{deep / "out.db"});
  write_sqlite_db(dir_ / "out.db", chunks, true, nullptr);
  // Equal bytes mean the long path leaves no trace in the file, and let the query on the short
  // path stand for both.
  EXPECT_EQ(read_bytes(deep / "out.db"), read_bytes(dir_ / "out.db"));
  EXPECT_EQ(query("SELECT a, b FROM t"), (Rows{{"1", "2"}}));
}

// SQLite retries an open that failed as a read-only one and would report
// that retry's "No such file or directory"; the first reason is kept.
TEST_F(SqliteWriter, OpenFailureNamesTheFirstReason) {
  std::filesystem::create_directory(dir_ / "ro");
  // The owner may list and enter this folder but not create files in it. It stays empty, so the
  // teardown can still remove it through its parent.
  std::filesystem::permissions(dir_ / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    const char* name;
    std::filesystem::path output;
    const char* reason;
  };
  const Case cases[] = {
      {"folder the user may not write", dir_ / "ro" / "out.db", "Permission denied"},
      {"missing folder", dir_ / "missing" / "out.db", "No such file or directory"},
      {"a file where the folder should be", dir_ / "file" / "out.db", "Not a directory"},
  };
  const testing::FilePermissionsEnforced enforced;
  // Permission bits do not bind a privileged user such as root, for whom the first case would not
  // fail.
  if (!enforced.enforced()) GTEST_SKIP() << "file permissions cannot be enforced";
  for (const Case& c : cases) {
    try {
      write_sqlite_db(c.output, {stage("t", "a\n1\n")}, false, nullptr);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "cannot open sqlite output: " + c.output.string() + ": " + c.reason) << c.name;
    }
  }
}

TEST_F(SqliteWriter, ExecErrorCarriesSqliteMessage) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  try {
    // The path given here only labels the error; the statement runs on the in-memory database.
    sqlite_exec(db, "NOT SQL", "/data/out.db");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // A match of rfind at position 0 means the message starts with this prefix. The rest is
    // SQLite's wording, so just a fragment of it is checked.
    EXPECT_EQ(std::string(e.what()).rfind("sqlite exec failed: /data/out.db: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
  // Closing takes the pointer's address and sets it to null, so no stale handle remains.
  close_sqlite_connection(&db);
  EXPECT_EQ(db, nullptr);
}

}  // namespace
}  // namespace mml
