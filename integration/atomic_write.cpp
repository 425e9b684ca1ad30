// Atomic JSON file writes.
#include "integration/atomic_write.h"

#include <stdexcept>
#include <system_error>

#include "foundation/crypto.h"
#include "platform/file_io.h"
#include "platform/file_times.h"

namespace mml {
namespace fs = std::filesystem;

void replace_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!platform::move_file_replace(from, to, ec)) throw std::runtime_error("os.replace failed");
}

bool is_regular_file_or_missing(const fs::path& target) {
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (status.type() == fs::file_type::not_found) return true;
  return !ec && fs::is_regular_file(status);
}

void write_json_replacing(const fs::path& target, const Json& document) {
  const fs::path temp = target.parent_path() / ("." + target.filename().native() + "." + uuid4_hex() + ".tmp");
  const std::string text = document.dump_indented();
  platform::FileHandle file = platform::FileHandle::create_for_writing(temp);
  // A full disk or a file-size limit must not put a truncated document in
  // place: the write and the close both have to succeed before the move.
  bool written = file.valid() && file.write_all(text.data(), text.size());
  written = file.close() && written;
  if (written) {
    std::error_code ec;
    if (platform::move_file_replace(temp, target, ec)) return;
  }
  std::error_code ignored;
  fs::remove(temp, ignored);
  throw std::runtime_error("os.replace failed");
}

void write_json_atomically(const fs::path& target, const Json& document) {
  // The move would put a regular file in the place of a FIFO, a device or a
  // folder that the bridge named by mistake (as root, even /dev/full).
  if (!is_regular_file_or_missing(target)) throw std::runtime_error("os.replace failed");
  std::error_code ec;
  if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
  write_json_replacing(target, document);
}

}  // namespace mml
