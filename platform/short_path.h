// Short paths to the entries of a deep folder.
//
// Some libraries accept far shorter paths than the system does: SQLite's
// files take at most 512 bytes, and it expands every link of a path before
// it opens it. A folder held open here names its entries through its own
// descriptor ("/proc/self/fd/N/name"), a path of a few dozen bytes however
// deep the folder lies. The process's working folder is never changed: it
// is shared by every thread, and moving it would move their relative paths.
#pragma once

#include <filesystem>
#include <string>

namespace mml::platform {

class ShortPathFolder {
 public:
  // Holds the folder at path open (links are followed); nothing is held
  // when it cannot be opened.
  explicit ShortPathFolder(const std::filesystem::path& folder);
  ~ShortPathFolder();
  ShortPathFolder(const ShortPathFolder&) = delete;
  ShortPathFolder& operator=(const ShortPathFolder&) = delete;

  // Whether the folder could be opened.
  bool held() const { return fd_ >= 0; }
  // A path to `name` inside the folder that stays short, usable while this
  // object lives; empty when the folder is not held or the system offers no
  // such path (no /proc).
  std::string entry_path(const std::filesystem::path& name) const;

 private:
  int fd_ = -1;
  std::string prefix_;  // "/proc/self/fd/N/" once checked to lead to the folder
};

}  // namespace mml::platform
