// Free helpers of the converter pipeline: the input file list that scan and
// conversion start from, the distinct report structures of the phase record
// and the summaries, and the tests' cap on pool sizes. The pipeline itself is
// MMLToXlsxConverter::convert_files_multi (converter.h).
#pragma once

#include <filesystem>
#include <vector>

#include "engine/records.h"

namespace mml {

// The TXT files at path: the file itself when it is one, or the ".txt" files
// (any case) directly inside a folder, sorted by their UTF-8 bytes. A missing
// path gives nothing; a folder that cannot be listed throws.
std::vector<std::filesystem::path> collect_txt_files(const std::filesystem::path& path);

// The distinct (command, report, columns) structures of the chunks, in order
// of first appearance.
std::vector<ReportSchema> collect_report_schemas(const std::vector<ReportChunk>& chunks);

// For tests only: caps every pool of a conversion (file parsing, the
// sections of a single file, post-processing) at `limit` workers; 0 lifts the
// cap. Outputs must not depend on the number of workers, and this is how the
// tests show it.
void set_conversion_worker_limit_for_testing(int limit);
int apply_conversion_worker_limit(int workers);

}  // namespace mml
