// Delimited files: quoting, trimmed rows, encodings, and reading rows back
// across 64 KiB block boundaries.
#include <gtest/gtest.h>

#include "engine/delimited_file.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

using Rows = std::vector<std::vector<std::u32string>>;

// Returns the file's raw bytes, so a case checks quoting, encoding and line ends exactly. The
// inner block ends the writer's life before the file is read back.
std::string write_rows(const Rows& rows, char delimiter, bool trimmed = false, bool bom = false, bool gbk = false) {
  TempDir dir;
  {
    mml::DelimitedFileWriter writer(dir / "out.tsv", delimiter, "\n", bom, gbk);
    for (const auto& row : rows) {
      if (trimmed) {
        writer.write_row_trimmed(row);
      } else {
        writer.write_row(row);
      }
    }
    // Closed before the read below, so rows still buffered in the writer are in the bytes
    // compared.
    writer.close();
  }
  return read_bytes(dir / "out.tsv");
}

// Splits at tabs only, so a test that feeds it written rows must write them with a tab.
Rows read_rows_of(const std::string& bytes) {
  TempDir dir;
  write_bytes(dir / "in.tsv", bytes);
  mml::DelimitedFileReader reader(dir / "in.tsv", U'\t');
  Rows rows;
  // One vector serves every call: fields left over from the row before would show up as extra
  // ones.
  std::vector<std::u32string> row;
  while (reader.read_row(row)) rows.push_back(row);
  return rows;
}

}  // namespace

TEST(DelimitedFileWriter, WritesRows) {
  struct Case {
    const char* name;
    Rows rows;
    char delimiter;
    bool trimmed;
    std::string bytes;
  };
  // A field is quoted only for a quote, a line break or the delimiter in use: a tab stays bare in
  // a comma file. Quotes inside are doubled, so the three characters "x" become seven. Trimming
  // drops only trailing empty fields: a,,b keeps its middle one.
  const Case cases[] = {
      {"quoting", {{U"a", U"b\tc", U"\"x\"", U""}}, '\t', false, "a\t\"b\tc\"\t\"\"\"x\"\"\"\t\n"},
      {"trimmed row", {{U"a", U"", U"b", U"", U""}}, ',', true, "a,,b\n"},
      {"trimmed empty row", {{U"", U""}}, ',', true, "\n"},
      {"untrimmed empty fields", {{U"", U""}}, ',', false, ",\n"},
      {"comma delimiter", {{U"a,b", U"c\td"}}, ',', false, "\"a,b\",c\td\n"},
      {"line breaks quoted", {{U"a\nb", U"c\rd"}}, '\t', false, "\"a\nb\"\t\"c\rd\"\n"},
      {"no fields", {{}}, '\t', false, "\n"},
      {"utf-8", {{U"中", U"\U0001F600"}}, '\t', false, "\xE4\xB8\xAD\t\xF0\x9F\x98\x80\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_rows(c.rows, c.delimiter, c.trimmed), c.bytes) << c.name;
  }
}

TEST(DelimitedFileWriter, EncodingsAndByteOrderMark) {
  // The mark is written even when no row follows.
  EXPECT_EQ(write_rows({}, '\t', false, true), "\xEF\xBB\xBF");
  EXPECT_EQ(write_rows({{U"中"}}, ',', false, false, true), "\xD6\xD0\n");
  // This Thai letter has no GBK code, and the writer throws instead of putting a substitute.
  EXPECT_THROW(write_rows({{U"\u0E01"}}, ',', false, false, true), mml::GbkUnrepresentableError);
}

TEST(DelimitedFileWriter, ReportsFailures) {
  TempDir dir;
  try {
    mml::DelimitedFileWriter writer(dir / "no" / "such" / "folder.tsv", '\t', "\n", false, false);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot create file for writing");
  }
  // A full device: the flush of a big enough row fails.
  if (std::filesystem::exists("/dev/full")) {
    // Opening this device succeeds and writing to it fails for lack of space, so the constructor
    // stays outside the try.
    mml::DelimitedFileWriter writer("/dev/full", '\t', "\n", false, false);
    try {
      // The error may come from this call or from close(); the test accepts either.
      writer.write_row({std::u32string(70000, U'x')});
      writer.close();
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "file write failed");
    }
  }
}

TEST(DelimitedFileReader, ReadsRows) {
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
  };
  // An empty file has no row, but a lone LF makes one row with one empty field. Each byte of the
  // cut-off character becomes its own U+FFFD. The mark's literal is split because the hex escape
  // would otherwise take in the letter a.
  const Case cases[] = {
      {"empty file", "", {}},
      {"only LF", "\n", {{U""}}},
      {"last line without end", "a\tb\nc", {{U"a", U"b"}, {U"c"}}},
      {"LF, CR LF and CR", "a\nb\r\nc\rd", {{U"a"}, {U"b"}, {U"c"}, {U"d"}}},
      {"quoted field with breaks", "\"x\ty\nz\"\"q\"\tw\n", {{U"x\ty\nz\"q", U"w"}}},
      {"quote inside a field opens a run", "a\"b\tc\"d\n", {{U"ab\tcd"}}},
      {"byte-order mark kept", "\xEF\xBB\xBF" "a\n", {{U"\uFEFFa"}}},
      {"incomplete character at the end", "a\xE4\xB8", {{U"a\uFFFD\uFFFD"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_rows_of(c.bytes), c.rows) << c.name;
  }
}

TEST(DelimitedFileReader, RowsStayWholeAcrossBlockBoundaries) {
  constexpr std::size_t kBlock = 65536;
  struct Case {
    const char* name;
    std::string tail;  // starts right before the block boundary
    std::size_t tail_offset;  // bytes of the tail in the first block
    Rows rows_after_filler;
  };
  // In the last case the block ends between the two quotes, where the reader cannot yet tell a
  // closing quote from a doubled one.
  const Case cases[] = {
      {"CR LF split", "x\r\ny\n", 2, {{U"x"}, {U"y"}}},
      {"three-byte character split", "\xE4\xB8\xAD\n", 1, {{U"中"}}},
      {"three-byte character split later", "\xE4\xB8\xAD\n", 2, {{U"中"}}},
      {"doubled quote split", "\"a\"\"b\"\n", 3, {{U"a\"b"}}},
  };
  for (const Case& c : cases) {
    // Filler, its LF and tail_offset bytes add up to one block: for offset 2, 65533 + 1 + 2 =
    // 65536, so CR ends the first block and LF starts the next.
    std::string filler(kBlock - c.tail_offset - 1, 'f');
    const std::string bytes = filler + "\n" + c.tail;
    Rows expected = {{std::u32string(filler.begin(), filler.end())}};
    expected.insert(expected.end(), c.rows_after_filler.begin(), c.rows_after_filler.end());
    EXPECT_EQ(read_rows_of(bytes), expected) << c.name;
  }
}

TEST(DelimitedFileReader, RoundTripsWhatTheWriterWrote) {
  // The trailing empty field and the CR LF inside a field must both come back unchanged.
  const Rows rows = {{U"文件名", U"a\tb", U"\"q\"", U""}, {U"x\r\ny", U"", U"中文", U"end"}};
  EXPECT_EQ(read_rows_of(write_rows(rows, '\t')), rows);
}

TEST(DelimitedFileReader, ReportsOpenAndReadFailures) {
  TempDir dir;
  try {
    mml::DelimitedFileReader reader(dir / "missing.tsv", U'\t');
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot open file for reading");
  }
  // A failing read is an error, not the end of the rows.
  mml::DelimitedFileReader reader("/proc/self/mem", U'\t');
  std::vector<std::u32string> row;
  try {
    // The file opens, but its first read is at address 0, which is not mapped, so the failure
    // appears only here.
    reader.read_row(row);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot read file");
  }
}
