// Whole conversions driven from C++: the request checks, failures that must
// not leave a parse temporary folder behind, and the selection filter's use
// of the scan the user already ran. The outputs themselves are checked end to
// end by tests/engine/test_convert.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "conversion/txt_file_list.h"
#include "engine/parse_temp_folder.h"
#include "engine/scanner.h"
#include "engine/thread_pool.h"
#include "foundation/encoding.h"
#include "platform/file_io.h"
#include "tests/engine/engine_test_support.h"

namespace {

namespace fs = std::filesystem;
using Outputs = std::vector<std::pair<mml::ExportFormat, fs::path>>;
constexpr mml::ExportFormat kCsv = mml::ExportFormat::csv;

// One report of a table with `rows` rows (one by default; many make a table
// inside which every writer asks its stop check again and again), under the
// given title.
std::string capture_with_report(const std::string& title, int rows = 1) {
  std::string text =
      "==========成功命令==========\n"
      "网元 : NE_P\n"
      "命令-----LST CELL:;\n"
      "RETCODE = 0  执行成功\n"
      "\n" +
      title +
      "\n"
      "----\n"
      " 标识  名称\n";
  for (int i = 5; i < 5 + rows; ++i) text += " " + std::to_string(i) + "     C" + std::to_string(i) + "\n";
  return text + "(结果个数 = " + std::to_string(rows) + ")\n\n---    END\n";
}

std::vector<std::string> parse_folders_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("mml_parse_", 0) == 0) names.push_back(name);
  }
  return names;
}

class ConversionPipelineTest : public ::testing::Test {
 protected:
  void TearDown() override { mml::set_conversion_worker_limit_for_testing(0); }

  mml::MMLToXlsxConverter converter() {
    return mml::MMLToXlsxConverter([this](const std::string& line) { log_.push_back(line); }, nullptr, 1000000,
                                   mml::SplitMode::partial, false, nullptr);
  }

  mml_test::TempDir dir_;
  std::vector<std::string> log_;
};

TEST_F(ConversionPipelineTest, RequestChecksComeBeforeTheFileList) {
  const fs::path capture = mml_test::write_capture(dir_, "a.txt", capture_with_report("甲表"));
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    Outputs outputs;
    const char* message;
  };
  const Case cases[] = {
      {"no_output", {capture}, {}, "至少需要一个导出格式。"},
      {"no_files", {}, {{kCsv, dir_ / "p1.csv"}}, "没有找到可转换的 TXT 文件。"},
  };
  for (const Case& c : cases) {
    try {
      converter().convert_files_multi(c.files, c.outputs, std::nullopt);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

// A stop asked for at a progress check: the caller's own exception, thrown by
// its stop check, leaves the run as it was thrown, and the run leaves none of
// its outputs, the earlier files of the same names back as they were, and no
// folder of its own, whether it stops between steps or inside the long table
// of the merge or a writer. A failure that leaves the run once the stop is
// asked (here the caller's progress sink failing as the stop comes) ends it
// stopped all the same. Asked after the last check, it comes too late: the
// run has all of its outputs.
TEST_F(ConversionPipelineTest, AStoppedRunLeavesNoneOfItsOutputs) {
  const fs::path a = mml_test::write_capture(dir_, "a.txt", capture_with_report("甲表"));
  const fs::path b =
      mml_test::write_capture(dir_, "b.txt", capture_with_report("乙表") + capture_with_report("丙表", 20000));
  struct Case {
    const char* name;
    const char32_t* stop_at;  // the first progress text holding this stops the run
    bool earlier_files;       // r.xlsx, 甲表.csv and r.db exist before the run
    bool sink_fails = false;  // the progress callback throws as the stop comes
  };
  const Case cases[] = {
      {"while_parsing", U"准备开始解析", true},
      {"while_merging", U"已完成 2/2 个文件", true},
      {"while_writing_the_workbook", U"开始写入 XLSX", true},
      {"after_the_workbook", U"[2/3]", true},
      {"while_writing_the_csv_files", U"正在写入 CSV，已完成 1/", true},
      {"after_the_csv_files", U"[3/3]", true},
      {"while_writing_the_database", U"正在写入数据库，已完成 1/", true},
      {"after_the_workbook_into_an_empty_folder", U"[2/3]", false},
      {"after_the_workbook_with_a_failure", U"[2/3]", true, true},
      {"while_writing_the_csv_files_with_a_failure", U"正在写入 CSV，已完成 1/", true, true},
      {"after_the_csv_files_with_a_failure", U"[3/3]", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / c.name;
    fs::create_directories(out);
    if (c.earlier_files) {
      mml_test::write_bytes(out / "r.xlsx", "old workbook");
      mml_test::write_bytes(out / "甲表.csv", "old csv");
      mml_test::write_bytes(out / "r.db", "old db");
    }
    // Progress comes from the reporting thread, the stop check from the parse workers.
    std::atomic<bool> stop{false};
    mml::MMLToXlsxConverter converter(
        nullptr,
        [&](double, const std::u32string& text) {
          if (text.find(c.stop_at) == std::u32string::npos) return;
          stop = true;
          if (c.sink_fails) throw std::runtime_error("progress sink failed");
        },
        1000000, mml::SplitMode::partial, false, nullptr);
    converter.set_stop_check([&] {
      if (stop) throw mml::Stopped("stopped by the caller");
    });
    const Outputs outputs{{mml::ExportFormat::xlsx, out / "r.xlsx"}, {kCsv, out / "x.csv"},
                          {mml::ExportFormat::db, out / "r.db"}};
    EXPECT_THROW(converter.convert_files_multi({a, b}, outputs, std::nullopt), mml::Stopped);
    EXPECT_TRUE(stop);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    if (c.earlier_files) {
      EXPECT_EQ(left, (std::vector<std::string>{"r.db", "r.xlsx", "甲表.csv"}));
      EXPECT_EQ(mml_test::read_bytes(out / "r.xlsx"), "old workbook");
      EXPECT_EQ(mml_test::read_bytes(out / "甲表.csv"), "old csv");
      EXPECT_EQ(mml_test::read_bytes(out / "r.db"), "old db");
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// A folder took the earlier workbook's name while the run wrote: the later
// write stands, the folder stays as made, and nothing of the run is left.
TEST_F(ConversionPipelineTest, AFolderMadeAtTheNameStandsOverTheEarlierFile) {
  const fs::path a = mml_test::write_capture(dir_, "a.txt", capture_with_report("甲表"));
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  mml_test::write_bytes(out / "r.xlsx", "old workbook");
  std::atomic<bool> stop{false};
  mml::MMLToXlsxConverter converter(
      nullptr,
      [&](double, const std::u32string& text) {
        if (stop || text.find(U"[2/2]") == std::u32string::npos) return;
        fs::remove(out / "r.xlsx");
        fs::create_directories(out / "r.xlsx" / "inside");
        stop = true;
      },
      1000000, mml::SplitMode::partial, false, nullptr);
  converter.set_stop_check([&] {
    if (stop) throw mml::Stopped("stopped by the caller");
  });
  EXPECT_THROW(converter.convert_files_multi({a}, {{mml::ExportFormat::xlsx, out / "r.xlsx"}, {kCsv, out / "x.csv"}},
                                             std::nullopt),
               mml::Stopped);
  ASSERT_TRUE(stop);
  const auto copies_kept = [&] {
    int kept = 0;
    for (const std::string& folder : parse_folders_in(out)) {
      for (const auto& entry : fs::recursive_directory_iterator(out / folder)) {
        if (entry.is_regular_file() && mml_test::read_bytes(entry.path()) == "old workbook") ++kept;
      }
    }
    return kept;
  };
  EXPECT_EQ(copies_kept(), 0);
  EXPECT_TRUE(fs::is_directory(out / "r.xlsx" / "inside"));
  EXPECT_TRUE(parse_folders_in(out).empty());
}

TEST_F(ConversionPipelineTest, AStopAfterTheLastCheckKeepsEveryOutput) {
  const fs::path a = mml_test::write_capture(dir_, "a.txt", capture_with_report("甲表"));
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  mml_test::write_bytes(out / "r.db", "old db");
  bool stop = false;
  mml::MMLToXlsxConverter converter(
      nullptr, [&](double, const std::u32string& text) { stop = stop || text.find(U"[2/2] 导出完成") == 0; }, 1000000,
      mml::SplitMode::partial, false, nullptr);
  converter.set_stop_check([&] {
    if (stop) throw mml::Stopped("stopped by the caller");
  });
  converter.convert_files_multi({a}, {{kCsv, out / "x.csv"}, {mml::ExportFormat::db, out / "r.db"}}, std::nullopt);
  EXPECT_TRUE(stop);
  EXPECT_TRUE(fs::exists(out / "甲表.csv"));
  EXPECT_NE(mml_test::read_bytes(out / "r.db"), "old db");
  EXPECT_TRUE(parse_folders_in(out).empty());
}

TEST_F(ConversionPipelineTest, AFailingFileLeavesNoParseFolder) {
  // The third and the fifth of five files are missing; the third is the
  // one named, whichever fails first on the pool. No selection, so the
  // failure comes from parsing, after the temporary folder exists.
  std::vector<fs::path> files;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    files.push_back(i == 3 || i == 5 ? dir_ / name : mml_test::write_capture(dir_, name, capture_with_report("甲表")));
  }
  for (const int workers : {0, 1}) {  // a parse pool, then one file after another
    mml::set_conversion_worker_limit_for_testing(workers);
    const fs::path out = dir_ / ("out_" + std::to_string(workers));
    try {
      converter().convert_files_multi(files, {{kCsv, out / "x.csv"}, {mml::ExportFormat::db, out / "r.db"}}, std::nullopt);
      ADD_FAILURE() << "workers " << workers << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "cannot open input file: " + files[2].string() + ": No such file or directory")
          << "workers " << workers;
    }
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(parse_folders_in(out).empty()) << "workers " << workers;
    EXPECT_FALSE(fs::exists(out / "r.db")) << "nothing is written when parsing fails";
  }
}

// A user tidies the output folder while the run writes: the run ends with
// the first error its writers meet, once, and holds nothing of the folder.
TEST_F(ConversionPipelineTest, ALostParseFolderEndsTheRunWithItsFirstError) {
  std::string text;
  for (const char* title : {"甲表", "乙表", "丙表", "丁表"}) text += capture_with_report(title, 50);
  const fs::path a = mml_test::write_capture(dir_, "a.txt", text);
  const fs::path b = mml_test::write_capture(dir_, "b.txt", text);
  for (const auto& [format, name] : {std::pair{kCsv, "x.csv"}, std::pair{mml::ExportFormat::xlsx, "r.xlsx"},
                                     std::pair{mml::ExportFormat::db, "r.db"}}) {
    SCOPED_TRACE(name);
    const fs::path out = dir_ / ("out_" + std::string(name));
    fs::create_directories(out);
    mml::MMLToXlsxConverter converter(nullptr, nullptr, 1000000, mml::SplitMode::partial, false,
                                      [&out](const mml::PhaseInfo&) {
                                        for (const std::string& folder : parse_folders_in(out)) {
                                          fs::remove_all(out / folder);
                                        }
                                      });
    try {
      converter.convert_files_multi({a, b}, {{format, out / name}}, std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cannot open file for reading: " + out.string() + "/mml_parse_", 0), 0u)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(mml::release_all_parse_temp_dirs().empty()) << "a folder of the run is still held";
  }
}

TEST_F(ConversionPipelineTest, SelectionFilterAnswersFromTheUsersScan) {
  // The user scanned both files; afterwards a.txt changed without a new size
  // or write time. The filter must go by that scan (a held 甲表 only), not
  // rescan: a is skipped, and only b is parsed.
  const fs::path a = mml_test::write_capture(dir_, "a.txt", capture_with_report("甲表"));
  const fs::path b = mml_test::write_capture(dir_, "b.txt", capture_with_report("乙表"));
  mml::scan_files_by_file({a, b}, nullptr);
  const auto written = mml::platform::last_write_time_ns(a);
  const fs::file_time_type written_time = fs::last_write_time(a);
  const std::string changed = mml_test::to_gb18030(capture_with_report("乙表"));
  ASSERT_EQ(changed.size(), fs::file_size(a));
  mml_test::write_bytes(a, changed);
  fs::last_write_time(a, written_time);
  ASSERT_EQ(mml::platform::last_write_time_ns(a), written) << "the cache key must be unchanged";

  const fs::path out = dir_ / "out";
  const auto summaries =
      converter().convert_files_multi({a, b}, {{kCsv, out / "x.csv"}}, std::vector<std::u32string>{U"乙表"});
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].input_files, std::vector<fs::path>{b});
  EXPECT_EQ(summaries[0].row_count, 1);
  EXPECT_NE(std::find(log_.begin(), log_.end(),
                      "已根据扫描索引跳过 1 个未命中所选报表的 TXT 文件，避免重复解析无关数据。"),
            log_.end());
  EXPECT_TRUE(parse_folders_in(out).empty());
}

TEST_F(ConversionPipelineTest, FileNamesThatAreNotUtf8ShowTheirGb18030Reading) {
  // Captures unpacked from archives made on Chinese Windows keep GB18030
  // names. Decoded as lax UTF-8 their bytes gave stray characters and even
  // surrogates, which made the file-name cells malformed UTF-8.
  const std::string gb_name = mml_test::to_gb18030("基站甲.txt");
  const std::string surrogate_shaped = "\xED\xA0\x80\xED\xBF\xBF.txt";
  const fs::path a = mml_test::write_capture(dir_, gb_name, capture_with_report("甲表"));
  const fs::path b = mml_test::write_capture(dir_, surrogate_shaped, capture_with_report("甲表"));
  const fs::path out = dir_ / "out";
  converter().convert_files_multi({a, b}, {{kCsv, out / "x.csv"}}, std::nullopt);

  std::string all;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string bytes = mml_test::read_bytes(entry.path());
    EXPECT_TRUE(mml::is_well_formed_utf8(bytes)) << entry.path();
    all += bytes;
  }
  EXPECT_NE(all.find("基站甲.txt"), std::string::npos) << all;
  const std::string b_text = mml::utf32_to_utf8(mml::gb18030_to_utf32(surrogate_shaped.data(), surrogate_shaped.size()));
  EXPECT_NE(all.find(b_text), std::string::npos) << all;
}

}  // namespace
