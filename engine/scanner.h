// TXT scanning: which reports and commands a capture holds, without building
// any table.
//
// Results are cached for the life of the process by canonical path, size and
// last-write time, so a folder scanned once answers again at once and the
// converter's selection check after a scan costs nothing. Several files are
// scanned on a pool; results keep input order.
//
// Every scan asks the caller's stop check (engine/stop_check.h) as it reads
// lines, and the scans of several files ask it between files too; a stopped
// scan caches nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/records.h"
#include "engine/stop_check.h"

namespace mml {

struct ScanCacheKey {
  std::string path_text;         // UTF-8 of the weakly canonical path
  std::int64_t last_write_time;  // nanoseconds; 0 when unreadable
  std::int64_t size;             // 0 when the time is unreadable, -1 when only the size is

  bool operator==(const ScanCacheKey& other) const = default;
};

struct ScanCacheKeyHash {
  std::size_t operator()(const ScanCacheKey& key) const noexcept;
};

ScanCacheKey make_scan_cache_key(const std::filesystem::path& path);

ScanTxtResult scan_txt_file(const std::filesystem::path& path, const StopCheck& stop = StopCheck());
std::vector<std::u32string> scan_txt_file_reports(const std::filesystem::path& path, const StopCheck& stop = StopCheck());
ScanTxtResult scan_txt_file_cached(const std::filesystem::path& path, const StopCheck& stop = StopCheck());
std::vector<std::u32string> scan_txt_file_reports_cached(const std::filesystem::path& path,
                                                         const StopCheck& stop = StopCheck());

// Forgets the cached scans of every file that is not directly in `folder`,
// in both caches: a program that shows one folder at a time keeps only that
// folder's scans, not every folder it was ever shown.
void forget_cached_scans_outside(const std::filesystem::path& folder);

// progress(files done, number of files, percent), on the calling thread, in
// completion order. With a pool every file is scanned and the first error is
// thrown at the end; a stop is thrown at once, the other files left unread.
std::vector<std::pair<std::filesystem::path, ScanTxtResult>> scan_files_by_file(
    const std::vector<std::filesystem::path>& files, std::function<void(int, int, int)> progress,
    const StopCheck& stop = StopCheck());

std::vector<std::pair<std::filesystem::path, std::vector<std::u32string>>> scan_reports_by_file(
    const std::vector<std::filesystem::path>& files, const StopCheck& stop = StopCheck());

}  // namespace mml
