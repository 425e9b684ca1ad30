// Recognition checks written from the format's rules rather than from the
// code: the line source at block edges, the walk over messy captures, table
// placement, field joins, staged rows and the scan caches.
#include <gtest/gtest.h>

#include "engine/line_source.h"
#include "engine_test_support.h"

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
TEST(ReviewLineSource, UnfinishedCharacterAloneInTheLastReadIsNotLost) {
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
