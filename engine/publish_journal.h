// The publish journal: how new outputs take the names of earlier ones so
// that a run killed at any moment (SIGKILL, a crash, power loss) is undone
// by the next run, the way SQLite's next opener rolls back a hot journal.
//
// One publish at a time per folder: a run takes the kernel lock of every
// output folder it publishes into (PublishFolderLocks, like SQLite's writer
// lock) before it completes any dead journal there, and keeps it until its
// own publishes are committed or rolled back. A second run waits.
//
// Before any earlier output is touched, the journal folder records, written
// whole and flushed to the disk, every output of one publish: the name it
// takes, the new file that takes it (its device, inode, size and time), the
// second name in the journal folder that keeps the earlier file, and where
// each companion of the earlier file (a database's -journal, -wal, -shm)
// goes. The order is SQLite's pager's: each new file's data is on disk
// before it takes its name, the journal folder is flushed once the journal
// and the kept files are in it, the output folder after the renames and
// before the commit mark, and the mark is on disk before any kept file goes.
//
// A run that finds the journal of a run that ended completes it: an
// uncommitted publish is rolled back, a committed one has its leftovers
// cleared. A roll back puts an earlier file back only where its name still
// holds the publish's own new file as it was placed, or nothing: a later
// write there (another run's output, a user's edit) stands, and the kept
// earlier file is dropped. A roll back repeated does no harm, so a kill
// during a roll back is completed the same way. A run rolls its own publish
// back from the plan it holds in memory, never from the file on disk.
//
// Only names are recorded, never paths: the outputs are entries of one
// folder, so a journal planted by someone else moves nothing out of it. A
// journal that cannot be read whole touches nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/stop_check.h"
#include "platform/file_io.h"

namespace mml {

// A channel job keeps its journal in the backup folder of its workspace, in
// the jobs folder beside its outputs; every other run in its parse folder.
inline constexpr const char* kJobsFolderName = ".mml_skill_jobs";
inline constexpr const char* kJobBackupFolderName = ".backup";
// What a channel job carries on its command line (the option naming its
// request): the owner file of an earlier version's workspace, which no hold
// proves, is told live by a process that carries it.
inline constexpr const char* kJobCommandMark = "--integration-request";

// One output of a publish.
struct PublishTarget {
  std::filesystem::path staged;      // the new file, whole and closed
  std::filesystem::path final_path;  // the name it takes, in the output folder
  // Files that belong to whatever file holds the final name, the ones that
  // carry content first (SQLite's journal and log before its shared index).
  std::vector<std::filesystem::path> companions;
};

// What completing or rolling back a journal did.
struct PublishCompletion {
  std::filesystem::path folder;  // the journal folder
  bool committed = false;
  std::vector<std::filesystem::path> restored;  // earlier files back under their names
  std::vector<std::filesystem::path> removed;   // new outputs of an uncommitted publish taken away
  std::vector<std::filesystem::path> kept;      // outputs of a committed publish, which stay
  // Names that hold newer content than the publish placed (a later run's
  // output, a user's edit): it stays, and the earlier file kept for the
  // name is dropped.
  std::vector<std::filesystem::path> newer_kept;
  std::size_t cleared = 0;  // earlier files a committed publish had kept aside, now removed
  // "<path>（<reason>）" of each earlier file that could not go back, in
  // Chinese; it stays in the journal folder with the journal, for the next
  // run to try again.
  std::vector<std::string> failures;
  // The journal cannot be read whole (not valid UTF-8, no outputs, a kept
  // file it does not name): nothing was touched and the folder stays.
  bool unreadable = false;
  // The journal is not one this user's run could have written (its folder
  // or the journal another user's, a link, or writable by others): nothing
  // was touched and the folder stays.
  bool left_alone = false;
  bool whole() const { return failures.empty() && !left_alone && !unreadable; }
};

// One output as its journal records it.
struct PlannedOutput {
  std::string name;      // the final name
  std::string new_file;  // the new file's device and inode
  // Its size and modification time as placed; -1 where a journal of an
  // earlier version does not say.
  std::int64_t new_size = -1;
  std::int64_t new_time_ns = -1;
  bool had_earlier = false;
  std::string earlier;   // its second name in the journal folder; empty when none could be made
  std::vector<std::pair<std::string, std::string>> companions;  // (own name, name aside; empty when absent)
  std::string earlier_file;  // the earlier file's device and inode; empty when none or not said
  // How far a live publish got with this output (never written down): its
  // earlier file kept aside, its new file renamed over the name (until then
  // the name holds the earlier file).
  bool kept_aside = false;
  bool placed = false;
};

class PublishJournal {
 public:
  // `folder` (existing) keeps the journal and the earlier files;
  // `output_folder` is where every final name is.
  PublishJournal(std::filesystem::path folder, std::filesystem::path output_folder);

  // Puts each target's new file under its final name, in order, the earlier
  // file and its companions kept in the journal folder; a new file takes the
  // mode of the earlier file it replaces. On a failure every output of this
  // publish is put back as it was and "<error_what>: <path>: <reason>" is
  // thrown (naming the journal folder too when a file could not go back).
  void publish(const std::vector<PublishTarget>& targets, std::string_view error_what);
  // Marks the publish whole, on disk: from here a kill keeps the new outputs.
  void commit();
  // Takes this publish back from the plan held here (committed or not): each
  // earlier file back where its name still holds this publish's new file;
  // see roll_back_output in the source. When whole, the journal and its kept
  // files are removed.
  PublishCompletion roll_back();
  const std::filesystem::path& folder() const { return folder_; }

 private:
  void keep_earlier(const PublishTarget& target, PlannedOutput& planned, std::string_view error_what);
  void place(const PublishTarget& target, PlannedOutput& planned, std::string_view error_what);

  std::filesystem::path folder_;
  std::filesystem::path output_folder_;
  std::vector<PlannedOutput> planned_;
  bool committed_ = false;
};

// The name of the nth file (from 1) a run moves aside into its journal
// folder: an earlier output it replaces, or a file that belonged to one.
// Until the run has put it back or finished, it may be the only copy of a
// user's file.
std::string moved_aside_file_name(std::size_t n);
bool is_moved_aside_file_name(const std::string& name);

// The file name of the journal inside its folder.
std::filesystem::path publish_journal_path(const std::filesystem::path& folder);
bool holds_publish_journal(const std::filesystem::path& folder);
// Whether a folder entry is the journal or a temporary of it being written.
bool is_publish_journal_file_name(const std::string& name);

// Completes the journal a run that ended left in folder: rolls back an
// uncommitted publish, clears the leftovers of a committed one. A journal
// that cannot be read touches nothing (PublishCompletion::unreadable). Only
// a journal this user's run could have written is completed (see
// PublishCompletion::left_alone); every file it kept, in this user's own
// closed folder, may go back, whoever owns it.
PublishCompletion complete_publish_journal(const std::filesystem::path& folder,
                                           const std::filesystem::path& output_folder);

// Removes the journal and the files it kept of a publish that stays; the
// kept files go first, so a kill on the way leaves a journal to finish.
void clear_publish_journal(const std::filesystem::path& folder);

// Tests only: hook is called before every step of a publish, a roll back or
// a clearing that changes the output folder or the journal folder (a write
// of the journal, a link, a rename, a removal), so a test can end a run at
// each in turn. Null for none.
void set_publish_step_hook_for_testing(void (*hook)());

// The log lines that tell a user what completing a journal did, with the
// names; none when it touched nothing.
std::vector<std::string> publish_completion_log_lines(const PublishCompletion& completion);

// What a run's own roll back left undone, as those lines say it (each
// earlier file that stayed kept, with where and why; each name that kept
// newer content); empty when every earlier file went back. The one text
// of every road that tells a failed publish or a blocked put-back.
std::string roll_back_shortfall_text(const PublishCompletion& back);

// "<path>（<reason>）": an earlier file that could not go back, and why, as
// PublishCompletion::failures holds it.
std::string put_back_failure_text(const std::filesystem::path& path, int error);

}  // namespace mml
