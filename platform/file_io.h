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

namespace mml::platform {

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Existing regular file for reading; an invalid handle on failure and for
  // folders, pipes and devices (a FIFO would otherwise block the open).
  static FileHandle open_for_reading(const std::filesystem::path& path);
  // Created or truncated for writing; an invalid handle on failure.
  static FileHandle create_for_writing(const std::filesystem::path& path);
  // Created only when nothing at all exists at path (a symbolic link there,
  // even a dangling one, counts), private to the user (mode 0600), for
  // writing; an invalid handle otherwise. Two processes racing for one path:
  // exactly one gets a handle.
  static FileHandle create_exclusive(const std::filesystem::path& path);

  bool valid() const { return fd_ >= 0; }
  // Bytes read (0 at the end of the file), or -1 on a read error.
  std::int64_t read(void* data, std::size_t size);
  // Writes everything; false on an error.
  bool write_all(const void* data, std::size_t size);
  // Closes the file; false when the close reported an error. Idempotent.
  bool close();

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Last-write time in nanoseconds since the epoch, following links; nothing
// when the file cannot be queried.
std::optional<std::int64_t> last_write_time_ns(const std::filesystem::path& path);
// Size in bytes, following links; nothing when it cannot be queried.
std::optional<std::int64_t> file_size_bytes(const std::filesystem::path& path);

// Raises the soft limit of open files to the hard limit (once per process).
// Each report accumulator keeps a spill file open and several files are parsed
// at once, which can pass the usual default of 1024.
void raise_open_file_limit();

}  // namespace mml::platform
