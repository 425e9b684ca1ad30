// Flushing files, folders and whole file systems to the disk, so that what a
// later step relies on survives a power loss: a file's data before it takes
// a name, a folder's entries before a record that counts on them.
#pragma once

#include <cstdint>
#include <filesystem>

namespace mml::platform {

// Flushes the file or folder at path (opened read-only, never through a
// link in its last element): a regular file's data and size (fdatasync: its
// times need no flush for its content to survive), a folder's entries
// (fsync); false, with errno set, when it fails.
bool sync_entry(const std::filesystem::path& path);

// fdatasync of the open file `fd`: its data and size on the disk; false,
// with errno set, when it fails.
bool sync_data(int fd);

// Starts the writeback of `length` bytes of the open file `fd` from
// `offset` without waiting for it (sync_file_range, SYNC_FILE_RANGE_WRITE),
// so that a later flush of a large file waits only for what was written
// since. A head start only: it promises nothing about the disk, and a
// system without the call simply skips it.
void start_writeback(int fd, std::int64_t offset, std::int64_t length);

// syncfs of the file system that holds path: every file on it at once,
// cheaper than one fsync each where the files are many.
bool sync_file_system(const std::filesystem::path& path);

// For benchmarks only: every flush and writeback above, and the flush of a
// file replaced with `sync` (platform/file_replace.h), does nothing and
// succeeds, so a run can be timed against itself without the cost of
// durability. Never turned on by the program.
void set_flushes_skipped_for_testing(bool skipped);
bool flushes_skipped_for_testing();

}  // namespace mml::platform
