// The TXT file list (see txt_file_list.h).
#include "conversion/txt_file_list.h"

#include "foundation/text_helpers.h"

#include <algorithm>

namespace mml {
namespace fs = std::filesystem;

namespace {

bool has_txt_extension(const fs::path& path) {
  return to_lower_ascii(path.extension().string()) == ".txt";
}

}  // namespace

bool path_less_utf8(const fs::path& a, const fs::path& b) {
  // Paths are UTF-8 bytes here; std::string compares them as unsigned bytes
  // with a prefix first.
  return a.string() < b.string();
}

std::vector<fs::path> collect_txt_files(const fs::path& path, const StopCheck& stop) {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::is_regular_file(status)) {
    if (has_txt_extension(path)) files.push_back(path);
    return files;
  }
  if (!fs::is_directory(status)) return files;
  // Listing errors propagate: a folder that cannot be read is no empty folder.
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    ask_stop(stop);
    // An entry whose type cannot be read (a link in a loop, ELOOP) is
    // skipped as a dangling link is, instead of failing the whole folder.
    std::error_code entry_ec;
    if (entry.is_regular_file(entry_ec) && !entry_ec && has_txt_extension(entry.path())) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end(), path_less_utf8);
  return files;
}

}  // namespace mml
