// Text encodings: the lenient decoders' handling of malformed input, the
// strict encoders' refusals, and agreement of the GB18030 tables with the
// platform code page.
#include "foundation/encoding.h"

#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>
#include <vector>

namespace {

// Passes the length explicitly, so a NUL inside the text is decoded like any other byte.
std::u32string gb(const std::string& bytes) { return mml::gb18030_to_utf32(bytes.data(), bytes.size()); }

// The encoder applies the bit layout without checking for Unicode validity. 0xD800 becomes ED A0
// 80 and 0x110000 becomes F4 90 80 80, where a strict encoder would refuse both.
TEST(Encoding, Utf32ToUtf8WritesEveryValueByTheBitRule) {
  const struct {
    std::u32string in;
    std::string out;
  } cases[] = {
      {U"A\u00E9", "A\xC3\xA9"},
      {U"\u4E2D", "\xE4\xB8\xAD"},
      {U"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u32string(1, char32_t{0xD800}), "\xED\xA0\x80"},
      {std::u32string(1, char32_t{0x110000}), "\xF4\x90\x80\x80"},
      {U"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mml::utf32_to_utf8(c.in), c.out);
}

// Long texts take the counted, four-bytes-at-a-time path; every value,
// including ones far outside Unicode, must come out as the bit rule says.
TEST(Encoding, Utf32ToUtf8LongTextsFollowTheBitRule) {
  // A plain one-character-at-a-time encoder to compare with. For values beyond 21 bits the cast
  // keeps only the low byte of the lead: 0x80000000 >> 18 is 0x2000, whose low byte is 0, giving
  // F0 80 80 80. The fast path must drop the same bits.
  auto reference = [](std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
      const std::uint32_t u = c;
      if (u < 0x80) {
        out += static_cast<char>(u);
      } else if (u < 0x800) {
        out += {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
      } else if (u < 0x10000) {
        out += {static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                static_cast<char>(0x80 | (u & 0x3F))};
      } else {
        out += {static_cast<char>(0xF0 | (u >> 18)), static_cast<char>(0x80 | ((u >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((u >> 6) & 0x3F)), static_cast<char>(0x80 | (u & 0x3F))};
      }
    }
    return out;
  };
  const char32_t samples[] = {U'a', 0x7F, 0x80, 0x7FF, 0x800, 0x4E2D, 0xFFFF, 0x10000, 0x10FFFF, 0x1FFFFF,
                              0x80000000, 0xFFFFFFFF};
  // A fixed seed makes a failing round repeatable. The index is taken from the upper bits because
  // the low bits of such a generator repeat after short periods.
  std::uint32_t state = 7;
  for (int round = 0; round < 200; ++round) {
    std::u32string text;
    // 3 and 97 share no factor, so the first 97 rounds give every length from 0 to 96 once. That
    // covers each possible remainder after groups of four characters.
    for (int i = 0, n = round * 3 % 97; i < n; ++i) {
      state = state * 1103515245 + 12345;
      text += samples[(state >> 16) % (sizeof samples / sizeof samples[0])];
    }
    ASSERT_EQ(mml::utf32_to_utf8(text), reference(text)) << round;
  }
}

TEST(Encoding, Utf8ToUtf32IsLenient) {
  const struct {
    // Literals such as "\x80" "A" are split because a hex escape takes in every hex digit that
    // follows it; unsplit, the A would become part of the escape.
    std::string in;
    std::u32string out;
  } cases[] = {
      {"A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"A\u00E9\u4E2D\U0001F600"},
      {"\xC0\xAF", U"/"},                                 // overlong form accepted
      {"\xE4\xB8", U"\uFFFD\uFFFD"},                       // cut at the end
      {"\x80" "A", U"\uFFFDA"},                            // stray continuation
      {"\xF4\x90\x80\x80", std::u32string(1, char32_t{0x110000})},
      {"\xED\xA0\x80", std::u32string(1, char32_t{0xD800})},
      {"\xF8\x88" "A", U"\uFFFD\uFFFDA"},
      {"\xE4" "AB", std::u32string(1, char32_t{0x4042})},  // a lead takes the next bytes whatever they are
  };
  // The last case shows the lenient arithmetic: E4 gives 4 << 12, 'A' (0x41) gives 1 << 6 and 'B'
  // (0x42) gives 2, together 0x4042. When too few bytes remain, the lead is replaced alone and
  // reading goes on at the next byte, so E4 B8 yields two replacements.
  for (const auto& c : cases) EXPECT_EQ(mml::utf8_to_utf32(c.in), c.out) << c.in;
}

// A byte that cannot continue a sequence ends it and is read on its own, so a
// line break after a cut sequence stays a line break.
TEST(Encoding, Utf8ToUtf32StrictReplacesEachMaximalSubpart) {
  const struct {
    const char* name;
    std::string in;
    std::u32string out;
    // Needed as a separate result because the output cannot show it: a U+FFFD properly encoded in
    // the input decodes to the same character that marks an error.
    bool well_formed;
  } cases[] = {
      {"good multibyte", "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", U"A\u00E9\u4E2D\U0001F600", true},
      {"two-byte cut before LF", "x\xC3\n1", U"x\uFFFD\n1", false},
      {"three-byte cut before LF", "x\xE4\xB8\n", U"x\uFFFD\n", false},
      {"four-byte cut before LF", "bar\xF0\x9F\x98\nq", U"bar\uFFFD\nq", false},
      {"cut by the end", "a\xE4\xB8", U"a\uFFFD", false},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"lone continuation", "\x80" "A", U"\uFFFDA", false},
      {"lead before a lead", "\xE4\xE4\xB8\xAD", U"\uFFFD\u4E2D", false},
      {"not a lead at all", "\xF8\x88" "A", U"\uFFFD\uFFFDA", false},
      {"long ASCII run then a cut", "abcdefghij\xC3", U"abcdefghij\uFFFD", false},
      {"replacement character itself", "\xEF\xBF\xBD", U"\uFFFD", true},
  };
  for (const auto& c : cases) {
    // F0 9F 98 before a line feed is a valid beginning, so its three bytes share one replacement.
    // In ED A0 80 the A0 is already impossible after ED, so the three bytes are replaced
    // separately.
    EXPECT_EQ(mml::utf8_to_utf32_strict(c.in), c.out) << c.name;
    // Starts with existing text to show that the appending form keeps it, whether or not the input
    // is well formed.
    std::u32string appended = U"+";
    EXPECT_EQ(mml::append_utf8_to_utf32_strict(c.in, appended), c.well_formed) << c.name;
    EXPECT_EQ(appended, U"+" + c.out) << c.name;
  }
}

// The cases include the ends of the four-byte ranges. From 90 30 81 30 (U+10000) upward the
// mapping is linear: E3 32 9A 35 lies 83*12600 + 2*1260 + 25*10 + 5 = 1048575 places further on,
// which is U+10FFFF.
TEST(Encoding, Gb18030DecodesWellFormedSequences) {
  const struct {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"\xD6\xD0\xCE\xC4", U"\u4E2D\u6587"},
      {"\x81\x30\x81\x30", U"\u0080"},
      {"\x84\x31\xA4\x39", U"\uFFFF"},
      {"\x90\x30\x81\x30", U"\U00010000"},
      {"\xE3\x32\x9A\x35", U"\U0010FFFF"},
      {"\xA2\xE3", U"\u20AC"},
      {"MML \xC3\xFC\xC1\xEE\r\n", U"MML \u547D\u4EE4\r\n"},
      {std::string("a\0b", 3), std::u32string(U"a") + char32_t{0} + U"b"},
  };
  for (const auto& c : cases) EXPECT_EQ(gb(c.in), c.out);
}

// A broken sequence costs only its first byte, and decoding restarts at the next: 81 30 81 gives a
// replacement, the digit 0 and another replacement. The last two cases differ: their four bytes
// have the right shape but map to no character, so the whole group becomes one replacement.
TEST(Encoding, Gb18030MalformedBytesBecomeReplacementsOneAtATime) {
  const struct {
    const char* name;
    std::string in;
    std::u32string out;
  } cases[] = {
      {"0x80 is never a lead", "\x80" "A", U"\uFFFDA"},
      {"0xFF is never a lead", "A\xFF" "B", U"A\uFFFDB"},
      {"trail 0x7F", "\x81\x7F", U"\uFFFD\x7F"},
      {"lone lead at the end", "\xD6", U"\uFFFD"},
      {"four-byte form cut after two", "\x81\x30", U"\uFFFD" "0"},
      {"four-byte form cut after three", "\x81\x30\x81", U"\uFFFD" "0" "\uFFFD"},
      {"bad third byte", "\x81\x30\x20\x30", U"\uFFFD" "0 0"},
      {"bad fourth byte", "\x81\x30\x81\x20", U"\uFFFD" "0" "\uFFFD" " "},
      {"beyond U+10FFFF", "\xFE\x39\xFE\x39", U"\uFFFD"},
      {"unassigned between BMP and planes", "\x84\x31\xA5\x30", U"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(gb(c.in), c.out) << c.name;
}

TEST(Encoding, Gb18030AsciiFastPathKeepsPositions) {
  // Long ASCII stretches around multibyte codes at every alignment.
  for (std::size_t lead = 0; lead < 20; ++lead) {
    // Lengths 0 to 19 reach past one sixteen-byte block, so the two-byte code and the bad byte
    // fall at each offset within a block, including across its edge.
    const std::string ascii(lead, 'x');
    const std::string input = ascii + "\xD6\xD0" + ascii + "\x80" + ascii;
    const std::u32string expected = std::u32string(lead, U'x') + U"\u4E2D" + std::u32string(lead, U'x') + U"\uFFFD" +
                                    std::u32string(lead, U'x');
    EXPECT_EQ(gb(input), expected) << lead;
  }
}

// Long buffers take the sixteen-byte path; short single sequences the
// byte-by-byte one. Both must split and decode input the same way.
TEST(Encoding, Gb18030LongBuffersDecodeAsTheirSequencesDo) {
  // Judges only the shape of a sequence, not whether it maps to a character, and returns 0 when
  // the byte at `i` starts no complete one. The comparisons with size() come before the later
  // bytes are read, so a sequence cut by the end also gives 0.
  auto sequence_length = [](const std::string& s, std::size_t i) -> std::size_t {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (b(i) < 0x80) return 1;
    if (b(i) < 0x81 || b(i) > 0xFE || i + 1 >= s.size()) return 0;
    if ((b(i + 1) >= 0x40 && b(i + 1) <= 0x7E) || (b(i + 1) >= 0x80 && b(i + 1) <= 0xFE)) return 2;
    if (b(i + 1) >= 0x30 && b(i + 1) <= 0x39 && i + 3 < s.size() && b(i + 2) >= 0x81 && b(i + 2) <= 0xFE &&
        b(i + 3) >= 0x30 && b(i + 3) <= 0x39) {
      return 4;
    }
    return 0;
  };
  // Mostly bytes at the edges of the ranges tested above, such as 30 and 39, 7F and 80, 81 and FE.
  // Random strings of them often form nearly valid sequences, where two decoding paths are most
  // likely to disagree.
  const unsigned char alphabet[] = {0x20, 0x30, 0x39, 0x41, 0x7F, 0x80, 0x81, 0x84, 0x90, 0xB1, 0xD6, 0xE3, 0xFE, 0xFF};
  std::uint32_t state = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string input;
    // At least 16 bytes, so there is enough input for a full sixteen-byte step; the lengths run up
    // to 215 and leave varying tails.
    const int length = 16 + static_cast<int>(state % 200);
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245 + 12345;
      input.push_back(static_cast<char>(alphabet[(state >> 16) % sizeof alphabet]));
    }
    std::u32string expected;
    for (std::size_t i = 0; i < input.size();) {
      // Builds the expected text by decoding each sequence on its own. A zero length must still
      // advance by one byte, both to match the one-at-a-time rule and to let the loop end.
      const std::size_t n = sequence_length(input, i);
      if (n == 0) {
        expected += U'\uFFFD';
        ++i;
      } else {
        expected += gb(input.substr(i, n));
        i += n;
      }
    }
    ASSERT_EQ(gb(input), expected) << round;
  }
}

TEST(Encoding, DecodeRunAppends) {
  std::u32string out = U"head:";
  mml::decode_gb18030_run("\xD6\xD0", 2, out);
  // An empty run must leave the text decoded so far unchanged.
  mml::decode_gb18030_run("", 0, out);
  EXPECT_EQ(out, U"head:\u4E2D");
}

// The decoding tables and the two-byte set behind gb18030_byte_length are
// derived from the platform code page; every BMP character must round-trip
// through it and count the bytes the platform writes.
TEST(Encoding, Gb18030TablesAgreeWithThePlatformForEveryBmpCharacter) {
  for (char32_t c = 1; c < 0x10000; ++c) {
    // Surrogates are not characters and have no encoding of their own. Every other value from
    // U+0001 to U+FFFF is tested.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto bytes = mml::platform::encode_codepage_exact(mml::platform::CodePage::Gb18030,
                                                            std::u16string(1, static_cast<char16_t>(c)));
    // ASSERT guards the dereferences below, and it stops at the first mismatch, where EXPECT could
    // report tens of thousands of failures from one wrong table.
    ASSERT_TRUE(bytes.has_value()) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(mml::gb18030_byte_length(std::u32string(1, c)), bytes->size()) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(gb(*bytes), std::u32string(1, c)) << std::hex << static_cast<unsigned>(c);
  }
}

// The prefix of the longer cases counts as 2 for U+4E2D, 1 for a, 2 for U+00E9 and 7 for bcdefgh,
// which makes 12. A high half followed by a low half counts as one four-byte character. In the
// reversed order neither half pairs, so DE00, D83D and A count one byte each.
TEST(Encoding, Gb18030ByteLength) {
  const struct {
    std::u32string text;
    std::size_t bytes;
  } cases[] = {
      {U"", 0},
      {U"\u4E2DA", 3},
      {U"\u00E9", 2},
      {U"\u0080", 4},
      {U"\U0001F600", 4},
      {std::u32string{char32_t{0xD83D}, char32_t{0xDE00}}, 4},  // surrogate halves that pair up
      {std::u32string{char32_t{0xD83D}, U'A'}, 2},             // lone half: one substitute byte
      // The same after a run of BMP text, counted apart from the pairing walk.
      {U"\u4E2Da\u00E9bcdefgh\u0080\U0001F600x", 12 + 4 + 4 + 1},
      {U"\u4E2Da\u00E9bcdefgh" + std::u32string{char32_t{0xD83D}, char32_t{0xDE00}} + U"\u4E2D", 12 + 4 + 2},
      {U"\u4E2Da\u00E9bcdefgh" + std::u32string{char32_t{0xDE00}, char32_t{0xD83D}, U'A'}, 12 + 1 + 2},
  };
  for (const auto& c : cases) EXPECT_EQ(mml::gb18030_byte_length(c.text), c.bytes) << mml::utf32_to_utf8(c.text);
}

TEST(Encoding, GbkEncodesExactFormsOnly) {
  EXPECT_EQ(mml::utf32_to_gbk(U"\u4E2D\u6587"), "\xD6\xD0\xCE\xC4");
  // The euro sign is the single byte 80 in this encoding, while the GB18030 decoder reads it from
  // A2 E3 and replaces a lone 80. Output of this encoder is therefore not always readable by that
  // decoder.
  EXPECT_EQ(mml::utf32_to_gbk(U"\u20AC"), "\x80");
  EXPECT_EQ(mml::utf32_to_gbk(U"a,b\t"), "a,b\t");
  EXPECT_EQ(mml::utf32_to_gbk(U""), "");
  // Two of these texts start with characters that do encode. The whole call must still throw, with
  // neither a partial result nor a substitute character.
  for (const std::u32string& text : {std::u32string(U"ok \u0E01"), std::u32string(U"\U0001F600"),
                                    std::u32string(1, char32_t{0xD800}), std::u32string(U"\u4E2D\u30FB")}) {
    try {
      mml::utf32_to_gbk(text);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << mml::utf32_to_utf8(text);
    } catch (const mml::GbkUnrepresentableError& e) {
      EXPECT_STREQ(e.what(), "gbk unrepresentable");
    }
  }
}

TEST(Encoding, WideConversionsStopAtNulAndReplaceInvalidText) {
  // The explicit length 5 puts the NUL and the text after it inside the string; without it the
  // constructor would stop at the NUL and the truncation would go untested.
  EXPECT_EQ(mml::utf8_to_wide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(mml::utf8_to_wide("\xFF"), L"\uFFFD");
  // The cut sequence E4 B8 gives one replacement here, as in the strict decoder and unlike the
  // lenient one, which gives two.
  EXPECT_EQ(mml::utf8_to_wide("\xE4\xB8\xAD\xE4\xB8"), L"\u4E2D\uFFFD");
  EXPECT_EQ(mml::utf8_to_wide("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(mml::utf8_to_wide("\xF0\x9F\x98\x80"), L"\U0001F600");
  EXPECT_EQ(mml::utf8_to_wide(""), L"");
  EXPECT_EQ(mml::wide_to_utf8(std::wstring(L"\u4E2D\0x", 3)), "\xE4\xB8\xAD");
  EXPECT_EQ(mml::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(0xDC00))), "\xEF\xBF\xBD");
  // The value fits only a 32-bit wchar_t. With a 16-bit one the cast would give 0, and the text
  // would end at once instead of being replaced.
  EXPECT_EQ(mml::wide_to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

TEST(Encoding, PathsAreCheckedUtf8) {
  const std::string name = "/tmp/\xE6\x8A\xA5\xE8\xA1\xA8.txt";
  EXPECT_EQ(mml::path_to_utf8(mml::utf8_to_path(name)), name);
  const struct {
    const char* name;
    std::string text;
    std::errc code;
  } refused[] = {
      {"lone 0xFF", "a\xFF", std::errc::illegal_byte_sequence},
      {"overlong slash", "a\xC0\xAF" "b", std::errc::illegal_byte_sequence},
      {"encoded surrogate", "\xED\xA0\x80", std::errc::illegal_byte_sequence},
      {"cut sequence", "\xE4\xB8", std::errc::illegal_byte_sequence},
      // A NUL would end the path in the kernel: "a.txt\0../x" names a.txt.
      {"embedded NUL", std::string("a.txt\0../x", 10), std::errc::invalid_argument},
  };
  for (const auto& c : refused) {
    try {
      mml::utf8_to_path(c.text);
      ADD_FAILURE() << c.name;
    } catch (const std::system_error& e) {
      // Error codes are equal only if the category matches too, and make_error_code uses the
      // generic one. The same number in the system category would fail this check.
      EXPECT_EQ(e.code(), std::make_error_code(c.code)) << c.name;
    }
    // Builds the path directly from the raw bytes, bypassing utf8_to_path, so that the opposite
    // direction meets the bad text and must refuse it by itself.
    EXPECT_THROW(mml::path_to_utf8(std::filesystem::path(c.text)), std::system_error) << c.name;
  }
}

// Converters are per thread; many threads converting at once must each get
// whole, correct results.
TEST(Encoding, ConvertsOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One slot per thread, allocated before any thread starts: no two threads write the same element
  // and the vector never reallocates, so no lock is needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads are running; `failures`
    // is captured by reference and outlives them, since they are joined below.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // The changing digit makes consecutive results differ, so text left over from another
        // conversion shows up as a mismatch.
        if (mml::utf32_to_gbk(U"\u62A5\u8868" + std::u32string(1, U'0' + i % 10)) !=
            std::string("\xB1\xA8\xB1\xED") + static_cast<char>('0' + i % 10)) {
          ++failures[t];
        }
        if (gb("\xB1\xA8\xB1\xED") != U"\u62A5\u8868") ++failures[t];
      }
    });
  }
  // The counts may be read only after all threads are joined; joining also makes their writes
  // visible here.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
