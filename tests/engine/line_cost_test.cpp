// The work a capture's line makes grows with its length, not with its
// square: each shape a damaged capture can hold is timed at one size and at
// twice that size, and the larger must take well under the four times a
// quadratic cost would. A ratio of two runs in the same process, so the
// machine's speed does not matter.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/column_names.h"
#include "engine/grammar.h"
#include "engine/section_structures.h"

namespace {

using Lines = std::vector<std::u32string>;

std::u32string numbered(std::u32string_view prefix, int i) {
  std::u32string text(prefix);
  for (char c : std::to_string(i)) text.push_back(static_cast<char32_t>(c));
  return text;
}

// The fastest of a few runs, the one the rest of the machine disturbed
// least; a slow run (the quadratic cost this guards against) is not
// repeated, so a regression fails quickly.
double fastest_seconds(const std::function<void()>& run) {
  double best = 0;
  double spent = 0;
  for (int i = 0; i < 7 && spent < 0.5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = i == 0 ? seconds : std::min(best, seconds);
    spent += seconds;
  }
  return best;
}

struct Shape {
  const char* name;
  int n;  // the smaller size: a cost that grew with the square would take about 0.1 s here
  std::function<Lines(int n)> input;  // built outside the timing
  std::function<void(const Lines&)> parse;
};

void parse_section_lines(const Lines& lines) { mml::parse_section(lines); }

}  // namespace

TEST(LineCost, ALineTwiceAsLongTakesAboutTwiceAsLong) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under a sanitizer its allocator, not the parse, sets the times";
#endif
  // Memory handed back to the system between runs has its pages faulted in
  // again by the next run, which on some machines costs more than the work
  // measured, and more for one size than the other: keep it for the process.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, -1);
  const Shape shapes[] = {
      {"row with more tokens than columns", 20000,
       [](int n) {
         std::u32string row;
         for (int i = 0; i < n; ++i) row += U"ab  ";
         return Lines{U"a  b  c", row};
       },
       parse_section_lines},
      {"key with many continuation lines", 4000,
       [](int n) {
         Lines lines{U"k = v"};
         for (int i = 0; i < n; ++i) lines.push_back(numbered(U"= w", i));
         return lines;
       },
       parse_section_lines},
      {"key and continuation taking turns", 4000,
       [](int n) {
         Lines lines;
         for (int i = 0; i < n; ++i) {
           lines.push_back(numbered(U"k = v", i));
           lines.push_back(numbered(U"= w", i));
         }
         return lines;
       },
       parse_section_lines},
      {"one key on many lines under a long sub-heading", 8000,
       [](int n) {
         Lines lines{U"[" + std::u32string(static_cast<std::size_t>(n), U'h') + U"]"};
         for (int i = 0; i < n / 8; ++i) lines.push_back(numbered(U"k = v", i));
         return lines;
       },
       parse_section_lines},
      {"block past its width cap under a long sub-heading", 8000,
       [](int n) {
         Lines lines{U"[" + std::u32string(static_cast<std::size_t>(n), U'h') + U"]"};
         for (int i = 0; i < n / 8; ++i) {
           lines.push_back(numbered(U"k = v", i));
           lines.push_back(numbered(U"= w", i));
           lines.push_back(numbered(U"t", i));
         }
         return lines;
       },
       [](const Lines& lines) {
         // Past the cap every line is only counted for the refusal's width.
         const mml::SectionWidthCap cap{0, [](std::size_t) { throw std::length_error("too wide"); }};
         try {
           mml::parse_section(lines, {}, cap);
         } catch (const std::length_error&) {
         }
       }},
      {"element line with a long run of spaces", 20000,
       [](int n) { return Lines{U"+++    SITE" + std::u32string(static_cast<std::size_t>(n), U' ') + U"x"}; },
       [](const Lines& lines) { mml::parse_element_line(lines[0]); }},
      {"header of one name repeated", 1500,
       [](int n) { return Lines(static_cast<std::size_t>(n), U"X"); },
       [](const Lines& columns) { mml::make_unique_column_names(columns); }},
  };
  for (const Shape& shape : shapes) {
    const Lines single = shape.input(shape.n);
    const Lines doubled = shape.input(2 * shape.n);
    // A busy machine can stall one measurement of a millisecond-long run; a
    // quadratic cost keeps its ratio near four in every pair, so a pair is
    // measured again before the shape fails.
    double t1 = 0;
    double t2 = 0;
    for (int pair = 0; pair < 3 && (pair == 0 || t2 >= 3 * t1); ++pair) {
      t1 = fastest_seconds([&] { shape.parse(single); });
      t2 = fastest_seconds([&] { shape.parse(doubled); });
    }
    EXPECT_LT(t2, 3 * t1) << shape.name << ": " << t1 << " s, twice the size " << t2 << " s";
  }
}
