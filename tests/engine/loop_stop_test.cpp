// A stop asked while post-processing or the sheet row limit is inside a long
// table, or while a scan or a parse is inside a capture: each loop asks its
// stop check between rows or lines, so the stop ends it there, with every
// file it had open closed.
#include "engine/file_parser.h"
#include "engine/parent_columns.h"
#include "engine/report_postprocess.h"
#include "engine/scanner.h"
#include "engine/section_structures.h"
#include "engine/sheet_row_limit.h"
#include "engine/stop_check.h"
#include "foundation/encoding.h"
#include "tools/capture_generator.h"

#include "engine_test_support.h"
#include "postprocess_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mml_test::Row;
using mml_test::Table;

using Run = std::function<void(const fs::path& out, const mml::StopCheck&)>;
struct Case {
  const char* name;
  Run run;
};

// Runs each case into a folder of its own under `folder`, with a check that
// stops at its stop_at-th ask: the loop ends at that check, with no file
// under `folder` left open.
void expect_each_ends_at_its_check(const fs::path& folder, const std::vector<Case>& cases, int stop_at) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = folder / c.name;
    fs::create_directories(out);
    int checks = 0;
    const mml::StopCheck stop = [&checks, stop_at] {
      if (++checks >= stop_at) throw mml::Stopped("stopped");
    };
    EXPECT_THROW(c.run(out, stop), mml::Stopped);
    EXPECT_EQ(checks, stop_at) << "the loop ends at the check that stops it";
    EXPECT_TRUE(mml_test::descriptors_into(folder).empty()) << mml_test::descriptors_into(folder).front();
  }
}

// A scan of capture, and its parse on the reading thread.
std::vector<Case> scan_and_parse_of(const fs::path& capture) {
  return {
      {"scan", [capture](const fs::path&, const mml::StopCheck& stop) { mml::scan_txt_file(capture, stop); }},
      {"parse",
       [capture](const fs::path& out, const mml::StopCheck& stop) {
         mml::parse_capture_file(capture, out, std::nullopt, std::nullopt, 1, {}, stop);
       }},
  };
}

TEST(LoopStop, AStopInsideALongTableEndsTheLoopThere) {
  // 20,000 rows ask the check about twenty times; a loop that never asked
  // inside a table would end without the third check.
  constexpr int kRows = 20000;
  constexpr int kStopAtCheck = 3;
  mml_test::ScratchFolder folder("loopstop");
  Table cells;
  for (int i = 0; i < kRows; ++i) cells.push_back({U"A:" + std::u32string(1, U'0' + i % 2), U"名称"});
  const mml::ReportChunk chunk =
      mml_test::make_chunk(folder.path() / "t.tsv", U"R", U"table", {U"功能开关", U"名称"}, cells);
  const auto no_log = [](const std::string&) {};

  const std::vector<Case> cases = {
      {"merge_copying_rows",
       [&](const fs::path& out, const mml::StopCheck& stop) {
         mml::merge_report_structures(1, out, U"R", {chunk}, std::nullopt, mml::SplitMode::none, no_log, stop);
       }},
      {"merge_into_parts",
       [&](const fs::path& out, const mml::StopCheck& stop) {
         mml::merge_report_structures(1, out, U"R", {chunk}, 5000, mml::SplitMode::partial, no_log, stop);
       }},
      {"postprocess_on_a_pool",
       [&](const fs::path& out, const mml::StopCheck& stop) {
         mml::postprocess_reports(out, {chunk}, std::nullopt, mml::SplitMode::partial, no_log, stop);
       }},
      {"parent_column_expansion",
       [&](const fs::path& out, const mml::StopCheck& stop) {
         mml::expand_report_parent_columns(out, {chunk}, mml::ColumnSet{U"功能开关"}, stop);
       }},
      {"sheet_row_limit",
       [&](const fs::path& out, const mml::StopCheck& stop) {
         mml::split_chunks_at_row_limit(out, {chunk}, 5000, stop);
       }},
  };
  expect_each_ends_at_its_check(folder.path(), cases, kStopAtCheck);
}

TEST(LoopStop, AStopInsideACaptureEndsTheScanOrParseThere) {
  // Tens of thousands of lines: the reader asks once before the first line
  // and then every 1,024 lines, so a walk that asked only between captures
  // would end without the fifth check.
  constexpr int kStopAtCheck = 5;
  mml_test::ScratchFolder folder("capturestop");
  const fs::path capture = folder.path() / "big.txt";
  mml::bench::CaptureGenerator(11).write_file(capture, 3 << 20);

  std::vector<Case> cases = scan_and_parse_of(capture);
  cases.push_back({"scan_of_a_file_list", [&](const fs::path&, const mml::StopCheck& stop) {
                     mml::scan_files_by_file({capture}, nullptr, stop);
                   }});
  cases.push_back({"parse_on_a_section_pool", [&](const fs::path& out, const mml::StopCheck& stop) {
                     mml::parse_capture_file(capture, out, std::nullopt, std::nullopt, 4, {}, stop);
                   }});
  expect_each_ends_at_its_check(folder.path(), cases, kStopAtCheck);
}

TEST(LoopStop, AStopInsideOneLongLineEndsTheWalkBeforeTheLineEnds) {
  // One 4 MiB line with no end: handed out whole after four block reads, so
  // a stop asked only per line would come after the line, at the second ask.
  constexpr int kStopAtCheck = 3;
  mml_test::ScratchFolder folder("linestop");
  const fs::path capture = folder.path() / "one_line.txt";
  mml_test::write_bytes(capture, std::string(std::size_t{4} << 20, 'x'));
  expect_each_ends_at_its_check(folder.path(), scan_and_parse_of(capture), kStopAtCheck);
}

TEST(LoopStop, AStopInsideOneLongSectionEndsItsParseThere) {
  // A key-value list, a text block or a table of 20,000 lines is parsed in
  // one call once read: the parse asks the check every 1,024 lines, so a
  // stop waits for a section's few lines, not for the whole section.
  constexpr int kStopAtCheck = 3;
  constexpr int kLines = 20000;
  mml_test::ScratchFolder folder("sectionstop");
  struct Body {
    const char* kind;
    std::vector<std::u32string> lines;
  };
  std::vector<Body> bodies = {{"kv", {}}, {"block", {U"[heading]"}}, {"table", {U"A  B  C"}}};
  for (Body& body : bodies) {
    for (int i = 0; i < kLines; ++i) {
      const std::u32string n = mml::utf8_to_utf32(std::to_string(i));
      body.lines.push_back(std::string_view(body.kind) == "table" ? n + U"  x  y" : U"KEY" + n + U" = " + n);
    }
    ASSERT_EQ(mml::detect_section_kind(body.lines), mml::utf8_to_utf32(body.kind));
  }
  std::vector<Case> cases;
  for (const Body& body : bodies) {
    cases.push_back({body.kind, [&body](const fs::path&, const mml::StopCheck& stop) {
                       mml::parse_section(body.lines, stop);
                     }});
  }
  expect_each_ends_at_its_check(folder.path(), cases, kStopAtCheck);
}

}  // namespace
