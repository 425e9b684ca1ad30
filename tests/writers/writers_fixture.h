// Shared helpers of the writer tests: a scratch folder and staged TSV files.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/records.h"
#include "foundation/encoding.h"

namespace mml::testing {

// Gives each writer test an empty folder of its own, removed again afterwards, and turns literal
// TSV text into the ReportChunk a writer takes as input. Staged files are numbered, so tables with
// equal names do not overwrite each other.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name keep parallel runs apart; leftovers of an earlier run are
    // removed before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("mml_writers_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A staged table: `tsv` is the file's exact UTF-8 text, header row first.
  ReportChunk stage(const std::string& sheet_name, const std::string& tsv) {
    const std::filesystem::path path = dir_ / ("staged_" + std::to_string(staged_++) + ".tsv");
    std::ofstream(path, std::ios::binary) << tsv;
    ReportChunk chunk;
    chunk.report_name = utf8_to_utf32(sheet_name);
    chunk.sheet_name = chunk.report_name;
    chunk.tsv_path = path;
    chunk.kind = U"table";
    // Header fields and data-row count, enough for the writers.
    const std::string header = tsv.substr(0, tsv.find('\n'));
    std::vector<std::u32string> columns;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = header.find('\t', start);
      // For the last field tab is npos, and the huge length that results is clamped by substr to
      // the header's end.
      columns.push_back(utf8_to_utf32(header.substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    chunk.columns = std::move(columns);
    // Newlines less the header's give the rows, so the last row must end in one: "a\n1\n" counts
    // 1.
    for (char c : tsv) chunk.row_count += c == '\n';
    chunk.row_count -= 1;
    return chunk;
  }

  static std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
  int staged_ = 0;
};

}  // namespace mml::testing
