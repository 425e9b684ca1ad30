// The sheet row limit: before the first XLSX output, tables with more rows
// than a worksheet may hold are cut into staged parts. Other formats receive
// the tables unsplit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/records.h"
#include "engine/stop_check.h"

namespace mml {

// The data rows of one XLSX worksheet in every conversion the product starts
// (the window, the integration channel, mmltool): a round figure below the
// format's own 1,048,576.
inline constexpr std::int64_t kSheetRowLimit = 1000000;
// The rows of a worksheet, its header row included: no limit asked for lets
// a sheet hold more data rows than this less one.
inline constexpr std::int64_t kWorksheetMaxRows = 1048576;

// Copies of the chunks, those with more than `limit` rows (a limit below 2
// counts as 1, one above what a worksheet holds as that) cut into parts "xlsx_row_limit/xlsx_%04d_%03d.tsv" of temp_dir,
// numbered by the chunk's 1-based position and the part, each starting with
// the chunk's header and named report_name + "(" + part + ")". Rows are
// streamed; the input files are left as they are. `stop` is asked every few
// thousand rows; what it throws propagates. `rows_copied`, when set, is told
// of the rows copied as it goes.
std::vector<ReportChunk> split_chunks_at_row_limit(const std::filesystem::path& temp_dir,
                                                   const std::vector<ReportChunk>& chunks, std::int64_t limit,
                                                   const StopCheck& stop = StopCheck(),
                                                   const std::function<void(std::int64_t rows)>& rows_copied = {});

}  // namespace mml
