// Atomic JSON file writes.
#include "integration/atomic_write.h"

#include <cerrno>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "engine/output_name_checks.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/file_times.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// Longest file name the file systems of the channel's users take.
constexpr std::size_t kMaxFileNameBytes = 255;

constexpr std::size_t kTemporaryIdDigits = 32;
constexpr std::string_view kTemporarySuffix = ".tmp";

// "." + the target's name + "." + 32 hexadecimal digits + ".tmp", beside the
// target. A target name of 218 to 255 bytes is legal, but with those 38 bytes
// more the temporary's would not be, and no document could ever be written
// there: such a target gets the short form, "." + the digits + ".tmp".
fs::path temporary_beside(const fs::path& target) {
  const std::string id = uuid4_hex();
  std::string name = "." + target.filename().native() + "." + id;
  if (name.size() + kTemporarySuffix.size() > kMaxFileNameBytes) name = "." + id;
  name += kTemporarySuffix;
  return target.parent_path() / name;
}

}  // namespace

bool is_temporary_name_of(const fs::path& target, const std::string& name) {
  const std::string lead = "." + target.filename().native() + ".";
  if (name.size() != lead.size() + kTemporaryIdDigits + kTemporarySuffix.size()) return false;
  if (name.compare(0, lead.size(), lead) != 0 || !name.ends_with(kTemporarySuffix)) return false;
  for (std::size_t i = lead.size(); i < lead.size() + kTemporaryIdDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A full disk or a file-size limit must not put a truncated document in
// place: the write and the close both have to succeed before the move.
bool place_document(const fs::path& target, std::string_view bytes, DocumentPlace how, platform::RecordHold* hold,
                    const std::function<void()>& before_placing) {
  platform::FileReplaceOptions options;
  std::exception_ptr refused;
  if (before_placing) {
    options.before_rename = [&](const fs::path&) {
      try {
        before_placing();
        return true;
      } catch (...) {
        refused = std::current_exception();
        return false;
      }
    };
  }
  options.temporary = temporary_beside(target);
  options.only_over_regular_file = how == DocumentPlace::kOverRegularFile;
  options.only_new = how == DocumentPlace::kOnlyNew;
  if (options.only_new) options.create_mode = 0600;
  std::error_code ec;
  platform::RecordHold taken;
  const auto write = [&](int fd) {
    if (hold) taken = platform::hold_record(fd);
    return platform::write_all_to_descriptor(fd, bytes.data(), bytes.size());
  };
  if (platform::replace_file_content(target, write, options, ec) == platform::FileReplaceResult::kReplaced) {
    if (hold) *hold = std::move(taken);
    return true;
  }
  if (refused) std::rethrow_exception(refused);
  if (options.only_new && ec == std::errc::file_exists) return false;
  throw std::runtime_error(file_error_text("os.replace failed", target, ec.message()));
}

Json readable_json(const Json& value) {
  switch (value.type) {
    case Json::Type::String:
      return Json(with_malformed_utf8_replaced(value.string_value));
    case Json::Type::Double:
      return std::isfinite(value.double_value) ? value : Json();
    case Json::Type::Array: {
      Json out = Json::array();
      for (const Json& element : value.as_array()) out.push_back(readable_json(element));
      return out;
    }
    case Json::Type::Object: {
      Json out = Json::object();
      for (const auto& [key, member] : value.as_object()) out.set(with_malformed_utf8_replaced(key), readable_json(member));
      return out;
    }
    default:
      return value;
  }
}

void replace_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!platform::move_file_replace(from, to, ec)) {
    throw std::runtime_error(file_error_text("os.replace failed", to, ec.message()));
  }
}

void write_json_replacing(const fs::path& target, const Json& document, const std::function<void()>& before_placing) {
  place_document(target, readable_json(document).dump_indented(), DocumentPlace::kOverAnything, nullptr,
                 before_placing);
}

void write_json_atomically(const fs::path& target, const Json& document) {
  std::error_code ec;
  // "r/" names the folder r, not a file in it: refused before r is made.
  if (is_named_as_folder(target)) {
    throw std::runtime_error(file_error_text("os.replace failed", target, EISDIR));
  }
  if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
  if (ec) throw std::runtime_error(file_error_text("os.replace failed", target, ec.message()));
  // The move would put a regular file in the place of a FIFO, a device or a
  // folder that the bridge named by mistake (as root, even /dev/full).
  place_document(target, readable_json(document).dump_indented(), DocumentPlace::kOverRegularFile);
}

std::error_code document_place_error(const fs::path& target) {
  std::error_code ec;
  if (is_named_as_folder(target)) return std::make_error_code(std::errc::is_a_directory);
  if (!target.parent_path().empty()) fs::create_directories(target.parent_path(), ec);
  if (ec) return ec;
  const fs::file_status status = fs::status(target, ec);
  if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory);
  // The test the write itself makes: a link that loops takes no document
  // either, and must be refused before the job, not after it published.
  if (!platform::is_regular_file_or_missing(target)) return ec ? ec : std::make_error_code(std::errc::invalid_argument);
  const fs::path probe = temporary_beside(target);
  platform::FileHandle file = platform::FileHandle::create_exclusive(probe);
  if (!file.valid()) return std::error_code(file.error(), std::generic_category());
  file.close();
  fs::remove(probe, ec);
  return {};
}

}  // namespace mml
