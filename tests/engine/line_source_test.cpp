// Line source: line-end normalisation, cut points across blocks, read
// errors, the line-length limit and the pushback reader's byte count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/line_source.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

constexpr std::size_t kBlock = mml::Gb18030LineFile::kBlockSize;

std::vector<std::u32string> read_all_lines(const std::filesystem::path& path) {
  mml::Gb18030LineFile file(path);
  std::vector<std::u32string> lines;
  std::u32string line;
  while (file.read_line(line)) lines.push_back(line);
  return lines;
}

std::vector<std::u32string> lines_of_bytes(const std::string& bytes) {
  TempDir dir;
  write_bytes(dir / "in.txt", bytes);
  return read_all_lines(dir / "in.txt");
}

std::u32string concat(const std::vector<std::u32string>& lines) {
  std::u32string all;
  for (const auto& l : lines) all += l;
  return all;
}

bool has_replacement(const std::u32string& text) { return text.find(U'\uFFFD') != std::u32string::npos; }

}  // namespace

TEST(LineSource, LineEndsAreNormalisedToOneLineFeed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::u32string> lines;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"only a line feed", "\n", {U"\n"}},
      {"mixed ends and unterminated last line", "a\r\nb\rc\nd", {U"a\n", U"b\n", U"c\n", U"d"}},
      {"lone CR at the end", "x\r", {U"x\n"}},
      {"blank lines kept", "a\n\r\n\rb\n", {U"a\n", U"\n", U"\n", U"b\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of_bytes(c.bytes), c.lines) << c.name;
  }
}

TEST(LineSource, ByteOrderMarkBytesAreDecodedAsText) {
  const std::string bytes = "\xEF\xBB\xBF" "abc\n";
  const auto lines = lines_of_bytes(bytes);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], mml::gb18030_to_utf32(bytes.data(), bytes.size()));
  EXPECT_NE(lines[0], U"abc\n");
}

// Where the reads end: blocks start small and grow until they are full-sized,
// each ending where all the bytes read before it double.
const std::size_t kBlockEnds[] = {mml::Gb18030LineFile::kFirstBlockSize, 2 * mml::Gb18030LineFile::kFirstBlockSize,
                                  kBlock, 2 * kBlock};

TEST(LineSource, CarriageReturnAndLineFeedSplitAcrossBlocksFormOneLineEnd) {
  for (const std::size_t end : kBlockEnds) {
    std::string bytes(end - 1, 'a');
    bytes += "\r\nb";
    const auto lines = lines_of_bytes(bytes);
    ASSERT_EQ(lines.size(), 2u) << end;
    EXPECT_EQ(lines[0].size(), end);  // end - 1 letters and the LF
    EXPECT_EQ(lines[1], U"b");
  }
}

TEST(LineSource, CharactersSplitAcrossBlocksDecodeWhole) {
  const std::string zhong = to_gb18030("中");          // two bytes
  const std::string four = to_gb18030("\xF0\x9F\x98\x80");  // U+1F600, four bytes
  ASSERT_EQ(four.size(), 4u);
  struct Case {
    std::string name;
    std::string bytes;
    std::u32string tail;
  };
  std::vector<Case> cases;
  for (const std::size_t end : kBlockEnds) {
    const std::string at = " at " + std::to_string(end);
    for (std::size_t split = 1; split < 4; ++split) {
      // Line feed inside the block: the cut follows the line feed.
      std::string with_lf = "a\n" + std::string(end - 2 - split, 'b') + four + "\n";
      cases.push_back({"four-byte after a line feed" + at, with_lf, U"\U0001F600\n"});
      // No line feed at all: the tail rule decides.
      std::string without_lf = std::string(end - split, 'b') + four + "z";
      cases.push_back({"four-byte in a long line" + at, without_lf, U"\U0001F600z"});
    }
    cases.push_back({"two-byte after a line feed" + at, "a\n" + std::string(end - 3, 'b') + zhong + "\n", U"中\n"});
    cases.push_back({"two-byte in a long line" + at, std::string(end - 1, 'b') + zhong + "z", U"中z"});
  }
  for (const Case& c : cases) {
    const std::u32string all = concat(lines_of_bytes(c.bytes));
    EXPECT_FALSE(has_replacement(all)) << c.name;
    EXPECT_TRUE(all.size() >= c.tail.size() && all.compare(all.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
        << c.name;
  }
}

// A cut found by walking back from four bytes before the block's end can start
// on a trail byte and split a character; "x" then 中文 repeated puts a lead
// byte on the last byte of the block.
TEST(LineSource, LongLineOfTwoByteCharactersIsNotSplitAtTheBlockEnd) {
  const std::string pair = to_gb18030("中文");
  std::string bytes = "x";
  while (bytes.size() < kBlock + 4096) bytes += pair;
  ASSERT_GE(static_cast<unsigned char>(bytes[kBlock - 1]), 0x81);  // a lead byte ends the block
  const auto lines = lines_of_bytes(bytes);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(has_replacement(lines[0]));
  EXPECT_EQ(lines[0].size(), 1 + (bytes.size() - 1) / 2);
}

TEST(LineSource, CarriageReturnOnlyFileKeepsEveryCharacterWhole) {
  // Without any line feed every block goes through the tail rule.
  std::string bytes;
  const std::string line = "x" + to_gb18030("中文中文中文") + "\r";
  while (bytes.size() < 3 * kBlock) bytes += line;
  const auto lines = lines_of_bytes(bytes);
  ASSERT_EQ(lines.size(), bytes.size() / line.size());
  for (const auto& l : lines) ASSERT_EQ(l, U"x中文中文中文\n");
}

TEST(LineSource, GrowsBufferForLinesLongerThanABlock) {
  std::string bytes = std::string(3 * kBlock + 5, 'q') + "\nend";
  const auto lines = lines_of_bytes(bytes);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 3 * kBlock + 6);
  EXPECT_EQ(lines[1], U"end");
}

TEST(LineSource, OpenAndReadFailuresAreReported) {
  TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string message;
  };
  const std::filesystem::path fifo = dir / "fifo.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The message names the file and the system's reason after its own text.
  const Case cases[] = {
      {"missing file", dir / "missing.txt",
       "cannot open input file: " + (dir / "missing.txt").string() + ": No such file or directory"},
      {"folder", dir.path(), "cannot open input file: " + dir.path().string() + ": Is a directory"},
      {"fifo", fifo, "cannot open input file: " + fifo.string() + ": not a regular file"},
      // Readable to open, failing on the first read: must not pass for an
      // empty capture.
      {"read error", "/proc/self/mem", "cannot read input file"},
  };
  for (const Case& c : cases) {
    try {
      read_all_lines(c.path);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(LineSource, RefusesALineBeyond64MiBNamingTheFile) {
  TempDir dir;
  const auto path = dir / "one_line.txt";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(kBlock, 'y');
    for (int i = 0; i < 65; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  try {
    read_all_lines(path);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("64 MiB"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("one_line.txt"), std::string::npos) << e.what();
  }
}

TEST(LineSource, LinesUpTo64MiBWithCarriageReturnsPassTheLimit) {
  // The limit is measured between line ends of either kind.
  TempDir dir;
  const auto path = dir / "cr.txt";
  {
    std::ofstream out(path, std::ios::binary);
    std::string chunk(kBlock - 1, 'y');
    chunk += '\r';
    for (int i = 0; i < 70; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  EXPECT_EQ(read_all_lines(path).size(), 70u);
}

TEST(PushbackLineReader, UnreadLineComesBackAndLeavesTheCountUnchanged) {
  TempDir dir;
  write_bytes(dir / "in.txt", to_gb18030("中a\r\nb\n"));
  mml::Gb18030LineFile file(dir / "in.txt");
  std::vector<std::int64_t> reports;
  mml::PushbackLineReader reader(&file, true, [&](std::int64_t n) { reports.push_back(n); });
  std::u32string line;
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_EQ(line, U"中a\n");
  EXPECT_EQ(reader.bytes_read(), 4);  // CR LF counted as the single LF handed out
  reader.unread_line(line);
  EXPECT_EQ(reader.bytes_read(), 0);
  std::u32string again;
  ASSERT_TRUE(reader.next_line(again));
  EXPECT_EQ(again, line);
  EXPECT_EQ(reader.bytes_read(), 4);
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_FALSE(reader.next_line(line));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 4);  // the first line always reports
  EXPECT_EQ(reports.back(), 6);   // and the end of input forces one
}

TEST(PushbackLineReader, EmptyFileReportsOnceAtTheEndEvenWithoutCounting) {
  TempDir dir;
  write_bytes(dir / "empty.txt", "");
  mml::Gb18030LineFile file(dir / "empty.txt");
  int calls = 0;
  mml::PushbackLineReader reader(&file, false, [&](std::int64_t n) {
    ++calls;
    EXPECT_EQ(n, 0);
  });
  std::u32string line;
  EXPECT_FALSE(reader.next_line(line));
  EXPECT_EQ(calls, 1);
}
