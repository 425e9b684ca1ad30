// The CSV writer: one CSV file per staged table, all in one folder, written in
// parallel when there are enough tables. It is a member of the converter
// (write_csv_fast), which supplies the compression option, the log callback
// and progress reporting.
//
// Standard form: UTF-8 with BOM, CRLF, every field. Compact form (compression
// option): GBK, LF, no BOM, data rows without their trailing empty fields; a
// file holding a character GBK cannot encode is rewritten as UTF-8 with BOM,
// still with LF and trimmed data rows.
#pragma once

#include <filesystem>

#include "engine/records.h"

namespace mml {

struct CsvWriteJob {
  ReportChunk chunk;
  std::filesystem::path csv_path;
};

}  // namespace mml
