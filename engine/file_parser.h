// File parsing: one TXT capture, read once, becomes staged report chunks.
//
// The calling thread reads the file, walks the grammar and owns every report
// accumulator; with two or more section workers the sections' structure
// recognition runs on a pool, and results are consumed strictly in file order,
// so the staged files are the same whatever the number of workers.
//
// The caller's stop check (engine/stop_check.h) is asked as lines are read
// and between the batches of a large table; a stopped parse throws it with
// every file it had open closed, and leaves its staged files to the caller.
//
// With a width guard (engine/column_limit.h), a section with rows wider than
// the guard's limit is refused as soon as its columns are known; `stop`
// should then be the guard's stop check, so that the refusal of one file's
// section also ends the parse of the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/records.h"
#include "engine/stop_check.h"
#include "engine/u32_hash.h"

namespace mml {

class SharedByteBudget;
class WidthGuard;

using ReportTitleSet = std::unordered_set<std::u32string, U32TextHash>;

// The body of MMLToXlsxConverter::parse_file_to_chunks_concurrent, which uses
// nothing of the converter's state; the developer tool and the tests call it
// directly.
FileParseResult parse_capture_file(const std::filesystem::path& txt_file, const StagingPlace& place,
                                   const std::optional<ReportTitleSet>& selected_reports,
                                   std::optional<std::int64_t> part_row_limit, int section_workers,
                                   std::function<void(std::int64_t)> byte_progress,
                                   const StopCheck& stop = StopCheck(), const WidthGuard* width = nullptr);

// The one budget of every parse of the process: the sections handed to
// section pools, and a file with lines of megabytes as a whole.
SharedByteBudget& section_work_budget();

}  // namespace mml
