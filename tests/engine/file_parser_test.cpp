// File parsing: what one capture stages, with and without a section pool.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tools/capture_generator.h"
#include "engine/column_limit.h"
#include "engine/delimited_file.h"
#include "engine/file_parser.h"
#include "engine/grammar.h"
#include "engine/scanner.h"
#include "engine/section_structures.h"
#include "engine/thread_pool.h"
#include "engine/wide_lines.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

const std::string kBanner = "==========成功命令==========\n";
const std::string kOk = "RETCODE = 0  执行成功\n";

mml::FileParseResult parse(const std::filesystem::path& file, const std::filesystem::path& folder,
                           int workers = 1, std::optional<mml::ReportTitleSet> selection = std::nullopt) {
  std::filesystem::create_directories(folder);
  return mml::parse_capture_file(file, folder, selection, std::nullopt, workers, {});
}

const std::string kCapture =
    kBanner +
    "小区信息\n----\nnot in a result\n"  // before any success line: ignored
    + kOk +
    "小区信息\n------\n 标识  名称\n 0     甲\n(结果个数 = 1)\n---    END\n"
    "+++    SITE A        2024-05-06 10:11:12\n"
    "%%/*1*/LST CELL:;%%\n" + kOk +
    "小区信息\n------\n 标识  名称\n 1     乙\n 2\n(结果个数 = 2)\n"
    "空表\n----\n-----\n(结果个数 = 0)\n"
    "参数\n----\nA = 1\nB = x:1\n= y:2\n---    END\n"
    "命令-----DSP BRD:;\n网元 :NE 2\n" + kOk +
    "小区信息\n------\n 标识  名称  频点\n 3     丙    100\n---    END\n";

}  // namespace

TEST(FileParser, StagesEachStructureOfTheCapture) {
  TempDir dir;
  const auto file = write_capture(dir, "site.txt", kCapture);
  const auto result = parse(file, dir / "stage");
  EXPECT_EQ(result.txt_file, file);
  EXPECT_EQ(result.row_count, 5);
  EXPECT_GE(result.parse_seconds, 0.0);
  ASSERT_EQ(result.chunks.size(), 3u);

  const auto& cells = result.chunks[0];
  EXPECT_EQ(u8(cells.report_name), "小区信息");
  EXPECT_EQ(u8(cells.kind), "table");
  EXPECT_EQ(u8(cells.mml_commands), (std::vector<std::string>{"", "LST CELL:;"}));
  EXPECT_EQ(cells.row_count, 3);
  EXPECT_EQ(read_bytes(cells.tsv_path),
            "文件名\t基站名称\tMML指令\t标识\t名称\n"
            "site.txt\t\t\t0\t甲\n"  // the first result has no command or element yet
            "site.txt\tSITE A\tLST CELL:;\t1\t乙\n"
            "site.txt\tSITE A\tLST CELL:;\t2\t\n");

  const auto& params = result.chunks[1];
  EXPECT_EQ(u8(params.report_name), "参数");
  EXPECT_EQ(u8(params.kind), "kv");
  EXPECT_EQ(read_bytes(params.tsv_path),
            "文件名\t基站名称\tMML指令\tA\tB\n"
            "site.txt\tSITE A\tLST CELL:;\t1\tx:1&y:2\n");

  const auto& wide = result.chunks[2];
  EXPECT_EQ(u8(wide.report_name), "小区信息");
  EXPECT_EQ(wide.tsv_path.filename(), "report_0003_001.tsv");
  EXPECT_EQ(u8(wide.mml_commands), (std::vector<std::string>{"DSP BRD:;"}));

  // The dash-only section "空表" adds nothing, not even its name.
  EXPECT_EQ(u8(result.report_names), (std::vector<std::string>{"小区信息", "参数"}));
  EXPECT_EQ(u8(result.mml_commands), (std::vector<std::string>{"LST CELL:;", "DSP BRD:;"}));
  ASSERT_EQ(result.report_kinds.size(), 2u);
  EXPECT_EQ(u8(result.report_kinds[0].first), "小区信息");
  EXPECT_EQ(u8(result.report_kinds[1].second), "kv");
}

TEST(FileParser, SelectionLimitsWhatIsStaged) {
  TempDir dir;
  const auto file = write_capture(dir, "site.txt", kCapture);
  const auto only = parse(file, dir / "one", 1, mml::ReportTitleSet{U"参数"});
  ASSERT_EQ(only.chunks.size(), 1u);
  EXPECT_EQ(u8(only.chunks[0].report_name), "参数");
  EXPECT_EQ(only.row_count, 1);

  const auto none = parse(file, dir / "none", 1, mml::ReportTitleSet{});
  EXPECT_TRUE(none.chunks.empty());
  EXPECT_EQ(none.row_count, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "none"));
}

TEST(FileParser, CaptureWithoutBannerStagesNothing) {
  TempDir dir;
  const auto file = write_capture(dir, "plain.txt", kOk + "T\n---\na  b\n1  2\n");
  const auto result = parse(file, dir / "stage");
  EXPECT_TRUE(result.chunks.empty());
  EXPECT_TRUE(result.report_names.empty());
  EXPECT_TRUE(result.mml_commands.empty());
  EXPECT_GE(result.parse_seconds, 0.0);
}

TEST(FileParser, OpenFailureLeavesNothingStaged) {
  TempDir dir;
  std::filesystem::create_directories(dir / "stage");
  EXPECT_THROW(parse(dir / "missing.txt", dir / "stage"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "stage"));
}

// The spill file alone is a temporary name: the error also names the capture,
// whether the rows are staged at once or from the section pool.
TEST(FileParser, StagingErrorsNameTheCapture) {
  TempDir dir;
  const auto file = write_capture(dir, "site.txt", kCapture);
  const auto stage = dir / "stage";
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    try {
      mml::parse_capture_file(file, stage, std::nullopt, std::nullopt, workers, {});
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot create file for writing: " + (stage / "report_0001_001.tsv").string() +
                                           ": No such file or directory (capture: " + file.string() + ")");
    }
  }
}

// A section with rows wider than the limit (leading columns included) is
// refused as soon as it is parsed, whatever its structure, as a floor of its
// report's width; the sections after it are not staged, and the run's other
// parses stop with the same refusal, never a stop, before they open their
// file, even once the caller asks a stop. Width at the limit, or a wide
// table without rows, passes.
TEST(FileParser, ASectionWiderThanTheLimitEndsTheParseWithTheWidthError) {
  struct Case {
    const char* name;
    std::string body;
    std::string refusal;  // empty: parsed
  };
  const std::string refusal = "too many columns for a test table: 宽: at least 8 columns, at most 7";
  const Case cases[] = {
      {"table", " c1  c2  c3  c4  c5\n 1   2   3   4   5\n", refusal},
      {"key-value list", "k1 = 1\nk2 = 2\nk3 = 3\nk4 = 4\nk5 = 5\n", refusal},
      {"block", "[头]\na\nb\nc\nd\ne\n", refusal},
      // Past the limit the rest is only counted: a repeated key and a raw
      // line named like a key each join one column, as a full parse makes.
      {"block counted past the limit", "[头]\na\nb\nc\nd\ne\nk = 1\nk = 2\n原始文本_6 = x\nf\n[尾]\n = z\ng\n",
       "too many columns for a test table: 宽: at least 12 columns, at most 7"},
      {"key-value list at the limit", "k1 = 1\nk2 = 2\nk3 = 3\nk4 = 4\n", ""},
      {"table of a header alone", " c1  c2  c3  c4  c5\n", ""},
  };
  for (const Case& c : cases) {
    for (int workers : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      TempDir dir;
      const auto file = write_capture(dir, "site.txt",
                                      kBanner + kOk + "前\n----\n a  b\n 1  2\n---    END\n" + kOk + "宽\n----\n" +
                                          c.body + "---    END\n" + kOk + "后\n----\n x  y\n 3  4\n---    END\n");
      const auto stage = dir / "stage";
      std::filesystem::create_directories(stage);
      bool stop_asked = false;
      const mml::WidthGuard guard(mml::ColumnLimit{7, "a test table"}, [&stop_asked] {
        if (stop_asked) throw mml::Stopped("stopped");
      });
      try {
        mml::parse_capture_file(file, stage, std::nullopt, std::nullopt, workers, {}, guard.stop_check(), &guard);
        EXPECT_EQ(c.refusal, "");
        continue;
      } catch (const mml::TooManyColumns& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal);
      }
      if (workers == 1) {
        EXPECT_FALSE(std::filesystem::exists(stage / "report_0002_001.tsv"));
      }
      stop_asked = true;
      try {
        mml::parse_capture_file(dir / "never opened.txt", dir / "other", std::nullopt, std::nullopt, workers, {},
                                guard.stop_check(), &guard);
        ADD_FAILURE() << "another file was parsed after the refusal";
      } catch (const mml::TooManyColumns& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal);
      }
    }
  }
}

TEST(FileParser, ReportsBytesConsumed) {
  TempDir dir;
  const auto file = write_capture(dir, "site.txt", kCapture);
  std::filesystem::create_directories(dir / "stage");
  std::vector<std::int64_t> seen;
  mml::parse_capture_file(file, dir / "stage", std::nullopt, std::nullopt, 1,
                          [&](std::int64_t b) { seen.push_back(b); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

// Rows, chunks and lists must not depend on the number of section workers or
// on the order in which their tasks finish.
TEST(FileParser, SectionWorkersDoNotChangeTheStagedFiles) {
  TempDir dir;
  const auto file = dir / "big.txt";
  mml::bench::CaptureGenerator(7).write_file(file, 3 << 20);
  const auto one = parse(file, dir / "w1", 1);
  const auto twelve = parse(file, dir / "w12", 12);
  const auto two = parse(file, dir / "w2", 2);
  ASSERT_GT(one.chunks.size(), 3u);
  ASSERT_GT(one.row_count, 10000);
  for (const auto* other : {&twelve, &two}) {
    EXPECT_EQ(other->row_count, one.row_count);
    EXPECT_EQ(other->report_names, one.report_names);
    EXPECT_EQ(other->mml_commands, one.mml_commands);
    EXPECT_EQ(other->report_kinds, one.report_kinds);
    ASSERT_EQ(other->chunks.size(), one.chunks.size());
    for (std::size_t i = 0; i < one.chunks.size(); ++i) {
      EXPECT_EQ(other->chunks[i].tsv_path.filename(), one.chunks[i].tsv_path.filename());
      EXPECT_EQ(other->chunks[i].columns, one.chunks[i].columns);
      EXPECT_EQ(other->chunks[i].mml_commands, one.chunks[i].mml_commands);
      EXPECT_EQ(other->chunks[i].row_count, one.chunks[i].row_count);
      EXPECT_TRUE(read_bytes(other->chunks[i].tsv_path) == read_bytes(one.chunks[i].tsv_path))
          << one.chunks[i].tsv_path;
    }
  }
}

namespace {

// Every section of a capture parsed whole by parse_section, in walk order:
// the reference that staged tables must match.
std::vector<mml::ParsedSection> sections_parsed_whole(const std::filesystem::path& file) {
  std::vector<mml::ParsedSection> whole;
  mml::Gb18030LineFile source(file);
  mml::PushbackLineReader reader(&source, false, {});
  mml::CaptureWalkHandlers handlers;
  handlers.on_section = [&](mml::CaptureSection& s) { whole.push_back(mml::parse_section(s.lines)); };
  mml::walk_capture(reader, mml::CaptureWalk::file_parse, handlers);
  return whole;
}

}  // namespace

// Sections of thousands of lines are held compactly and tables are parsed in
// batches; what is staged must equal parsing each section whole.
TEST(FileParser, LargeSectionsStageWhatTheWholeSectionParsesTo) {
  std::string table = "------\n名称      值    备注\n";
  for (int i = 0; i < 5000; ++i) {
    if (i % 700 == 0) table += "-----\n";
    table += i % 3 == 0 ? "甲" + std::to_string(i) + "            x\n"  // short row: placed by position
                        : "乙" + std::to_string(i) + "    " + std::to_string(i) + "    r\n";
  }
  std::string late_block = "a  b\n";
  for (int i = 0; i < 3000; ++i) late_block += "line " + std::to_string(i) + "\n";
  late_block += "[tail]\n";
  std::string kv;
  for (int i = 0; i < 2500; ++i) kv += "k" + std::to_string(i % 7) + " = " + std::to_string(i % 11) + "\n";
  const std::string text = kBanner + kOk + "大表\n---\n" + table + "(结果个数 = 5000)\n" + "晚块\n---\n" +
                           late_block + "(结果个数 = 1)\n" + "长键值\n---\n" + kv + "---    END\n";

  TempDir dir;
  const auto file = write_capture(dir, "large.txt", text);

  // The reference: every section parsed whole, as collected by the walk.
  const std::vector<mml::ParsedSection> whole = sections_parsed_whole(file);
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(u8(whole[1].kind), "block");
  EXPECT_EQ(u8(whole[2].kind), "kv");

  for (int workers : {1, 3}) {
    const auto result = parse(file, dir / ("w" + std::to_string(workers)), workers);
    ASSERT_EQ(result.chunks.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
      mml::DelimitedFileReader reader(result.chunks[s].tsv_path, U'\t');
      std::vector<std::u32string> row;
      ASSERT_TRUE(reader.read_row(row));
      EXPECT_EQ(std::vector<std::u32string>(row.begin() + 3, row.end()), whole[s].columns) << s;
      std::size_t n = 0;
      while (reader.read_row(row)) {
        ASSERT_LT(n, whole[s].rows.size());
        ASSERT_EQ(std::vector<std::u32string>(row.begin() + 3, row.end()), whole[s].rows[n]) << s << " row " << n;
        ++n;
      }
      EXPECT_EQ(n, whole[s].rows.size()) << s;
    }
  }
}

// Table rows are staged straight from their lines, not through parsed rows;
// small and large tables alike must stage what parse_section makes of them.
TEST(FileParser, TablesStageWhatTheSectionParsesTo) {
  const std::string rows =
      " 1   \"q\"x   a\tb\n"   // quotes, and a tab alone inside a token
      "  -----\n"                // dash-only: no row
      " 2               z\n"    // short row: placed by position
      " 3   4   5   6   7\n"    // long row: the extras share the last column
      " 甲 乙   丙\u3000丁   戊\n"  // CJK, an ideographic space inside a token
      "      \n";
  struct Case {
    const char* name;
    std::string body;
  };
  std::string large_body = "-----\n 列  列  列3\n";  // a dash line before the header
  for (int i = 0; i < 600; ++i) large_body += rows;
  // Lines of 80,000 characters: past the parse's hold on a section's lines
  // (moved to a file and read back in batches of a few lines).
  std::string long_body = "-----\n 列  列  列3\n";
  for (int i = 0; i < 220; ++i) {
    if (i % 50 == 0) long_body += rows;
    long_body += " " + std::to_string(i) + "   " + std::string(80000, static_cast<char>('a' + i % 26)) + "   z\n";
  }
  const Case cases[] = {
      {"small", "-----\n 列  列  列3\n" + rows},
      {"large", large_body},
      {"long_lines", long_body},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto file = write_capture(dir, "t.txt", kBanner + kOk + "表\n---\n" + c.body + "---    END\n");
    const std::vector<mml::ParsedSection> whole = sections_parsed_whole(file);
    ASSERT_EQ(whole.size(), 1u) << c.name;
    ASSERT_EQ(u8(whole[0].kind), "table") << c.name;
    for (int workers : {1, 3}) {
      const auto result = parse(file, dir / ("w" + std::to_string(workers)), workers);
      ASSERT_EQ(result.chunks.size(), 1u) << c.name;
      EXPECT_EQ(result.chunks[0].row_count, static_cast<std::int64_t>(whole[0].rows.size())) << c.name;
      std::string expected;
      for (const auto& cells : whole[0].rows) {
        expected += "t.txt\t\t";
        for (const auto& cell : cells) {
          expected += '\t';
          mml::append_delimited_field(expected, cell, '\t');
        }
        expected += '\n';
      }
      const std::string staged = read_bytes(result.chunks[0].tsv_path);
      EXPECT_TRUE(staged.substr(staged.find('\n') + 1) == expected) << c.name << " " << workers;
      // Only the staged table stays in the parse folder.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / ("w" + std::to_string(workers))),
                              std::filesystem::directory_iterator()),
                1)
          << c.name << " " << workers;
    }
  }
}

TEST(FileParser, StagedCellsAreQuotedLikeAnyDelimitedRow) {
  TempDir dir;
  const auto file = write_capture(dir, "q.txt", kBanner + "命令-----LST \"Q\":;\n" + kOk + "引号\n---\na  b\n\"x\"  y\n");
  const auto result = parse(file, dir / "stage");
  ASSERT_EQ(result.chunks.size(), 1u);
  EXPECT_EQ(read_bytes(result.chunks[0].tsv_path),
            "文件名\t基站名称\tMML指令\ta\tb\n"
            "q.txt\t\t\"LST \"\"Q\"\":;\"\t\"\"\"x\"\"\"\ty\n");
}

// A section may repeat a column name, or use one of the leading names. Staged
// as they are, a later merge by name would keep one value of each; every
// repeat gets a suffix, with or without a section pool (a conversion of
// several files parses each one without).
TEST(FileParser, RepeatedColumnNamesGetTheSameSuffixesWithOrWithoutAPool) {
  TempDir dir;
  std::string many_lines;
  for (int i = 0; i < 3000; ++i) many_lines += " " + std::to_string(i) + "   b   x        c\n";
  const auto file = write_capture(dir, "dup.txt",
                                  kBanner + "命令-----LST DUP:;\n" + kOk + "重复\n----\n 值  值  MML指令  值_2\n" +
                                      " 1   2   x        3\n(结果个数 = 1)\n大重复\n----\n 值  值  MML指令  值_2\n" +
                                      many_lines + "---    END\n");
  const std::string header = "文件名\t基站名称\tMML指令\t值\t值_3\tMML指令_2\t值_2\n";
  std::string first_staged;
  for (int workers : {1, 12}) {
    const auto result = parse(file, dir / ("w" + std::to_string(workers)), workers);
    ASSERT_EQ(result.chunks.size(), 2u) << workers;
    const std::string small = read_bytes(result.chunks[0].tsv_path);
    EXPECT_EQ(small, header + "dup.txt\t\tLST DUP:;\t1\t2\tx\t3\n") << workers;
    const std::string large = read_bytes(result.chunks[1].tsv_path);
    EXPECT_EQ(large.rfind(header, 0), 0u) << workers;
    EXPECT_EQ(result.chunks[1].row_count, 3000) << workers;
    if (first_staged.empty()) {
      first_staged = small + large;
    } else {
      EXPECT_TRUE(small + large == first_staged) << workers;
    }
  }
}

// A file with a line of megabytes (spanning several blocks of the reader) holds
// several copies of it, so its parse takes the process's one budget before
// it opens anything: while the budget is held elsewhere it waits, taking
// nothing, and once it goes on it gives everything back at its end. A scan,
// which reads every line whole too, waits the same way.
TEST(FileParser, AFileWithAWideLineWaitsForTheSharedBudget) {
  TempDir dir;
  const auto file = write_capture(dir, "wide.txt",
                                  kBanner + kOk + "小区信息\n------\n 标识  名称\n 0     " +
                                      std::string(3000000, 'x') + "\n(结果个数 = 1)\n---    END\n");
  mml::SharedByteBudget& budget = mml::section_work_budget();
  ASSERT_EQ(budget.used(), 0);
  budget.take_when_free(budget.limit(), {});  // another wide file's parse

  auto pending = std::async(std::launch::async, [&] { return parse(file, dir / "stage"); });
  auto scan = std::async(std::launch::async, [&] { return mml::scan_txt_file(file); });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(scan.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(budget.used(), budget.limit());

  budget.give_back(budget.limit());
  EXPECT_EQ(u8(scan.get().reports), (std::vector<std::string>{"小区信息"}));
  const auto result = pending.get();
  EXPECT_EQ(result.row_count, 1);
  ASSERT_EQ(result.chunks.size(), 1u);
  EXPECT_EQ(read_bytes(result.chunks[0].tsv_path),
            "文件名\t基站名称\tMML指令\t标识\t名称\nwide.txt\t\t\t0\t" + std::string(3000000, 'x') + "\n");
  EXPECT_EQ(budget.used(), 0);
}

// Only a line of at least a quarter million bytes makes a file wide, whichever
// of LF and CR ends its lines, and wherever in the file it stands.
TEST(FileParser, AWideLineIsFoundByItsLengthInBytes) {
  TempDir dir;
  const std::string wide(mml::kWideLineChars, 'x');
  const std::string narrow(mml::kWideLineChars - 1, 'x');
  std::string cr_lines;
  while (cr_lines.size() < 3 * mml::kWideLineChars) cr_lines += "a line of a capture ending in CR only\r";
  const struct {
    const char* name;
    std::string text;
    bool wide;
  } cases[] = {
      {"short", "a\nb\n", false},
      {"just below, LF", narrow + "\n" + narrow + "\n", false},
      {"just below, CR", narrow + "\r" + narrow + "\r", false},
      {"just below, CRLF", narrow + "\r\n" + narrow, false},
      {"at the bound, last line", "a\n" + narrow + "\n" + wide, true},
      {"at the bound, in the middle", narrow + "\r" + wide + "\r\nb", true},
      {"past the bound", "a\n" + wide + wide + "\n", true},
      // Many blocks of the check without an LF: the CRs alone end the lines.
      {"CR-only short lines", cr_lines, false},
      {"CR-only short lines, then a wide one", cr_lines + wide, true},
      {"CR-only short lines, then one just below", cr_lines + narrow + "\r" + cr_lines, false},
  };
  for (const auto& c : cases) {
    const auto file = dir / "case.txt";
    write_bytes(file, c.text);
    EXPECT_EQ(mml::holds_wide_line(file), c.wide) << c.name;
  }
  EXPECT_FALSE(mml::holds_wide_line(dir / "missing.txt"));
}
