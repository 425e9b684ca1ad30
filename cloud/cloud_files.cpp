// File and JSON helpers of the cloud client's local stores.
#include "cloud/cloud_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"

namespace mml {
namespace {

constexpr std::uint64_t kMaxOverwriteBytes = 8ull * 1024 * 1024;
constexpr std::size_t kOverwriteChunk = 64 * 1024;

}  // namespace

std::vector<std::filesystem::path> local_data_paths(const std::string& app_folder, const std::string& file_name) {
  std::vector<std::filesystem::path> paths;
  for (const auto& root : {platform::program_data_folder(), platform::local_app_data_folder(),
                           platform::roaming_app_data_folder()}) {
    if (root) paths.push_back(*root / utf8_to_path(app_folder) / utf8_to_path(file_name));
  }
  return paths;
}

bool read_file_limited(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                       std::uint64_t max_bytes) {
  // Only regular files open: a folder, a device or a FIFO (whose open would
  // wait for a writer) is refused before anything is read.
  auto file = platform::FileHandle::open_for_reading(path);
  if (!file.valid()) return false;
  const auto size = platform::file_size_bytes(path);
  if (!size || *size < 0 || static_cast<std::uint64_t>(*size) > max_bytes) return false;
  out.assign(static_cast<std::size_t>(*size), 0);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t n = file.read(out.data() + done, out.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // A file that grew since its size was taken is no longer the file measured.
  std::uint8_t extra = 0;
  return file.read(&extra, 1) == 0;
}

void write_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && !platform::create_private_folders(parent)) return;
  // The key store and the sealed state live in these files: a write cut
  // short by a full disk must not leave a truncated copy behind, so the bytes
  // go beside the file first and are renamed over it once complete.
  platform::FileReplaceOptions options;
  options.temporary = path;
  options.temporary += "." + random_hex(8) + ".tmp";
  // A file we may not write keeps its old content, as an in-place write would.
  // Checked with the effective ids, as the open of an in-place write would be.
  options.before_rename = [&path](const std::filesystem::path&) {
    return !(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES);
  };
  std::error_code ec;
  const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (platform::replace_file_content(path, content, options, ec) != platform::FileReplaceResult::kNoTemporary) return;
  // The folder refuses new entries: the only way left is writing in place.
  auto out = platform::FileHandle::create_for_writing(path);
  if (out.valid() && out.write_all(bytes.data(), bytes.size())) out.close();
}

bool secure_delete_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto own = std::filesystem::symlink_status(path, ec);
  if (own.type() == std::filesystem::file_type::not_found) return true;
  if (ec) return false;
  if (std::filesystem::is_symlink(own)) {
    // Only the link goes (dangling or not); its target is left alone.
    std::filesystem::remove(path, ec);
    std::error_code probe;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, probe));
  }

  const std::uintmax_t size = std::filesystem::is_regular_file(own) ? std::filesystem::file_size(path, ec) : 0;
  if (!ec && size >= 1 && size <= kMaxOverwriteBytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (f) {
      std::uintmax_t done = 0;
      while (done < size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uintmax_t>(kOverwriteChunk, size - done));
        const auto noise = random_bytes(n);
        f.write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
        if (!f) break;
        done += n;
      }
      f.flush();
    }
  }
  ec.clear();
  // The counterpart of clearing read-only attributes: give the owner write
  // permission back so a read-only file is no obstacle. Not checked.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  ec.clear();
  std::filesystem::remove(path, ec);
  if (ec) return false;
  std::error_code probe;
  return !std::filesystem::exists(std::filesystem::symlink_status(path, probe));
}

Json object_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

bool same_json_object(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) return a.dump() == b.dump();
  if (a.is_object() != b.is_object()) return false;
  return true;
}

void repair_utf8_strings(Json& value) {
  if (value.is_string()) {
    const std::string& text = value.as_string();
    if (text.empty() || is_well_formed_utf8(text)) return;
    std::string converted = gbk_to_utf8(text);
    if (!converted.empty() && converted != text) value = Json(std::move(converted));
    return;
  }
  if (value.is_array()) {
    for (Json& element : value.array_value) repair_utf8_strings(element);
    return;
  }
  if (value.is_object()) {
    for (auto& member : value.object_value) repair_utf8_strings(member.second);
  }
}

std::string gbk_to_utf8(const std::string& bytes) {
  if (bytes.empty()) return {};
  // GB18030 is a superset of GBK and decodes every GBK sequence the same way.
  return utf32_to_utf8(gb18030_to_utf32(bytes.data(), bytes.size()));
}

}  // namespace mml
