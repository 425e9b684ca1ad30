// Recognition checks written from the format's rules rather than from the
// code: the line source at block edges, the walk over messy captures, table
// placement, field joins, staged rows and the scan caches.
#include <gtest/gtest.h>

#include "engine/grammar.h"
#include "engine/line_source.h"
#include "engine_test_support.h"
#include "walk_test_support.h"

using namespace mml_test;

namespace {

constexpr std::size_t kBlock = mml::Gb18030LineFile::kBlockSize;

std::vector<std::u32string> lines_of_bytes(const std::string& bytes) {
  TempDir dir;
  write_bytes(dir / "in.txt", bytes);
  mml::Gb18030LineFile file(dir / "in.txt");
  std::vector<std::u32string> lines;
  std::u32string line;
  while (file.read_line(line)) lines.push_back(line);
  return lines;
}

}  // namespace

// The last bytes of a file can be the start of a character that never
// completes. When they arrive alone in the final read they still form the
// last line (as U+FFFD) instead of vanishing.
TEST(LineSourceBlockEdges, UnfinishedCharacterAloneInTheLastReadIsNotLost) {
  struct Case {
    const char* name;
    std::string tail;
    std::u32string last_line;
  };
  const Case cases[] = {
      {"lead byte", "\x81", U"\uFFFD"},
      {"lead and digit", "\x81\x30", U"\uFFFD" U"0"},
      {"three of four bytes", "\x81\x30\x81", U"\uFFFD" U"0" U"\uFFFD"},
  };
  for (const Case& c : cases) {
    // The first block ends exactly on a line feed, so the tail is all the
    // second read returns.
    std::string bytes(kBlock - 1, 'a');
    bytes += '\n';
    bytes += c.tail;
    const auto lines = lines_of_bytes(bytes);
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0].size(), kBlock) << c.name;
    EXPECT_EQ(lines[1], c.last_line) << c.name;
  }
}

namespace {

std::vector<Section> walk_bytes(const std::string& bytes, mml::CaptureWalk kind = mml::CaptureWalk::file_parse) {
  TempDir dir;
  write_bytes(dir / "capture.txt", bytes);
  return walk_file(dir / "capture.txt", kind);
}

const std::string kBanner = "==========成功命令==========\n";
const std::string kOk = "RETCODE = 0  执行成功\n";

}  // namespace

// Captures as they come from the field: sections cut short by the next
// command's lines, look-ahead over blank lines, "no result" titles among real
// ones, CR LF line ends and wide spaces.
TEST(MessyCaptures, MessyCapturesCutIntoTheRightSections) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Section> sections;
  };
  const Case cases[] = {
      {"a success line inside a body ends the section and opens the next result",
       kBanner + "命令-----C1\n" + kOk + "A\n---\nx\n" + kOk + "B\n---\ny\n",
       {{"A", "C1", "", {"x"}}, {"B", "C1", "", {"y"}}}},
      {"a failed return code inside a body ends the section",
       kBanner + kOk + "A\n---\nx\nRETCODE = 1  失败\nB\n---\ny\n", {{"A", "", "", {"x"}}}},
      {"a message header ends the section and names the next element",
       kBanner + kOk + "A\n---\nx\n报文 : +++    NE 7        2024-05-06 10:11:12\n" + kOk + "B\n---\ny\n",
       {{"A", "", "", {"x"}}, {"B", "", "NE 7", {"y"}}}},
      {"blank lines between a title and its underline",
       kBanner + kOk + "\n\nA\n\n  \n-----\n\nx  y\n", {{"A", "", "", {"x  y"}}}},
      {"a candidate followed by a command echo ends the result; the echo counts",
       kBanner + kOk + "A\n命令-----C2\n" + kOk + "B\n---\ny\n", {{"B", "C2", "", {"y"}}}},
      {"result-count line ends a section, the next title follows",
       kBanner + kOk + "A\n---\nx\n(结果个数 = 1)\n\n说明\nB\n---\ny\n---    END\n",
       {{"A", "", "", {"x"}}, {"B", "", "", {"y"}}}},
      {"a no-result title after a real one skips to the END line",
       kBanner + kOk + "A\n---\nx\n(结果个数 = 1)\n没有查到相应的结果。\nC\n---\nz\n---    END\nD\n---\nw\n", 
       {{"A", "", "", {"x"}}}},
      {"CR LF line ends and wide spaces",
       kBanner + "命令-----C1\r\n" + "RETCODE = 0  执行成功\r\n" + "\xE3\x80\x80" "A\r\n---\r\n 1  2\r\n---    END\r\n",
       {{"A", "C1", "", {" 1  2"}}}},
      {"a dash-only line stays in the body; dashes with a gap end it like an END line",
       kBanner + kOk + "A\n---\na  b\n------\n1  2\n----  ----\n3  4\n", {{"A", "", "", {"a  b", "------", "1  2"}}}},
      {"end of input inside a section keeps what was read", kBanner + kOk + "A\n---\nx\ny", {{"A", "", "", {"x", "y"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk_bytes(to_gb18030(c.text)), c.sections) << c.name;
  }
}

// Wherever a block ends, the bytes decoded now and the bytes kept for the
// next block must decode exactly as the whole text does: a cut inside a
// character shows up as a different character or an extra U+FFFD. The bytes
// favour lead, digit and trail values so that most edges land inside some
// sequence.
TEST(LineSourceBlockEdges, BlockCutsDecodeLikeTheWholeText) {
  const unsigned char alphabet[] = {0x81, 0x82, 0xFE, 0x30, 0x39, 0x40, 0x7E, 0x80, 0xA1, 0xFF, 0x20, 'a'};
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = 0; i < 24; ++i) text.push_back(static_cast<char>(alphabet[next() % sizeof alphabet]));
    const std::size_t edge = 1 + next() % (text.size() - 1);  // bytes read so far
    const std::size_t cut = mml::gb18030_complete_prefix(text.data(), edge);
    ASSERT_LE(cut, edge);
    ASSERT_GE(cut + 3, edge) << "holds back more than an unfinished character";
    const std::u32string in_two = mml::gb18030_to_utf32(text.data(), cut) +
                                  mml::gb18030_to_utf32(text.data() + cut, text.size() - cut);
    ASSERT_TRUE(in_two == mml::gb18030_to_utf32(text.data(), text.size())) << "round " << round << " edge " << edge;
  }
}
