// Parse temporary folders: creation, owner files, the registry of this
// process's folders, release and the sweep of folders left by ended processes.
#include "engine/parse_temp_folder.h"

#include "engine/thread_pool.h"
#include "foundation/file_errors.h"
#include "platform/file_io.h"
#include "platform/folder_handle.h"
#include "platform/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "mml_parse_";
// A parse folder being removed is first renamed so, in one step: a kill in
// the middle of its removal leaves a folder that says it is garbage, which
// the next run into the folder removes at once, whatever is left in it.
constexpr const char* kGarbagePrefix = "mml_removing_";
constexpr const char* kOwnerFileName = ".mml_parse_owner.json";
// An owner file is about 120 bytes; anything much larger was not written here.
constexpr std::size_t kMaxOwnerFileBytes = 64 * 1024;
// A folder whose owner is unknown may belong to a run that is still going;
// it is only swept once it is at least this old.
constexpr double kUnknownOwnerMinAge = 86400.0;

const int g_process_id = platform::current_process_id();

std::mutex& registry_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// This process's folders, each with the hold on its owner file, which
// proves the folder's owner alive until the folder goes. Ordered so
// release_all walks the folders in a stable order. Never destroyed: a folder
// still held when the process ends (one a failed run could not remove) keeps
// its hold to the end, and the kernel drops it with the descriptor; releasing
// it from a destructor at exit would run after other statics may be gone.
std::map<fs::path, platform::RecordHold>& registry() {
  static auto* folders = new std::map<fs::path, platform::RecordHold>;
  return *folders;
}

std::string g_owner_token;  // guarded by registry_mutex()

// Nanoseconds since 1970 at 100-nanosecond resolution, so the last two digits
// of every time in a folder name or owner file are 0.
std::int64_t now_unix_ns() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return static_cast<std::int64_t>(ticks) * 100;
}

const std::string& owner_token_locked() {
  if (g_owner_token.empty()) g_owner_token = make_parse_owner_token();
  return g_owner_token;
}

bool starts_with_prefix(const std::string& name) { return name.rfind(kPrefix, 0) == 0; }

// A signed decimal number as the folder name writes it.
bool is_decimal(const std::string& text) {
  std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}


// Seconds since the folder was last written (both times in 100-nanosecond
// ticks of the system clock), or false when the time cannot be read.
bool folder_age_seconds(const fs::path& folder, double& age) {
  const std::optional<std::int64_t> written_ns = platform::last_write_time_ns(folder);
  if (!written_ns) return false;
  age = static_cast<double>(now_unix_ns() / 100 - *written_ns / 100) / 10000000.0;
  return true;
}

}  // namespace

bool holds_moved_aside_file(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_moved_aside_file_name(it->path().filename().string())) return true;
  }
  return static_cast<bool>(ec);
}

namespace {

// time + "_" + pid + "_" + attempt, nothing before or after.
bool is_parse_folder_numbers(const std::string& rest) {
  const std::size_t first = rest.find('_');
  if (first == std::string::npos) return false;
  const std::size_t second = rest.find('_', first + 1);
  if (second == std::string::npos) return false;
  return is_decimal(rest.substr(0, first)) && is_decimal(rest.substr(first + 1, second - first - 1)) &&
         is_decimal(rest.substr(second + 1));
}

}  // namespace

bool is_parse_temp_folder_name(const std::string& name) {
  return starts_with_prefix(name) && is_parse_folder_numbers(name.substr(std::strlen(kPrefix)));
}

bool is_garbage_parse_folder_name(const std::string& name) {
  return name.rfind(kGarbagePrefix, 0) == 0 && is_parse_folder_numbers(name.substr(std::strlen(kGarbagePrefix)));
}


fs::path normalize_parse_temp_path(const fs::path& path) {
  std::error_code ec;
  // The last component stays as named: resolving it would turn a link that
  // is named like a parse folder into its target, and the target would then
  // be removed in the link's place.
  const fs::path name = path.filename();
  if (!name.empty() && name != "." && name != "..") {
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    fs::path canonical_parent = fs::weakly_canonical(parent, ec);
    if (!ec) return canonical_parent / name;
    ec.clear();
  } else {
    fs::path canonical = fs::weakly_canonical(path, ec);
    if (!ec) return canonical;
    ec.clear();
  }
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path.lexically_normal() : absolute.lexically_normal();
}

bool is_parse_temp_dir_name(const fs::path& path) {
  return is_parse_temp_folder_name(normalize_parse_temp_path(path).filename().string());
}

fs::path parse_owner_file_path(const fs::path& folder) {
  return normalize_parse_temp_path(folder) / kOwnerFileName;
}

std::string make_parse_owner_token() { return std::to_string(g_process_id) + "-" + std::to_string(now_unix_ns()); }

std::string parse_owner_token() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  return owner_token_locked();
}

namespace {

platform::RecordHold write_owner_file_locked(const fs::path& folder) {
  const std::string text = "{\n  \"schema_version\": 1,\n  \"pid\": " + std::to_string(g_process_id) +
                           ",\n  \"owner_token\": \"" + owner_token_locked() +
                           "\",\n  \"created_at_unix_ns\": " + std::to_string(now_unix_ns()) + "\n}";
  // An owner file that cannot be written leaves the folder usable; it is
  // still registered, so this process releases it.
  return platform::create_held_record(parse_owner_file_path(folder), text);
}

}  // namespace

platform::RecordHold write_parse_owner_file(const fs::path& folder) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  return write_owner_file_locked(folder);
}

namespace {

// Output folders are shared between processes and users, so the owner file
// may be anything: a FIFO would block a plain open and a huge file would be
// read whole. Only a small regular file is read; for anything else there is
// no record, and the folder is not this process's to judge.
std::optional<ParseOwnerRecord> read_owner_record(const fs::path& folder) {
  ParseOwnerRecord record;
  std::string text;
  switch (platform::read_small_regular_file(parse_owner_file_path(folder), kMaxOwnerFileBytes, text)) {
    case platform::SmallFileRead::kNotPlain: return std::nullopt;
    case platform::SmallFileRead::kMissing: return record;
    case platform::SmallFileRead::kRead: break;
  }
  record.has_pid = find_json_integer(text, "pid", record.pid);
  if (!record.has_pid) record.pid = 0;
  find_json_string(text, "owner_token", record.owner_token);
  if (std::int64_t created = 0; find_json_integer(text, "created_at_unix_ns", created)) {
    record.created_at_unix_ns = created;
  }
  return record;
}

}  // namespace

ParseOwnerRecord read_parse_owner_file(const fs::path& folder) {
  return read_owner_record(folder).value_or(ParseOwnerRecord{});
}

platform::RecordWriter parse_owner_writer(const fs::path& folder, const ParseOwnerRecord& record) {
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  platform::RecordWriter writer;
  // A pid of 0 names no process: the folder's owner is unknown.
  if (record.has_pid && record.pid != 0) writer.pid = record.pid;
  if (record.created_at_unix_ns) writer.recorded_at = *record.created_at_unix_ns / kNanosecondsPerSecond;
  writer.mark.executable_text = kOwnerFileName;
  writer.aged_entry = folder;
  writer.unknown_seconds = kUnknownOwnerMinAge;
  return writer;
}

bool find_json_integer(const std::string& text, const std::string& key, std::int64_t& value) {
  const std::size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return false;
  std::size_t pos = text.find(':', at + key.size() + 2);
  if (pos == std::string::npos) return false;
  ++pos;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  const char* start = text.c_str() + pos;
  char* end = nullptr;
  const long long parsed = std::strtoll(start, &end, 10);
  if (end == start) return false;
  value = parsed;
  return true;
}

bool find_json_string(const std::string& text, const std::string& key, std::string& value) {
  const std::size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return false;
  const std::size_t colon = text.find(':', at + key.size() + 2);
  if (colon == std::string::npos) return false;
  const std::size_t open = text.find('"', colon + 1);
  if (open == std::string::npos) return false;
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return false;
  value = text.substr(open + 1, close - open - 1);
  return true;
}

void create_parse_folders(const fs::path& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error(file_error_text("cannot create parse temp dir", folder, ec.message()));
}

fs::path create_parse_temp_dir(const fs::path& parent) {
  create_parse_folders(parent);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = std::string(kPrefix) + std::to_string(now_unix_ns()) + "_" +
                             std::to_string(g_process_id) + "_" + std::to_string(attempt);
    const fs::path folder = parent / name;
    // Only a folder made by this call is used: an existing one may belong to
    // another run. A name already taken is the one failure that another name
    // mends; any other would only repeat itself. Nobody else may write into
    // it: the next run trusts a journal found there only in such a folder.
    if (::mkdir(folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      throw std::runtime_error(file_error_text("cannot create parse temp dir", parent, errno));
    }
    try {
      const fs::path normalized = normalize_parse_temp_path(folder);
      if (is_parse_temp_dir_name(normalized)) {
        std::lock_guard<std::mutex> lock(registry_mutex());
        platform::RecordHold hold = write_owner_file_locked(normalized);
        registry().insert_or_assign(normalized, std::move(hold));
      }
    } catch (...) {
      remove_parse_temp_dir(folder);
      throw;
    }
    return folder;
  }
  throw std::runtime_error(file_error_text("cannot create parse temp dir", parent, EEXIST));
}

void unregister_parse_temp_dir(const fs::path& folder) {
  const fs::path normalized = normalize_parse_temp_path(folder);
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry().erase(normalized);
}

namespace {

// A folder's entries are removed on a few threads at once when there are
// many (a staged table per report): on a disk that frees blocks slowly (a
// busy journal, online discard) each removal waits for the file system, and
// waits side by side overlap where waits in a row add up. One at a time, the
// folder of 8,000 reports took longer to remove than the run took to write.
constexpr std::size_t kEntriesPerRemover = 32;
constexpr int kMaxRemovers = 8;
constexpr std::chrono::milliseconds kRemovalReportInterval{200};

void (*g_removal_step_hook)() = nullptr;

void before_removal_step() {
  if (g_removal_step_hook) g_removal_step_hook();
}

// Removes path and, when it is a real folder, everything in it, one entry
// at a time; a link is removed, never followed. An entry that will not go
// leaves its error in ec; the rest is still tried.
void remove_tree(const fs::path& path, std::error_code& ec) {
  std::error_code status_ec;
  const fs::file_status status = fs::symlink_status(path, status_ec);
  if (status_ec) {
    if (status_ec != std::errc::no_such_file_or_directory) ec = status_ec;
    return;
  }
  if (fs::is_directory(status)) {
    std::vector<fs::path> entries;
    std::error_code list_ec;
    for (fs::directory_iterator it(path, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
      entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) remove_tree(entry, ec);
  }
  before_removal_step();
  std::error_code remove_ec;
  fs::remove(path, remove_ec);
  if (remove_ec && remove_ec != std::errc::no_such_file_or_directory) ec = remove_ec;
}

// Removes the entries of a parse folder, except its owner file, which goes
// last with the folder and proves its owner alive until then; reports on the
// calling thread meanwhile. What is left (an entry that would not go, or a
// thread that could not start) goes with the folder's own removal. Returns
// what the progress threw, once every entry was tried.
std::exception_ptr remove_entries_side_by_side(const fs::path& folder, const ParseFolderRemovalProgress& progress) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != kOwnerFileName) entries.push_back(it->path());
  }
  const int removers = static_cast<int>(std::min<std::size_t>(kMaxRemovers, entries.size() / kEntriesPerRemover));
  if (removers < 2) return nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> removed{0};
  const auto remove_next = [&entries, &next, &removed] {
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      std::error_code ignored;
      remove_tree(entries[i], ignored);
      ++removed;
    }
  };
  std::exception_ptr failure;
  try {
    ThreadPool pool(removers);
    std::vector<std::future<void>> done;
    for (int k = 0; k < removers; ++k) done.push_back(pool.submit(remove_next));
    for (std::future<void>& one : done) {
      while (one.wait_for(kRemovalReportInterval) != std::future_status::ready) {
        if (!progress || failure) continue;
        try {
          progress(removed, entries.size());
        } catch (...) {
          failure = std::current_exception();
        }
      }
    }
    if (progress && !failure) progress(entries.size(), entries.size());
  } catch (const std::system_error&) {
    // No thread to spare: the folder's own removal takes every entry.
  } catch (...) {
    failure = std::current_exception();
  }
  return failure;
}

// A parse folder is made 0700 by its run, and keeps that mode when renamed
// for removal: a folder of that name that is not this user's, or open to
// others, was made by someone else (a user's own folder that happens to
// carry the name) and is never taken for garbage.
bool is_own_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Renames `from` as `to`, only where nothing stands at `to`. A file system
// without the flag for it (EINVAL) has `to` looked at first instead.
bool rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  struct stat st {};
  return ::lstat(to.c_str(), &st) != 0 && errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}

// Removes a parse folder (see remove_parse_temp_dir); what the progress
// threw is kept in `failure` for the caller to throw once its own
// bookkeeping is done.
bool remove_parse_folder(const fs::path& normalized, const ParseFolderRemovalProgress& progress,
                         std::exception_ptr& failure) {
  const std::string name = normalized.filename().string();
  if (!is_parse_temp_folder_name(name) && !is_garbage_parse_folder_name(name)) return false;
  fs::path folder = normalized;
  {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(normalized, ec);
    if (ec || !fs::is_directory(status)) return ec || !fs::exists(status);
    if (!is_garbage_parse_folder_name(name)) {
      // Where the rename fails (a name taken, a folder this user may
      // empty but not rename) the folder is removed where it is. Never over
      // what stands under the garbage name: a plain rename replaces an
      // empty folder there, which may be the user's own.
      const fs::path garbage = normalized.parent_path() / (kGarbagePrefix + name.substr(std::strlen(kPrefix)));
      before_removal_step();
      if (rename_without_replacing(normalized, garbage)) folder = garbage;
    }
    failure = remove_entries_side_by_side(folder, progress);
  }
  // A user who removes the folder at the same time (tidying the output
  // folder mid-run) takes entries from under the walk, which then stops
  // with an error: the walk is tried again over what is left.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    remove_tree(folder, ec);
    if (!ec) break;
  }
  std::error_code ec;
  const fs::file_status after = fs::symlink_status(folder, ec);
  return ec || !fs::exists(after);
}

}  // namespace

std::size_t remove_garbage_parse_folders(const fs::path& parent) {
  std::vector<fs::path> garbage;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_garbage_parse_folder_name(it->path().filename().string())) continue;
    if (is_own_private_folder(it->path())) garbage.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const fs::path& folder : garbage) {
    std::error_code remove_ec;
    remove_tree(folder, remove_ec);
    if (!remove_ec) ++removed;
  }
  return removed;
}

void set_parse_folder_removal_hook_for_testing(void (*hook)()) { g_removal_step_hook = hook; }

bool remove_parse_temp_dir(const fs::path& folder, const ParseFolderRemovalProgress& progress) {
  std::exception_ptr failure;
  const bool removed = remove_parse_folder(normalize_parse_temp_path(folder), progress, failure);
  if (failure) std::rethrow_exception(failure);
  return removed;
}

bool release_parse_temp_dir(const fs::path& folder, const ParseFolderRemovalProgress& progress) {
  const fs::path normalized = normalize_parse_temp_path(folder);
  bool owned = false;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    if (registry().count(normalized) != 0) {
      owned = true;
    } else {
      const ParseOwnerRecord record = read_parse_owner_file(normalized);
      owned = record.has_pid && record.pid == g_process_id && record.owner_token == owner_token_locked();
    }
  }
  if (!owned) return false;
  std::exception_ptr failure;
  const bool removed = remove_parse_folder(normalized, progress, failure);
  if (removed) unregister_parse_temp_dir(normalized);
  if (failure) std::rethrow_exception(failure);
  return removed;
}

std::vector<fs::path> release_all_parse_temp_dirs() {
  std::vector<fs::path> folders;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    for (const auto& entry : registry()) folders.push_back(entry.first);
  }
  std::vector<fs::path> removed;
  for (const fs::path& folder : folders) {
    if (release_parse_temp_dir(folder)) removed.push_back(folder);
  }
  return removed;
}

bool parse_owner_file_missing(const fs::path& folder) {
  std::error_code ec;
  return fs::symlink_status(parse_owner_file_path(folder), ec).type() == fs::file_type::not_found;
}

std::set<fs::path> registered_parse_temp_dirs() {
  std::set<fs::path> snapshot;
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (const auto& entry : registry()) snapshot.insert(entry.first);
  return snapshot;
}

namespace {

// An earlier version's job wrote its owner file right after making its
// workspace; one whose owner file names no process is judged by its age.
constexpr double kOwnerlessWorkspaceSeconds = 600;

bool is_job_workspace(const fs::path& folder) {
  return folder.parent_path().filename() == kJobsFolderName;
}


// A job holds a kernel lock on its workspace folder from just after making
// it until its owner file is written and held: a workspace without an owner
// file whose lock is free was left by a job that died before writing one.
// One this user cannot open is not this user's to judge.
bool workspace_folder_held(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
  if (fd < 0) return true;
  int locked;
  do {
    locked = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  const bool held = locked != 0;
  ::close(fd);  // lets go of the shared lock at once
  return held;
}

// Whether the run that made folder (its owner file says) has ended.
bool owner_has_ended(const fs::path& folder) {
  if (is_job_workspace(folder) && parse_owner_file_missing(folder)) return !workspace_folder_held(folder);
  const std::optional<ParseOwnerRecord> record = read_owner_record(folder);
  if (!record) return false;
  // The hold on the owner file tells at once whether its run has ended: a
  // journal waits for no age, since the earlier outputs are missing now.
  platform::RecordWriter writer = parse_owner_writer(folder, *record);
  if (is_job_workspace(folder)) {
    writer.mark.argument = kJobCommandMark;
    writer.unknown_seconds = kOwnerlessWorkspaceSeconds;
  }
  return !platform::is_record_writer_alive(parse_owner_file_path(folder), writer);
}

}  // namespace

bool parse_owner_has_ended(const fs::path& folder) { return owner_has_ended(folder); }



std::vector<fs::path> cleanup_stale_parse_temp_dirs(const fs::path& parent, double max_age_seconds) {
  std::vector<fs::path> removed;
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return removed;
  const std::set<fs::path> snapshot = registered_parse_temp_dirs();
  fs::directory_iterator it(parent, ec);
  // A folder that may be written but not read (a drop box) shows nothing to
  // sweep: the run still makes its own folder and outputs there.
  if (ec == std::errc::permission_denied) return removed;
  bool garbage = false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw fs::filesystem_error("cannot list folder", parent, ec);
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    // A link named like a parse folder is neither followed nor removed.
    if (!fs::is_directory(entry.symlink_status(status_ec)) || status_ec) continue;
    if (is_garbage_parse_folder_name(entry.path().filename().string())) {
      garbage = garbage || is_own_private_folder(entry.path());
      continue;
    }
    if (!starts_with_prefix(entry.path().filename().string())) continue;
    const fs::path normalized = normalize_parse_temp_path(entry.path());
    if (snapshot.count(normalized) != 0 || !is_parse_temp_dir_name(normalized)) continue;

    const std::optional<ParseOwnerRecord> record = read_owner_record(normalized);
    if (!record) continue;
    // An owner file whose hold is free proves its run ended: the folder goes
    // at once. Any other owner is judged only once the folder is old enough,
    // since judging may read its executable.
    if (!platform::is_record_released(parse_owner_file_path(normalized))) {
      double age = max_age_seconds;
      if (!folder_age_seconds(normalized, age) || age < 0) age = max_age_seconds;
      if (age < max_age_seconds) continue;
      // This process's own folders are in the registry; one that names this
      // process all the same was left by an earlier run under the same id.
      platform::RecordWriter writer = parse_owner_writer(normalized, *record);
      writer.unknown_seconds = std::max(kUnknownOwnerMinAge, max_age_seconds);
      if (platform::is_record_writer_alive(parse_owner_file_path(normalized), writer)) continue;
    }
    // A journal that could not be completed keeps its folder. An earlier
    // version's run that ended while publishing left the files it had moved
    // aside without one: the folder does not say where each came from, and
    // whether the new output took the name (a file that belonged to the
    // earlier output put back beside the new one would be read as its own),
    // so such a folder stays, for the user to see.
    if (holds_publish_journal(normalized) || holds_moved_aside_file(normalized)) continue;
    if (remove_parse_temp_dir(normalized)) removed.push_back(normalized);
  }
  if (ec) throw fs::filesystem_error("cannot list folder", parent, ec);
  if (garbage) remove_garbage_parse_folders(parent);
  return removed;
}

}  // namespace mml
