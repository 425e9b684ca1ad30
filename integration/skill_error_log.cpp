// The channel's error log (see skill_error_log.h).
#include "integration/skill_error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "integration/request_text.h"
#include "foundation/time_helpers.h"
#include "platform/app_paths.h"
#include "platform/folder_lock.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// The error log holds at most this much; past it the log is turned over
// and the one before kept.
constexpr std::int64_t kMaxErrorLogBytes = 1024 * 1024;
// A value of an entry (the text between ": " separators: a path, a
// reason) longer than this keeps its start and its length; the whole
// details text is cut the same way at the second figure.
constexpr std::size_t kMaxLoggedValueBytes = 1024;
constexpr std::size_t kMaxLoggedTextBytes = 16 * 1024;
// Others hold the logs folder's lock only while they turn the log over.
constexpr std::chrono::milliseconds kErrorLogLockLimit{2000};

// The start of text followed by the length of what it was cut from.
std::string cut_with_length(const std::string& text, std::size_t max_bytes, std::size_t length) {
  return cut_utf8(text, max_bytes) + "…[" + std::to_string(length) + " bytes]";
}

fs::path older_log_path(const fs::path& log_path) {
  fs::path older = log_path;
  older += ".1";
  return older;
}

// Long values (a path of megabytes that a request brought into a message)
// keep their start and their length, value by value, so that the reason
// after a long path stays; the whole text is bounded too.
std::string bounded_log_text(const std::string& text) {
  std::string bounded;
  std::size_t start = 0;
  while (bounded.size() <= kMaxLoggedTextBytes) {
    const std::size_t separator = text.find(": ", start);
    const std::string value =
        text.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
    bounded += value.size() > kMaxLoggedValueBytes ? cut_with_length(value, kMaxLoggedValueBytes, value.size()) : value;
    if (separator == std::string::npos) {
      return bounded.size() > kMaxLoggedTextBytes ? cut_with_length(bounded, kMaxLoggedTextBytes, text.size())
                                                  : bounded;
    }
    bounded += ": ";
    start = separator + 2;
  }
  return cut_with_length(bounded, kMaxLoggedTextBytes, text.size());
}

// The log for appending; -1 when it cannot be opened or is no regular file
// of its own. A link in its place is never followed, a file with another
// name too (a hard link to a file of the user's) is never appended to, and
// a FIFO there (whose open would wait for a reader) fails at once.
int open_error_log(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  struct stat status {};
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool grown_past(int fd, std::int64_t bytes) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && static_cast<std::int64_t>(status.st_size) > bytes;
}

// The log in its place becomes the older log (replacing the one before), so
// the newest entries, between one and two logs' worth, are kept. Other
// processes may append at the same time: one that still has the log open
// appends to the older log, which keeps its entry. Turning over happens
// under the logs folder's lock and only while the log is still too large,
// so two processes that both found it so turn it over once.
void rotate_error_log(const fs::path& path, std::int64_t entry_bytes) {
  platform::FolderLock guard(path.parent_path(), kErrorLogLockLimit);
  if (!guard.locked()) return;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (static_cast<std::int64_t>(status.st_size) + entry_bytes <= kMaxErrorLogBytes) return;
  [[maybe_unused]] const int renamed = ::rename(path.c_str(), older_log_path(path).c_str());
}

}  // namespace

fs::path skill_error_log_path() {
  const auto logs = platform::app_log_folder();
  return logs ? *logs / "skill_errors.log" : fs::path();
}

void append_skill_error_log(const std::string& head, const std::string& details) {
  try {
    const fs::path path = skill_error_log_path();
    if (path.empty()) return;
    if (!platform::create_private_folders(path.parent_path())) return;
    std::string body = details;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ' || body.back() == '\t')) {
      body.pop_back();
    }
    const std::string entry = "[" + now_utc_iso8601() + "] " + head + "\n" + bounded_log_text(body) + "\n\n";
    // One append write per entry, so entries of two processes never mix.
    int fd = open_error_log(path);
    if (fd >= 0 && grown_past(fd, kMaxErrorLogBytes - static_cast<std::int64_t>(entry.size()))) {
      ::close(fd);
      rotate_error_log(path, static_cast<std::int64_t>(entry.size()));
      fd = open_error_log(path);
      // A log nobody could turn over takes no more than twice its size.
      if (fd >= 0 && grown_past(fd, 2 * kMaxErrorLogBytes - static_cast<std::int64_t>(entry.size()))) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, entry.data(), entry.size());
    ::close(fd);
  } catch (const std::exception&) {
    // The log is the last resort of error reporting and has none of its own:
    // the answer still carries the error id.
  }
}

}  // namespace mml
