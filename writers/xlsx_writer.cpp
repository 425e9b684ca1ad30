// The XLSX workbook writer (see xlsx_writer.h).
#include "writers/xlsx_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "writers/output_names.h"
#include "writers/prefetching_row_reader.h"
#include "writers/row_progress.h"
#include "writers/xlsx_cells.h"
#include "writers/xlsx_package.h"
#include "writers/xlsx_shared_strings.h"
#include "writers/zip_writer.h"

namespace mml {
namespace {

// With compression the pre-scan of the shared strings reports the first
// fifth of the writer's progress, the sheets the rest.
constexpr double kPrescanPercent = 20.0;
// Rows are gathered into pieces of about this size before they go to the zip
// writer, which keeps the per-call overhead off the hot path.
constexpr std::size_t kRowBatchBytes = 256 * 1024;

void grow_letters(std::vector<std::string>& letters, std::size_t count) {
  while (letters.size() < count) letters.push_back(xlsx_column_letters(static_cast<int>(letters.size())));
}

// One unique, valid sheet name per chunk; a placeholder name when there are no
// chunks, since applications refuse a workbook without a worksheet.
std::vector<std::u32string> sheet_names_for(const std::vector<ReportChunk>& chunks) {
  std::unordered_set<std::u32string> used;
  NameNumberHints hints;
  std::vector<std::u32string> sheet_names;
  sheet_names.reserve(chunks.size());
  for (const ReportChunk& chunk : chunks) {
    std::u32string name = xlsx_sheet_name(chunk.sheet_name, used, hints);
    used.insert(sheet_name_key(name));
    sheet_names.push_back(std::move(name));
  }
  if (chunks.empty()) sheet_names.push_back(U"Sheet");
  return sheet_names;
}

// Logs the start and returns the row estimate progress is measured against.
std::int64_t announce_start(const std::vector<ReportChunk>& chunks, const XlsxWriterCallbacks& callbacks) {
  std::int64_t total_rows = 0;
  std::int64_t estimate = 0;
  for (const ReportChunk& chunk : chunks) {
    total_rows += chunk.row_count;
    estimate += chunk.row_count + 1;
  }
  if (estimate < 1) estimate = 1;
  if (callbacks.log) {
    callbacks.log("开始写入 XLSX，共 " + decimal_text(static_cast<std::int64_t>(chunks.size())) + " 个工作表，预计写入 " +
                  decimal_text(total_rows) + " 行数据。");
  }
  if (callbacks.progress) callbacks.progress(0.0, U"开始写入 XLSX...");
  return estimate;
}

void add_package_parts(ZipWriter& zip, const std::vector<std::u32string>& sheet_names) {
  zip.add_entry("[Content_Types].xml", xlsx_content_types_part(sheet_names.size()));
  zip.add_entry("_rels/.rels", xlsx_package_rels_part());
  zip.add_entry("xl/workbook.xml", xlsx_workbook_part(sheet_names));
  zip.add_entry("xl/_rels/workbook.xml.rels", xlsx_workbook_rels_part(sheet_names.size()));
  zip.add_entry("docProps/app.xml", xlsx_app_part());
  zip.add_entry("docProps/core.xml", xlsx_core_part());
}

// Sheets holding cells cut to fit, with how many, in sheet order.
using CutCells = std::vector<std::pair<std::u32string, std::int64_t>>;

// State shared by the worksheets of one workbook: the cell texts, the column
// letters, the row batch, the progress over all sheets and the cut cells.
struct SheetStream {
  ZipWriter& zip;
  XlsxSharedStrings& shared;
  const XlsxWriterCallbacks& callbacks;
  RowProgress& progress;
  std::vector<std::string> letters;
  std::string batch;
  CutCells cut_cells;
};

// The log line naming the sheets whose cells were cut and how many, the
// first few sheets by name.
std::string cut_cells_text(const CutCells& cut_cells) {
  constexpr std::size_t kNamedSheets = 10;
  std::int64_t total = 0;
  for (const auto& sheet : cut_cells) total += sheet.second;
  std::string text = "XLSX 单元格最多容纳 " + decimal_text(static_cast<std::int64_t>(kXlsxCellMaxUnits)) +
                     " 个字符，已截断超长的 " + decimal_text(total) + " 个单元格（CSV 与数据库保留完整内容）：";
  std::int64_t rest_cells = 0;
  for (std::size_t k = 0; k < cut_cells.size(); ++k) {
    if (k >= kNamedSheets) {
      rest_cells += cut_cells[k].second;
      continue;
    }
    if (k > 0) text += "，";
    text += "工作表“" + utf32_to_utf8(cut_cells[k].first) + "” " + decimal_text(cut_cells[k].second) + " 个";
  }
  if (cut_cells.size() > kNamedSheets) {
    text += "，另有 " + decimal_text(static_cast<std::int64_t>(cut_cells.size() - kNamedSheets)) + " 个工作表共 " +
            decimal_text(rest_cells) + " 个";
  }
  return text + "。";
}

// Streams worksheet `i` (1-based) of `n` from the chunk's staged TSV file.
void write_sheet(SheetStream& out, std::int64_t i, std::int64_t n, const ReportChunk& chunk,
                 const std::u32string& sheet_name) {
  const std::string sheet_name_utf8 = utf32_to_utf8(sheet_name);
  if (out.callbacks.log) {
    out.callbacks.log("正在写入 XLSX 工作表 " + decimal_text(i) + "/" + decimal_text(n) + ": " + sheet_name_utf8 + "，" +
                      decimal_text(chunk.row_count) + " 行数据。");
  }
  out.progress.set_text(U"正在写入 XLSX " + utf8_to_utf32(decimal_text(i) + "/" + decimal_text(n) + ": ") + sheet_name);
  out.zip.begin_entry("xl/worksheets/sheet" + decimal_text(i) + ".xml");
  out.zip.write(xlsx_worksheet_head());
  grow_letters(out.letters, std::max<std::size_t>(1, chunk.columns.size()));

  PrefetchingRowReader reader(chunk.tsv_path, false, out.callbacks.stop);
  RowStopCheck stop_check(out.callbacks.stop);
  const std::int64_t cut_before = out.shared.cut_count();
  std::int64_t r = 0;
  std::string& batch = out.batch;
  batch.clear();
  while (const std::vector<std::u32string>* next = reader.next()) {
    const std::vector<std::u32string>& row = *next;
    stop_check.row();
    ++r;
    grow_letters(out.letters, row.size());
    const std::string row_number = decimal_text(r);
    const std::size_t row_start = batch.size();
    batch += "<row r=\"";
    batch += row_number;
    batch += "\">";
    if (out.shared.append_row(batch, out.letters, row_number, row)) {
      batch += "</row>";
    } else {
      batch.resize(row_start);  // a row without cells gets no element
    }
    if (batch.size() >= kRowBatchBytes) {
      out.zip.write(batch);
      batch.clear();
    }
    out.progress.row();
  }
  batch += xlsx_worksheet_tail();
  out.zip.write(batch);
  out.zip.end_entry();
  if (const std::int64_t cut = out.shared.cut_count() - cut_before; cut > 0) out.cut_cells.emplace_back(sheet_name, cut);
}

void write_placeholder_sheet(ZipWriter& zip) {
  zip.begin_entry("xl/worksheets/sheet1.xml");
  zip.write(xlsx_worksheet_head() + xlsx_worksheet_tail());
  zip.end_entry();
}

}  // namespace

const ColumnLimit& xlsx_sheet_column_limit() {
  static const ColumnLimit limit{16384, "an xlsx sheet"};
  return limit;
}

std::vector<std::filesystem::path> write_xlsx(const std::filesystem::path& output,
                                              const std::vector<ReportChunk>& chunks, bool compress_output,
                                              const XlsxWriterCallbacks& callbacks) {
  refuse_chunks_wider_than(xlsx_sheet_column_limit(), chunks);
  std::error_code ignored;
  std::filesystem::remove(output, ignored);

  const std::vector<std::u32string> sheet_names = sheet_names_for(chunks);
  const std::int64_t estimate = announce_start(chunks, callbacks);

  std::vector<std::u32string> initial;
  if (compress_output) initial = prescan_xlsx_shared_strings(chunks, callbacks);
  XlsxSharedStrings shared(std::move(initial));

  const int level = compress_output ? 6 : 3;
  ZipWriter zip(output, level);
  add_package_parts(zip, sheet_names);

  RowProgress progress(callbacks.progress, estimate, compress_output ? kPrescanPercent : 0.0);
  SheetStream stream{zip, shared, callbacks, progress, {}, {}, {}};
  stream.batch.reserve(kRowBatchBytes + 64 * 1024);
  const std::int64_t n = static_cast<std::int64_t>(chunks.size());
  for (std::int64_t i = 1; i <= n; ++i) {
    write_sheet(stream, i, n, chunks[static_cast<std::size_t>(i - 1)], sheet_names[static_cast<std::size_t>(i - 1)]);
  }
  if (chunks.empty()) write_placeholder_sheet(zip);

  if (callbacks.stop) callbacks.stop();
  // Streamed: the whole part and its compressed copy were, with the table
  // itself, the largest thing a workbook of many captures held.
  zip.begin_entry("xl/sharedStrings.xml");
  write_xlsx_shared_strings_part(shared.strings(), shared.reference_count(),
                                 [&zip](std::string_view piece) { zip.write(piece); });
  zip.end_entry();
  zip.finish();

  if (callbacks.log) {
    callbacks.log("XLSX 写入完成，无损复用 " + decimal_text(static_cast<std::int64_t>(shared.string_count())) +
                  " 个重复字符串，DEFLATE 压缩级别 " + decimal_text(level) + "。");
    if (!stream.cut_cells.empty()) callbacks.log(cut_cells_text(stream.cut_cells));
  }
  if (callbacks.progress) callbacks.progress(100.0, U"XLSX 写入完成");
  return {output};
}

}  // namespace mml
