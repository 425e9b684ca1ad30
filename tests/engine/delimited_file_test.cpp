// Delimited files: quoting, trimmed rows, encodings, and reading rows back
// across 64 KiB block boundaries.
#include <gtest/gtest.h>

#include <functional>

#include "engine/delimited_file.h"
#include "engine/staged_rows.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

using Rows = std::vector<std::vector<std::u32string>>;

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
    writer.close();
  }
  return read_bytes(dir / "out.tsv");
}

Rows read_rows_of(const std::string& bytes, mml::Utf8Decoding decoding = mml::Utf8Decoding::lenient,
                  bool* replaced = nullptr) {
  TempDir dir;
  write_bytes(dir / "in.tsv", bytes);
  mml::DelimitedFileReader reader(dir / "in.tsv", U'\t', decoding);
  Rows rows;
  std::vector<std::u32string> row;
  while (reader.read_row(row)) rows.push_back(row);
  if (replaced) *replaced = reader.replaced_malformed_utf8();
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
  EXPECT_EQ(write_rows({}, '\t', false, true), "\xEF\xBB\xBF");
  EXPECT_EQ(write_rows({{U"中"}}, ',', false, false, true), "\xD6\xD0\n");
  EXPECT_THROW(write_rows({{U"\u0E01"}}, ',', false, false, true), mml::GbkUnrepresentableError);
}

TEST(DelimitedFileWriter, ReportsFailures) {
  TempDir dir;
  try {
    mml::DelimitedFileWriter writer(dir / "no" / "such" / "folder.tsv", '\t', "\n", false, false);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "cannot create file for writing: " + (dir / "no" / "such" / "folder.tsv").string() +
                            ": No such file or directory");
  }
  // A full device: the flush of a big enough row fails.
  if (std::filesystem::exists("/dev/full")) {
    mml::DelimitedFileWriter writer("/dev/full", '\t', "\n", false, false);
    try {
      writer.write_row({std::u32string(70000, U'x')});
      writer.close();
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "file write failed: /dev/full: No space left on device");
    }
  }
}

TEST(DelimitedFileReader, ReadsRows) {
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
  };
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
  const Case cases[] = {
      {"CR LF split", "x\r\ny\n", 2, {{U"x"}, {U"y"}}},
      {"three-byte character split", "\xE4\xB8\xAD\n", 1, {{U"中"}}},
      {"three-byte character split later", "\xE4\xB8\xAD\n", 2, {{U"中"}}},
      {"doubled quote split", "\"a\"\"b\"\n", 3, {{U"a\"b"}}},
  };
  for (const Case& c : cases) {
    std::string filler(kBlock - c.tail_offset - 1, 'f');
    const std::string bytes = filler + "\n" + c.tail;
    Rows expected = {{std::u32string(filler.begin(), filler.end())}};
    expected.insert(expected.end(), c.rows_after_filler.begin(), c.rows_after_filler.end());
    EXPECT_EQ(read_rows_of(bytes), expected) << c.name;
  }
}

// A user's table read strictly: every line stays its own row, also where a
// broken sequence falls on a block boundary.
TEST(DelimitedFileReader, StrictReadingKeepsEveryLineItsOwnRow) {
  constexpr std::size_t kBlock = 65536;
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
    bool replaced;
  };
  const Case cases[] = {
      {"well-formed", "a\tb\n\xE4\xB8\xAD\t2\n", {{U"a", U"b"}, {U"中", U"2"}}, false},
      {"two-byte cut", "a\tb\nx\xC3\n1\t2\n", {{U"a", U"b"}, {U"x\uFFFD"}, {U"1", U"2"}}, true},
      {"three-byte cut", "x\xE4\xB8\ny\n", {{U"x\uFFFD"}, {U"y"}}, true},
      {"four-byte cut before CR LF", "bar\xF0\x9F\x98\r\nq\n", {{U"bar\uFFFD"}, {U"q"}}, true},
      {"cut before a tab", "x\xE4\ty\n", {{U"x\uFFFD", U"y"}}, true},
      {"surrogate and past U+10FFFF", "\xED\xA0\x80\t\xF4\x90\x80\x80\n",
       {{U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD\uFFFD"}}, true},
      {"cut by the end of the file", "a\xE4\xB8", {{U"a\uFFFD"}}, true},
      {"cut on a block boundary", std::string(kBlock - 2, 'f') + "\xE4\xB8\ny\n",
       {{std::u32string(kBlock - 2, U'f') + U"\uFFFD"}, {U"y"}}, true},
      {"character on a block boundary", std::string(kBlock - 1, 'f') + "\xE4\xB8\xAD\n",
       {{std::u32string(kBlock - 1, U'f') + U"中"}}, false},
  };
  for (const Case& c : cases) {
    bool replaced = !c.replaced;
    EXPECT_EQ(read_rows_of(c.bytes, mml::Utf8Decoding::strict, &replaced), c.rows) << c.name;
    EXPECT_EQ(replaced, c.replaced) << c.name;
  }
}

TEST(DelimitedFileReader, RoundTripsWhatTheWriterWrote) {
  const Rows rows = {{U"文件名", U"a\tb", U"\"q\"", U""}, {U"x\r\ny", U"", U"中文", U"end"}};
  EXPECT_EQ(read_rows_of(write_rows(rows, '\t')), rows);
}

TEST(DelimitedFileReader, ReportsOpenAndReadFailures) {
  TempDir dir;
  const std::pair<const char*, std::function<void()>> openers[] = {
      {"row reader", [&] { mml::DelimitedFileReader reader(dir / "missing.tsv", U'\t'); }},
      {"byte row reader", [&] { mml::StagedRowBytesReader reader(dir / "missing.tsv"); }},
  };
  for (const auto& [name, open] : openers) {
    try {
      open();
      ADD_FAILURE() << name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(),
                "cannot open file for reading: " + (dir / "missing.tsv").string() + ": No such file or directory")
          << name;
    }
  }
  // A failing read is an error, not the end of the rows, for every way a
  // staged file is read back: opening /proc/self/mem works, reading it fails.
  const std::filesystem::path unreadable = "/proc/self/mem";
  const std::pair<const char*, std::function<void()>> readers[] = {
      {"row reader",
       [&] {
         mml::DelimitedFileReader reader(unreadable, U'\t');
         std::vector<std::u32string> row;
         reader.read_row(row);
       }},
      {"byte row reader",
       [&] {
         mml::StagedRowBytesReader reader(unreadable);
         std::string_view row;
         reader.next_row(row);
       }},
      {"byte copy",
       [&] {
         mml::DelimitedFileWriter writer(dir / "copy.csv", ',', "\n", false, false);
         writer.copy_rows_from(unreadable, '\t', false);
       }},
  };
  for (const auto& [name, read] : readers) {
    try {
      read();
      ADD_FAILURE() << name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "cannot read file") << name;
    }
  }
}

namespace {

// The CSV form of a staged table, written by reading each row back and
// writing it (the reference), or by copying its bytes.
std::string csv_through_reader(const std::string& tsv, bool trim_after_header) {
  TempDir dir;
  write_bytes(dir / "in.tsv", tsv);
  {
    mml::DelimitedFileWriter writer(dir / "out.csv", ',', "\r\n", true, false);
    mml::DelimitedFileReader reader(dir / "in.tsv", U'\t');
    std::vector<std::u32string> row;
    for (bool header = true; reader.read_row(row); header = false) {
      writer.write_fields(row, trim_after_header && !header);
    }
    writer.close();
  }
  return read_bytes(dir / "out.csv");
}

std::string csv_as_bytes(const std::string& tsv, bool trim_after_header, bool& copied) {
  TempDir dir;
  write_bytes(dir / "in.tsv", tsv);
  {
    mml::DelimitedFileWriter writer(dir / "out.csv", ',', "\r\n", true, false);
    copied = writer.copy_rows_from(dir / "in.tsv", '\t', trim_after_header);
    writer.close();
  }
  return read_bytes(dir / "out.csv");
}

}  // namespace

// Every table is also tried with each of its bytes just after a 64 KiB
// block boundary, so a CR LF, a doubled quote or a character split between
// two reads is covered wherever it falls.
TEST(DelimitedFileWriter, CopiesRowsAsBytesExactlyAsTheReaderWould) {
  const char* const tables[] = {
      "",
      "\n",
      "a\tb\nc",
      "a\nb\r\nc\rd\r",
      "\r\n\r\n\n",
      "\"x\ty\nz\"\"q\"\tw\n",
      "a\"b\tc\"d\n",
      "x,y\t\"q\"\"\"\t\"\"\n",
      "\"\"\"\"\t\"a\"\"\"\"b\"\n",
      "\xEF\xBB\xBF" "h1\th2\th3\n",
      "h\t\t\n1\t\t\n\t\t\n\t2\t\n",
      "\"unterminated\tquote\n",
      "ends in a quote\"",
      "中文\t,\t\"中,文\"\t\xF0\x9F\x98\x80\r\n",
      "a\"\"b\tc\"\n\"d\n",
  };
  for (const char* table : tables) {
    const std::string tsv = table;
    for (std::size_t before = 0; before <= tsv.size() + 1; ++before) {
      // A first row of filler puts `before` bytes of the table in the first block.
      const std::string bytes = before > tsv.size() ? tsv : std::string(65535 - before, 'f') + "\n" + tsv;
      for (const bool trim : {false, true}) {
        bool copied = false;
        const std::string out = csv_as_bytes(bytes, trim, copied);
        ASSERT_TRUE(copied) << table;
        ASSERT_EQ(out, csv_through_reader(bytes, trim)) << table << " trim " << trim << " split " << before;
      }
    }
  }
}

// Rows handed out as bytes come back whole however they fall on the reads:
// a row longer than the first read, than the largest read, and a quoted
// line end at a read's edge.
TEST(StagedRowBytesReader, HandsOutEveryRowWholeWhateverItsLength) {
  const std::size_t lengths[] = {1, 65535, 65536, 65537, 200000, (3u << 20) + 7, 10};
  std::vector<std::string> rows;
  for (const std::size_t length : lengths) {
    std::string row = "\"" + std::string(length, 'r') + "\n" + "\"\tend\n";
    rows.push_back(row);
  }
  rows.push_back("last row without a line end");
  std::string bytes;
  for (const std::string& row : rows) bytes += row;
  TempDir dir;
  write_bytes(dir / "rows.tsv", bytes);
  mml::StagedRowBytesReader reader(dir / "rows.tsv");
  std::string_view row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(reader.next_row(row)) << i;
    EXPECT_EQ(row.size(), rows[i].size()) << i;
    EXPECT_TRUE(row == rows[i]) << i;
  }
  EXPECT_FALSE(reader.next_row(row));
}

// Bytes the reader would repair cannot be copied; the caller falls back to it.
TEST(DelimitedFileWriter, LeavesMalformedUtf8ToTheReader) {
  const char* const tables[] = {
      "a\t\xE4\xB8",         // cut by the end of the file
      "\xC0\x80\n",          // overlong
      "a\xFF" "b\n",         // starts nothing
      "\xE4\x41\x42\n",      // continuation bytes missing
      "\xED\xA0\x80\n",      // a surrogate
  };
  for (const char* table : tables) {
    bool copied = true;
    csv_as_bytes(table, false, copied);
    EXPECT_FALSE(copied) << table;
  }
  TempDir dir;
  mml::DelimitedFileWriter gbk(dir / "out.csv", ',', "\n", false, true);
  write_bytes(dir / "in.tsv", "a\n");
  EXPECT_FALSE(gbk.copy_rows_from(dir / "in.tsv", '\t', false));
}

// One row of 32 MiB under a header, and a stop that trips at its first ask:
// the reader ends inside the row, holding part of it, and the writer ends
// inside the field, having written part of it. Without asks inside a row
// either would go through the whole row before its first ask.
TEST(DelimitedFile, AStopEndsALongRowBeforeItsEnd) {
  constexpr std::size_t kChars = std::size_t{32} << 20;
  const std::string giant(kChars, 'a');
  TempDir dir;
  write_bytes(dir / "giant.tsv", "g\n" + giant + "\nend\n");
  for (const mml::Utf8Decoding decoding : {mml::Utf8Decoding::lenient, mml::Utf8Decoding::strict}) {
    SCOPED_TRACE(decoding == mml::Utf8Decoding::strict ? "strict" : "lenient");
    int asks = 0;
    mml::DelimitedFileReader reader(dir / "giant.tsv", U'\t', decoding, [&asks] {
      ++asks;
      throw mml::Stopped("stopped");
    });
    std::vector<std::u32string> row;
    ASSERT_TRUE(reader.read_row(row));
    EXPECT_THROW(reader.read_row(row), mml::Stopped);
    EXPECT_EQ(asks, 1);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_GT(row[0].size(), 0u);
    EXPECT_LT(row[0].size(), kChars / 8);
  }
  for (const bool gbk : {false, true}) {
    SCOPED_TRACE(gbk ? "gbk" : "utf8");
    int asks = 0;
    {
      mml::DelimitedFileWriter writer(dir / "out.csv", ',', "\n", false, gbk);
      writer.set_stop_check([&asks] {
        ++asks;
        throw mml::Stopped("stopped");
      });
      EXPECT_THROW(writer.write_row({std::u32string(kChars, U'\"')}), mml::Stopped);
    }
    EXPECT_EQ(asks, 1);
    EXPECT_LT(read_bytes(dir / "out.csv").size(), kChars / 8);
  }
  // A check that lets the pieces go on changes no byte.
  std::u32string field;
  while (field.size() < 3 * (std::size_t{1} << 20)) field += U"中,\"b";
  for (const bool gbk : {false, true}) {
    int asks = 0;
    std::string bytes[2];
    for (int with_check = 0; with_check < 2; ++with_check) {
      {
        mml::DelimitedFileWriter writer(dir / "out.csv", ',', "\n", false, gbk);
        if (with_check) writer.set_stop_check([&asks] { ++asks; });
        writer.write_row({U"x", field, U"y"});
        writer.close();
      }
      bytes[with_check] = read_bytes(dir / "out.csv");
    }
    EXPECT_EQ(asks, 3) << gbk;
    EXPECT_TRUE(bytes[0] == bytes[1]) << gbk;
  }
}
