// Plain files over POSIX descriptors.
//
// Opened with O_CLOEXEC so no child process inherits them. Reads and writes
// retry after EINTR and writes continue after short writes; a failing close
// is an error like a failing write, since it can be the first report of lost
// data. Sharing modes have no counterpart here and need none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mml::platform {

// The error number an open records for an entry that is neither a regular
// file nor a folder (a FIFO, a device, a socket); no errno names that case.
inline constexpr int kNotRegularFile = -1;

// The system's reason for an error number, as strerror words it ("not a
// regular file" for kNotRegularFile).
std::string error_text(int error_number);

// The loops behind FileHandle, for code that holds a bare descriptor because
// it opens with flags or a mode FileHandle does not offer. Each retries after
// EINTR and leaves errno set when it fails.
// Bytes read by one read (0 at the end of the file), or -1 on an error.
std::int64_t read_from_descriptor(int fd, void* data, std::size_t size);
// Reads exactly size bytes; false on an error or an early end of the file.
bool read_exactly_from_descriptor(int fd, void* data, std::size_t size);
// Writes everything, going on after short writes; false on an error (EIO
// when the system accepts no byte).
bool write_all_to_descriptor(int fd, const void* data, std::size_t size);

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Existing regular file for reading; an invalid handle on failure and for
  // folders (EISDIR), pipes and devices (kNotRegularFile; a FIFO would
  // otherwise block the open).
  static FileHandle open_for_reading(const std::filesystem::path& path);
  // Created or truncated for writing; an invalid handle on failure.
  static FileHandle create_for_writing(const std::filesystem::path& path);
  // An existing file opened to write at its end; an invalid handle when it is
  // missing (nothing is created) or cannot be opened.
  static FileHandle open_for_appending(const std::filesystem::path& path);
  // Created only when nothing at all exists at path (a symbolic link there,
  // even a dangling one, counts), private to the user (mode 0600), for
  // writing; an invalid handle otherwise. Two processes racing for one path:
  // exactly one gets a handle.
  static FileHandle create_exclusive(const std::filesystem::path& path);

  bool valid() const { return fd_ >= 0; }
  // The error number of the last failed open, read, write or close; 0 when
  // none failed.
  int error() const { return error_; }
  // Bytes read (0 at the end of the file), or -1 on a read error.
  std::int64_t read(void* data, std::size_t size);
  // Writes everything; false on an error.
  bool write_all(const void* data, std::size_t size);
  // From now on the system is asked to start writing the file's data to the
  // disk every kWritebackStep bytes written (start_writeback,
  // platform/file_sync.h), for a file flushed before it is published: the
  // flush then waits for the last few MiB, not for the whole file. A file
  // that grew past one step is flushed by close() too (sync_data), on the
  // thread that wrote it and while other outputs are still being written,
  // so that the disk's own cache is emptied as the outputs come and the
  // flush before the publication finds the data there already.
  void start_writeback_as_written() { writeback_ = true; }
  static constexpr std::int64_t kWritebackStep = std::int64_t{8} << 20;
  // For a file another descriptor writes (a database written by SQLite
  // through its own): starts the writeback of what the file has grown by
  // since the last call, once that is kWritebackStep or more. The page
  // cache is the file's, whichever descriptor asks.
  void start_writeback_of_growth();
  // Closes the file, first flushing it as start_writeback_as_written says;
  // false when the flush or the close reported an error. Idempotent. The
  // destructor closes without the flush: a file left unclosed is given up.
  bool close();

 private:
  explicit FileHandle(int fd, int error = 0) : fd_(fd), error_(error) {}
  bool close_descriptor();
  int fd_ = -1;
  int error_ = 0;
  bool writeback_ = false;
  std::int64_t written_ = 0;          // bytes written through this handle
  std::int64_t writeback_started_ = 0;  // where the writeback asked for so far ends
};

// Reads a small regular file whole, without blocking on a FIFO and without
// reading more than max_bytes + 1 bytes of anything. kMissing: nothing could be
// opened (absent, no permission); kNotPlain: a folder, FIFO, device or socket,
// or a file longer than max_bytes, which no caller of this function writes.
enum class SmallFileRead { kRead, kMissing, kNotPlain };
SmallFileRead read_small_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& bytes);

// What a path names, links followed: the same device and inode is the same
// file, whatever the path.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool directory = false;
  bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// Nothing when the path names nothing or cannot be queried.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// Last-write time in nanoseconds since the epoch, following links; nothing
// when the file cannot be queried.
std::optional<std::int64_t> last_write_time_ns(const std::filesystem::path& path);
// The same of the entry itself: a link's own time, whether or not it leads
// anywhere.
std::optional<std::int64_t> entry_write_time_ns(const std::filesystem::path& path);
// Size in bytes, following links; nothing when it cannot be queried.
std::optional<std::int64_t> file_size_bytes(const std::filesystem::path& path);

// Raises the soft limit of open files to the hard limit (once per process):
// several files parse at once, each with a few spill files and its input open.
void raise_open_file_limit();
// The soft limit of open files; nothing when it cannot be read or is unlimited.
std::optional<std::int64_t> open_file_limit();

}  // namespace mml::platform
