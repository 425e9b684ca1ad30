// write_sqlite_db: one SQLite database from the staged tables of a conversion.
//
// One TEXT-only table per chunk, rows bound as text through one prepared
// INSERT per table, all inside one transaction, with the pragmas of a one-shot
// bulk load (no journal, no sync, exclusive lock, 64 MiB cache). With the
// compression option the page size follows the amount of staged data, or the
// environment variable MML_DB_PAGE_SIZE when it names a usable size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/records.h"

struct sqlite3;

namespace mml {

// Deletes an existing file first. Throws std::runtime_error ("cannot open
// sqlite output", "sqlite exec failed: ...", "sqlite prepare failed",
// "sqlite insert failed", or the TSV reader's error); the connection and every
// statement are released on every path. Returns {output}.
std::vector<std::filesystem::path> write_sqlite_db(
    const std::filesystem::path& output, const std::vector<ReportChunk>& chunks, bool compress_output,
    const std::function<void(double, const std::u32string&)>& progress);

// Runs SQL text; throws "sqlite exec failed: " + SQLite's message.
void sqlite_exec(sqlite3* db, const std::string& sql);
// Closes the connection when set (finalising any statement left open).
void close_sqlite_connection(sqlite3** db);

// Page size for the compression option from the total staged bytes (a file
// whose size is unknown counts as -1) and the MML_DB_PAGE_SIZE text (null when
// unset).
int choose_sqlite_page_size(std::int64_t staged_bytes, const char* override_text);

}  // namespace mml
