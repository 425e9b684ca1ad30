// The recovery of dead runs and the publish lock (see dead_run_recovery.h).
#include "engine/dead_run_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine/parse_temp_folder.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/folder_handle.h"
#include "platform/process.h"
#include "platform/stop_signals.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kLockRetryInterval{5};

// The lock file may be written by the folder's writers and nobody else: its
// owner, and the folder's group or others where the folder lets them write.
struct LockFileAccess {
  unsigned mode = 0600;
  long group = -1;
};

LockFileAccess lock_file_access(const fs::path& folder) {
  struct stat status {};
  LockFileAccess access;
  if (::stat(folder.c_str(), &status) != 0) return access;
  if ((status.st_mode & S_IWGRP) != 0) {
    access.mode |= 0060;
    access.group = static_cast<long>(status.st_gid);
  }
  if ((status.st_mode & S_IWOTH) != 0) access.mode |= 0006;
  return access;
}

platform::FileLock::Outcome try_publish_lock(platform::FileLock& lock, const fs::path& folder) {
  const LockFileAccess access = lock_file_access(folder);
  return lock.try_lock(folder / kPublishLockFileName, access.mode, access.group);
}

bool may_write_folder(const fs::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Takes folder's publish lock, waiting while another run holds it (see
// PublishFolderLocks::lock); false where this user may not write the folder.
bool take_publish_lock(platform::FileLock& lock, const fs::path& folder, const std::function<void()>& while_busy,
                       const StopCheck& stop) {
  for (;;) {
    switch (try_publish_lock(lock, folder)) {
      case platform::FileLock::Outcome::kLocked: return true;
      case platform::FileLock::Outcome::kFailed:
        if (!may_write_folder(folder)) return false;
        throw std::runtime_error(publish_lock_failure_text(folder, lock.error()));
      case platform::FileLock::Outcome::kBusy: break;
    }
    // Polled rather than a blocking lock: a blocking call restarted after a
    // signal would never look at the stop flag.
    ask_stop(stop);
    if (platform::stop_requested()) throw Stopped(platform::stop_signal_name());
    while_busy();
    std::this_thread::sleep_for(kLockRetryInterval);
  }
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

// A dead run's folder, claimed by the one run that completes its journal:
// an exclusive hold on its owner file, taken without waiting, which every
// other judge then takes for a live owner. A run that cannot take it, or
// finds the journal gone once it holds it, leaves the folder to the run that
// did, and says nothing.
class DeadFolderClaim {
 public:
  explicit DeadFolderClaim(const fs::path& folder) {
    fd_ = ::open(parse_owner_file_path(folder).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A workspace whose job died before writing its owner file is claimed
    // by the folder itself, the lock its job holds until it writes one.
    bool by_folder = false;
    if (fd_ < 0 && errno == ENOENT) {
      fd_ = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
      by_folder = true;
    }
    // An owner file written meanwhile is a live job's.
    if (fd_ >= 0 && (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || (by_folder && !parse_owner_file_missing(folder)))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~DeadFolderClaim() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadFolderClaim(const DeadFolderClaim&) = delete;
  DeadFolderClaim& operator=(const DeadFolderClaim&) = delete;
  bool claimed() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A journal of a run that has ended, in a parse folder or in a channel
// job's workspace.
struct DeadJournal {
  fs::path journal_folder;
  fs::path owner_folder;  // the folder whose owner file tells of its run, and is claimed
  bool parse_folder = false;
  std::int64_t written_ns = 0;
};

void add_dead_journal(std::vector<DeadJournal>& dead, const fs::path& journal_folder, const fs::path& owner_folder,
                      bool parse_folder) {
  if (!holds_publish_journal(journal_folder) || !parse_owner_has_ended(owner_folder)) return;
  const std::int64_t written = platform::entry_write_time_ns(publish_journal_path(journal_folder)).value_or(0);
  dead.push_back(DeadJournal{journal_folder, owner_folder, parse_folder, written});
}

// Whether the channel's jobs folder in parent is the user's own and closed
// to everybody else, as the channel makes it; one of the user's own that
// only holds the user's own entries is closed first. Whoever else could write
// into it could plant a journal or a parked file there, which completing a
// dead job would put among the outputs: such a folder is left alone on every
// road, and the channel's next job refuses it, naming it.
bool jobs_folder_is_private(const fs::path& parent) {
  platform::FolderHandle jobs = platform::FolderHandle::open(parent).open_child(kJobsFolderName);
  return jobs.valid() && jobs.make_private_if_only_own_entries();
}

// An earlier version's job that died while publishing may have parked the
// user's earlier outputs in its backup folder, under their own names and
// without a journal: each goes back to its name where that holds nothing;
// one whose name holds a later file is dropped with the workspace. Only
// regular files, through descriptors of the real folders: a link planted in
// a backup folder would otherwise be put among the outputs, leading
// anywhere. A backup folder that holds a publish journal's file (a
// temporary of one, from a job killed while writing its first) was never
// written so and holds no parked output.
std::optional<PublishCompletion> restore_parked_outputs(const fs::path& parent, const std::string& workspace) {
  platform::FolderHandle output = platform::FolderHandle::open(parent);
  platform::FolderHandle backup =
      output.open_child(kJobsFolderName).open_child(workspace).open_child(kJobBackupFolderName);
  if (!backup.valid()) return std::nullopt;
  const std::vector<std::string> names = backup.entry_names();
  for (const std::string& entry : names) {
    if (is_publish_journal_file_name(entry)) return std::nullopt;
  }
  PublishCompletion done;
  done.folder = parent / kJobsFolderName / workspace / kJobBackupFolderName;
  for (const std::string& parked : names) {
    if (!backup.is_regular_file(parked)) continue;
    if (output.entry_kind(parked) == platform::FolderHandle::EntryKind::kMissing) {
      if (backup.move_without_replacing(parked, output, parked)) {
        done.restored.push_back(parent / parked);
        continue;
      }
      // A file that could not go back stays parked, and so does its
      // workspace: only a later file under its name lets it go.
      if (backup.error() != EEXIST) {
        done.failures.push_back(put_back_failure_text(parent / parked, backup.error()));
        continue;
      }
    }
    done.newer_kept.push_back(parent / parked);
  }
  if (done.restored.empty() && done.newer_kept.empty() && done.failures.empty()) return std::nullopt;
  return done;
}


}  // namespace

struct PublishFolderLocks::Held {
  platform::FileIdentity identity;
  platform::FileLock lock;
};

PublishFolderLocks::PublishFolderLocks() : waiting_text_(kWaitingForPublishText) {}
PublishFolderLocks::~PublishFolderLocks() = default;

bool PublishFolderLocks::holds(const fs::path& folder) const {
  const std::optional<platform::FileIdentity> identity = platform::file_identity(folder.empty() ? fs::path(".") : folder);
  if (!identity) return false;
  return std::any_of(held_.begin(), held_.end(), [&](const auto& held) { return held->identity.same_file(*identity); });
}

std::vector<PublishCompletion> PublishFolderLocks::lock(const std::vector<fs::path>& folders, const StopCheck& stop,
                                                        const std::function<void()>& waiting) {
  std::vector<std::pair<platform::FileIdentity, fs::path>> wanted;
  for (const fs::path& given : folders) {
    const fs::path folder = given.empty() ? fs::path(".") : given;
    const std::optional<platform::FileIdentity> identity = platform::file_identity(folder);
    if (!identity || !identity->directory || holds(folder)) continue;
    const bool listed = std::any_of(wanted.begin(), wanted.end(),
                                    [&](const auto& other) { return other.first.same_file(*identity); });
    if (!listed) wanted.emplace_back(*identity, folder);
  }
  std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) {
    return std::make_pair(a.first.device, a.first.inode) < std::make_pair(b.first.device, b.first.inode);
  });
  std::vector<PublishCompletion> completed;
  bool said = false;
  for (const auto& [identity, folder] : wanted) {
    const auto while_busy = [&, &folder = folder] {
      if (said) return;
      said = true;
      waiting_text_ = publish_wait_text(folder);
      if (waiting) waiting();
    };
    std::unique_ptr<Held> held(new Held{identity, {}});
    if (!take_publish_lock(held->lock, folder, while_busy, stop)) continue;
    held_.push_back(std::move(held));
    for (PublishCompletion& completion : complete_dead_publish_journals_held(folder)) {
      completed.push_back(std::move(completion));
    }
  }
  return completed;
}

void PublishFolderLocks::release() { held_.clear(); }

namespace {
// Both forms of the wait, the holder named or not, start so.
constexpr std::string_view kWaitingStem = "正在等待同一输出文件夹中的另一个导出完成";
}  // namespace

std::string publish_wait_text(const fs::path& folder) {
  const std::optional<platform::LockHolder> holder = platform::file_lock_holder(folder / kPublishLockFileName);
  if (!holder) return kWaitingForPublishText;
  const std::string where = holder->host.empty() ? std::string() : "主机 " + holder->host + " 上的";
  return std::string(kWaitingStem) + "（" + where + "进程 " + std::to_string(holder->pid) + "，用户 " + holder->user +
         "）...";
}

bool is_publish_wait_text(std::string_view text) { return text.substr(0, kWaitingStem.size()) == kWaitingStem; }

namespace {

// What stands under the lock file's name where it is not a file, in the
// user's words; empty for a regular file or nothing.
std::string lock_name_taken_by(const fs::path& lock_file) {
  struct stat status {};
  if (::lstat(lock_file.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
  if (S_ISDIR(status.st_mode)) return "一个文件夹";
  if (S_ISLNK(status.st_mode)) return "一个链接";
  return "一个特殊文件";
}

}  // namespace

std::string publish_lock_failure_text(const fs::path& folder, int error) {
  const std::string head = "无法锁定输出文件夹 " + path_for_message(folder) + "（";
  const std::string kept = "），无法确保同一时间只有一个导出写入该文件夹；为免覆盖原有文件，本次未改动该文件夹中的任何文件。";
  const fs::path lock_file = folder / kPublishLockFileName;
  // The lock's name taken, or its file another user's that this one may
  // not open: nothing a local folder would mend, only its removal.
  const std::string taken_by = lock_name_taken_by(lock_file);
  if (!taken_by.empty()) {
    return head + "锁文件的名称 " + std::string(kPublishLockFileName) + " 已被" + taken_by + "占用" + kept +
           "请删除或改名 " + path_for_message(lock_file) + " 后重试。";
  }
  if (error == EACCES || error == EPERM) {
    return head + "没有权限写入锁文件 " + std::string(kPublishLockFileName) + kept + "若该文件夹中没有导出正在进行，请删除 " +
           path_for_message(lock_file) + " 后重试。";
  }
  std::string reason;
  switch (error) {
    case ENOLCK: reason = "文件系统拒绝加锁"; break;
    case EBADF:
    case EINVAL:
    case ENOTSUP: reason = "文件系统不支持这种文件锁"; break;
    default: reason = "系统错误 " + std::to_string(error); break;
  }
  return head + reason + kept + "该文件夹可能位于不支持文件锁的网络共享上，请改用本地文件夹。";
}

std::vector<PublishCompletion> complete_dead_publish_journals_held(const fs::path& parent) {
  std::vector<DeadJournal> dead;
  std::vector<std::string> parked_workspaces;
  std::error_code ec;
  const std::set<fs::path> snapshot = registered_parse_temp_dirs();
  bool garbage = false;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!fs::is_directory(it->symlink_status(status_ec)) || status_ec) continue;
    const std::string name = it->path().filename().string();
    garbage = garbage || is_garbage_parse_folder_name(name);
    if (!is_parse_temp_folder_name(name)) continue;
    const fs::path normalized = normalize_parse_temp_path(it->path());
    if (snapshot.count(normalized) != 0 || !is_parse_temp_dir_name(normalized)) continue;
    if (holds_publish_journal(normalized)) {
      add_dead_journal(dead, normalized, normalized, true);
    } else if (platform::is_record_released(parse_owner_file_path(normalized)) &&
               !holds_moved_aside_file(normalized)) {
      // A folder whose run provably ended with nothing to complete goes at
      // once, whatever its age.
      const DeadFolderClaim claim(normalized);
      if (claim.claimed()) remove_parse_temp_dir(normalized);
    }
  }
  // What a run killed while removing its folder left is garbage by its name.
  if (garbage) remove_garbage_parse_folders(parent);
  const fs::path jobs = parent / kJobsFolderName;
  if (is_real_folder(jobs) && jobs_folder_is_private(parent)) {
    for (fs::directory_iterator it(jobs, ec = {}), end; !ec && it != end; it.increment(ec)) {
      const fs::path backup = it->path() / kJobBackupFolderName;
      if (!is_real_folder(it->path()) || !is_real_folder(backup)) continue;
      if (holds_publish_journal(backup)) {
        add_dead_journal(dead, backup, it->path(), false);
      } else if (parse_owner_has_ended(it->path())) {
        parked_workspaces.push_back(it->path().filename().string());
      }
    }
  }
  // Newest first: a publish that replaced the new file of an earlier dead
  // one gives that file back before the earlier one gives back its own.
  std::stable_sort(dead.begin(), dead.end(),
                   [](const DeadJournal& a, const DeadJournal& b) { return a.written_ns > b.written_ns; });
  std::vector<PublishCompletion> completed;
  for (const DeadJournal& journal : dead) {
    const DeadFolderClaim claim(journal.owner_folder);
    if (!claim.claimed() || !holds_publish_journal(journal.journal_folder)) continue;
    const fs::path output_folder = journal.parse_folder ? journal.owner_folder.parent_path() : parent;
    completed.push_back(complete_publish_journal(journal.journal_folder, output_folder));
    if (journal.parse_folder && completed.back().whole()) remove_parse_temp_dir(journal.owner_folder);
  }
  for (const std::string& workspace : parked_workspaces) {
    const DeadFolderClaim claim(jobs / workspace);
    if (!claim.claimed()) continue;
    if (std::optional<PublishCompletion> done = restore_parked_outputs(parent, workspace)) {
      completed.push_back(std::move(*done));
    }
  }
  return completed;
}

DeadWorkspaceCompletion complete_dead_job_workspace(const fs::path& parent, const std::string& workspace) {
  const fs::path folder = parent / kJobsFolderName / workspace;
  const fs::path backup = folder / kJobBackupFolderName;
  DeadWorkspaceCompletion done;
  // Another run completing it now, or a job alive after all: it stays.
  const DeadFolderClaim claim(folder);
  if (!claim.claimed()) return done;
  std::error_code ec;
  const fs::file_status backup_status = fs::symlink_status(backup, ec);
  if (fs::is_directory(backup_status)) {
    if (holds_publish_journal(backup)) {
      done.completions.push_back(complete_publish_journal(backup, parent));
    } else if (std::optional<PublishCompletion> parked = restore_parked_outputs(parent, workspace)) {
      done.completions.push_back(std::move(*parked));
    } else {
      // A temporary of a first journal, written before anything was
      // parked, or nothing at all: nothing of the user's is in it.
    }
  } else if (fs::exists(backup_status)) {
    // Not a real folder (a link planted there): nothing of the user's is
    // parked in it, and a link goes as a link.
  }
  bool whole = true;
  for (const PublishCompletion& completion : done.completions) whole = whole && completion.whole();
  if (!whole || holds_publish_journal(backup)) return done;
  // Removed under the claim: a job making a workspace of that name meanwhile
  // waits for the folder's lock and then finds it gone.
  platform::FolderHandle jobs = platform::FolderHandle::open(parent).open_child(kJobsFolderName);
  done.removed = jobs.valid() && jobs.remove_tree(workspace);
  return done;
}

std::vector<PublishCompletion> complete_dead_publish_journals(const fs::path& parent) {
  // A run that holds the folder's publish lock has completed them itself
  // before its own publish, and nothing dead may be completed under a live
  // publish: a busy folder is left to its holder.
  const fs::path folder = parent.empty() ? fs::path(".") : parent;
  platform::FileLock lock;
  switch (try_publish_lock(lock, folder)) {
    case platform::FileLock::Outcome::kLocked: break;
    case platform::FileLock::Outcome::kBusy: return {};
    case platform::FileLock::Outcome::kFailed:
      // A lock the system refuses is said here too, naming the folder the
      // user chose, before this run does any work there: a dead run's
      // journal completed beside a live publish on another machine would
      // interleave with it.
      if (may_write_folder(folder)) throw std::runtime_error(publish_lock_failure_text(folder, lock.error()));
      break;
  }
  return complete_dead_publish_journals_held(parent);
}

}  // namespace mml
