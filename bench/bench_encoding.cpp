// Throughput of GB18030 decoding and UTF-32 to UTF-8 encoding on a 100 MB
// buffer of mixed Chinese and ASCII capture text, beside ICU's own GB18030
// converter (ucnv_toUChars) on the same bytes in the same run.
//
//   cmake --build build --target bench_encoding && build/bin/bench_encoding [MB]
#include "bench/bench_help.h"
#include "foundation/encoding.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Capture-like lines: ASCII keywords, numbers and blanks around Chinese
// names (two-byte codes) with an occasional four-byte code.
std::string make_capture(std::size_t target_bytes) {
  std::mt19937 random(42);
  std::string out;
  out.reserve(target_bytes + 256);
  auto chinese = [&](int count) {
    for (int i = 0; i < count; ++i) {
      if (random() % 50 == 0) {  // four-byte code (BMP)
        out.push_back(static_cast<char>(0x81 + random() % 3));
        out.push_back(static_cast<char>(0x30 + random() % 10));
        out.push_back(static_cast<char>(0x81 + random() % 126));
        out.push_back(static_cast<char>(0x30 + random() % 10));
      } else {  // GB2312 range of the two-byte codes
        out.push_back(static_cast<char>(0xB0 + random() % 0x47));
        out.push_back(static_cast<char>(0xA1 + random() % 0x5E));
      }
    }
  };
  while (out.size() < target_bytes) {
    switch (random() % 4) {
      case 0:
        out += "RETCODE = 0  ";
        chinese(4);
        break;
      case 1:
        out += "  ";
        chinese(3 + random() % 6);
        out += "  =  " + std::to_string(random() % 100000);
        break;
      case 2:
        out += "  " + std::to_string(random() % 4096) + "      ";
        chinese(2 + random() % 4);
        out += "      NE" + std::to_string(random() % 999) + "    10.12.3." + std::to_string(random() % 255);
        break;
      default:
        out += "LST CELL:CELLID=" + std::to_string(random() % 1000) + ";  ";
        chinese(5);
        break;
    }
    out += "\r\n";
  }
  return out;
}

// Block boundaries near 1 MiB, each at a line end so no sequence is cut.
std::vector<std::pair<std::size_t, std::size_t>> blocks_of(const std::string& data) {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = std::min(data.size(), start + (std::size_t{1} << 20));
    if (end < data.size()) end = data.rfind('\n', end - 1) + 1;
    blocks.emplace_back(start, end - start);
    start = end;
  }
  return blocks;
}

template <typename Fn>
double best_seconds(int rounds, Fn fn) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

const char* const kUsage =
    "usage: bench_encoding [MB]\n"
    "  MB   megabytes of capture text to decode and encode (default 100)\n";

int main(int argc, char** argv) {
  if (mml::bench::asked_for_help(argc, argv, kUsage)) return 0;
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::string data = make_capture(megabytes * 1000 * 1000);
  const auto blocks = blocks_of(data);
  const double mb = static_cast<double>(data.size()) / 1e6;
  constexpr int kRounds = 3;

  // Warm the decoding tables outside the timing.
  mml::gb18030_to_utf32(data.data(), 64);

  // Each block is decoded into a new string and dropped, as a caller that
  // handles one block at a time does; ICU below reuses one buffer likewise.
  std::size_t ours_chars = 0;
  const double ours = best_seconds(kRounds, [&] {
    ours_chars = 0;
    for (const auto& [start, size] : blocks) ours_chars += mml::gb18030_to_utf32(data.data() + start, size).size();
  });

  std::size_t utf8_bytes = 0;
  double encode = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    double total = 0.0;
    utf8_bytes = 0;
    for (const auto& [start, size] : blocks) {
      const std::u32string text = mml::gb18030_to_utf32(data.data() + start, size);
      const auto t0 = std::chrono::steady_clock::now();
      utf8_bytes += mml::utf32_to_utf8(text).size();
      total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    encode = std::min(encode, total);
  }

  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("gb18030", &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "cannot open ICU converter: %s\n", u_errorName(status));
    return 1;
  }
  std::vector<UChar> units((std::size_t{1} << 20) * 2 + 16);
  std::size_t icu_units = 0;
  const double icu = best_seconds(kRounds, [&] {
    icu_units = 0;
    for (const auto& [start, size] : blocks) {
      status = U_ZERO_ERROR;
      icu_units += static_cast<std::size_t>(ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()),
                                                          data.data() + start, static_cast<int32_t>(size), &status));
    }
  });
  ucnv_close(converter);

  std::printf("input: %.1f MB of mixed Chinese/ASCII capture text in %zu blocks, best of %d rounds\n", mb,
              blocks.size(), kRounds);
  std::printf("gb18030_to_utf32          %8.1f MB/s  (%zu code points)\n", mb / ours, ours_chars);
  std::printf("ICU ucnv_toUChars (anchor) %7.1f MB/s  (%zu UTF-16 units)\n", mb / icu, icu_units);
  std::printf("decoding speed vs ICU      %7.2fx  (target at least 2x)\n", icu / ours);
  std::printf("utf32_to_utf8             %8.1f MB/s of GB18030 input (%.1f MB of UTF-8 written)\n", mb / encode,
              static_cast<double>(utf8_bytes) / 1e6);
  return 0;
}
