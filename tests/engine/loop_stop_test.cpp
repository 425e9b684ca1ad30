// A stop asked while post-processing or the sheet row limit is inside a long
// table: each loop asks its stop check between rows, so the stop ends it
// there, with every file it had open closed.
#include "engine/parent_columns.h"
#include "engine/report_postprocess.h"
#include "engine/sheet_row_limit.h"
#include "engine/stop_check.h"

#include "engine_test_support.h"
#include "postprocess_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mml_test::Row;
using mml_test::Table;

struct Stopped {};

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

  using Run = std::function<void(const fs::path& out, const mml::StopCheck&)>;
  struct Case {
    const char* name;
    Run run;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = folder.path() / c.name;
    fs::create_directories(out);
    int checks = 0;
    const mml::StopCheck stop = [&checks] {
      if (++checks >= kStopAtCheck) throw Stopped();
    };
    EXPECT_THROW(c.run(out, stop), Stopped);
    EXPECT_EQ(checks, kStopAtCheck) << "the loop ends at the check that stops it";
    EXPECT_TRUE(mml_test::descriptors_into(out).empty()) << mml_test::descriptors_into(out).front();
  }
}

}  // namespace
