// The option scan of main: which values and flags a command line sets.
#include <gtest/gtest.h>

#include "app/start/command_line.h"
#include "foundation/json.h"

namespace {

// Runs scan_command_line over a table of argument lists and compares the returned options with the
// expected ones, then pins the exact text of the refusal document. The lists leave out the program
// path; with_program puts it in front before each scan, because the scan never looks at the first
// element. The last check passes "--version" alone in that position and expects no flag.
struct ScanCase {
  const char* name;
  std::vector<std::string> args;  // without the program
  mml::app::CommandLineOptions expected;
};

// Takes the list by value, so the insertion leaves the table row untouched.
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/tabrix/tabrix");
  return args;
}

TEST(CommandLine, OptionScanTable) {
  using O = mml::app::CommandLineOptions;
  // Expected values are positional: request, response, input, screenshot, skin, version, help.
  // Most fields share a type, so reordering them would still compile and shift the expectations.
  // An option that takes a value consumes the next argument whatever it looks like: "--screenshot
  // --version" gives screenshot "--version" and leaves version false.
  const std::vector<ScanCase> cases = {
      {"nothing", {}, O{}},
      {"skin last is ignored", {"--skin"}, O{}},
      {"later skin wins", {"--skin", "deepblue", "--skin", "amber"}, O{"", "", "", "", "amber", false}},
      {"screenshot swallows --version", {"--screenshot", "--version"}, O{"", "", "", "--version", "", false}},
      {"input and version", {"--version", "--input", "x"}, O{"", "", "x", "", "", true}},
      {"request only", {"--integration-request", "r.json"}, O{"r.json", "", "", "", "", false}},
      {"empty response value", {"--integration-request", "r", "--integration-response", ""}, O{"r", "", "", "", "", false}},
      {"pair with version", {"--integration-request", "a", "--integration-response", "b", "--version"},
       O{"a", "b", "", "", "", true}},
      {"capital version skipped", {"--VERSION"}, O{}},
      {"equals form skipped", {"--skin=amber"}, O{}},
      {"unknown skipped, value kept", {"-x", "--skin", "mint", "stray"}, O{"", "", "", "", "mint", false}},
      {"program name never an option", {}, O{}},
      {"help, long and short", {"--help", "--skin", "amber"}, O{"", "", "", "", "amber", false, true}},
      {"help short", {"-h"}, O{"", "", "", "", "", false, true}},
      {"help as a value is none", {"--screenshot", "--help"}, O{"", "", "", "--help", "", false, false}},
  };
  for (const ScanCase& c : cases) {
    const O got = mml::app::scan_command_line(with_program(c.args));
    // Fields are compared one by one, so a field added to the options needs its own line here.
    EXPECT_EQ(got.integration_request, c.expected.integration_request) << c.name;
    EXPECT_EQ(got.integration_response, c.expected.integration_response) << c.name;
    EXPECT_EQ(got.input, c.expected.input) << c.name;
    EXPECT_EQ(got.screenshot, c.expected.screenshot) << c.name;
    EXPECT_EQ(got.skin, c.expected.skin) << c.name;
    EXPECT_EQ(got.version, c.expected.version) << c.name;
    EXPECT_EQ(got.help, c.expected.help) << c.name;
  }
  // The program's own path is never scanned, even when it reads like an option.
  EXPECT_FALSE(mml::app::scan_command_line({"--version"}).version);
}

TEST(CommandLine, RefusalDocumentIsIndentedInKeyOrder) {
  // The comparison is byte for byte: sorted keys, two-space indent, unescaped Chinese text and no
  // newline at the end.
  EXPECT_EQ(mml::app::direct_cli_refusal_text(),
            "{\n"
            "  \"app_name\": \"Tabrix\",\n"
            "  \"app_version\": \"2.1.10\",\n"
            "  \"code\": \"direct_cli_disabled\",\n"
            "  \"message\": \"直接命令行解析接口已关闭，请通过官方Skill或本地MCP Server调用。\",\n"
            "  \"ok\": false,\n"
            "  \"protocol_version\": \"1.7\"\n"
            "}");
}

}  // namespace
