// mmltool gen-captures: writes synthetic GB18030 captures for benchmarks and
// large-input checks, and prints their paths and sizes as JSON.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tools/capture_generator.h"
#include "command.h"
#include "foundation/json.h"

namespace {

// Turns option pairs into one generate_captures call, then looks up the size of each returned file
// and prints the list with its sum. A wrong option or a missing value throws, which the tool's
// main turns into a message and exit code 1.
int cmd_gen_captures(const mmltool::Args& args) {
  std::string out;
  int files = 0;
  std::int64_t total = 0;
  std::uint64_t seed = 1;
  // Steps by two and stops before a last word that has no partner: with three words only the first
  // pair is read, and the parity test below then refuses the call.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--out") {
      out = args[i + 1];
    } else if (args[i] == "--files") {
      files = std::stoi(args[i + 1]);
    } else if (args[i] == "--total-bytes") {
      total = std::stoll(args[i + 1]);
    } else if (args[i] == "--seed") {
      seed = std::stoull(args[i + 1]);
    } else {
      throw std::runtime_error("unknown option " + args[i]);
    }
  }
  if (args.size() % 2 != 0 || out.empty() || files < 1 || total < 1) {
    throw std::runtime_error("usage: mmltool gen-captures --out DIR --files N --total-bytes BYTES [--seed S]");
  }
  mml::Json list = mml::Json::array();
  // Summed from the sizes found on disk, independently of the total that was asked for.
  std::int64_t written = 0;
  for (const auto& path : mml::bench::generate_captures(out, files, total, seed)) {
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    written += size;
    mml::Json item = mml::Json::object();
    item.set("path", mml::Json(path.native()));
    item.set("bytes", mml::Json(size));
    list.push_back(std::move(item));
  }
  mml::Json doc = mml::Json::object();
  doc.set("files", std::move(list));
  doc.set("total_bytes", mml::Json(written));
  mmltool::write_stdout(doc.dump() + "\n");
  return 0;
}

MML_TOOL_COMMAND("gen-captures", "--out DIR --files N --total-bytes BYTES [--seed S]: synthetic GB18030 captures",
                 cmd_gen_captures);

}  // namespace
