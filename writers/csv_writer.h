// The CSV writer: one CSV file per staged table, all in one folder, written in
// parallel when there are enough tables.
//
// Standard form: UTF-8 with BOM, CRLF, every field. Compact form (compression
// option): GBK, LF, no BOM, data rows without their trailing empty fields; a
// file holding a character GBK cannot encode is rewritten as UTF-8 with BOM,
// still with LF and trimmed data rows.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/output_staging.h"
#include "engine/records.h"
#include "engine/stop_check.h"

namespace mml {

struct CsvWriteJob {
  ReportChunk chunk;
  std::filesystem::path csv_path;
};

// What a CSV file that cannot be opened for writing reports, before its path
// and reason.
inline constexpr const char* kCsvOpenError = "cannot create file for writing";

// The CSV file of each chunk, in chunk order: in the folder of `output`
// (whose own name is not used), named after the chunk's sheet name made safe
// and unique.
std::vector<std::filesystem::path> csv_file_paths(const std::filesystem::path& output,
                                                  const std::vector<ReportChunk>& chunks);

// Writes one CSV file per chunk at its csv_file_paths path, and
// returns their paths in chunk order. compact selects the compact form. log
// may be called from several threads at once; progress (0..100 and a text)
// is called on the calling thread after each file. The files take their names
// only once all are written, and none may replace one of `inputs`; with a
// journal, their commit is recorded there. `stop` is asked before each file
// and every few thousand rows or one block of a file, on the threads writing
// them; what it throws ends the call after every file task has ended, with
// the staged files removed and the old files as they were.
std::vector<std::filesystem::path> write_csv_files(const std::filesystem::path& output,
                                                   const std::vector<ReportChunk>& chunks, bool compact,
                                                   const std::function<void(const std::string&)>& log,
                                                   const std::function<void(double, const std::u32string&)>& progress,
                                                   const InputFiles& inputs = InputFiles(),
                                                   OutputJournal* journal = nullptr,
                                                   const StopCheck& stop = StopCheck());

}  // namespace mml
