// File times and replacing moves over POSIX calls.
#include "platform/file_times.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/file_replace.h"

namespace mml::platform {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

// tv_nsec counts forward from tv_sec even before 1970, so the sum needs no case for the sign. A
// time 1.5 seconds into 1970 gives (1 + 11644473600) * 10000000 + 5000000 = 116444736015000000;
// anything below 100 nanoseconds is cut off.
std::int64_t to_ticks(const timespec& ts) {
  return (static_cast<std::int64_t>(ts.tv_sec) + kEpochDifferenceSeconds) * kTicksPerSecond + ts.tv_nsec / 100;
}

timespec from_ticks(std::int64_t ticks) {
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  // Division rounds toward zero, so ticks before 1601 leave a negative rest, while tv_nsec must
  // lie in 0 to 999999999. For -1 tick, seconds 0 and rest -1 become -1 and 9999999, which gives
  // 999999900 nanoseconds.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds - kEpochDifferenceSeconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Copies source to a fresh file beside target, then renames it over target,
// so a reader of target never sees a partial copy.
bool copy_then_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                       std::error_code& ec) {
  static std::atomic<unsigned> counter{0};
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ec = last_error();
    return false;
  }
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    ec = last_error();
    ::close(in);
    return false;
  }
  FileReplaceOptions options;
  options.temporary = target;
  // The process id keeps processes apart and the counter the threads of one: job.mv-4711-0, then
  // job.mv-4711-1 for a target job. Appending to the whole path stays in the target's folder, so
  // the final rename is within one file system.
  options.temporary += ".mv-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  options.create_mode = st.st_mode & 0777;
  // The source is unlinked at the end, so the copy must be on the disk before it takes the name;
  // otherwise a power loss could cost both.
  options.sync = true;
  // A moved file keeps its write time: queues order their files by it.
  options.before_rename = [&st](const std::filesystem::path& staging) {
    // st was read before the copy, so reading the source has not moved the access time in it. The
    // temporary is closed by now, and no later write changes its times.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, staging.c_str(), times, 0);
    return true;
  };
  const auto copy = [in](int out) {
    char buffer[65536];
    for (;;) {
      const std::int64_t n = read_from_descriptor(in, buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0 || !write_all_to_descriptor(out, buffer, static_cast<std::size_t>(n))) return false;
    }
  };
  const bool replaced = replace_file_content(target, copy, options, ec) == FileReplaceResult::kReplaced;
  ::close(in);
  if (!replaced) return false;
  // The content is committed at target; a source that will not go away is a
  // leftover, not a failed move.
  ::unlink(source.c_str());
  return true;
}

}  // namespace

std::int64_t file_write_time(const std::filesystem::path& path, std::error_code& ec) noexcept {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    ec = last_error();
    // 0 is also a real time, the start of 1601, so only ec tells a failure.
    return 0;
  }
  ec.clear();
  return to_ticks(st.st_mtim);
}

std::int64_t file_write_time(const std::filesystem::path& path) {
  std::error_code ec;
  const std::int64_t t = file_write_time(path, ec);
  if (ec) throw std::filesystem::filesystem_error("cannot read file time", path, ec);
  return t;
}

void set_file_write_time(const std::filesystem::path& path, std::int64_t time, std::error_code& ec) noexcept {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = from_ticks(time);
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    ec = last_error();
    return;
  }
  ec.clear();
}

void set_file_write_time(const std::filesystem::path& path, std::int64_t time) {
  std::error_code ec;
  set_file_write_time(path, time, ec);
  if (ec) throw std::filesystem::filesystem_error("cannot set file time", path, ec);
}

bool move_file_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                       std::error_code& ec) noexcept {
  if (::rename(source.c_str(), target.c_str()) == 0) {
    ec.clear();
    return true;
  }
  // Only a move between file systems goes on to the copy; any other refusal is reported as it is.
  if (errno != EXDEV) {
    ec = last_error();
    return false;
  }
  // The copy builds paths and strings and may run out of memory; an exception leaving this
  // noexcept function would end the process.
  try {
    return copy_then_replace(source, target, ec);
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
    return false;
  }
}

}  // namespace mml::platform
