// The sheet row limit: oversize tables cut into worksheet-sized parts.
#include "engine/sheet_row_limit.h"

#include "engine/delimited_file.h"
#include "engine/parse_temp_folder.h"
#include "engine/staged_rows.h"
#include "foundation/encoding.h"

#include <cstdio>
#include <memory>
#include <string>

namespace mml {
namespace fs = std::filesystem;

std::vector<ReportChunk> split_chunks_at_row_limit(const fs::path& temp_dir, const std::vector<ReportChunk>& chunks,
                                                   std::int64_t limit, const StopCheck& stop,
                                                   const std::function<void(std::int64_t rows)>& rows_copied) {
  if (limit < 2) limit = 1;
  if (limit > kWorksheetMaxRows - 1) limit = kWorksheetMaxRows - 1;
  const fs::path folder = temp_dir / "xlsx_row_limit";
  create_parse_folders(folder);

  std::vector<ReportChunk> result;
  result.reserve(chunks.size());
  std::string_view row;
  for (std::size_t n = 1; n <= chunks.size(); ++n) {
    const ReportChunk& chunk = chunks[n - 1];
    if (chunk.row_count <= limit) {
      result.push_back(chunk);
      continue;
    }
    // Rows go to the parts as the staged bytes they are; nothing is decoded.
    StagedRowBytesReader reader(chunk.tsv_path);
    if (!reader.next_row(row)) continue;

    struct Part {
      fs::path path;
      std::int64_t rows = 0;
    };
    std::vector<Part> parts;
    std::unique_ptr<DelimitedFileWriter> writer;
    RowStopCheck stop_check(stop);
    RowTally tally(rows_copied);
    while (reader.next_row(row)) {
      stop_check.row();
      tally.row();
      if (!writer || parts.back().rows >= limit) {
        if (writer) writer->close();
        writer.reset();
        char name[64];
        std::snprintf(name, sizeof name, "xlsx_%04d_%03d.tsv", static_cast<int>(n), static_cast<int>(parts.size()) + 1);
        parts.push_back({folder / name, 0});
        writer = std::make_unique<DelimitedFileWriter>(parts.back().path, '\t', "\n", false, false);
        writer->write_row(chunk.columns);
      }
      writer->write_encoded(row);
      if (row.back() != '\n') writer->write_encoded("\n");  // a last row without its line end
      ++parts.back().rows;
    }
    if (writer) writer->close();

    for (std::size_t j = 0; j < parts.size(); ++j) {
      ReportChunk part = chunk;
      // Always from the report name, so a chunk already named "A(2)" gives
      // "A(1)", "A(2)", ... rather than "A(2)(1)".
      part.sheet_name = chunk.report_name + U"(" + utf8_to_utf32(std::to_string(j + 1)) + U")";
      part.tsv_path = parts[j].path;
      part.row_count = parts[j].rows;
      result.push_back(std::move(part));
    }
  }
  return result;
}

}  // namespace mml
