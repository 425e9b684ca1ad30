// write_xlsx: one XLSX workbook from the staged tables of a conversion.
//
// One worksheet per chunk, every cell a text cell, rows streamed from each
// chunk's staged TSV file into a streamed zip entry, so memory does not grow
// with the size of a sheet; repeated texts go to the shared-string table. The
// workbook carries no styles, widths, formulas, numbers or dates. A conversion
// without tables still gets one empty worksheet: applications refuse a
// workbook without any. A text longer than a cell takes (32,767 UTF-16 code
// units) is cut to fit, and the log names the sheets and counts of such cells.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/column_limit.h"
#include "engine/records.h"
#include "engine/stop_check.h"

namespace mml {

struct XlsxWriterCallbacks {
  std::function<void(const std::string&)> log;                   // UTF-8 lines
  std::function<void(double, const std::u32string&)> progress;   // 0..100 of this writer
  StopCheck stop;  // asked every few thousand rows of the pre-scan and the sheets
};

// A worksheet ends at column XFD: 16,384 columns, named "an xlsx sheet". The
// writer adds no column of its own: a chunk's columns are the sheet's. (Its
// 1,048,576 rows are kept by the sheet row limit, engine/sheet_row_limit.h.)
const ColumnLimit& xlsx_sheet_column_limit();

// Refuses a chunk wider than a sheet (too_many_columns_text) before the file
// is touched, then deletes an existing file; deflate level 6 with
// compress_output, else 3.
// Errors of the zip container and the TSV reader propagate, and so does what
// callbacks.stop throws; the incomplete file then stays on disk, closed, with
// the compressing threads ended. Returns {output}.
std::vector<std::filesystem::path> write_xlsx(const std::filesystem::path& output,
                                              const std::vector<ReportChunk>& chunks, bool compress_output,
                                              const XlsxWriterCallbacks& callbacks);

}  // namespace mml
