// Folders opened without following a link, and the work done relative to
// one: making, listing, moving and removing entries inside it.
//
// A folder that other people can write into (an output folder that a planted
// link may point elsewhere) is only safe to delete from through a descriptor
// of the real folder: every step below resolves names relative to it and
// never follows a link, so a link swapped in mid-way is removed as a link,
// never walked into.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mml::platform {

class FolderHandle {
 public:
  enum class EntryKind { kMissing, kFolder, kOther };

  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder at path; invalid when the path's last element is a link, is
  // no folder or cannot be opened (error() tells why).
  static FolderHandle open(const std::filesystem::path& path);
  // The folder name inside this one, opened the same way.
  FolderHandle open_child(const std::string& name) const;

  bool valid() const { return fd_ >= 0; }
  int error() const { return error_; }

  // What stands at name, the link itself when it is one.
  EntryKind entry_kind(const std::string& name) const;
  // Whether name is a regular file itself, not a link to one.
  bool is_regular_file(const std::string& name) const;
  // Makes the folder name (mode 0700 before the umask); true when made.
  bool make_folder(const std::string& name);
  // The names in this folder, without "." and "..".
  std::vector<std::string> entry_names() const;
  // Moves name to to_name inside to, only when nothing stands there.
  bool move_without_replacing(const std::string& name, const FolderHandle& to, const std::string& to_name);
  // Removes name with everything below it, links as links; true when
  // nothing is left at name.
  bool remove_tree(const std::string& name);
  // Removes name when it is an empty folder.
  bool remove_empty_folder(const std::string& name);

  // Whether this open folder is the running user's own and nobody else may
  // change what is in it. One of the user's own that others may only read
  // or enter is closed to them (mode 0700) first; another user's folder, or
  // one that others could have written into, is not (error() EPERM).
  bool make_private();
  // The same, and one of the user's own that the group may write into is
  // closed (mode 0700) too when everything in it, at any depth, is the
  // user's own and no link, so nothing of another user can be in it;
  // otherwise it keeps its mode and this gives false (error() EPERM).
  bool make_private_if_only_own_entries();
  // Whether both handles hold the same folder.
  bool same_folder(const FolderHandle& other) const;
  // Takes an exclusive kernel lock (flock) on this open folder, waiting for
  // another holder; it goes when the handle is closed. True when taken.
  bool lock_exclusive();

 private:
  explicit FolderHandle(int fd, int error = 0) : fd_(fd), error_(error) {}
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace mml::platform
