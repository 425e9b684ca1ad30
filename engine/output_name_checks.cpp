// What may stand at an output's name (see output_name_checks.h).
#include "engine/output_name_checks.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "foundation/file_errors.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"

namespace mml {
namespace fs = std::filesystem;

bool is_named_as_folder(const fs::path& path) {
  // "x.xlsx/" names no file whatever stands there: its file name is empty.
  const fs::path name = path.filename();
  return name.empty() || name == "." || name == "..";
}

void refuse_output_named_as_folder(const fs::path& path, std::string_view what) {
  if (is_named_as_folder(path)) throw std::runtime_error(file_error_text(what, path, EISDIR));
}

void refuse_unreplaceable_output(const fs::path& path, std::string_view what) {
  refuse_output_named_as_folder(path, what);
  std::error_code ec;
  // A link is no file: the new file would take the link's place, and
  // whatever it leads to (a device, another output, a file elsewhere) would
  // be neither written nor kept in step.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    throw std::runtime_error(file_error_text(what, path, platform::kNotRegularFile));
  }
  if (platform::is_regular_file_or_missing(path)) return;
  const fs::file_status status = fs::status(path, ec);
  // What cannot be looked at (a link that loops, a folder that may not be
  // searched) is left to the write, which names its own reason.
  if (ec) return;
  throw std::runtime_error(file_error_text(what, path, fs::is_directory(status) ? EISDIR : platform::kNotRegularFile));
}

}  // namespace mml
