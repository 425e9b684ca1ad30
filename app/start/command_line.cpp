// Option scan and dispatch of main.
#include "app/start/command_line.h"

#include <cstdio>

#include "app/start/graphical_start.h"
#include "cloud/cloud_constants.h"
#include "foundation/encoding.h"
#include "foundation/json.h"
#include "foundation/version.h"
#include "integration/integration_entry.h"
#include "platform/command_line.h"

namespace mml::app {

// Turns the process's arguments into options and picks the one road they lead to. The arguments
// come from the platform as UTF-8, scan_command_line sorts them into CommandLineOptions, and
// run_command_line tests those in a fixed order and returns the exit code. Its argc and argv are
// not scanned; they are only passed on to the graphical start.
std::vector<std::string> utf8_command_line_args() {
  auto raw = platform::process_command_line();
  if (!raw) return {};
  for (std::string& arg : *raw) {
    // Cleared, not erased, so the later arguments keep their positions and options stay paired
    // with their values.
    if (!is_well_formed_utf8(arg)) arg.clear();
  }
  return std::move(*raw);
}

CommandLineOptions scan_command_line(const std::vector<std::string>& args) {
  CommandLineOptions options;
  // Runs parallel to names: entry k receives the value of option k. A new value option needs an
  // entry in both arrays at the same index and a higher loop bound.
  std::string* const targets[] = {&options.integration_request, &options.integration_response, &options.input,
                                  &options.screenshot, &options.skin};
  const char* const names[] = {kIntegrationRequestOption, "--integration-response", "--input", "--screenshot",
                               "--skin"};
  std::size_t i = 1;
  while (i < args.size()) {
    bool taken = false;
    for (int k = 0; k < 5; ++k) {
      // A value option in last place has no value and is skipped like an unknown one. "--skin
      // --help" sets skin to "--help" and leaves help false.
      if (args[i] == names[k] && i + 1 < args.size()) {
        *targets[k] = args[i + 1];
        i += 2;
        taken = true;
        break;
      }
    }
    if (taken) continue;
    if (args[i] == "--version") options.version = true;
    if (args[i] == "--help" || args[i] == "-h") options.help = true;
    ++i;
  }
  return options;
}

std::string command_line_help_text() {
  return std::string("用法：tabrix [选项]\n"
                     "不带选项时打开桌面窗口。\n"
                     "\n"
                     "选项：\n"
                     "  --skin 皮肤            以指定皮肤打开窗口：deepblue、pearl、obsidian、forest、violet 或 amber\n"
                     "  --screenshot 文件.png  打开窗口，约 4.5 秒后把窗口画面存为 PNG 图片并退出\n"
                     "  --version              显示版本号并退出\n"
                     "  ") +
         kIntegrationRequestOption +
         " 请求.json --integration-response 应答.json\n"
         "                         不打开窗口，执行 AI 集成请求（preflight、scan 或 parse），\n"
         "                         把应答写入应答文件；应答的 ok 为 true 时退出码为 0，否则为 2\n"
         "  --help, -h             显示本说明并退出\n";
}

std::string direct_cli_refusal_text() {
  Json document = Json::object();
  document.set("app_name", kProductName);
  document.set("app_version", kAppVersion);
  document.set("code", "direct_cli_disabled");
  document.set("message", "直接命令行解析接口已关闭，请通过官方Skill或本地MCP Server调用。");
  document.set("ok", false);
  document.set("protocol_version", integration_protocol_version());
  return document.dump_indented();
}

// The order of the tests is the precedence: the integration pair, then half a pair, "--input",
// help, version and last the window. With "--version --help" only the help is printed. An option
// with an empty value counts as not given.
int run_command_line(int argc, char** argv, const std::vector<std::string>& args) {
  const CommandLineOptions options = scan_command_line(args);
  const bool has_request = !options.integration_request.empty();
  const bool has_response = !options.integration_response.empty();
  if (has_request && has_response) {
    return run_integration_request(utf8_to_path(options.integration_request), utf8_to_path(options.integration_response));
  }
  if (has_request || has_response) {
    std::fputs("安全本地集成请求参数不完整\n", stderr);
    return 2;
  }
  if (!options.input.empty()) {
    const std::string text = direct_cli_refusal_text() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 2;
  }
  if (options.help) {
    const std::string text = command_line_help_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", kAppVersion);
    return 0;
  }
  return run_graphical_start(argc, argv, options.skin, options.screenshot);
}

}  // namespace mml::app
