// Process identity and record liveness over POSIX: flock(2) on the record
// and its permission bits, getpid(2), kill(2) with signal 0, and /proc: the
// state letter and start time of /proc/PID/stat, the boot time of
// /proc/stat, the executable /proc/PID/exe (its name and its bytes), the
// command name /proc/PID/comm and the arguments /proc/PID/cmdline.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"

namespace mml::platform {
namespace {

std::string proc_path(std::int64_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The fields of /proc/PID/stat after the command name, which may itself
// hold ") ", so they start after the last one: the first is the state
// (field 3 of the file). Empty when the file cannot be read.
std::string stat_fields(std::int64_t pid) {
  std::ifstream stat(proc_path(pid, "stat"));
  std::string line;
  if (!stat || !std::getline(stat, line)) return {};
  const std::size_t close = line.rfind(") ");
  if (close == std::string::npos || close + 2 >= line.size()) return {};
  return line.substr(close + 2);
}

// The executable's file name, without the " (deleted)" the system adds once
// the file was replaced; empty when it cannot be read (another user's
// process, a kernel thread).
std::string executable_name(std::int64_t pid) {
  std::error_code ec;
  std::string name = std::filesystem::read_symlink(proc_path(pid, "exe"), ec).filename().string();
  if (ec) return {};
  const std::string deleted = " (deleted)";
  if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
    name.resize(name.size() - deleted.size());
  }
  return name;
}

std::string command_name(std::int64_t pid) {
  std::ifstream comm(proc_path(pid, "comm"));
  std::string name;
  std::getline(comm, name);
  return name;
}

// The boot time in seconds since the epoch, the "btime" line of /proc/stat.
std::optional<long long> boot_time() {
  std::ifstream stat("/proc/stat");
  std::string key;
  long long value = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> value) return value;
    stat.ignore(1 << 20, '\n');
  }
  return std::nullopt;
}

// When the process started, in seconds since the epoch (UTC); nothing when
// there is no such process or the system does not tell. The boot time is
// kept to the second, so the figure may be up to a second early, never late.
std::optional<double> process_start_time(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return std::nullopt;
  // Field 22, the start in clock ticks after boot, is the 20th after the
  // command name.
  std::istringstream fields(stat_fields(pid));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  if (!fields) return std::nullopt;
  const auto boot = boot_time();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks_per_second <= 0) return std::nullopt;
  try {
    return static_cast<double>(*boot) + static_cast<double>(std::stoull(field)) / static_cast<double>(ticks_per_second);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The same executable file name where the system shows the executable of
// both (one replaced on disk since it started still counts), else the same
// command name. A /proc mounted with hidepid shows neither for another
// user's process: one that cannot be told from this program counts as it,
// so that a live job of another user is never judged gone.
bool runs_this_program(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return false;
  const std::int64_t self = current_process_id();
  const std::string theirs = executable_name(pid);
  const std::string ours = executable_name(self);
  if (!theirs.empty() && !ours.empty()) return theirs == ours;
  const std::string their_command = command_name(pid);
  return their_command.empty() || their_command == command_name(self);
}

// Whether the process's arguments (its program left out) hold argument. A
// command line the system does not show counts as holding it, as a program
// that cannot be told does above.
bool carries_argument(std::int64_t pid, std::string_view argument) {
  const auto args = process_command_line(pid);
  if (!args) return true;
  return args->size() > 1 && std::find(args->begin() + 1, args->end(), argument) != args->end();
}

// Whether the process's executable file holds text, read in pieces that
// overlap by the text's length. One the system does not show (another
// user's process, a kernel thread) does not: the program-name rule above
// answers for those.
bool executable_holds(std::int64_t pid, std::string_view text) {
  FileHandle file = FileHandle::open_for_reading(proc_path(pid, "exe"));
  if (!file.valid() || text.empty()) return false;
  std::string window;
  std::vector<char> piece(1 << 20);
  for (;;) {
    const std::int64_t got = file.read(piece.data(), piece.size());
    if (got <= 0) return false;
    window.append(piece.data(), static_cast<std::size_t>(got));
    if (window.find(text) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), text.size() - 1));
  }
}

bool is_marked_writer(std::int64_t pid, const RecordWriterMark& mark) {
  if (pid == current_process_id()) return true;
  if (!mark.argument.empty() && carries_argument(pid, mark.argument)) return true;
  if (mark.by_program_name && runs_this_program(pid)) return true;
  return !mark.executable_text.empty() && executable_holds(pid, mark.executable_text);
}

// Whether a process with this id exists. An id outside 1..INT32_MAX is never
// a live process: such a value comes from a damaged or truncated record, and
// handing 0 or a negative number to the platform would address a process
// group instead of one process. A process that exists but belongs to another
// user counts as alive. A zombie (ended, not yet reaped by its parent) or a
// dying process counts as dead: it holds nothing any more.
bool process_exists(std::int64_t pid) {
  if (pid < 1 || pid > INT32_MAX) return false;
  // Signal 0 only checks that the process exists and may be signalled; EPERM
  // means it exists under another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // kill() also succeeds for a zombie.
  const std::string fields = stat_fields(pid);
  if (fields.empty()) return true;
  const char state = fields[0];
  return state != 'Z' && state != 'X' && state != 'x';
}

// The rule for records that no lock proves: the process they name.
bool named_writer_is_alive(std::int64_t pid, std::optional<std::int64_t> recorded_at, const RecordWriterMark& mark) {
  constexpr double kStartSlackSeconds = 2.0;
  if (!process_exists(pid)) return false;
  // The start first: it is cheap, and it settles most ids given again.
  const std::optional<double> started = process_start_time(pid);
  if (recorded_at && started && *started > static_cast<double>(*recorded_at) + kStartSlackSeconds) return false;
  return is_marked_writer(pid, mark);
}

// The records this process holds, by device and inode. A judge in the
// holder's own process must not try their lock: where flock is carried out
// as a POSIX record lock (NFS), a lock of the same process never conflicts,
// and closing the judge's descriptor would drop the holder's lock with it.
// Both are never destroyed: a hold kept in a static object of its own is
// released at exit in whatever order the statics go, and must still find
// them whole.
std::mutex& held_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<std::pair<dev_t, ino_t>>& held_records() {
  static auto* records = new std::set<std::pair<dev_t, ino_t>>;
  return *records;
}

bool is_held_here(const struct stat& status) {
  std::lock_guard<std::mutex> lock(held_mutex());
  return held_records().count({status.st_dev, status.st_ino}) != 0;
}

// The mark of a record that its run holds: no write permission for anyone,
// and execute permission for its owner. No earlier version gave a record
// that mode (they were made 0600 or 0666, less the umask), and no umask gives
// it to a new file: without the execute bit, a live record of an earlier
// version written under umask 0277 (0400), or a new record not yet held, would
// read as one whose run has ended. Without the write bits, a file system that
// shows every file as executable (FAT) shows no record as marked that was
// not.
constexpr mode_t kHeldMarkOff = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kHeldMarkOn = S_IXUSR;

bool is_marked_held(mode_t mode) { return (mode & kHeldMarkOff) == 0 && (mode & kHeldMarkOn) != 0; }

// What the record's own lock tells.
enum class RecordLock {
  kHeld,      // a run holds it: alive
  kReleased,  // marked held, and nobody holds it: its run has ended
  kSilent,    // no mark, no lock, or nothing could be tried
};

RecordLock record_lock(const std::filesystem::path& record) {
  // Asked before any open: on NFS, even closing a descriptor of the record
  // that this process opened to look would drop its own lock.
  struct stat entry {};
  if (::lstat(record.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && is_held_here(entry)) return RecordLock::kHeld;
  // Never created, never a link followed, never blocked on a FIFO.
  int fd;
  do {
    fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return RecordLock::kSilent;
  struct stat status {};
  RecordLock answer = RecordLock::kSilent;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    if (is_held_here(status)) {
      answer = RecordLock::kHeld;
    } else {
      int locked;
      do {
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
      } while (locked != 0 && errno == EINTR);
      // Shared: two judges of one record never take each other for its run.
      if (locked != 0 && errno == EWOULDBLOCK) {
        answer = RecordLock::kHeld;
      } else if (locked == 0 && is_marked_held(status.st_mode)) {
        answer = RecordLock::kReleased;
      }
    }
  }
  ::close(fd);  // lets go of the shared lock at once
  return answer;
}

bool unknown_writer_is_alive(const RecordWriter& writer) {
  if (writer.aged_entry.empty()) return true;
  const auto written_ns = entry_write_time_ns(writer.aged_entry);
  if (!written_ns) return true;
  const auto now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<double>(now_ns - *written_ns) / 1e9 <= writer.unknown_seconds;
}

}  // namespace

int current_process_id() { return static_cast<int>(::getpid()); }

RecordHold::RecordHold(RecordHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RecordHold& RecordHold::operator=(RecordHold&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void RecordHold::release() {
  if (fd_ < 0) return;
  struct stat status {};
  if (::fstat(fd_, &status) == 0) {
    std::lock_guard<std::mutex> lock(held_mutex());
    held_records().erase({status.st_dev, status.st_ino});
  }
  // Unlocked first: a descriptor of the same open file left elsewhere would
  // keep the lock past its close.
  ::flock(fd_, LOCK_UN);
  ::close(std::exchange(fd_, -1));
}

RecordHold hold_record(int fd) {
  // A descriptor of its own, so that the writer may close the one it wrote
  // through; the lock belongs to the open file, which both share.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return {};
  struct stat status {};
  int locked;
  do {
    locked = ::flock(own, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 || ::fstat(own, &status) != 0) {
    // The writer's descriptor shares the lock: it goes now, not when that
    // one is closed.
    if (locked == 0) ::flock(own, LOCK_UN);
    ::close(own);
    return {};
  }
  // The mark only once the lock is taken: a marked record without a lock
  // reads as one whose run has ended. A file system that refuses the mode
  // (FAT shows only some names as executable) leaves the record unmarked
  // but held: alive while held, judged by its process id once free.
  [[maybe_unused]] const int marked = ::fchmod(own, (status.st_mode & ~kHeldMarkOff & 0777) | kHeldMarkOn);
  std::lock_guard<std::mutex> lock(held_mutex());
  held_records().insert({status.st_dev, status.st_ino});
  return RecordHold(own);
}

RecordHold create_held_record(const std::filesystem::path& path, std::string_view bytes) {
  FileReplaceOptions options;
  // A name of its own rather than a made-up one: the record is made in a
  // folder just made, and the umask is applied to it like to any new file.
  options.temporary = path.native() + ".new";
  options.create_mode = 0666;
  options.only_new = true;
  RecordHold hold;
  const auto write = [&](int fd) {
    hold = hold_record(fd);
    return write_all_to_descriptor(fd, bytes.data(), bytes.size());
  };
  std::error_code ec;
  if (replace_file_content(path, write, options, ec) != FileReplaceResult::kReplaced) return {};
  return hold;
}

bool is_record_writer_alive(const std::filesystem::path& record, const RecordWriter& writer) {
  switch (record_lock(record)) {
    case RecordLock::kHeld: return true;
    case RecordLock::kReleased: return false;
    case RecordLock::kSilent: break;
  }
  if (writer.pid) return named_writer_is_alive(*writer.pid, writer.recorded_at, writer.mark);
  return unknown_writer_is_alive(writer);
}

bool is_record_released(const std::filesystem::path& record) { return record_lock(record) == RecordLock::kReleased; }

}  // namespace mml::platform
