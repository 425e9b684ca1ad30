// A temporary file beside the target, renamed over it, over POSIX calls.
#include "platform/file_replace.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/file_sync.h"

namespace mml::platform {
namespace {

// A caller's writer may fail without setting errno; the failure must still
// show in the error code, so an unset errno reads as an I/O error.
std::error_code last_error() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

}  // namespace

bool is_regular_file_or_missing(const std::filesystem::path& target) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(target, ec);
  // Tested before ec, because a missing name can come back with ec set as well. The status follows
  // links, so a dangling link also counts as missing.
  if (status.type() == std::filesystem::file_type::not_found) return true;
  return !ec && std::filesystem::is_regular_file(status);
}

FileReplaceResult replace_file_content(const std::filesystem::path& target, const std::function<bool(int fd)>& write,
                                       const FileReplaceOptions& options, std::error_code& ec) {
  if (options.only_over_regular_file && !is_regular_file_or_missing(target)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return FileReplaceResult::kFailed;
  }
  std::filesystem::path temp = options.temporary;
  int fd;
  if (temp.empty()) {
    std::string pattern = (target.parent_path() / ("." + target.filename().native() + ".XXXXXX")).native();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    temp = pattern;
  } else {
    do {
      // O_EXCL fails the open where a file already has this name; that returns kNoTemporary below
      // without an unlink, as the file there was not made by this call.
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.create_mode));
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    ec = last_error();
    return FileReplaceResult::kNoTemporary;
  }
  // Cleared so that a writer returning false without an errno of its own reads as EIO in
  // last_error, not as some older error.
  errno = 0;
  bool ok = !options.exact_mode || ::fchmod(fd, static_cast<mode_t>(*options.exact_mode)) == 0;
  ok = ok && write(fd);
  ok = ok && (!options.sync || flushes_skipped_for_testing() || ::fsync(fd) == 0);
  if (!ok) ec = last_error();
  // The close runs whatever ok says, but its error counts only when every step before it
  // succeeded, so ec keeps the first failure.
  if (::close(fd) != 0 && ok) {
    ok = false;
    ec = last_error();
  }
  if (ok && options.before_rename && !options.before_rename(temp)) {
    ok = false;
    ec = std::make_error_code(std::errc::operation_canceled);
  }
  if (ok && options.only_new) {
    ok = give_new_name(temp, target, ec);
  } else if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    ec = last_error();
  }
  if (ok) {
    // After a link the temporary still has its own name and loses it here; after one of the
    // renames in give_new_name that name is gone already and the unlink finds nothing.
    if (options.only_new) ::unlink(temp.c_str());
    ec.clear();
    return FileReplaceResult::kReplaced;
  }
  ::unlink(temp.c_str());
  return FileReplaceResult::kFailed;
}

bool give_new_name(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  int err = errno;
  // These errors say that the file cannot be linked here, not that the name is taken. EEXIST and
  // the rest skip the fallbacks and go straight into ec.
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      // Neither call is there: the name is claimed by an exclusive create
      // (one racer wins it), then the file renamed over the empty claim.
      const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      err = errno;
      if (fd >= 0) {
        ::close(fd);
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
        // Kept before the unlink below, which takes the empty claim off again and may change
        // errno.
        err = errno;
        ::unlink(to.c_str());
      }
    }
  }
  ec = std::error_code(err, std::generic_category());
  return false;
}

// The view is captured without copying its bytes; they need to last only until this call returns,
// as the writer runs inside it.
FileReplaceResult replace_file_content(const std::filesystem::path& target, std::string_view bytes,
                                       const FileReplaceOptions& options, std::error_code& ec) {
  return replace_file_content(
      target, [bytes](int fd) { return write_all_to_descriptor(fd, bytes.data(), bytes.size()); }, options, ec);
}

}  // namespace mml::platform
