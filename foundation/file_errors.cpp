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

}  // namespace mml
