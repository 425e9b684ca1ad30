// Atomic JSON file writes.
#include "integration/atomic_write.h"

#include <stdexcept>
#include <system_error>

#include "foundation/crypto.h"
#include "foundation/file_errors.h"
#include "platform/file_replace.h"
#include "platform/file_times.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// A full disk or a file-size limit must not put a truncated document in
// place: the write and the close both have to succeed before the move.
void replace_with_document(const fs::path& target, const Json& document, bool only_over_regular_file) {
  platform::FileReplaceOptions options;
  options.temporary = target.parent_path() / ("." + target.filename().native() + "." + uuid4_hex() + ".tmp");
  options.only_over_regular_file = only_over_regular_file;
  std::error_code ec;
  if (platform::replace_file_content(target, document.dump_indented(), options, ec) !=
      platform::FileReplaceResult::kReplaced) {
    throw std::runtime_error(file_error_text("os.replace failed", target, ec.message()));
  }
}

}  // namespace

void replace_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!platform::move_file_replace(from, to, ec)) {
    throw std::runtime_error(file_error_text("os.replace failed", to, ec.message()));
  }
}

void write_json_replacing(const fs::path& target, const Json& document) {
  replace_with_document(target, document, false);
}

void write_json_atomically(const fs::path& target, const Json& document) {
  std::error_code ec;
  if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
  // The move would put a regular file in the place of a FIFO, a device or a
  // folder that the bridge named by mistake (as root, even /dev/full).
  replace_with_document(target, document, true);
}

}  // namespace mml
