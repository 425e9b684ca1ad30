// Output names and export summaries.
#include <gtest/gtest.h>

#include <regex>

#include "conversion/output_naming.h"
#include "engine/split_mode.h"

namespace {

TEST(OutputNaming, FileNameForFormatTable) {
  struct Case {
    const char* name;
    mml::ExportFormat format;
    const char* expected;
  };
  // The name is cut to its last part at either kind of slash and trimmed. A known extension, in
  // whatever case, is then replaced by the format's own. "a.b.csv" counts from its first dot, so
  // its extension is ".b.csv", which is unknown, and ".xlsx" is added after it. A leading dot
  // belongs to the name, hence ".xlsx.xlsx". CSV ignores the name and gives a fixed text.
  const Case cases[] = {
      {"report", mml::ExportFormat::xlsx, "report.xlsx"},
      {"report.xlsx", mml::ExportFormat::xlsx, "report.xlsx"},
      {"report.csv", mml::ExportFormat::db, "report.db"},
      {"Report.XLSX", mml::ExportFormat::xlsx, "Report.xlsx"},
      {"a.b.csv", mml::ExportFormat::xlsx, "a.b.csv.xlsx"},
      {"  dir\\sub/name.db \t", mml::ExportFormat::db, "name.db"},
      {".xlsx", mml::ExportFormat::xlsx, ".xlsx.xlsx"},
      {"/home/u/weekly.xlsx", mml::ExportFormat::db, "weekly.db"},
      {"anything", mml::ExportFormat::csv, "CSV格式自动按报表名生成"},
  };
  for (const Case& c : cases) EXPECT_EQ(mml::output_file_name_for_format(c.name, c.format), c.expected) << c.name;
  // A blank name falls back to one built from the current time, so only its shape can be checked:
  // the prefix and fourteen digits.
  const std::regex default_name("导出[0-9]{14}\\.db");
  EXPECT_TRUE(std::regex_match(mml::output_file_name_for_format("  ", mml::ExportFormat::db), default_name));
  EXPECT_TRUE(std::regex_match(mml::output_file_name_for_format("", mml::ExportFormat::db), default_name));
}

TEST(OutputNaming, ResultBaseNameAndDotRules) {
  EXPECT_EQ(mml::result_base_name("C:\\data\\weekly.xlsx"), "weekly");
  EXPECT_EQ(mml::result_base_name("a.b.csv"), "a.b.csv");
  // The extension is lower-cased here, which is why is_known_output_extension can accept ".db" and
  // refuse ".DB".
  EXPECT_EQ(mml::extension_from_first_dot("Name.TAR.Gz"), ".tar.gz");
  EXPECT_EQ(mml::extension_from_first_dot(".hidden"), "");
  EXPECT_EQ(mml::name_before_first_dot(".hidden"), ".hidden");
  EXPECT_EQ(mml::file_name_part("a/b\\c"), "c");
  EXPECT_TRUE(mml::is_known_output_extension(".db"));
  EXPECT_FALSE(mml::is_known_output_extension(".DB"));
  EXPECT_EQ(mml::split_mode_label(mml::SplitMode::none), "全不拆分");
  // Two calls within one second give the same text (retried across a tick).
  std::string a = mml::default_export_base_name();
  std::string b = mml::default_export_base_name();
  if (a != b) {
    a = mml::default_export_base_name();
    b = mml::default_export_base_name();
  }
  EXPECT_EQ(a, b);
  // size() counts bytes, so the prefix is measured the same way instead of as two characters.
  EXPECT_EQ(a.size(), std::string("导出").size() + 14);
}

TEST(OutputNaming, PathDisplayKeepsSlashesAndReadsGb18030Names) {
  EXPECT_EQ(mml::path_display_text(" /out/r.xlsx \n"), "/out/r.xlsx");
  // "报表" in GB18030 bytes: a name from an archive made on a Chinese system.
  const std::filesystem::path gb = std::string("/in/\xB1\xA8\xB1\xED.txt");
  // The byte B1 cannot start a UTF-8 sequence, so the name is not valid UTF-8 and is read as
  // GB18030 instead.
  EXPECT_EQ(mml::path_display_text(gb), "/in/报表.txt");
  EXPECT_EQ(mml::file_name_for_display(gb), "报表.txt");
}

TEST(OutputNaming, Summaries) {
  mml::ConversionSummary csv;
  csv.format = mml::ExportFormat::csv;
  csv.output_path = "/out/csv/__csv_auto__.csv";
  // Twelve empty paths are enough, because this summary uses only the number of files and the
  // folder of output_path; the placeholder name never reaches the text.
  csv.output_files.resize(12);
  EXPECT_EQ(mml::conversion_summary_text(csv), "导出完成，已生成 12 个 CSV 数据文件。\n输出目录：/out/csv");
  mml::ConversionSummary xlsx;
  xlsx.format = mml::ExportFormat::xlsx;
  xlsx.output_path = "/out/book/周报.xlsx";
  xlsx.output_files = {xlsx.output_path};
  EXPECT_EQ(mml::conversion_summary_text(xlsx), "导出完成：/out/book/周报.xlsx");
  EXPECT_EQ(mml::conversion_summaries_text({}), "导出完成。");
  EXPECT_EQ(mml::conversion_summaries_text({xlsx}), mml::conversion_summary_text(xlsx));
  // Two results switch from the single-result wording to a list in the order given, where the
  // workbook loses its folder and the CSV output is a count.
  EXPECT_EQ(mml::conversion_summaries_text({xlsx, csv}),
            "导出完成，已按勾选顺序生成以下结果：\nXLSX：周报.xlsx\nCSV：12 个数据文件\n输出目录：/out/book");
}

// What a run that failed after some outputs were in place says of them: each
// CSV file by name, twenty at most, and each other output by its path.
TEST(OutputNaming, FinishedOutputs) {
  mml::ConversionSummary csv;
  csv.format = mml::ExportFormat::csv;
  csv.output_path = "/out/csv/__csv_auto__.csv";
  csv.output_files = {"/out/csv/小区.csv", "/out/csv/功能.csv"};
  mml::ConversionSummary db;
  db.format = mml::ExportFormat::db;
  db.output_path = "/out/r.db";
  db.output_files = {db.output_path};
  EXPECT_EQ(mml::finished_outputs_text({csv, db}),
            std::string(mml::kFinishedOutputsLead) + "CSV 2 个数据文件（小区.csv、功能.csv）位于 /out/csv；DB /out/r.db");
  csv.output_files.clear();
  std::string twenty;
  // With 21 files the first twenty are joined by "、" and the last is replaced by "等", while the
  // count still says 21. The two files above stay under the limit, so they get no "等".
  for (int i = 1; i <= 21; ++i) {
    csv.output_files.push_back("/out/csv/t" + std::to_string(i) + ".csv");
    if (i <= 20) twenty += (i > 1 ? "、t" : "t") + std::to_string(i) + ".csv";
  }
  EXPECT_EQ(mml::finished_outputs_text({csv}),
            std::string(mml::kFinishedOutputsLead) + "CSV 21 个数据文件（" + twenty + "等）位于 /out/csv");
}

TEST(OutputNaming, TargetTests) {
  const auto dir = std::filesystem::temp_directory_path();
  // The folder exists, yet for CSV that does not count as an existing target, since CSV files go
  // inside it. For XLSX the same path is taken.
  EXPECT_FALSE(mml::output_target_exists(dir, mml::ExportFormat::csv));
  EXPECT_TRUE(mml::output_target_exists(dir, mml::ExportFormat::xlsx));
  EXPECT_FALSE(mml::output_target_exists(dir / "no-such-file.db", mml::ExportFormat::db));
  EXPECT_EQ(mml::default_output_dir(dir), dir);
  // A path that does not exist gives its parent folder, while an existing folder is returned as it
  // is.
  EXPECT_EQ(mml::default_output_dir(dir / "missing.txt"), dir);
}

// A CSV output given as a folder takes its files inside it; any other path
// only lends its folder.
TEST(OutputNaming, CsvOutputPathTable) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::filesystem::path auto_name = mml::kCsvPlaceholderFileName;
  // An existing folder is recognised on disk; a missing one only by its spelling, through a
  // trailing separator or a last part of "." or "..". So "/no/such/folder/" gains the placeholder
  // name and "/no/such/folder" stays as it is. A path already ending in the placeholder is
  // unchanged, so applying the function twice does no harm, and an empty path stays empty.
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {dir, dir / auto_name},                              // an existing folder
      {dir.string() + "/", dir / auto_name},               // ... and a separator
      {"/no/such/folder/", "/no/such/folder" / auto_name},  // spelled as a folder
      {"out/.", "out/." / auto_name},
      {"..", ".." / auto_name},
      {"/no/such/r.csv", "/no/such/r.csv"},  // a file's name, not used
      {"/no/such/folder", "/no/such/folder"},
      {dir / auto_name, dir / auto_name},  // already the placeholder
      {"", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(mml::csv_output_path(given), expected) << given;
}

}  // namespace
