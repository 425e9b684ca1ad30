// The writers' read-ahead with rows of a megabyte: what its batches hold
// stays within its byte budget and a few rows, and a stop or the reader's end
// reaches its reading thread between rows instead of after the file.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writers/prefetching_row_reader.h"
#include "writers_fixture.h"

namespace mml {
namespace {

// 48 rows of four fields of 64 Ki characters (1 MiB each as UTF-32), every
// eighth row a short one, under a header.
constexpr int kRows = 48;
constexpr std::size_t kFieldChars = std::size_t{64} << 10;
constexpr std::size_t kLongRowBytes = 4 * kFieldChars * (sizeof(char32_t) + 1);  // UTF-32 and UTF-8

std::string field_text(int row, int field) {
  return row % 8 == 7 ? "short" : std::string(kFieldChars, static_cast<char>('a' + (row * 4 + field) % 26));
}

class PrefetchingRowReaderTest : public testing::ScratchDir {
 protected:
  std::filesystem::path long_rows() {
    std::string tsv = "a\tb\tc\td\n";
    for (int r = 0; r < kRows; ++r) {
      for (int f = 0; f < 4; ++f) tsv += field_text(r, f) + (f < 3 ? "\t" : "\n");
    }
    return stage("long", tsv).tsv_path;
  }
};

TEST_F(PrefetchingRowReaderTest, LongRowsAreHeldWithinTheByteBudgetAndReadBackWhole) {
  constexpr std::size_t kBudget = std::size_t{2} << 20;
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "utf32");
    PrefetchingRowReader reader(long_rows(), utf8, StopCheck(), kBudget);
    ASSERT_NE(reader.next(), nullptr);  // the header
    for (int r = 0; r < kRows; ++r) {
      const std::vector<std::u32string>* row = reader.next();
      ASSERT_NE(row, nullptr) << r;
      ASSERT_EQ(row->size(), 4u);
      for (int f = 0; f < 4; ++f) EXPECT_EQ((*row)[f], utf8_to_utf32(field_text(r, f))) << r << " " << f;
      if (utf8) {
        const std::vector<std::string>* encoded = reader.next_utf8();
        ASSERT_NE(encoded, nullptr);
        EXPECT_EQ((*encoded)[3], field_text(r + 1, 3));
        ++r;
      }
    }
    EXPECT_EQ(reader.next(), nullptr);
    // Each of the three batches ends with the row that passes its share.
    EXPECT_GT(reader.peak_held_bytes(), 0u);
    EXPECT_LE(reader.peak_held_bytes(), kBudget + 3 * kLongRowBytes);
  }
}

TEST_F(PrefetchingRowReaderTest, AStopOrTheReadersEndReachesTheReadingThreadBeforeTheFileEnds) {
  // The budget would let one batch take the whole file: only the stop
  // between rows ends the reading early. Rows of 256 Ki characters make the
  // reading thread ask every fourth row.
  constexpr std::size_t kBudget = std::size_t{256} << 20;
  constexpr int kAsksForTheWholeFile = kRows / 4;
  {
    SCOPED_TRACE("stopped");
    std::atomic<int> asks{0};
    PrefetchingRowReader reader(long_rows(), false, [&asks] {
      ++asks;
      throw Stopped("stopped");
    }, kBudget);
    int rows = 0;
    EXPECT_THROW(
        while (reader.next()) ++rows, Stopped);
    EXPECT_EQ(asks.load(), 1);
    EXPECT_LT(rows, kRows);
  }
  {
    SCOPED_TRACE("destroyed");
    // The reading thread's first ask waits until the reader is being
    // destroyed; from there it ends at its next row.
    std::atomic<int> asks{0};
    std::promise<void> asked;
    std::promise<void> destroying;
    std::shared_future<void> destroyed_signal = destroying.get_future().share();
    auto reader = std::make_unique<PrefetchingRowReader>(long_rows(), false, [&] {
      if (++asks == 1) {
        asked.set_value();
        destroyed_signal.wait();
      }
    }, kBudget);
    // A guard against a reader that never asks, not a measure of speed.
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    destroying.set_value();
    reader.reset();
    EXPECT_LT(asks.load(), kAsksForTheWholeFile);
  }
}

}  // namespace
}  // namespace mml
