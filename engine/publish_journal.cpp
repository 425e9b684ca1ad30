// The publish journal (see publish_journal.h).
#include "engine/publish_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/json.h"
#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/file_sync.h"
#include "platform/stop_signals.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalFileName = ".mml_publish_journal.json";
constexpr const char* kMovedAsidePrefix = "replaced_";
// A copy of an earlier file is made under this prefix and renamed to its
// kept name only when whole.
constexpr const char* kCopyingPrefix = "copying_";
// A few hundred bytes per output; a CSV set of thousands of reports fits.
constexpr std::size_t kMaxJournalBytes = 64 * 1024 * 1024;
// From this many new files on, one flush of their file system stands for an
// fsync of each: thousands of fsyncs cost far more than one syncfs.
constexpr std::size_t kFilesPerFileSystemSync = 64;

void (*g_step_hook)() = nullptr;

void before_step() {
  if (g_step_hook) g_step_hook();
}

std::string identity_text(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::int64_t modified_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::optional<struct stat> entry_status(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// One entry of a folder: no separator, not "." or "..", UTF-8 as written.
bool is_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && is_well_formed_utf8(name);
}

bool is_kept_name(const std::string& name) { return is_moved_aside_file_name(name) && is_entry_name(name); }

// A file a companion of the output `name` may be: SQLite's, next to a
// database, and nothing else, so that a journal cannot move any other file.
bool is_companion_name(const std::string& name, const std::string& output) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (name == output + suffix) return true;
  }
  return false;
}

// Whether path is itself (not through a link) a regular file of the
// effective user's.
bool is_own_file(const fs::path& path) {
  const std::optional<struct stat> st = entry_status(path);
  return st && st->st_uid == ::geteuid() && S_ISREG(st->st_mode);
}

// A journal this user's own run could have written: in a folder of its own
// that nobody else may write into. Any other (planted in a shared folder by
// another user) would move and remove this user's files at its word.
bool is_own_journal_folder(const fs::path& folder) {
  const std::optional<struct stat> st = entry_status(folder);
  if (!st || !S_ISDIR(st->st_mode) || st->st_uid != ::geteuid() || (st->st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  return is_own_file(publish_journal_path(folder));
}

bool exists_entry(const fs::path& path) { return entry_status(path).has_value(); }

// The reason of a failed step, in the user's language.
std::string reason_text(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "没有权限";
    case ENOENT: return "文件不存在";
    case EISDIR: return "该名称现为文件夹";
    case ENOTDIR: return "路径中有一项不是文件夹";
    case EROFS: return "文件系统为只读";
    case ENOSPC:
    case EDQUOT: return "磁盘空间不足";
    case EXDEV: return "不在同一文件系统上";
    case EBUSY: return "文件正被使用";
    case EEXIST:
    case ENOTEMPTY: return "该名称已被占用";
    case EIO: return "读写磁盘出错";
    default: return "系统错误 " + std::to_string(error);
  }
}

void note_failure(PublishCompletion& done, const fs::path& path, const std::string& reason) {
  done.failures.push_back(path_for_message(path) + "（" + reason + "）");
}

// Flushes a folder's entries; a file system that cannot flush a folder
// (it says EINVAL), or a folder this user may write into but not open (a
// drop box), keeps them as it does.
// The folder a path leads to: an output folder given through a link to it
// holds its entries in the folder the link leads to, and that is the one
// flushed (the flushes open nothing through a link themselves).
fs::path folder_itself(const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
  return ec ? folder : real;
}

void sync_folder(const fs::path& folder, std::string_view error_what) {
  if (platform::sync_entry(folder_itself(folder)) || errno == EINVAL || errno == ENOTSUP || errno == EACCES ||
      errno == EPERM) {
    return;
  }
  throw std::runtime_error(file_error_text(error_what, folder, errno));
}

std::string journal_text(const std::vector<PlannedOutput>& planned, bool committed) {
  Json outputs = Json::array();
  for (const PlannedOutput& output : planned) {
    Json entry = Json::object();
    entry.set("name", output.name);
    entry.set("new_file", output.new_file);
    entry.set("new_size", output.new_size);
    entry.set("new_time_ns", output.new_time_ns);
    entry.set("had_earlier", output.had_earlier);
    entry.set("earlier_file", output.earlier_file);
    entry.set("earlier", output.earlier);
    Json companions = Json::array();
    for (const auto& [name, aside] : output.companions) {
      Json companion = Json::object();
      companion.set("name", name);
      companion.set("aside", aside);
      companions.push_back(std::move(companion));
    }
    entry.set("companions", std::move(companions));
    outputs.push_back(std::move(entry));
  }
  Json doc = Json::object();
  doc.set("schema_version", 1);
  doc.set("committed", committed);
  doc.set("outputs", std::move(outputs));
  return doc.dump();
}

// Written whole (a temporary renamed over the journal), the file and its
// folder flushed, so the journal on disk is always one that was meant, never
// a torn one, and is there after a power loss.
bool write_journal(const fs::path& folder, const std::vector<PlannedOutput>& planned, bool committed,
                   std::error_code& ec) {
  before_step();
  platform::FileReplaceOptions options;
  options.sync = true;
  if (platform::replace_file_content(publish_journal_path(folder), journal_text(planned, committed), options, ec) !=
      platform::FileReplaceResult::kReplaced) {
    return false;
  }
  if (!platform::sync_entry(folder) && errno != EINVAL && errno != ENOTSUP) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  return true;
}

// Reads the journal whole, or not at all: any name not valid UTF-8 or not an
// entry of its folder, no outputs, or a kept file in the folder that the
// journal does not name (a journal that does not describe its folder) makes
// it unreadable, and nothing is done at its word.
bool read_journal(const fs::path& folder, std::vector<PlannedOutput>& planned, bool& committed) {
  std::string text;
  if (platform::read_small_regular_file(publish_journal_path(folder), kMaxJournalBytes, text) !=
      platform::SmallFileRead::kRead) {
    return false;
  }
  std::vector<std::string> named;
  try {
    const Json doc = Json::parse(text);
    committed = doc.get_bool("committed", false);
    for (const Json& entry : doc["outputs"].as_array()) {
      PlannedOutput output;
      output.name = entry.get_string("name", "");
      output.new_file = entry.get_string("new_file", "");
      output.new_size = entry.get_int64("new_size", -1);
      output.new_time_ns = entry.get_int64("new_time_ns", -1);
      output.had_earlier = entry.get_bool("had_earlier", true);
      output.earlier_file = entry.get_string("earlier_file", "");
      output.earlier = entry.get_string("earlier", "");
      if (!is_entry_name(output.name) || (!output.earlier.empty() && !is_kept_name(output.earlier))) return false;
      if (!output.earlier.empty()) named.push_back(output.earlier);
      for (const Json& companion : entry["companions"].as_array()) {
        const std::string name = companion.get_string("name", "");
        const std::string aside = companion.get_string("aside", "");
        if (!is_companion_name(name, output.name) || (!aside.empty() && !is_kept_name(aside))) return false;
        if (!aside.empty()) named.push_back(aside);
        output.companions.emplace_back(name, aside);
      }
      planned.push_back(std::move(output));
    }
  } catch (const std::exception&) {
    return false;
  }
  if (planned.empty()) return false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kCopyingPrefix, 0) == 0) name.erase(0, std::char_traits<char>::length(kCopyingPrefix));
    if (is_moved_aside_file_name(name) && std::find(named.begin(), named.end(), name) == named.end()) return false;
  }
  return !ec;
}

// What holds an output's name when its publish is rolled back.
enum class NameHolds {
  kNothing,
  kOwnNewFile,    // the publish's own new file, as it was placed
  kEarlierFile,   // the earlier file (never replaced, or a kill between its kept name and the rename)
  kSomethingElse  // a later run's output, a user's edit, a folder: newer than the publish
};

NameHolds what_name_holds(const PlannedOutput& output, const fs::path& target, const std::optional<struct stat>& kept) {
  const std::optional<struct stat> now = entry_status(target);
  if (!now) return errno == ENOENT ? NameHolds::kNothing : NameHolds::kSomethingElse;
  const std::string identity = identity_text(*now);
  if ((kept && identity == identity_text(*kept)) || (!output.earlier_file.empty() && identity == output.earlier_file)) {
    return NameHolds::kEarlierFile;
  }
  if (S_ISREG(now->st_mode) && !output.new_file.empty() && identity == output.new_file &&
      (output.new_size < 0 || now->st_size == output.new_size) &&
      (output.new_time_ns < 0 || modified_ns(*now) == output.new_time_ns)) {
    return NameHolds::kOwnNewFile;
  }
  return NameHolds::kSomethingElse;
}

// Puts one output back as it was before its publish, only over the
// publish's own new file or an empty name: a name that holds anything else
// keeps that newer content, and the earlier file kept for it is dropped with
// the journal. A name that still holds the earlier file needs nothing, and
// is not said to be put back. The database goes back before its
// companions: a journal or log put back beside the new database would be
// played back into it by the next reader, and beside a name freed of it
// deleted by the next opener, while
// the earlier database alone for one rename is only misread, never changed.
// The content-bearing companions follow at once, the shared index last (a
// reader rebuilds that from the log). Every file kept in the journal folder
// goes back, whoever owns it: the folder is this user's and closed to
// others, so only this user's run put it there.
void roll_back_output(const PlannedOutput& output, const fs::path& folder, const fs::path& output_folder, bool live,
                      PublishCompletion& done) {
  const fs::path target = output_folder / utf8_to_path(output.name);
  const fs::path earlier = output.earlier.empty() ? fs::path() : folder / utf8_to_path(output.earlier);
  // A live run looks only at a kept file it made itself.
  const std::optional<struct stat> kept =
      earlier.empty() || (live && !output.kept_aside) ? std::nullopt : entry_status(earlier);
  // A kept file is a second name of a file or a copy of one; anything else
  // at its name was not made by the publish.
  if (kept && !S_ISREG(kept->st_mode)) {
    note_failure(done, earlier, "暂存的原有文件不是普通文件");
    return;
  }
  // A live run knows whether it renamed: until then the name holds the
  // earlier file, whatever a link or copy of it looks like.
  const NameHolds holds = live && !output.placed ? NameHolds::kEarlierFile : what_name_holds(output, target, kept);
  bool any_aside = false;
  for (const auto& companion : output.companions) {
    any_aside = any_aside || (!companion.second.empty() && exists_entry(folder / utf8_to_path(companion.second)));
  }
  std::error_code ec;
  switch (holds) {
    case NameHolds::kSomethingElse:
      // The later write stands; what was kept for the name goes with the
      // journal.
      if (kept || any_aside) done.newer_kept.push_back(target);
      return;
    case NameHolds::kEarlierFile:
      // Never replaced (a kill between keeping it aside and its rename):
      // nothing goes back, and nothing is said of it; companions moved
      // aside still go back below.
      break;
    case NameHolds::kNothing:
    case NameHolds::kOwnNewFile:
      if (kept) {
        before_step();
        fs::rename(earlier, target, ec);
        if (ec) {
          // Its companions stay kept too: beside the new file they would be
          // read as its own.
          note_failure(done, target, reason_text(ec.value()));
          return;
        }
        done.restored.push_back(target);
      } else if (holds == NameHolds::kOwnNewFile && !output.had_earlier) {
        before_step();
        fs::remove(target, ec);
        if (ec) {
          note_failure(done, target, reason_text(ec.value()));
          return;
        }
        done.removed.push_back(target);
      } else {
        // No earlier file was kept (a journal of an earlier version, which
        // replaced such a file all the same): the new one stays in its
        // place, and the earlier file's companions do not belong beside it.
        return;
      }
      break;
  }
  for (const auto& [name, aside] : output.companions) {
    const fs::path own = output_folder / utf8_to_path(name);
    if (!aside.empty() && exists_entry(folder / utf8_to_path(aside))) {
      before_step();
      fs::rename(folder / utf8_to_path(aside), own, ec);
      if (ec) {
        note_failure(done, own, reason_text(ec.value()));
      } else {
        done.restored.push_back(own);
      }
    } else if (aside.empty() && holds == NameHolds::kOwnNewFile && exists_entry(own)) {
      // Made by a reader of the new file, which has just gone: beside the
      // earlier file it would be read as that one's.
      before_step();
      fs::remove(own, ec);
    }
  }
}

void roll_back_outputs(const std::vector<PlannedOutput>& planned, const fs::path& folder,
                       const fs::path& output_folder, bool live, PublishCompletion& done) {
  for (auto it = planned.rbegin(); it != planned.rend(); ++it) roll_back_output(*it, folder, output_folder, live, done);
}

// Every new file's data on disk before any takes its name, so that a power
// loss after the rename never finds an empty or torn output there.
void sync_new_files(const std::vector<PublishTarget>& targets, const fs::path& output_folder,
                    std::string_view error_what) {
  if (targets.size() >= kFilesPerFileSystemSync) {
    if (platform::sync_file_system(folder_itself(output_folder))) return;
    // A drop box cannot be opened: each file is flushed instead.
    if (errno != EACCES && errno != EPERM) throw std::runtime_error(file_error_text(error_what, output_folder, errno));
  }
  for (const PublishTarget& target : targets) {
    if (!platform::sync_entry(target.staged) && errno != EINVAL && errno != ENOTSUP) {
      throw std::runtime_error(file_error_text(error_what, target.final_path, errno));
    }
  }
}

}  // namespace

void set_publish_step_hook_for_testing(void (*hook)()) { g_step_hook = hook; }

fs::path publish_journal_path(const fs::path& folder) { return folder / kJournalFileName; }

std::string moved_aside_file_name(std::size_t n) { return kMovedAsidePrefix + std::to_string(n); }

bool is_moved_aside_file_name(const std::string& name) { return name.rfind(kMovedAsidePrefix, 0) == 0; }

bool holds_publish_journal(const fs::path& folder) { return exists_entry(publish_journal_path(folder)); }

bool is_publish_journal_file_name(const std::string& name) {
  // The journal is written as a temporary "." + its name + "." + six
  // characters, then renamed over it.
  return name == kJournalFileName || name.rfind(std::string(".") + kJournalFileName + ".", 0) == 0;
}

PublishJournal::PublishJournal(fs::path folder, fs::path output_folder)
    : folder_(std::move(folder)), output_folder_(std::move(output_folder)) {}

void PublishJournal::publish(const std::vector<PublishTarget>& targets, std::string_view error_what) {
  planned_.clear();
  committed_ = false;
  if (targets.empty()) return;
  std::size_t kept = 0;
  for (const PublishTarget& target : targets) {
    PlannedOutput output;
    output.name = path_to_utf8(target.final_path.filename());
    const std::optional<struct stat> earlier = entry_status(target.final_path);
    output.had_earlier = earlier.has_value();
    if (earlier) {
      output.earlier = moved_aside_file_name(++kept);
      output.earlier_file = identity_text(*earlier);
      // The new file keeps the earlier one's mode, as an editor's save does:
      // a private output stays private.
      if (S_ISREG(earlier->st_mode)) ::chmod(target.staged.c_str(), earlier->st_mode & 0777);
    }
    if (const std::optional<struct stat> staged = entry_status(target.staged)) {
      output.new_file = identity_text(*staged);
      output.new_size = staged->st_size;
      output.new_time_ns = modified_ns(*staged);
    }
    for (const fs::path& companion : target.companions) {
      const std::optional<struct stat> status = entry_status(companion);
      const bool present = status && !S_ISDIR(status->st_mode);
      output.companions.emplace_back(path_to_utf8(companion.filename()), present ? moved_aside_file_name(++kept) : "");
    }
    planned_.push_back(std::move(output));
  }
  sync_new_files(targets, output_folder_, error_what);
  std::error_code ec;
  if (!write_journal(folder_, planned_, false, ec)) {
    throw std::runtime_error(file_error_text(error_what, publish_journal_path(folder_), ec.message()));
  }
  try {
    for (std::size_t i = 0; i < targets.size(); ++i) keep_earlier(targets[i], planned_[i], error_what);
    // The kept names on disk before any earlier file loses its own.
    if (kept != 0) sync_folder(folder_, error_what);
    for (std::size_t i = 0; i < targets.size(); ++i) place(targets[i], planned_[i], error_what);
    sync_folder(output_folder_, error_what);
    // Companions moved aside are entries of the journal folder too.
    const bool companions_aside = std::any_of(planned_.begin(), planned_.end(), [](const PlannedOutput& output) {
      return std::any_of(output.companions.begin(), output.companions.end(),
                         [](const auto& companion) { return !companion.second.empty(); });
    });
    if (companions_aside) sync_folder(folder_, error_what);
  } catch (const std::runtime_error& e) {
    const PublishCompletion back = roll_back();
    if (back.whole()) throw;
    throw std::runtime_error(std::string(e.what()) + "；" + roll_back_shortfall_text(back));
  }
}

// Each earlier file keeps a second name in the journal folder before any
// output moves. A second name on the same file system keeps every later
// rename one step; where links are refused, a whole copy, flushed, does.
void PublishJournal::keep_earlier(const PublishTarget& target, PlannedOutput& planned, std::string_view error_what) {
  if (planned.earlier.empty()) return;
  std::error_code ec;
  const fs::path kept = folder_ / utf8_to_path(planned.earlier);
  before_step();
  fs::create_hard_link(target.final_path, kept, ec);
  if (ec && fs::is_regular_file(fs::symlink_status(target.final_path))) {
    const fs::path copying = folder_ / (kCopyingPrefix + planned.earlier);
    ec.clear();
    fs::copy_file(target.final_path, copying, ec);
    if (!ec && !platform::sync_entry(copying)) ec.assign(errno, std::generic_category());
    if (!ec) fs::rename(copying, kept, ec);
  }
  // An earlier output that nothing keeps is never replaced: a kill or a
  // later failure would lose it. The publish fails here, before anything
  // of this output moved, and what it placed already goes back.
  if (ec) throw std::runtime_error(file_error_text(error_what, target.final_path, ec.message()));
  planned.kept_aside = true;
}

// The companions go aside, the shared index first and the journal or log
// last, and the new file takes the name at once: the one moment a reader
// finds the earlier database without its companions is the rename after the
// last of them, and such a reader misreads it but changes nothing. Every
// other order is worse: the companions moved after the new file took the
// name would be played back into the new database by its next reader, and
// the database's name freed before its companions leave would have its next
// opener make an empty database there and delete the journal or log beside
// it as stale.
void PublishJournal::place(const PublishTarget& target, PlannedOutput& planned, std::string_view error_what) {
  std::error_code ec;
  for (auto it = planned.companions.rbegin(); it != planned.companions.rend(); ++it) {
    if (it->second.empty()) continue;
    const fs::path own = output_folder_ / utf8_to_path(it->first);
    before_step();
    fs::rename(own, folder_ / utf8_to_path(it->second), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw std::runtime_error(file_error_text(error_what, own, ec.message()));
    }
    ec.clear();
  }
  before_step();
  fs::rename(target.staged, target.final_path, ec);
  if (ec) throw std::runtime_error(file_error_text(error_what, target.final_path, ec.message()));
  planned.placed = true;
}

void PublishJournal::commit() {
  if (planned_.empty()) return;
  // Not marked (a full disk), the publish is only rolled back should the
  // run be killed before it ends; a run that ends clears the journal itself.
  std::error_code ec;
  committed_ = write_journal(folder_, planned_, true, ec);
}

PublishCompletion PublishJournal::roll_back() {
  PublishCompletion done;
  done.folder = folder_;
  if (planned_.empty()) return done;
  // Marked uncommitted first: a kill on the way is rolled back again.
  std::error_code ec;
  if (committed_) write_journal(folder_, planned_, false, ec);
  committed_ = false;
  roll_back_outputs(planned_, folder_, output_folder_, true, done);
  if (done.whole()) {
    clear_publish_journal(folder_);
    planned_.clear();
  }
  return done;
}

PublishCompletion complete_publish_journal(const fs::path& folder, const fs::path& output_folder) {
  PublishCompletion done;
  done.folder = folder;
  if (!is_own_journal_folder(folder)) {
    done.left_alone = true;
    return done;
  }
  std::vector<PlannedOutput> planned;
  bool committed = false;
  if (!read_journal(folder, planned, committed)) {
    done.unreadable = true;
    return done;
  }
  if (!committed) {
    roll_back_outputs(planned, folder, output_folder, false, done);
    if (done.whole()) clear_publish_journal(folder);
    return done;
  }
  done.committed = true;
  for (const PlannedOutput& output : planned) {
    done.kept.push_back(output_folder / utf8_to_path(output.name));
    if (!output.earlier.empty() && exists_entry(folder / utf8_to_path(output.earlier))) ++done.cleared;
    for (const auto& companion : output.companions) {
      if (!companion.second.empty() && exists_entry(folder / utf8_to_path(companion.second))) ++done.cleared;
    }
  }
  clear_publish_journal(folder);
  return done;
}

void clear_publish_journal(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_moved_aside_file_name(name) || name.rfind(kCopyingPrefix, 0) == 0) {
      std::error_code remove_ec;
      before_step();
      fs::remove(it->path(), remove_ec);
    }
  }
  before_step();
  fs::remove(publish_journal_path(folder), ec);
}

std::vector<std::string> publish_completion_log_lines(const PublishCompletion& completion) {
  const auto names = [](const std::vector<fs::path>& paths) {
    std::string text;
    for (const fs::path& path : paths) text += (text.empty() ? "" : "、") + path_for_message(path);
    return text;
  };
  std::vector<std::string> lines;
  if (completion.left_alone) {
    lines.push_back("发布记录所在的文件夹不是本用户独有（属于其他用户、是链接或他人可写），未按其处理：" +
                    path_for_message(completion.folder) + "。");
  }
  if (completion.unreadable) {
    lines.push_back("无法读取上次中断的发布记录，未按其改动任何文件，发布记录和所在文件夹保留原样：" +
                    path_for_message(completion.folder) + "。");
  }
  if (!completion.kept.empty()) {
    std::string line = "上次中断的发布已完成，新输出保留：" + names(completion.kept);
    if (completion.cleared != 0) line += "；已清理其暂存的原有文件 " + std::to_string(completion.cleared) + " 个";
    lines.push_back(line + "。");
  }
  if (!completion.restored.empty()) {
    lines.push_back("上次运行在发布输出时中断，已将原有文件放回原名：" + names(completion.restored) + "。");
  }
  if (!completion.removed.empty()) {
    lines.push_back("已删除上次中断的发布中未完成的新输出：" + names(completion.removed) + "。");
  }
  if (!completion.newer_kept.empty()) {
    lines.push_back("以下文件在上次中断的发布之后已有较新的内容（之后的导出或用户的修改），保留较新内容，不再放回原有文件：" +
                    names(completion.newer_kept) + "。");
  }
  if (!completion.failures.empty()) {
    std::string text;
    for (const std::string& failure : completion.failures) text += (text.empty() ? "" : "；") + failure;
    lines.push_back("上次中断的发布有原有文件未能放回，这些文件和发布记录保留在 " +
                    path_for_message(completion.folder) + "，下次运行时再放回：" + text + "。");
  }
  return lines;
}

std::string roll_back_shortfall_text(const PublishCompletion& back) {
  // What did go back is no news to the run that rolls back.
  PublishCompletion not_done = back;
  not_done.restored.clear();
  not_done.removed.clear();
  std::string text;
  for (const std::string& line : publish_completion_log_lines(not_done)) text += line;
  return text;
}

std::string put_back_failure_text(const fs::path& path, int error) {
  return path_for_message(path) + "（" + reason_text(error) + "）";
}

}  // namespace mml
