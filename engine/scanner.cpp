// TXT scanning: the walks, the two process-wide caches and the pooled scans.
#include "engine/scanner.h"

#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/grammar.h"
#include "engine/line_source.h"
#include "engine/thread_pool.h"
#include "engine/u32_hash.h"
#include "foundation/rounding.h"
#include "platform/file_io.h"

namespace mml {

namespace {

void add_distinct(std::vector<std::u32string>& list, std::unordered_set<std::u32string, U32TextHash>& seen,
                  const std::u32string& value) {
  if (seen.insert(value).second) list.push_back(value);
}

ScanTxtResult walk_for_scan(const std::filesystem::path& path, CaptureWalk walk, const StopCheck& stop) {
  Gb18030LineFile file(path, stop);
  PushbackLineReader reader(&file, false, {}, stop);
  ScanTxtResult result;
  std::unordered_set<std::u32string, U32TextHash> seen_reports;
  std::unordered_set<std::u32string, U32TextHash> seen_commands;
  CaptureWalkHandlers handlers;
  if (walk == CaptureWalk::full_scan) {
    handlers.on_command = [&](const std::u32string& command) {
      add_distinct(result.commands, seen_commands, command);
    };
  }
  handlers.on_section = [&](CaptureSection& section) { add_distinct(result.reports, seen_reports, section.title); };
  walk_capture(reader, walk, handlers);
  return result;
}

template <class Value>
struct ScanCache {
  std::mutex mutex;
  std::unordered_map<ScanCacheKey, Value, ScanCacheKeyHash> entries;

  // Drops the entries whose canonical path is not `folder_text` + "/" + name.
  void forget_outside(const std::string& folder_text) {
    std::unordered_map<ScanCacheKey, Value, ScanCacheKeyHash> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = entries.begin(); it != entries.end();) {
        const std::string& path = it->first.path_text;
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && path.compare(0, slash, folder_text) == 0 && slash == folder_text.size()) {
          ++it;
        } else {
          dropped.insert(entries.extract(it++));
        }
      }
      // The whole table at its new size, not the old one's bucket array.
      entries.rehash(0);
    }
    // Freed outside the lock.
  }

  template <class Scan>
  Value get(const std::filesystem::path& path, Scan scan) {
    const ScanCacheKey key = make_scan_cache_key(path);
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = entries.find(key);
      if (it != entries.end()) return it->second;
    }
    Value fresh = scan(path);  // outside the lock: scans of other files go on
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, inserted] = entries.emplace(key, std::move(fresh));
    return it->second;
  }
};

ScanCache<ScanTxtResult>& full_scan_cache() {
  static ScanCache<ScanTxtResult> cache;
  return cache;
}

ScanCache<std::vector<std::u32string>>& title_scan_cache() {
  static ScanCache<std::vector<std::u32string>> cache;
  return cache;
}

int percent_of(std::int64_t bytes_done, std::int64_t total_bytes, int completed, int file_count) {
  double percent;
  if (total_bytes >= 1) {
    percent = static_cast<double>(bytes_done) * 100.0 / static_cast<double>(total_bytes);
  } else {
    percent = static_cast<double>(completed) * 100.0 / static_cast<double>(std::max(1, file_count));
  }
  return whole_percent(percent);
}

}  // namespace

std::size_t ScanCacheKeyHash::operator()(const ScanCacheKey& key) const noexcept {
  std::size_t h = std::hash<std::string>()(key.path_text);
  h ^= std::hash<std::int64_t>()(key.last_write_time) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= std::hash<std::int64_t>()(key.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

ScanCacheKey make_scan_cache_key(const std::filesystem::path& path) {
  ScanCacheKey key;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) canonical = std::filesystem::absolute(path, ec).lexically_normal();
  key.path_text = canonical.native();
  // The platform's own clock (st_mtim), not the library's file clock.
  const auto time = platform::last_write_time_ns(path);
  if (!time) {
    key.last_write_time = 0;
    key.size = 0;
    return key;
  }
  key.last_write_time = *time;
  key.size = platform::file_size_bytes(path).value_or(-1);
  return key;
}

ScanTxtResult scan_txt_file(const std::filesystem::path& path, const StopCheck& stop) {
  return walk_for_scan(path, CaptureWalk::full_scan, stop);
}

std::vector<std::u32string> scan_txt_file_reports(const std::filesystem::path& path, const StopCheck& stop) {
  return walk_for_scan(path, CaptureWalk::reports_only, stop).reports;
}

// Asked first: after a stop, the files still to scan cost not even their
// cache key.
ScanTxtResult scan_txt_file_cached(const std::filesystem::path& path, const StopCheck& stop) {
  ask_stop(stop);
  return full_scan_cache().get(path, [&stop](const std::filesystem::path& p) { return scan_txt_file(p, stop); });
}

std::vector<std::u32string> scan_txt_file_reports_cached(const std::filesystem::path& path, const StopCheck& stop) {
  ask_stop(stop);
  return title_scan_cache().get(path,
                                [&stop](const std::filesystem::path& p) { return scan_txt_file_reports(p, stop); });
}

void forget_cached_scans_outside(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
  if (ec) canonical = std::filesystem::absolute(folder, ec).lexically_normal();
  std::string text = canonical.native();
  while (!text.empty() && text.back() == '/') text.pop_back();  // the root becomes ""
  full_scan_cache().forget_outside(text);
  title_scan_cache().forget_outside(text);
}

std::vector<std::pair<std::filesystem::path, ScanTxtResult>> scan_files_by_file(
    const std::vector<std::filesystem::path>& files, std::function<void(int, int, int)> progress,
    const StopCheck& stop) {
  const int count = static_cast<int>(files.size());
  const int workers = compute_worker_count(count, 1.5, 16);
  std::vector<std::pair<std::filesystem::path, ScanTxtResult>> slots(files.size());
  std::vector<std::int64_t> sizes(files.size(), 0);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ask_stop(stop);
    std::error_code ec;
    const auto size = std::filesystem::file_size(files[i], ec);
    sizes[i] = ec ? 0 : static_cast<std::int64_t>(size);
    total += sizes[i];
  }
  std::int64_t bytes_done = 0;

  if (workers <= 1) {
    for (int i = 0; i < count; ++i) {
      slots[i] = {files[i], scan_txt_file_cached(files[i], stop)};
      bytes_done += sizes[i];
      if (progress) progress(i + 1, count, percent_of(bytes_done, total, i + 1, count));
    }
    return slots;
  }

  std::exception_ptr first_error;
  {
    // Declared before the pool, whose end still runs the queued tasks.
    FinishedTasks finished;
    ThreadPool pool(workers);
    std::vector<std::future<ScanTxtResult>> futures;
    futures.reserve(files.size());
    // The pool is joined before the call returns, so the tasks may hold the
    // check by reference. A stop leaves this block at once: the tasks still
    // queued then read no line, and their results go with the futures.
    for (std::size_t i = 0; i < files.size(); ++i) {
      futures.push_back(
          pool.submit(finished.reporting(i, [file = files[i], &stop] { return scan_txt_file_cached(file, stop); })));
    }
    int completed = 0;
    while (completed < count) {
      ask_stop(stop);
      for (const std::size_t i : finished.take_finished(std::chrono::milliseconds(5))) {
        try {
          slots[i] = {files[i], futures[i].get()};
        } catch (...) {
          if (!first_error) first_error = std::current_exception();
        }
        ++completed;
        bytes_done += sizes[i];
        if (progress) progress(completed, count, percent_of(bytes_done, total, completed, count));
      }
    }
  }
  if (first_error) std::rethrow_exception(first_error);
  return slots;
}

std::vector<std::pair<std::filesystem::path, std::vector<std::u32string>>> scan_reports_by_file(
    const std::vector<std::filesystem::path>& files, const StopCheck& stop) {
  const int workers = compute_worker_count(static_cast<int>(files.size()), 1.5, 16);
  std::vector<std::pair<std::filesystem::path, std::vector<std::u32string>>> result;
  result.reserve(files.size());
  if (workers <= 1) {
    for (const auto& file : files) result.emplace_back(file, scan_txt_file_reports_cached(file, stop));
    return result;
  }
  ThreadPool pool(workers);
  std::vector<std::future<std::vector<std::u32string>>> futures;
  futures.reserve(files.size());
  for (const auto& file : files) {
    futures.push_back(pool.submit([file, &stop] { return scan_txt_file_reports_cached(file, stop); }));
  }
  for (std::size_t i = 0; i < files.size(); ++i) result.emplace_back(files[i], futures[i].get());
  return result;
}

}  // namespace mml
