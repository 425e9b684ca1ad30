// Text helpers: white space for each trim, ASCII letter case, decimal text and
// joining; the text a user is shown for an error.
#include "foundation/text_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/file_errors.h"
#include "platform/file_io.h"

namespace {

TEST(TextHelpers, UnicodeSpaceSetIsExactly29CodePoints) {
  int count = 0;
  for (char32_t c = 0; c < 0x11000; ++c) count += mml::is_unicode_space(c) ? 1 : 0;
  EXPECT_EQ(count, 29);
  for (const char32_t c : {U'\t', U'\r', char32_t{0x1C}, char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
                           char32_t{0x200A}, char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(mml::is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (const char32_t c : {char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x1B}, U'A'}) {
    EXPECT_FALSE(mml::is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TextHelpers, Utf32TrimsAndLineEnds) {
  EXPECT_EQ(mml::trim_u32(U"\u3000A\u00A0B\u2029"), U"A\u00A0B");
  EXPECT_EQ(mml::trim_u32(U"\u200BA"), U"\u200BA");
  EXPECT_EQ(mml::trim_u32(U"\u001CA\u0085"), U"A");
  EXPECT_EQ(mml::trim_u32(U" \t\u3000 "), U"");
  EXPECT_EQ(mml::strip_line_end_u32(U"\r\nA\r\n\r"), U"\r\nA");
  EXPECT_EQ(mml::strip_line_end_u32(U"A\r\nB \n"), U"A\r\nB ");
  EXPECT_EQ(mml::strip_line_end_u32(U"\n\r"), U"");
}

TEST(TextHelpers, Utf32PrefixAndSuffix) {
  EXPECT_TRUE(mml::starts_with_u32(U"RETCODE = 0", U"RETCODE"));
  EXPECT_FALSE(mml::starts_with_u32(U"RET", U"RETCODE"));
  EXPECT_TRUE(mml::starts_with_u32(U"", U""));
  EXPECT_TRUE(mml::ends_with_u32(U"\u62A5\u8868", U"\u8868"));
  EXPECT_FALSE(mml::ends_with_u32(U"\u8868", U"\u62A5\u8868"));
  EXPECT_FALSE(mml::ends_with_u32(U"abc", U"ABC"));  // no case folding
}

TEST(TextHelpers, ByteTrimsDifferInTheirSets) {
  EXPECT_EQ(mml::trim_space_tab_newline("\x0B" "A\x0C"), "\x0B" "A\x0C");
  EXPECT_EQ(mml::trim_ascii_whitespace("\x0B" "A\x0C"), "A");
  EXPECT_EQ(mml::trim_space_tab_newline(" \t\r\nA B\n"), "A B");
  EXPECT_EQ(mml::trim_space_tab_newline(" \r\n"), "");
  EXPECT_EQ(mml::trim_ascii_whitespace("\xE3\x80\x80" "A"), "\xE3\x80\x80" "A");
  EXPECT_EQ(mml::trim_ascii_whitespace("\xC2\xA0" "A "), "\xC2\xA0" "A");
}

TEST(TextHelpers, ChangesCaseOfOnlyAsciiLetters) {
  EXPECT_EQ(mml::to_lower_ascii("\xC3\x89" "A"), "\xC3\x89" "a");
  EXPECT_EQ(mml::to_lower_ascii("XLSX-Csv_DB@[Z]"), "xlsx-csv_db@[z]");
  EXPECT_EQ(mml::to_upper_ascii("\xC3\xA9" "a"), "\xC3\xA9" "A");
  EXPECT_EQ(mml::to_upper_ascii("xlsx-Csv_db`{z}"), "XLSX-CSV_DB`{Z}");
}

TEST(TextHelpers, DecimalTextHasNoGroupingAndCoversTheWholeRange) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {1234567, "1234567"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(mml::decimal_text(c.value), c.text) << c.text;
}

TEST(TextHelpers, JoinPutsTheSeparatorOnlyBetweenItems) {
  const struct {
    const char* name;
    std::vector<std::string> items;
    const char* separator;
    const char* text;
  } cases[] = {
      {"no items give an empty text", {}, ",", ""},
      {"one item stands alone", {"xlsx"}, ",", "xlsx"},
      {"three items, two separators", {"xlsx", "csv", "db"}, ", ", "xlsx, csv, db"},
      {"a multi-byte separator", {"a.xlsx", "b.db"}, "、", "a.xlsx、b.db"},
      {"an empty item keeps its place", {"", "csv", ""}, "/", "/csv/"},
      {"an empty separator concatenates", {"ab", "c"}, "", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(mml::join(c.items, c.separator), c.text) << c.name;
}

}  // namespace

namespace {

// A user is shown a file-system error of the C++ library in the system's own
// form, "what: path: reason"; any other error as it is.
TEST(ErrorText, FileSystemErrorsTakeTheSystemsForm) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("mml_error_text_" + std::to_string(::getpid()));
  { std::ofstream(file) << "x"; }
  const fs::path below = file / "new";
  std::string library;
  try {
    fs::create_directories(below);
  } catch (const std::exception& e) {
    library = mml::error_text(e);
  }
  fs::remove(file);
  const std::error_code not_a_folder = std::make_error_code(std::errc::not_a_directory);
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"thrown by the library", library, "cannot create directories: " + below.string() + ": Not a directory"},
      {"thrown with a text of ours",
       mml::error_text(fs::filesystem_error("cannot create folder", below, not_a_folder)),
       "cannot create folder: " + below.string() + ": Not a directory"},
      {"two paths", mml::error_text(fs::filesystem_error("cannot move file", "/a", "/b", not_a_folder)),
       "cannot move file: /a: Not a directory (/b)"},
      {"no path", mml::error_text(fs::filesystem_error("cannot list", not_a_folder)), "cannot list: Not a directory"},
      {"any other error", mml::error_text(std::runtime_error("disk full")), "disk full"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// Each common class of file-system failure is said in Chinese, naming the
// path whole after the Chinese sentence that led it; a path holding ": " or
// spaces stays one piece; another system reason is said in a Chinese sentence
// keeping its words, and a text without a path or a system's reason is left
// as it is for the log's reader.
TEST(ErrorText, CommonFailuresAreSaidInChinese) {
  const std::string path = "/home/用户/a long: name/out.xlsx";
  const struct {
    int error_number;
    const char* reason;
  } classes[] = {
      {EACCES, "没有权限访问"},         {EPERM, "没有权限访问"},
      {ENOSPC, "磁盘空间不足，无法写入"}, {EDQUOT, "磁盘配额已满，无法写入"},
      {ENOENT, "找不到文件或文件夹"},   {ENOTDIR, "路径中的一段不是文件夹"},
      {EISDIR, "此处需要文件，却是一个文件夹"}, {ETXTBSY, "文件正被其他程序使用"},
      {EBUSY, "文件正被其他程序使用"},  {EROFS, "所在的文件系统为只读，无法写入"},
      {ENAMETOOLONG, "文件名或路径过长"},
      {mml::platform::kNotRegularFile, "此处需要普通文件，却是链接或特殊文件"},
  };
  for (const auto& c : classes) {
    EXPECT_EQ(mml::chinese_reason_of(mml::platform::error_text(c.error_number)), c.reason) << c.error_number;
    const std::string english = mml::file_error_text("cannot create folder", path, c.error_number);
    EXPECT_EQ(mml::chinese_failure_text("conversion failed: " + english), std::string(c.reason) + "：" + path)
        << english;
  }
  EXPECT_EQ(mml::chinese_failure_text("cannot open: ~/in/a.txt: No such file or directory"),
            "找不到文件或文件夹：~/in/a.txt");
  EXPECT_EQ(mml::chinese_failure_text("解析或导出失败：cannot create folder: /o/.jobs: Permission denied"),
            "解析或导出失败：没有权限访问：/o/.jobs");
  // A system reason the table has no class for is still said in Chinese,
  // its own words kept for whoever acts on it.
  for (const int uncommon : {EIO, ELOOP, ESTALE, EHOSTDOWN}) {
    const std::string system = mml::platform::error_text(uncommon);
    EXPECT_EQ(mml::chinese_failure_text("解析或导出失败：" + mml::file_error_text("cannot read", path, uncommon)),
              "解析或导出失败：文件操作失败（系统原因：" + system + "）：" + path);
  }
  // This program's own refusals of an output's path: what would be lost and
  // the path, the file it is the same as left to the log.
  const std::string input = "/in/a: b.txt";
  const struct {
    std::string english;
    const char* chinese;
  } refusals[] = {
      {mml::file_error_text("output would replace an input file", path, "the same file as the input " + input),
       "输出文件会覆盖输入文件"},
      {mml::file_error_text("output would replace another output", path, "the same file as the output " + input),
       "输出文件会覆盖本次的另一个输出文件"},
      {mml::file_error_text("output would replace a file the job must keep", path,
                            "inside the jobs folder /o/.mml_skill_jobs"),
       "输出文件会覆盖本次必须保留的文件"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(mml::chinese_failure_text(r.english), std::string(r.chinese) + "：" + path) << r.english;
    EXPECT_EQ(mml::chinese_failure_text("解析或导出失败：" + r.english), "解析或导出失败：" + std::string(r.chinese) + "：" + path);
  }
  for (const std::string& unchanged : {
           std::string("cannot list: Permission denied"),
           std::string("too many columns for a sqlite table: WIDE: at least 2001 columns, at most 2000"),
       }) {
    EXPECT_EQ(mml::chinese_failure_text(unchanged), unchanged);
  }
  EXPECT_TRUE(mml::chinese_reason_of(mml::platform::error_text(EIO)).empty());
  EXPECT_TRUE(mml::chinese_reason_of("Permission denied, partly").empty());
}

}  // namespace
