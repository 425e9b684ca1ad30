// Folders handled through descriptors (see folder_handle.h).
#include "platform/folder_handle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace mml::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the open folder, without "." and ".."; false when the folder
// could not be read or its listing broke off (the names read so far kept).
bool read_entry_names(int fd, std::vector<std::string>& names) {
  // fdopendir takes the descriptor over, so it gets a copy of its own.
  const int copy = ::openat(fd, ".", kFolderFlags);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const bool whole = errno == 0;
  ::closedir(dir);
  return whole;
}

}  // namespace

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

FolderHandle FolderHandle::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  return fd >= 0 ? FolderHandle(fd) : FolderHandle(-1, errno);
}

FolderHandle FolderHandle::open_child(const std::string& name) const {
  if (fd_ < 0) return FolderHandle(-1, EBADF);
  const int fd = ::openat(fd_, name.c_str(), kFolderFlags);
  return fd >= 0 ? FolderHandle(fd) : FolderHandle(-1, errno);
}

FolderHandle::EntryKind FolderHandle::entry_kind(const std::string& name) const {
  struct stat st {};
  if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? EntryKind::kMissing : EntryKind::kOther;
  }
  return S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kOther;
}

bool FolderHandle::is_regular_file(const std::string& name) const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool FolderHandle::make_folder(const std::string& name) {
  if (fd_ < 0) return false;
  if (::mkdirat(fd_, name.c_str(), 0700) == 0) return true;
  error_ = errno;
  return false;
}

std::vector<std::string> FolderHandle::entry_names() const {
  std::vector<std::string> names;
  if (fd_ >= 0) read_entry_names(fd_, names);
  return names;
}

bool FolderHandle::move_without_replacing(const std::string& name, const FolderHandle& to,
                                          const std::string& to_name) {
  if (fd_ < 0 || to.fd_ < 0) return false;
  if (::renameat2(fd_, name.c_str(), to.fd_, to_name.c_str(), RENAME_NOREPLACE) == 0) return true;
  error_ = errno;
  return false;
}

bool FolderHandle::remove_tree(const std::string& name) {
  if (fd_ < 0) return false;
  const EntryKind kind = entry_kind(name);
  if (kind == EntryKind::kMissing) return true;
  if (kind == EntryKind::kFolder) {
    FolderHandle child = open_child(name);
    // A folder replaced by a link between the two looks is not walked.
    if (child.valid()) {
      for (const std::string& entry : child.entry_names()) child.remove_tree(entry);
    }
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0) return true;
  } else if (::unlinkat(fd_, name.c_str(), 0) == 0) {
    return true;
  }
  error_ = errno;
  return entry_kind(name) == EntryKind::kMissing;
}

bool FolderHandle::remove_empty_folder(const std::string& name) {
  if (fd_ < 0) return false;
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0) return true;
  error_ = errno;
  return false;
}

bool FolderHandle::make_private() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error_ = EPERM;
    return false;
  }
  if ((st.st_mode & 07777) == S_IRWXU) return true;
  if (::fchmod(fd_, S_IRWXU) == 0) return true;
  error_ = errno;
  return false;
}

namespace {

// Whether every entry of the open folder, and of every folder below it, is
// the user's own and no link: a subfolder, or a file of one name only
// (another user may link the user's file into a folder they can write, under
// a name of their choosing). A folder of the user's own below may itself have
// been open to the group, and hold what the group put there. Deeper than
// kOwnEntriesDepth counts as not the user's own.
constexpr int kOwnEntriesDepth = 16;

bool holds_only_own_entries(int fd, int depth = 0) {
  std::vector<std::string> names;
  if (depth > kOwnEntriesDepth || !read_entry_names(fd, names)) return false;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid() ||
        S_ISLNK(st.st_mode) || (!S_ISDIR(st.st_mode) && st.st_nlink != 1)) {
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(fd, name.c_str(), kFolderFlags);
      const bool own = child >= 0 && holds_only_own_entries(child, depth + 1);
      if (child >= 0) ::close(child);
      if (!own) return false;
    }
  }
  return true;
}

}  // namespace

bool FolderHandle::make_private_if_only_own_entries() {
  if (make_private()) return true;
  struct stat st {};
  if (error_ != EPERM || ::fstat(fd_, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & S_IWOTH) != 0) {
    return false;
  }
  // Closed first, then looked into: once closed nobody else can add an
  // entry, so what the look finds is all there is. Anything not the
  // user's own gives the folder its mode back, to be refused again.
  if (::fchmod(fd_, S_IRWXU) != 0) {
    error_ = errno;
    return false;
  }
  if (holds_only_own_entries(fd_)) {
    error_ = 0;
    return true;
  }
  [[maybe_unused]] const int restored = ::fchmod(fd_, st.st_mode & 07777);
  error_ = EPERM;
  return false;
}

bool FolderHandle::same_folder(const FolderHandle& other) const {
  struct stat mine {};
  struct stat theirs {};
  return fd_ >= 0 && other.fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::fstat(other.fd_, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool FolderHandle::lock_exclusive() {
  if (fd_ < 0) return false;
  int locked;
  do {
    locked = ::flock(fd_, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) error_ = errno;
  return locked == 0;
}

}  // namespace mml::platform
