// mmltool subcommands over the foundation library: JSON, encodings, time.
#include "command.h"

#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/time_helpers.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

using mmltool::Args;

// Returns a reference into args, valid only as long as args is. The text in what serves the error
// message alone.
const std::string& single_argument(const Args& args, const char* what) {
  if (args.size() != 1) throw std::runtime_error(std::string("expected one argument: ") + what);
  return args[0];
}

std::int64_t seconds_argument(const Args& args) {
  const std::string& text = single_argument(args, "SECONDS");
  // std::stoll stops at the first character it cannot use and reports how many it took: for "12x"
  // it gives 12 with used = 2, which differs from the size 3, so the text is refused. A minus sign
  // is accepted, for times before 1970.
  std::size_t used = 0;
  const long long value = std::stoll(text, &used);
  if (used != text.size()) throw std::runtime_error("not a number of seconds: " + text);
  return value;
}

// No newline is added, so the output is exactly the canonical text and can be compared or hashed
// as it is.
int json_dump(const Args&) {
  mmltool::write_stdout(mml::Json::parse(mmltool::read_stdin()).dump());
  return 0;
}

int json_dump_indented(const Args&) {
  mmltool::write_stdout(mml::Json::parse(mmltool::read_stdin()).dump_indented());
  return 0;
}

int gb18030_to_utf8(const Args&) {
  const std::string input = mmltool::read_stdin();
  // Passed with its size, so a zero byte does not end the input.
  mmltool::write_stdout(mml::utf32_to_utf8(mml::gb18030_to_utf32(input.data(), input.size())));
  return 0;
}

int utf8_to_gbk(const Args&) {
  // Converted whole before writing, so text that GBK cannot represent leaves no partial output.
  mmltool::write_stdout(mml::utf32_to_gbk(mml::utf8_to_utf32(mmltool::read_stdin())));
  return 0;
}

int utc_iso(const Args& args) {
  mmltool::write_stdout(mml::format_utc_iso8601(seconds_argument(args)) + "\n");
  return 0;
}

int parse_iso(const Args& args) {
  const auto seconds = mml::parse_iso8601(single_argument(args, "TEXT"));
  // Tests whether there is a value, not whether it is zero, so the epoch itself is accepted and
  // prints 0.
  if (!seconds) throw std::runtime_error("not an accepted ISO-8601 time");
  mmltool::write_stdout(std::to_string(*seconds) + "\n");
  return 0;
}

// The clock runs eight hours ahead of UTC: 0 seconds is 08:00 on 1 January 1970.
int utc8(const Args& args) {
  mmltool::write_stdout(mml::format_utc8_time(seconds_argument(args)) + "\n");
  return 0;
}

}  // namespace

MML_TOOL_COMMAND("json-dump", "< JSON: compact canonical form", json_dump);
MML_TOOL_COMMAND("json-dump-indented", "< JSON: indented canonical form", json_dump_indented);
MML_TOOL_COMMAND("gb18030-to-utf8", "< GB18030 bytes: UTF-8", gb18030_to_utf8);
MML_TOOL_COMMAND("utf8-to-gbk", "< UTF-8 bytes: GBK, or exit 1 when unrepresentable", utf8_to_gbk);
MML_TOOL_COMMAND("utc-iso", "SECONDS: UTC ISO-8601 text", utc_iso);
MML_TOOL_COMMAND("parse-iso", "TEXT: epoch seconds", parse_iso);
MML_TOOL_COMMAND("utc8", "SECONDS: UTC+8 wall-clock text", utc8);
