// The recovery of runs that have ended (killed, crashed, powered off) in an
// output folder, and the lock a run takes before it: one room for both, above
// the publish journal (engine/publish_journal.h) and the parse folders
// (engine/parse_temp_folder.h), which both reach downward from here.
//
// One publish at a time per folder: a run takes the publish lock of every
// output folder it publishes into (PublishFolderLocks, like SQLite's writer
// lock) before it completes any dead journal there, and keeps it until its
// own publishes are committed or rolled back. A second run waits, and says
// whose run it waits for.
//
// The lock is the record lock of a lock file in the folder
// (platform/file_lock.h), which only the folder's writers may open for
// writing: a user who may only read the folder cannot stall a run. Where
// the system refuses the lock (a network share without locking) the run
// stops before it touches any earlier file and says why, naming the folder:
// a run that published without the lock could interleave with another
// and lose the earlier set.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/publish_journal.h"
#include "engine/stop_check.h"

namespace mml {

// The lock file of a folder's publish lock; there only while a run holds it
// (or left empty where its holder may not remove it).
inline constexpr const char* kPublishLockFileName = ".mml_publish.lock";

// A run's publish locks on the output folders it publishes into: one
// publish at a time per folder, so that two runs never interleave their
// renames and a folder always ends as one whole run's set. Each goes with
// the run however it ends.
class PublishFolderLocks {
 public:
  PublishFolderLocks();
  ~PublishFolderLocks();
  PublishFolderLocks(const PublishFolderLocks&) = delete;
  PublishFolderLocks& operator=(const PublishFolderLocks&) = delete;

  // Locks every folder not held yet, in one order (by device and inode) so
  // two runs never wait for each other, then completes the dead journals in
  // each (complete_dead_publish_journals_held) and returns what they did.
  // While another run holds a folder it waits: `stop` is asked at every try
  // and `waiting` is called once, to say so (waiting_text() then names the
  // run waited for). A folder that does not exist or that this user may not
  // write is published without a lock: nothing of this run can go there. A
  // lock the system refuses throws std::runtime_error with
  // publish_lock_failure_text, before anything is touched.
  std::vector<PublishCompletion> lock(const std::vector<std::filesystem::path>& folders, const StopCheck& stop = {},
                                      const std::function<void()>& waiting = {});
  bool holds(const std::filesystem::path& folder) const;
  void release();
  // What the last wait said (publish_wait_text); kWaitingForPublishText
  // before any.
  const std::string& waiting_text() const { return waiting_text_; }

 private:
  struct Held;
  std::vector<std::unique_ptr<Held>> held_;
  std::string waiting_text_;
};

// What a run waiting for another run's publish says in its progress, when
// the system does not tell whose run it is.
inline constexpr const char* kWaitingForPublishText = "正在等待同一输出文件夹中的另一个导出完成...";

// What a run waiting for the publish lock of folder says: the process and
// user holding it, where the holder wrote itself into the lock file, and
// its machine where that is another.
std::string publish_wait_text(const std::filesystem::path& folder);
// Whether a progress text is such a wait.
bool is_publish_wait_text(std::string_view text);

// Why a run stops before its publish when the system refuses the lock of
// folder (error: the system's number), in Chinese, naming the folder and
// what to do: remove what stands under the lock file's name, or another
// user's lock file, or move to a folder on a local disk.
std::string publish_lock_failure_text(const std::filesystem::path& folder, int error);

// The one road to the journals of runs that have ended in parent, for every
// run into it: those of parse folders, those in channel jobs' workspaces
// (parent/.mml_skill_jobs/<job>/.backup), newest first, and the outputs an
// earlier version's job parked in its backup folder without a journal. Each
// run is told dead by the hold on its owner file (parse_owner_has_ended, engine/parse_temp_folder.h) and
// claimed by one exclusive hold on it, so two runs never complete one
// journal; a parse folder goes once its journal is completed whole, a
// workspace is the channel's to remove. Returns what each completion did. A
// parent that cannot be listed holds nothing to complete. The caller holds
// parent's publish lock (PublishFolderLocks).
std::vector<PublishCompletion> complete_dead_publish_journals_held(const std::filesystem::path& parent);

// The same where no publish lock is held: takes the lock without waiting; a
// folder another run holds is left to that run, which completed them before
// its publish, and nothing is done. A lock the system refuses throws as
// PublishFolderLocks::lock does, before anything is touched.
std::vector<PublishCompletion> complete_dead_publish_journals(const std::filesystem::path& parent);

// What completing one dead job's workspace did, and whether it went.
struct DeadWorkspaceCompletion {
  std::vector<PublishCompletion> completions;
  // Claimed, its journal completed whole or gone, and every file parked
  // without one put back or given up for a later file under its name: the
  // workspace kept nothing of the user's and was removed. Otherwise it
  // keeps what may be the only copy of an earlier output, and stays.
  bool removed = false;
};

// The same for one channel job's workspace in parent/.mml_skill_jobs that
// its caller found ended (the channel's sweep, a retry under the same
// request id taking its workspace over): claimed like every other, its
// journal completed, or what an earlier version's job parked there put back,
// and removed under the claim once it keeps nothing of the user's.
DeadWorkspaceCompletion complete_dead_job_workspace(const std::filesystem::path& parent,
                                                    const std::string& workspace);

}  // namespace mml
