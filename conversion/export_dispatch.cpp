// Export dispatch: MMLToXlsxConverter::export_outputs hands the final chunks
// of a conversion to the writer of one format, with the converter's options,
// log and progress.
#include "conversion/converter.h"
#include "foundation/encoding.h"
#include "conversion/conversion_progress.h"
#include "conversion/output_naming.h"
#include "engine/output_name_checks.h"
#include "engine/output_staging.h"
#include "engine/parse_temp_folder.h"
#include "writers/csv_writer.h"
#include "writers/sqlite_writer.h"
#include "writers/xlsx_writer.h"

#include <set>
#include <string>

namespace mml {
namespace fs = std::filesystem;

namespace {

// What an output of the format that cannot be opened for writing reports,
// before its path and reason.
const char* open_error_of(ExportFormat format) {
  switch (format) {
    case ExportFormat::csv: return kCsvOpenError;
    case ExportFormat::xlsx: return "cannot create zip output";
    case ExportFormat::db: return "cannot open sqlite output";
  }
  return kCsvOpenError;
}

}  // namespace

void MMLToXlsxConverter::add_output_targets(ExportFormat format, const fs::path& output_path,
                                            const std::vector<ReportChunk>& chunks) {
  if (format == ExportFormat::csv) {
    refuse_output_named_as_folder(output_path, kCsvOpenError);
    for (const fs::path& csv : csv_file_paths(output_path, chunks)) output_targets_.add(csv, kCsvOpenError);
  } else {
    output_targets_.add(output_path, open_error_of(format),
                        format == ExportFormat::db ? sqlite_companion_files(output_path) : std::vector<fs::path>());
  }
}

std::vector<fs::path> MMLToXlsxConverter::export_outputs(ExportFormat format, const fs::path& output_path,
                                                         const std::vector<ReportChunk>& chunks) {
  if (format == ExportFormat::csv) return write_csv_fast(output_path, chunks);
  // The XLSX and SQLite writers report their own 0..100; report_progress maps
  // it into this output's share of the export band.
  const auto forward_progress = [this](double percent, const std::u32string& text) {
    report_progress(percent, text);
  };
  const auto forward_log = [this](const std::string& line) { log_message(line); };
  const StopCheck stop = loop_stop_check();
  // Written aside and renamed over the old file only when whole.
  OutputStaging staging(output_path.parent_path(), input_files_, output_journal_);
  if (format == ExportFormat::xlsx) {
    XlsxWriterCallbacks callbacks{forward_log, forward_progress, stop};
    write_xlsx(staging.stage(output_path, open_error_of(format)), chunks, compress_output, callbacks);
  } else {
    write_sqlite_db(staging.stage(output_path, open_error_of(format), sqlite_companion_files(output_path)),
                    chunks, compress_output, forward_progress, stop);
  }
  staging.commit();
  return {output_path};
}

void MMLToXlsxConverter::complete_dead_publishes(OutputJournal& journal, const std::vector<fs::path>& output_paths) {
  std::vector<fs::path> folders;
  for (const fs::path& output : output_paths) {
    folders.push_back(output.parent_path().empty() ? fs::path(".") : output.parent_path());
  }
  const auto say_waiting = [this, &journal] { report_progress(0.0, utf8_to_utf32(journal.waiting_text())); };
  for (const std::string& line : journal.lock_folders(folders, loop_stop_check(), say_waiting)) log_message(line);
}

std::vector<fs::path> MMLToXlsxConverter::write_csv_fast(const fs::path& output,
                                                         const std::vector<ReportChunk>& chunks) {
  return write_csv_files(
      output, chunks, compress_output, [this](const std::string& line) { log_message(line); },
      [this](double percent, const std::u32string& text) { report_progress(percent, text); }, input_files_,
      output_journal_, loop_stop_check());
}

std::vector<fs::path> ConverterAccess::write_csv_fast(MMLToXlsxConverter& converter, const fs::path& output,
                                                      const std::vector<ReportChunk>& chunks) {
  return converter.write_csv_fast(output, chunks);
}

std::vector<fs::path> ConverterAccess::export_outputs(MMLToXlsxConverter& converter, ExportFormat format,
                                                      const fs::path& given_output,
                                                      const std::vector<ReportChunk>& chunks,
                                                      const std::vector<fs::path>& inputs) {
  const fs::path output = format == ExportFormat::csv ? csv_output_path(given_output) : given_output;
  converter.input_files_ = InputFiles(inputs, converter.loop_stop_check());
  // As in a whole conversion: a stop that arrives while the output takes its
  // name ends the run stopped, with the earlier file back under its name.
  OutputJournal journal;
  converter.complete_dead_publishes(journal, {output});
  converter.output_targets_ = OutputTargets(converter.input_files_);
  converter.add_output_targets(format, output, chunks);
  converter.output_journal_ = &journal;
  struct JournalDetach {
    MMLToXlsxConverter* converter;
    ~JournalDetach() { converter->output_journal_ = nullptr; }
  } detach{&converter};
  try {
    std::vector<fs::path> written = converter.export_outputs(format, output, chunks);
    converter.check_stop();
    journal.keep();
    return written;
  } catch (...) {
    const std::exception_ptr stop = converter.stop_asked();
    if (!stop) {
      journal.keep();
      throw;
    }
    for (const std::string& line : journal.roll_back()) converter.log_message(line);
    std::rethrow_exception(stop);
  }
}

}  // namespace mml
