// XlsxSharedStrings: the workbook's shared-string table.
//
// Report tables repeat the same texts (file names, element names, commands,
// enumerated values), so a repeated text is stored once and cells refer to it
// by index. The table fills two ways, both lossless and bounded in memory:
// the pre-scan (compression option only) shares every text of 1 to 512
// characters met at least twice in the staged files before writing starts;
// streaming reuse shares a text of up to 2,048 characters from its second
// occurrence on. Matching is on the text after the characters XML cannot carry
// are dropped. A text holding an escape-shaped run ("_x0041_") is shared at
// first sight whatever its length, since not every reader decodes such runs
// in inline cells; it draws on the same character budget as the texts seen
// once. A text holding "x005F_" but no such run is always written inline, as
// one reader drops that run from shared strings. A text longer than a cell
// takes is cut before it is matched or written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "writers/text_table.h"
#include "writers/xlsx_writer.h"

namespace mml {

// Texts to share from the start, in first-seen order: texts of 1 to 512
// characters that occur at least twice, from at most 800,000 candidates
// holding at most 32 Mi characters. Reads every staged file once.
std::vector<std::u32string> prescan_xlsx_shared_strings(const std::vector<ReportChunk>& chunks,
                                                        const XlsxWriterCallbacks& callbacks);

class XlsxSharedStrings {
 public:
  explicit XlsxSharedStrings(std::vector<std::u32string> initial = {});

  XlsxSharedStrings(const XlsxSharedStrings&) = delete;
  XlsxSharedStrings& operator=(const XlsxSharedStrings&) = delete;

  // The cell XML (UTF-8) for one field: a shared-string cell, an inline-string
  // cell, or empty when no text is left after stripping.
  std::string cell(const std::string& ref, const std::u32string& text);
  // The same, appended to `out`.
  void append_cell(std::string& out, std::string_view ref, const std::u32string& text);
  // The cells of one row, in order, appended to `out` (references are the
  // column letters + row_number); returns whether any cell was written.
  bool append_row(std::string& out, const std::vector<std::string>& letters, std::string_view row_number,
                  const std::vector<std::u32string>& row);

  // The shared strings in index order.
  std::vector<std::u32string_view> strings() const;
  std::size_t string_count() const { return shared_ids_.size(); }
  std::int64_t reference_count() const { return reference_count_; }
  // How many cells so far held a text longer than a cell takes, and were
  // written cut to fit (xlsx_cell_text).
  std::int64_t cut_count() const { return cut_count_; }

 private:
  void append_shared(std::string& out, std::string_view ref, int index);
  void append_stripped(std::string& out, std::string_view ref, std::u32string_view s, std::uint64_t hash);
  int share(int id);

  // Every text met so far that is shared or was written inline once; the
  // value is its shared-string index, or -1 while it was only seen.
  TextTable texts_;
  std::vector<int> shared_ids_;  // ids of the shared strings, in index order
  std::size_t seen_count_ = 0;
  std::int64_t reference_count_ = 0;
  std::int64_t seen_chars_ = 0;
  std::int64_t cut_count_ = 0;
  std::vector<std::uint64_t> row_hashes_;
  std::vector<int> row_candidates_;
  std::u32string stripped_;
  std::string ref_;
};

}  // namespace mml
