// The XLSX workbook writer (see xlsx_writer.h).
#include "writers/xlsx_writer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_set>

#include "foundation/encoding.h"
#include "foundation/time_helpers.h"
#include "writers/output_names.h"
#include "writers/prefetching_row_reader.h"
#include "writers/xlsx_cells.h"
#include "writers/xlsx_package.h"
#include "writers/xlsx_shared_strings.h"
#include "writers/zip_writer.h"

namespace mml {
namespace {

constexpr double kProgressInterval = 0.4;
// Rows are gathered into pieces of about this size before they go to the zip
// writer, which keeps the per-call overhead off the hot path.
constexpr std::size_t kRowBatchBytes = 256 * 1024;

std::string decimal(std::int64_t n) { return std::to_string(n); }

void grow_letters(std::vector<std::string>& letters, std::size_t count) {
  while (letters.size() < count) letters.push_back(xlsx_column_letters(static_cast<int>(letters.size())));
}

}  // namespace

std::vector<std::filesystem::path> write_xlsx(const std::filesystem::path& output,
                                              const std::vector<ReportChunk>& chunks, bool compress_output,
                                              const XlsxWriterCallbacks& callbacks) {
  std::error_code ignored;
  std::filesystem::remove(output, ignored);

  std::unordered_set<std::u32string> used;
  std::vector<std::u32string> sheet_names;
  sheet_names.reserve(chunks.size());
  for (const ReportChunk& chunk : chunks) {
    std::u32string name = xlsx_sheet_name(chunk.sheet_name, used);
    used.insert(sheet_name_key(name));
    sheet_names.push_back(std::move(name));
  }
  // Applications refuse a workbook without a worksheet.
  const bool placeholder_sheet = chunks.empty();
  if (placeholder_sheet) sheet_names.push_back(U"Sheet");

  const std::int64_t n = static_cast<std::int64_t>(chunks.size());
  std::int64_t total_rows = 0;
  std::int64_t estimate = 0;
  for (const ReportChunk& chunk : chunks) {
    total_rows += chunk.row_count;
    estimate += chunk.row_count + 1;
  }
  if (estimate < 1) estimate = 1;
  if (callbacks.log) {
    callbacks.log("开始写入 XLSX，共 " + decimal(n) + " 个工作表，预计写入 " + decimal(total_rows) + " 行数据。");
  }
  if (callbacks.progress) callbacks.progress(0.0, U"开始写入 XLSX...");
  double last_report = steady_now_seconds();

  std::vector<std::u32string> initial;
  if (compress_output) initial = prescan_xlsx_shared_strings(chunks, callbacks);
  XlsxSharedStrings shared(std::move(initial));

  const int level = compress_output ? 6 : 3;
  ZipWriter zip(output, level);
  zip.add_entry("[Content_Types].xml", xlsx_content_types_part(sheet_names.size()));
  zip.add_entry("_rels/.rels", xlsx_package_rels_part());
  zip.add_entry("xl/workbook.xml", xlsx_workbook_part(sheet_names));
  zip.add_entry("xl/_rels/workbook.xml.rels", xlsx_workbook_rels_part(sheet_names.size()));
  zip.add_entry("docProps/app.xml", xlsx_app_part());
  zip.add_entry("docProps/core.xml", xlsx_core_part());

  std::int64_t rows_done = 0;
  std::vector<std::string> letters;
  std::string batch;
  batch.reserve(kRowBatchBytes + 64 * 1024);
  for (std::int64_t i = 1; i <= n; ++i) {
    const ReportChunk& chunk = chunks[static_cast<std::size_t>(i - 1)];
    const std::u32string& sheet_name = sheet_names[static_cast<std::size_t>(i - 1)];
    const std::string sheet_name_utf8 = utf32_to_utf8(sheet_name);
    if (callbacks.log) {
      callbacks.log("正在写入 XLSX 工作表 " + decimal(i) + "/" + decimal(n) + ": " + sheet_name_utf8 + "，" +
                    decimal(chunk.row_count) + " 行数据。");
    }
    const std::u32string progress_text =
        U"正在写入 XLSX " + utf8_to_utf32(decimal(i) + "/" + decimal(n) + ": ") + sheet_name;
    zip.begin_entry("xl/worksheets/sheet" + decimal(i) + ".xml");
    zip.write(xlsx_worksheet_head());
    grow_letters(letters, std::max<std::size_t>(1, chunk.columns.size()));

    PrefetchingRowReader reader(chunk.tsv_path);
    std::int64_t r = 0;
    batch.clear();
    while (const std::vector<std::u32string>* next = reader.next()) {
      const std::vector<std::u32string>& row = *next;
      ++r;
      grow_letters(letters, row.size());
      const std::string row_number = decimal(r);
      const std::size_t row_start = batch.size();
      batch += "<row r=\"";
      batch += row_number;
      batch += "\">";
      if (shared.append_row(batch, letters, row_number, row)) {
        batch += "</row>";
      } else {
        batch.resize(row_start);  // a row without cells gets no element
      }
      if (batch.size() >= kRowBatchBytes) {
        zip.write(batch);
        batch.clear();
      }
      ++rows_done;
      const double now = steady_now_seconds();
      if (now - last_report >= kProgressInterval) {
        last_report = now;
        if (callbacks.progress) {
          callbacks.progress(20.0 + static_cast<double>(rows_done) * 80.0 / static_cast<double>(estimate),
                             progress_text);
        }
      }
    }
    batch += xlsx_worksheet_tail();
    zip.write(batch);
    zip.end_entry();
  }
  if (placeholder_sheet) {
    zip.begin_entry("xl/worksheets/sheet1.xml");
    zip.write(xlsx_worksheet_head() + xlsx_worksheet_tail());
    zip.end_entry();
  }

  zip.add_entry("xl/sharedStrings.xml", xlsx_shared_strings_part(shared.strings(), shared.reference_count()));
  zip.finish();

  if (callbacks.log) {
    callbacks.log("XLSX 写入完成，无损复用 " + decimal(static_cast<std::int64_t>(shared.string_count())) +
                  " 个重复字符串，DEFLATE 压缩级别 " + decimal(level) + "。");
  }
  if (callbacks.progress) callbacks.progress(100.0, U"XLSX 写入完成");
  return {output};
}

}  // namespace mml
