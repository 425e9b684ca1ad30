// Replacing a file's content so that a reader of the path sees the old file
// or the new one, never a torn one: the content goes to a temporary file in
// the target's folder, the write and the close are checked (a full disk or a
// file-size limit can first show at the close), and only then is the
// temporary renamed over the target. On any failure the temporary is removed
// and the target keeps what it held. The rename replaces the target's name
// itself: a link there is replaced, never written through.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace mml::platform {

// Whether target is a regular file (links followed) or names nothing.
bool is_regular_file_or_missing(const std::filesystem::path& target);

struct FileReplaceOptions {
  // The temporary file, in the target's folder, created only where nothing
  // exists yet. Callers whose leftovers of an interrupted write are
  // recognised by name give it; when empty, a unique hidden name
  // "." + the target's name + "." + six random characters is made.
  std::filesystem::path temporary;
  // Permission bits a named temporary is created with, the umask applied;
  // a made-up name is created private to the user (0600).
  unsigned create_mode = 0644;
  // Permission bits set on the temporary afterwards, the umask not applied.
  std::optional<unsigned> exact_mode;
  // Flush the content to the disk before the rename.
  bool sync = false;
  // Refuse a target that exists and is no regular file: the rename would put
  // a regular file in the place of a folder, a FIFO or a device.
  bool only_over_regular_file = false;
  // Called with the closed temporary just before the rename; false keeps
  // the target as it is.
  std::function<bool(const std::filesystem::path& temporary)> before_rename;
  // Take the target's name only where nothing has it (a link, even a
  // dangling one, counts): of processes racing for one name exactly one
  // gets it, whole, and every other fails with EEXIST, the file there kept.
  bool only_new = false;
};

enum class FileReplaceResult {
  kReplaced,
  // The temporary could not be created (the target was not looked at).
  kNoTemporary,
  kFailed,
};

// Writes the temporary with write (false: the content is incomplete), then
// moves it over target. ec holds the system's reason of a failed step.
FileReplaceResult replace_file_content(const std::filesystem::path& target, const std::function<bool(int fd)>& write,
                                       const FileReplaceOptions& options, std::error_code& ec);

// Gives the file named from the name to as well, only where nothing has
// that name yet (a link counts, and is never followed); from may keep its
// name, which the caller removes. Where the file system has no hard links, a
// rename that never replaces does it, and where it has neither, an
// exclusive create claims the name (empty for a moment) before a rename.
// EEXIST in ec when the name is taken.
bool give_new_name(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// The same with bytes for the content.
FileReplaceResult replace_file_content(const std::filesystem::path& target, std::string_view bytes,
                                       const FileReplaceOptions& options, std::error_code& ec);

}  // namespace mml::platform
