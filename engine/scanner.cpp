// TXT scanning: the walks, the two process-wide caches and the pooled scans.
#include "engine/scanner.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/grammar.h"
#include "engine/line_source.h"
#include "engine/thread_pool.h"
#include "engine/u32_hash.h"
#include "engine/wide_lines.h"
#include "foundation/rounding.h"
#include "platform/file_io.h"

namespace mml {

namespace {

void add_distinct(std::vector<std::u32string>& list, std::unordered_set<std::u32string, U32TextHash>& seen,
                  const std::u32string& value) {
  if (seen.insert(value).second) list.push_back(value);
}

ScanTxtResult walk_for_scan(const std::filesystem::path& path, CaptureWalk walk, const StopCheck& stop) {
  // A scan reads every line whole, as a parse does: files with lines of
  // megabytes are scanned one at a time, each waiting before it opens its
  // file. Declared first, so it goes back once the lines below are freed.
  WideLineCharge wide_charge;
  if (holds_wide_line(path, stop)) wide_charge.take(stop);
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

// One copy of each distinct text the cached scans hold. The captures of a
// folder mostly share their report titles and commands: held per file, the
// cached scans of many small captures were most of what a run kept per file
// before its parse began.
class CachedTexts {
 public:
  std::uint32_t id(const std::u32string& text) {
    const auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(text);
    index_.emplace(texts_.back(), id);
    return id;
  }
  const std::u32string& text(std::uint32_t id) const { return texts_[id]; }

 private:
  std::deque<std::u32string> texts_;  // never moved, so the index may view them
  std::unordered_map<std::u32string_view, std::uint32_t, U32TextHash> index_;
};

// A cached scan as the numbers of its texts: the reports, then the commands.
struct PackedScan {
  std::vector<std::uint32_t> ids;
  std::uint32_t report_count = 0;
};

PackedScan pack(CachedTexts& texts, const std::vector<std::u32string>& reports,
                const std::vector<std::u32string>& commands) {
  PackedScan packed;
  packed.ids.reserve(reports.size() + commands.size());
  for (const std::u32string& report : reports) packed.ids.push_back(texts.id(report));
  for (const std::u32string& command : commands) packed.ids.push_back(texts.id(command));
  packed.report_count = static_cast<std::uint32_t>(reports.size());
  return packed;
}

PackedScan pack(CachedTexts& texts, const ScanTxtResult& scan) { return pack(texts, scan.reports, scan.commands); }
PackedScan pack(CachedTexts& texts, const std::vector<std::u32string>& reports) { return pack(texts, reports, {}); }

std::vector<std::u32string> texts_of(const CachedTexts& texts, const PackedScan& packed, std::size_t from,
                                     std::size_t to) {
  std::vector<std::u32string> out;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) out.push_back(texts.text(packed.ids[i]));
  return out;
}

void unpack(const CachedTexts& texts, const PackedScan& packed, ScanTxtResult& scan) {
  scan.reports = texts_of(texts, packed, 0, packed.report_count);
  scan.commands = texts_of(texts, packed, packed.report_count, packed.ids.size());
}

void unpack(const CachedTexts& texts, const PackedScan& packed, std::vector<std::u32string>& reports) {
  reports = texts_of(texts, packed, 0, packed.report_count);
}

template <class Value>
struct ScanCache {
  std::mutex mutex;
  std::unordered_map<ScanCacheKey, PackedScan, ScanCacheKeyHash> entries;
  CachedTexts texts;

  // Drops the entries whose canonical path is not `folder_text` + "/" + name,
  // and the texts only they held.
  void forget_outside(const std::string& folder_text) {
    std::unordered_map<ScanCacheKey, PackedScan, ScanCacheKeyHash> dropped;
    CachedTexts old_texts;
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
      std::swap(old_texts, texts);
      for (auto& entry : entries) {
        Value value;
        unpack(old_texts, entry.second, value);
        entry.second = pack(texts, value);
      }
    }
    // Freed outside the lock.
  }

  template <class Scan>
  Value get(const std::filesystem::path& path, Scan scan) {
    const ScanCacheKey key = make_scan_cache_key(path);
    Value value;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = entries.find(key);
      if (it != entries.end()) {
        unpack(texts, it->second, value);
        return value;
      }
    }
    value = scan(path);  // outside the lock: scans of other files go on
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, inserted] = entries.try_emplace(key);
    if (inserted) {
      it->second = pack(texts, value);
    } else {
      unpack(texts, it->second, value);  // another scan of the file came first
    }
    return value;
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
    // The tasks may hold the check by reference: the pool is joined before
    // the call returns. A stop leaves this block at once: the tasks still
    // queued then read no line, and their results go with the pool.
    FilesInFlight<ScanTxtResult> in_flight(workers, files.size(), [&files, &stop](std::size_t i) {
      return scan_txt_file_cached(files[i], stop);
    });
    int completed = 0;
    while (completed < count) {
      ask_stop(stop);
      for (const std::size_t i : in_flight.hand_out_and_wait(std::chrono::milliseconds(5))) {
        try {
          slots[i] = {files[i], in_flight.take(i)};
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
  for (const auto& file : files) result.emplace_back(file, std::vector<std::u32string>());
  // As above; the first file to fail in file order ends the call, once the
  // files handed out before it have ended.
  FilesInFlight<std::vector<std::u32string>> in_flight(workers, files.size(), [&files, &stop](std::size_t i) {
    return scan_txt_file_reports_cached(files[i], stop);
  });
  std::size_t failed_at = files.size();
  std::exception_ptr failure;
  while (!in_flight.all_taken()) {
    for (const std::size_t i : in_flight.hand_out_and_wait(std::chrono::milliseconds(50))) {
      try {
        result[i].second = in_flight.take(i);
      } catch (...) {
        if (i < failed_at) {
          failed_at = i;
          failure = std::current_exception();
        }
        in_flight.stop_handing_out();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace mml
