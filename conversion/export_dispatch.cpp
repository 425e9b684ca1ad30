// Export dispatch: MMLToXlsxConverter::export_outputs hands the final chunks
// of a conversion to the writer of one format, with the converter's options,
// log and progress.
#include "conversion/converter.h"
#include "conversion/conversion_progress.h"
#include "writers/csv_writer.h"
#include "writers/sqlite_writer.h"
#include "writers/xlsx_writer.h"

#include <stdexcept>
#include <string>

namespace mml {
namespace fs = std::filesystem;

std::vector<fs::path> MMLToXlsxConverter::export_outputs(const std::string& format, const fs::path& output_path,
                                                         const std::vector<ReportChunk>& chunks) {
  // The XLSX and SQLite writers report their own 0..100; report_progress maps
  // it into this output's share of the export band.
  const auto forward_progress = [this](double percent, const std::u32string& text) {
    report_progress(percent, text);
  };
  if (format == kFormatXlsx) {
    XlsxWriterCallbacks callbacks{log_callback, forward_progress};
    return write_xlsx(output_path, chunks, compress_output, callbacks);
  }
  if (format == kFormatCsv) return write_csv_fast(output_path, chunks);
  if (format == kFormatDb) return write_sqlite_db(output_path, chunks, compress_output, forward_progress);
  throw std::runtime_error("不支持的导出格式: " + format);
}

std::vector<fs::path> MMLToXlsxConverter::write_csv_fast(const fs::path& output,
                                                         const std::vector<ReportChunk>& chunks) {
  return write_csv_files(
      output, chunks, compress_output, [this](const std::string& line) { log_message(line); },
      [this](double percent, const std::u32string& text) { report_progress(percent, text); });
}

std::vector<fs::path> ConverterAccess::write_csv_fast(MMLToXlsxConverter& converter, const fs::path& output,
                                                      const std::vector<ReportChunk>& chunks) {
  return converter.write_csv_fast(output, chunks);
}

}  // namespace mml
