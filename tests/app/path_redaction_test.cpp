// Paths in texts that leave the machine become "[路径]".
#include "app/usage/path_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Without a list of known paths, redact_paths has to find them by scanning. The rows pin where a
// path may begin (at the start of a text or line, after a blank, an opening bracket, a quote or a
// fullwidth colon) and where it ends (blank, quote, semicolon or line end). A slash right after a
// letter starts nothing, so "a/b" stays, while the lone one in "a / b" goes.
TEST(PathRedaction, ReplacesEveryPathAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"drive path between words", "打开 D:\\data\\a.txt 失败", "打开 [路径] 失败"},
      {"drive path with slashes in parentheses", "(C:/t/x.txt)", "([路径]"},
      {"network path to the end", "读取失败：\\\\srv\\share\\a.txt", "读取失败：[路径]"},
      {"ratio stays", "ratio 3:1", "ratio 3:1"},
      {"single backslash stays", "a\\b", "a\\b"},
      {"slash inside a word stays", "a/b km/h", "a/b km/h"},
      {"path at the start", "/home/u/x.txt missing", "[路径] missing"},
      {"home path after a fullwidth colon", "写入失败：~/客户/a.xlsx", "写入失败：[路径]"},
      {"tilde inside a word stays", "a~/b", "a~/b"},
      {"local log line", "[LocalLog] /home/u/out/parser_error_1.log", "[LocalLog] [路径]"},
      {"after a fullwidth colon", "写入失败：/tmp/out/a.xlsx", "写入失败：[路径]"},
      {"filesystem error quotes", "filesystem error: cannot open: No such file [/srv/a b.txt]",
       "filesystem error: cannot open: No such file [[路径] b.txt]"},
      {"quoted path stops at the quote", "cannot open \"/srv/a.txt\" now", "cannot open \"[路径]\" now"},
      {"apostrophe and tab", "'/a/b'\t/c", "'[路径]'\t[路径]"},
      {"stops at semicolon and comma", "/a;/b,x /c", "[路径];/b,x [路径]"},
      {"line ends", "x\r\n/var/log/y\n/z", "x\r\n[路径]\n[路径]"},
      {"lone slash is a path", "a / b", "a [路径] b"},
      {"drive letter at the very end stays", "see C:", "see C:"},
      {"empty", "", ""},
  };
  // EXPECT lets the later rows run after one fails, and the streamed name tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(mml::app::redact_paths(c.text), c.redacted) << c.name;
}

// A blank ends a scanned path, so a folder with blanks in its name would be cut short. A known
// path is matched whole and takes what follows it along: with "/h/u x" known, "/h/u x/my
// captures/a b.txt" becomes a single mark.
TEST(PathRedaction, KnownPathsGoWholeWhateverTheirNamesHold) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> known;
    const char* redacted;
  };
  // An entry "/" that matched would take " b" along in "a / b", and "in" would hit the middle of
  // "input"; both must leave the result to the scan.
  const Case cases[] = {
      {"folder with blanks and Chinese", "cannot create parse temp dir: /tmp/a b/结果 目录: Not a directory",
       {"/tmp/a b/结果 目录"}, "cannot create parse temp dir: [路径]: Not a directory"},
      {"a name with blanks inside a known folder", "cannot read /h/u x/my captures/a b.txt", {"/h/u x"},
       "cannot read [路径]"},
      {"file inside a known folder goes with it", "[LocalLog] /tmp/a b/parser_error_1.log\n", {"/tmp/a b"},
       "[LocalLog] [路径]\n"},
      {"the longest known path first", "写入失败：/h/u x/out put/a.xlsx", {"/h/u x", "/h/u x/out put"},
       "写入失败：[路径]"},
      {"trailing slash of a known folder", "open /d e/f\nfailed", {"/d e/"}, "open [路径]\nfailed"},
      {"after a colon, up to a quote", "dir:/d e/f\"x", {"/d e"}, "dir:[路径]\"x"},
      {"unknown paths still by the scan", "/other/x y: /d e/f", {"/d e"}, "[路径] y: [路径]"},
      {"empty and root known paths are ignored", "a / b", {"", "/"}, "a [路径] b"},
      {"a relative known path is no path to look for", "cannot open input file: /data/in/a.txt", {"in"},
       "cannot open input file: [路径]"},
      {"a known home path goes whole", "cannot open ~/my in/a.txt: gone", {"~/my in"}, "cannot open [路径]: gone"},
  };
  // Both ways work on one text: in "/other/x y: /d e/f" the scan stops at the blank and leaves
  // "y:", while the known "/d e" goes with its "/f".
  for (const auto& c : cases) EXPECT_EQ(mml::app::redact_paths(c.text, c.known), c.redacted) << c.name;
}
