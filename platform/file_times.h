// File modification times in the platform's file-time units and file moves
// that replace their target.
//
// Ordering on-disk queues by age needs a time finer than a second and one that
// can be set explicitly (tests, copies between file systems). Times here are
// 100-nanosecond intervals since 1601-01-01 UTC, the unit and epoch of the
// platform's native file times, so values stay comparable with any copy made
// on another build of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace mml::platform {

// Last write time of path (symbolic links followed). The throwing form raises
// std::filesystem::filesystem_error for the operation "last_write_time".
std::int64_t file_write_time(const std::filesystem::path& path);
std::int64_t file_write_time(const std::filesystem::path& path, std::error_code& ec) noexcept;

// Sets the last write time of path (links followed); the access time is left.
void set_file_write_time(const std::filesystem::path& path, std::int64_t time);
void set_file_write_time(const std::filesystem::path& path, std::int64_t time, std::error_code& ec) noexcept;

// Moves a regular file onto target, replacing a file that is there. Within one
// file system this is a single rename(2), so target is always either the old
// or the new file. Across file systems the content is copied next to target,
// renamed over it (keeping the write time) and only then is the source
// unlinked; a failure leaves the source in place and target as it was.
bool move_file_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                       std::error_code& ec) noexcept;

}  // namespace mml::platform
