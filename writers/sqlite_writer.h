// write_sqlite_db: one SQLite database from the staged tables of a conversion.
//
// One TEXT-only table per chunk, rows bound as text through one prepared
// INSERT per table, all inside one transaction, with the pragmas of a one-shot
// bulk load (no journal, no sync, exclusive lock, 64 MiB cache). With the
// compression option the page size follows the amount of staged data, or the
// environment variable MML_DB_PAGE_SIZE when it names a usable size. The
// database is opened through a short name of its folder, so any folder the
// system accepts will do, and every failure names the database and the
// system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/column_limit.h"
#include "engine/records.h"
#include "engine/stop_check.h"

struct sqlite3;

namespace mml {

// Deletes an existing file first. Throws std::runtime_error ("cannot open
// sqlite output", "sqlite exec failed", "sqlite prepare failed", "sqlite
// insert failed", each followed by the database's path and the reason, or the
// TSV reader's error); the connection and every statement are released on
// every path. A database in a folder of any depth opens (see short_path.h).
// `stop` is asked every few thousand rows; what it throws propagates the
// same way, leaving the incomplete database closed and without a journal.
// Returns {output}.
std::vector<std::filesystem::path> write_sqlite_db(
    const std::filesystem::path& output, const std::vector<ReportChunk>& chunks, bool compress_output,
    const std::function<void(double, const std::u32string&)>& progress, const StopCheck& stop = StopCheck());

// The most columns a table of this SQLite may have (2,000 unless it was
// built otherwise), named "a sqlite table". The writer adds no column of its
// own: a chunk's columns are the table's.
const ColumnLimit& sqlite_table_column_limit();
// Refuses chunks of which one is wider than a SQLite table may be: "too many
// columns for a sqlite table: <report>: <n> columns, at most <limit>". A
// conversion refuses such a report before it writes any output, so that no
// other output replaces its old self in a run that cannot end well.
void refuse_tables_too_wide_for_sqlite(const std::vector<ReportChunk>& chunks);
// Refuses a database path SQLite could not open even when the path actually
// opened is up to `added_bytes` longer (a staging folder): only possible where
// the system offers no short path, as "cannot open sqlite output: <path>: ...".
void refuse_database_path_sqlite_cannot_open(const std::filesystem::path& output, std::size_t added_bytes);

// The files SQLite keeps beside a database: its rollback journal, its
// write-ahead log and the log's index. SQLite plays those it finds back into
// whatever database holds the name when it is next opened, so they go with
// the file a new database replaces.
std::vector<std::filesystem::path> sqlite_companion_files(const std::filesystem::path& database);

// Runs SQL text; throws "sqlite exec failed: <database>: <reason>", the
// reason being the system's when a system call failed, else SQLite's message.
void sqlite_exec(sqlite3* db, const std::string& sql, const std::filesystem::path& database);
// Closes the connection when set (finalising any statement left open).
void close_sqlite_connection(sqlite3** db);

// Page size for the compression option from the total staged bytes (a file
// whose size is unknown counts as -1) and the MML_DB_PAGE_SIZE text (null when
// unset).
int choose_sqlite_page_size(std::int64_t staged_bytes, const char* override_text);

}  // namespace mml
