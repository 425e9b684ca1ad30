// Error texts that name a file (see file_errors.h).
#include "foundation/file_errors.h"

#include "foundation/encoding.h"
#include "platform/file_io.h"

namespace mml {

std::string file_error_text(std::string_view what, const std::filesystem::path& path, std::string_view reason) {
  std::string text(what);
  text += ": ";
  text += path_for_message(path);
  text += ": ";
  text += reason;
  return text;
}

std::string file_error_text(std::string_view what, const std::filesystem::path& path, int error_number) {
  return file_error_text(what, path, platform::error_text(error_number));
}

std::string error_text(const std::exception& error) {
  const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
  if (fs_error == nullptr) return error.what();
  // The library gives the operation only inside its own text, between its
  // prefix and the reason.
  std::string_view what = fs_error->what();
  const std::string reason = fs_error->code().message();
  constexpr std::string_view kLibraryPrefix = "filesystem error: ";
  if (what.substr(0, kLibraryPrefix.size()) == kLibraryPrefix) what.remove_prefix(kLibraryPrefix.size());
  const std::size_t end = what.find(": " + reason);
  what = what.substr(0, end);
  if (fs_error->path1().empty()) return std::string(what) + ": " + reason;
  std::string text = file_error_text(what, fs_error->path1(), reason);
  if (!fs_error->path2().empty()) text += " (" + path_for_message(fs_error->path2()) + ")";
  return text;
}

}  // namespace mml
