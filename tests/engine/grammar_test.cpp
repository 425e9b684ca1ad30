// MML output grammar: the line recognisers and the walk that cuts a capture
// into sections with their command and network element.
#include <gtest/gtest.h>

#include <optional>

#include "engine/grammar.h"
#include "engine_test_support.h"
#include "walk_test_support.h"

using namespace mml_test;

namespace {

// The default kind, file_parse, returns each section with its body lines; full_scan returns the
// same sections with empty bodies, as the last check in this file shows. The directory stays in
// scope until walk_file has returned, so the capture is there for the whole walk.
std::vector<Section> walk(const std::string& utf8, mml::CaptureWalk kind = mml::CaptureWalk::file_parse) {
  TempDir dir;
  return walk_file(write_capture(dir, "capture.txt", utf8), kind);
}

// Keeps nullopt apart from an empty string: the recognisers return nullopt for a line that does
// not match and "" for one that matches but carries no name or command.
std::optional<std::string> opt8(const std::optional<std::u32string>& v) {
  if (!v) return std::nullopt;
  return u8(*v);
}

// Ends in a line feed so that it can be put straight before other lines; the case with white space
// around the banner cuts that last character off to get blanks onto the same line.
const std::string kBanner = "==========成功命令==========\n";

}  // namespace

TEST(GrammarRecognisers, CommandEchoes) {
  // Outer blanks are trimmed but inner runs stay, so "LST  CELL" keeps both spaces. Five dashes
  // are needed: with four the line is no echo at all.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"命令-----DSP BRD:;", "DSP BRD:;"},
      {"命令-----   LST CELL:;  ", "LST CELL:;"},
      {"命令-----", ""},
      {"%%/*1203*/LST CELL:;%%", "LST CELL:;"},
      {"%%/*1*/ LST  CELL: A=1; %%", "LST  CELL: A=1;"},
      {"%%LST CELL:;%%", std::nullopt},  // no comment: a boundary, but no echo
      {"命令----DSP", std::nullopt},
      {"LST CELL:;", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(opt8(mml::parse_command_echo(u32(line))), expected) << line;
  }
}

TEST(GrammarRecognisers, ElementAndHeaderLines) {
  // In a +++ line the name is what stands between the marker and a closing date and time, so "SITE
  // A 1" keeps its inner spaces. A missing space after +++, a one-digit month, text after the time
  // or no name at all each give nullopt, whereas "网元 :" matches with an empty name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"网元 :BSC_2", "BSC_2"},
      {"网元 :", ""},
      {"网元:BSC_2", std::nullopt},  // the literal has a space before the colon
      {"+++    SITE A1        2024-05-06 10:11:12", "SITE A1"},
      {"+++ SITE  A 1  2024-05-06\t10:11:12", "SITE  A 1"},
      {"报文 : +++    BTS_9        2024-05-06 10:11:12", "BTS_9"},
      {"+++    SITE A1        2024-05-06 10:11:12 DST", std::nullopt},
      {"+++    2024-05-06 10:11:12", std::nullopt},
      {"+++SITE 2024-05-06 10:11:12", std::nullopt},
      {"+++    SITE 2024-5-06 10:11:12", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(opt8(mml::parse_element_line(u32(line))), expected) << line;
  }
}

TEST(GrammarRecognisers, LineClasses) {
  struct Case {
    std::string line;
    bool boundary, end, dashes;
  };
  // No row belongs to two classes. Dashes followed by text make an end line even without the word
  // END, dashes alone make an underline (one is enough), and RETCODE is a boundary whether the
  // command succeeded or failed.
  const Case cases[] = {
      {"---    END", false, true, false},
      {"  ---", false, false, true},
      {"-", false, false, true},
      {"--- x ---", false, true, false},
      {"RETCODE = 1  失败", true, false, false},
      {"RETCODE = 0  执行成功", true, false, false},
      {"%%LST%%", true, false, false},
      {"+++ X", true, false, false},
      {"报文 : x", true, false, false},
      {"网元 : x", true, false, false},
      {"命令-----X", true, false, false},
      {"   ", false, false, false},
      {"Cell = 1", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mml::is_block_boundary(u32(c.line)), c.boundary) << c.line;
    EXPECT_EQ(mml::is_end_line(u32(c.line)), c.end) << c.line;
    EXPECT_EQ(mml::is_all_dashes(u32(c.line)), c.dashes) << c.line;
  }
  // Blanks are trimmed both outside and inside the brackets, and the closing bracket must be the
  // last thing on the line other than blanks.
  EXPECT_EQ(opt8(mml::parse_subheading(U"  [ Board 0 ] ")), "Board 0");
  EXPECT_EQ(opt8(mml::parse_subheading(U"[]")), "");
  EXPECT_EQ(opt8(mml::parse_subheading(U"[")), std::nullopt);
  EXPECT_EQ(opt8(mml::parse_subheading(U"[a] b")), std::nullopt);
}

TEST(GrammarWalk, WorkedExample) {
  // Only the first result yields a section. The second has a title and an underline too, but its
  // RETCODE line reports failure, so nothing under it is taken. The blank line and the result
  // count close the table without entering its body.
  const std::string text =
      "preamble\n" + kBanner +
      "+++    SITE A1        2024-05-06 10:11:12\n"
      "other text\n"
      "%%/*1203*/LST CELL:;%%\n"
      "RETCODE = 0  执行成功\n"
      "\n"
      "小区信息\n"
      "------------\n"
      " 本地小区标识  小区名称\n"
      " 0            CELL_A\n"
      "\n"
      "(结果个数 = 1)\n"
      "---    END\n"
      "命令-----DSP BRD:;\n"
      "网元 :BSC_2\n"
      "RETCODE = 1  操作失败\n"
      "单板\n"
      "----\n"
      "a  b\n";
  const std::vector<Section> expected = {
      {"小区信息", "LST CELL:;", "SITE A1", {" 本地小区标识  小区名称", " 0            CELL_A"}},
  };
  EXPECT_EQ(walk(text), expected);
}

TEST(GrammarWalk, SectionsAndContext) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Section> sections;
  };
  const std::string ok = "RETCODE = 0  执行成功\n";
  // A title is the line directly above an underline, so "查询结果如下" gives way to "小区信息". A result
  // count ends only the section, and B still belongs to C1 and E1; an END line ends the whole
  // result, and a later title needs a new success line first. An echo with no command clears C1
  // instead of leaving it in force.
  const Case cases[] = {
      {"no banner", "RETCODE = 0  执行成功\nT\n--\na  b\n", {}},
      {"banner with white space", "  " + kBanner.substr(0, kBanner.size() - 1) + " \t\n" + ok + "T\n--\nx\n",
       {{"T", "", "", {"x"}}}},
      {"banner with other text", "x" + kBanner + ok + "T\n--\nx\n", {}},
      {"success code without marker", kBanner + "RETCODE = 0\nT\n--\nx\n", {}},
      {"title needs an underline", kBanner + ok + "查询结果如下\n小区信息\n-----\na  b\n",
       {{"小区信息", "", "", {"a  b"}}}},
      {"two titles share the context", kBanner + "命令-----C1\n网元 :E1\n" + ok + "A\n---\nx\n(结果个数 = 1)\nB\n---\ny\n---    END\n",
       {{"A", "C1", "E1", {"x"}}, {"B", "C1", "E1", {"y"}}}},
      {"boundary ends a section and sets the next context",
       kBanner + "命令-----C1\n" + ok + "A\n---\nx\n命令-----C2\n+++    E 2   2024-01-02 03:04:05\n" + ok + "B\n---\ny\n",
       {{"A", "C1", "", {"x"}}, {"B", "C2", "E 2", {"y"}}}},
      {"echo without command", kBanner + "命令-----C1\n命令-----\n" + ok + "A\n---\nx\n", {{"A", "", "", {"x"}}}},
      {"empty body is handed on", kBanner + ok + "A\n---\n(结果个数 = 0)\n", {{"A", "", "", {}}}},
      {"second banner ignored", kBanner + kBanner + ok + "A\n---\nx\n", {{"A", "", "", {"x"}}}},
      {"END line under a candidate ends the result", kBanner + ok + "A\n---    END\nB\n---\nx\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.text), c.sections) << c.name;
  }
}

TEST(GrammarWalk, ResultWithoutReportIsSkippedToItsEndLine) {
  const std::string ok = "RETCODE = 0  执行成功\n";
  // Lines after the "no result" title up to the END line are skipped, even
  // ones that look like a title.
  const std::string with_end = kBanner + "命令-----C1\n" + ok + "没有查到相应的结果\nX\n---\nx\n---    END\n" +
                               "命令-----C2\n" + ok + "B\n---\ny\n";
  // X is underlined like a real title yet yields nothing, and B carries C2, not the skipped
  // result's C1.
  EXPECT_EQ(walk(with_end), (std::vector<Section>{{"B", "C2", "", {"y"}}}));

  // Without an END line the skip stops at the next block boundary, so the
  // following command's sections are not lost.
  const std::string without_end =
      kBanner + "命令-----C1\n" + ok + "没有查到相应的结果\n命令-----C2\n" + ok + "B\n---\ny\n---    END\n";
  // The boundary that stops the skip must still be read as an echo: if it were swallowed, B would
  // be reported under C1.
  EXPECT_EQ(walk(without_end), (std::vector<Section>{{"B", "C2", "", {"y"}}}));
  EXPECT_EQ(walk(without_end, mml::CaptureWalk::full_scan), (std::vector<Section>{{"B", "C2", "", {}}}));
}
