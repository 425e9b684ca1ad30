// POSIX implementation of the plain-file layer.
#include "platform/file_io.h"

#include "platform/file_sync.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mml::platform {

// Closes without the flush that close() makes, and an error here reaches nobody.
FileHandle::~FileHandle() { close_descriptor(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_),
      error_(other.error_),
      writeback_(other.writeback_),
      written_(other.written_),
      writeback_started_(other.writeback_started_) {
  // Leaves the source without a descriptor, so its destructor cannot close the one that now
  // belongs here.
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Moving a handle onto itself must not close the descriptor it is about to keep.
  if (this != &other) {
    close_descriptor();
    fd_ = other.fd_;
    error_ = other.error_;
    writeback_ = other.writeback_;
    written_ = other.written_;
    writeback_started_ = other.writeback_started_;
    other.fd_ = -1;
  }
  return *this;
}

FileHandle FileHandle::open_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    // Non-blocking so that opening a FIFO returns at once instead of waiting
    // for a writer; it is refused below like a folder or a device.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileHandle(-1, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    return FileHandle(-1, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileHandle(-1, S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile);
  }
  // Reads of a regular file never block anyway; clear the flag all the same.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return FileHandle(fd);
}

FileHandle FileHandle::create_for_writing(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? FileHandle(-1, errno) : FileHandle(fd);
}

FileHandle FileHandle::open_for_appending(const std::filesystem::path& path) {
  int fd;
  do {
    // Without O_CREAT a missing file fails with ENOENT instead of appearing empty.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? FileHandle(-1, errno) : FileHandle(fd);
}

FileHandle FileHandle::create_exclusive(const std::filesystem::path& path) {
  int fd;
  do {
    // O_EXCL makes the check for an existing entry and the creation one atomic step, which is what
    // lets a single racer win.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? FileHandle(-1, errno) : FileHandle(fd);
}

std::int64_t read_from_descriptor(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    // A short read is returned as it is; callers that need a full count loop themselves, as
    // read_exactly_from_descriptor does.
    if (n >= 0 || errno != EINTR) return static_cast<std::int64_t>(n);
  }
}

bool read_exactly_from_descriptor(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const std::int64_t n = read_from_descriptor(fd, p, size);
    // Zero means the file ended while bytes were still wanted, so it counts as failure. A request
    // for zero bytes never gets here and succeeds.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all_to_descriptor(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Going on after a zero-byte write could loop forever. The call set no errno of its own, so
    // one is supplied for write_all to record.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t FileHandle::read(void* data, std::size_t size) {
  if (fd_ < 0) return -1;
  const std::int64_t n = read_from_descriptor(fd_, data, size);
  // Only failures store a number; a later successful read does not reset it.
  if (n < 0) error_ = errno;
  return n;
}

bool FileHandle::write_all(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  if (!write_all_to_descriptor(fd_, data, size)) {
    error_ = errno;
    return false;
  }
  written_ += static_cast<std::int64_t>(size);
  // The range runs from the last mark to the current count, whatever the write sizes. With 3 MiB
  // writes the first request comes at 9 MiB and covers 0 to 9; the next comes at 18 MiB and covers
  // 9 to 18.
  if (writeback_ && written_ - writeback_started_ >= kWritebackStep) {
    start_writeback(fd_, writeback_started_, written_ - writeback_started_);
    writeback_started_ = written_;
  }
  return true;
}

void FileHandle::start_writeback_of_growth() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
  const std::int64_t size = static_cast<std::int64_t>(st.st_size);
  // Smaller growth leaves the mark alone, so it adds up over calls: at 5 MiB nothing happens, at
  // 12 MiB the whole 0 to 12 is requested. This works without writeback_ being set, but close()
  // flushes only when it is.
  if (size - writeback_started_ < kWritebackStep) return;
  start_writeback(fd_, writeback_started_, size - writeback_started_);
  writeback_started_ = size;
}

bool FileHandle::close() {
  if (fd_ < 0) return true;
  // A failed flush fails the close: the system may report a lost write to
  // the first flush only, so the flush before the publication could pass
  // as if nothing were lost. A file system that cannot flush at all
  // (EINVAL, ENOTSUP) is no failure; the publication says the same.
  const bool flushed =
      !writeback_ || writeback_started_ == 0 || sync_data(fd_) || errno == EINVAL || errno == ENOTSUP;
  // Read right after the flush, since closing the descriptor may change errno.
  const int flush_error = flushed ? 0 : errno;
  const bool closed = close_descriptor();
  // Stored after close_descriptor, so that when both fail the earlier flush error is the one
  // reported.
  if (!flushed) error_ = flush_error;
  return flushed && closed;
}

bool FileHandle::close_descriptor() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared before the system call, so even a failed close leaves the handle empty. A second close
  // of the same number could hit a descriptor opened since by another thread.
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, so it is
  // never retried; the error itself still counts.
  if (::close(fd) == 0) return true;
  error_ = errno;
  return false;
}

std::string error_text(int error_number) {
  if (error_number == kNotRegularFile) return "not a regular file";
  return std::generic_category().message(error_number);
}

SmallFileRead read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  FileHandle file = FileHandle::open_for_reading(path);
  if (!file.valid()) {
    const int error = file.error();
    return error == EISDIR || error == kNotRegularFile ? SmallFileRead::kNotPlain : SmallFileRead::kMissing;
  }
  char piece[4096];
  // The comparison includes equality so that a file of exactly max_bytes gets one more read, which
  // sees its end. With a limit of 4096, a 4096-byte file reads 4096 and then 0 and is accepted; a
  // 5000-byte file reaches 5000 and leaves the loop as kNotPlain.
  while (bytes.size() <= max_bytes) {
    const std::int64_t got = file.read(piece, sizeof piece);
    // A read error part way shares the result of a failed open; bytes is meaningful only with
    // kRead.
    if (got < 0) return SmallFileRead::kMissing;
    if (got == 0) return SmallFileRead::kRead;
    bytes.append(piece, static_cast<std::size_t>(got));
  }
  bytes.clear();
  return SmallFileRead::kNotPlain;
}

namespace {

std::optional<std::int64_t> write_time_ns(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

std::optional<std::int64_t> last_write_time_ns(const std::filesystem::path& path) { return write_time_ns(path, true); }

std::optional<std::int64_t> entry_write_time_ns(const std::filesystem::path& path) {
  return write_time_ns(path, false);
}

// A dangling link yields nothing, because stat looks at the target and not at the link.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      S_ISDIR(st.st_mode)};
}

// The kind of entry is not checked, so a folder yields whatever size its file system reports for
// it.
std::optional<std::int64_t> file_size_bytes(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

void raise_open_file_limit() {
  static std::once_flag once;
  // A failed attempt also returns normally from the lambda, so it counts as done and is not
  // repeated. Threads arriving meanwhile wait until the first has finished.
  std::call_once(once, [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur == limit.rlim_max) return;
    // A process may raise its soft limit up to the hard one without privileges. If the system
    // refuses, the old limit stays and nothing is reported; open_file_limit gives the value in
    // force.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  });
}

std::optional<std::int64_t> open_file_limit() {
  struct rlimit limit {};
  // The unlimited marker is the largest value of its unsigned type, so it is sorted out before the
  // cast to a signed count.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::int64_t>(limit.rlim_cur);
}

}  // namespace mml::platform
