// Small staged tables on disk for the post-processing tests.
#pragma once

#include "engine/delimited_file.h"
#include "engine/records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace mml_test {

using Row = std::vector<std::u32string>;
using Table = std::vector<Row>;

// A fresh folder under the system temporary folder, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() /
            ("mml_test_" + tag + "_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_tsv(const std::filesystem::path& path, const Table& rows) {
  mml::DelimitedFileWriter writer(path, '\t', "\n", false, false);
  for (const Row& row : rows) writer.write_row(row);
  writer.close();
}

inline Table read_tsv(const std::filesystem::path& path) {
  mml::DelimitedFileReader reader(path, U'\t');
  Table rows;
  Row row;
  while (reader.read_row(row)) rows.push_back(row);
  return rows;
}

// A staged chunk whose file holds the three leading columns, then `columns`,
// and one data row per entry of `cells` (leading cells filled in).
inline mml::ReportChunk make_chunk(const std::filesystem::path& file, const std::u32string& report,
                                   const std::u32string& kind, const Row& columns, const Table& cells,
                                   const std::u32string& command = U"LST X:;") {
  mml::ReportChunk chunk;
  chunk.report_name = report;
  chunk.sheet_name = report;
  Row header{U"文件名", U"基站名称", U"MML指令"};
  header.insert(header.end(), columns.begin(), columns.end());
  chunk.columns = header;
  chunk.mml_commands = {command};
  chunk.tsv_path = file;
  chunk.kind = kind;
  Table rows{header};
  for (const Row& row : cells) {
    Row full{U"a.txt", U"NE1", command};
    full.insert(full.end(), row.begin(), row.end());
    rows.push_back(full);
  }
  write_tsv(file, rows);
  chunk.row_count = static_cast<std::int64_t>(cells.size());
  return chunk;
}

}  // namespace mml_test
