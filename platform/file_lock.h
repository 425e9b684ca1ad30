// An exclusive lock on a lock file, shared by every process of the machine
// and by every client of a network share that passes locks on: an
// open-file-description record lock (fcntl F_OFD_SETLK) over the whole file,
// which is opened for writing.
//
// Only someone who may open the file for writing can take it, so a lock
// file that only the writers of its folder may write cannot be held by a
// mere reader of the folder (an flock on the folder itself can). A record
// lock of a file open for writing is also what a network share emulates
// flock with, so it holds there too. The lock belongs to the open
// description: two threads holding separate FileLock objects exclude each
// other, and a holder that dies releases it with the descriptor.
//
// The system names no process for such a lock (F_OFD_GETLK and /proc/locks
// give -1), so the holder writes its own process id, user and machine into
// the file for a waiter to name it; the file holds nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mml::platform {

class FileLock {
 public:
  enum class Outcome { kLocked, kBusy, kFailed };

  FileLock() = default;
  // Releases the lock (see release).
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the lock file at path for writing, never through a link and never
  // anything but a regular file, creating it when missing with exactly
  // `create_mode` (no umask) and, where `group` is not -1, that group, and
  // tries the lock once, without waiting. A file that has another name too
  // is never written: its name is taken off it and a new file made, and
  // where that name may not be taken off the try is kFailed.
  // kBusy while another holds it; kFailed when the file cannot be opened or
  // the system refuses the lock (error() tells why). A lock file removed
  // by its holder while this one waited for it is opened again, so the
  // lock taken is always that of the file under the name.
  Outcome try_lock(const std::filesystem::path& path, unsigned create_mode, long group = -1);

  // Removes the lock file while still holding it (a waiter then finds it
  // gone and makes the next one), then lets go. A lock file this process
  // may not remove (another user's in a sticky folder) stays, empty.
  void release();

  bool locked() const { return fd_ >= 0; }
  // The system's error number of the last kFailed try; 0 otherwise.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::filesystem::path path_;
};

// Who holds the lock of the lock file at path, as its holder wrote it: the
// process id, and its user's name (the number where the name is unknown);
// nothing when the file names no live process this system shows. A holder
// on another machine (a network share) is named as it wrote itself, with
// that machine's name.
struct LockHolder {
  std::int64_t pid = 0;
  std::string user;
  std::string host;  // empty: this machine
};
std::optional<LockHolder> file_lock_holder(const std::filesystem::path& path);

// Tests only: every try_lock from now on fails at the lock with this error
// number, as a network share that refuses locks (ENOLCK) or one that only
// emulates them for a descriptor open otherwise (EBADF) does; 0 for none.
void set_file_lock_failure_for_testing(int error);

}  // namespace mml::platform
