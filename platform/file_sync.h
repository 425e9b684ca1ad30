// Flushing files, folders and whole file systems to the disk, so that what a
// later step relies on survives a power loss: a file's data before it takes
// a name, a folder's entries before a record that counts on them.
#pragma once

#include <filesystem>

namespace mml::platform {

// fsync of the file or folder at path (opened read-only, never through a
// link in its last element); false, with errno set, when it fails.
bool sync_entry(const std::filesystem::path& path);

// syncfs of the file system that holds path: every file on it at once,
// cheaper than one fsync each where the files are many.
bool sync_file_system(const std::filesystem::path& path);

}  // namespace mml::platform
