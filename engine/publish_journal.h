// The publish journal: how new outputs take the names of earlier ones so
// that a run killed at any moment (SIGKILL, a crash, power loss) is undone
// by the next run, the way SQLite's next opener rolls back a hot journal.
//
// Before any earlier output is touched, the journal folder records, written
// whole and flushed to the disk, every output of one publish: the name it
// takes, the new file that takes it, the second name in the journal folder
// that keeps the earlier file, and where each companion of the earlier file
// (a database's -journal, -wal, -shm) goes. Once every output holds its
// name the publish is marked committed. A run that finds the journal of a
// run that ended completes it: an uncommitted publish is rolled back (each
// earlier output back under its own name with its companions, the new files
// removed), a committed one has its leftovers cleared. A roll back repeated
// does no harm, so a kill during a roll back is completed the same way.
//
// Only names are recorded, never paths: the outputs are entries of one
// folder, so a journal planted by someone else moves nothing out of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mml {

// A channel job keeps its journal in the backup folder of its workspace, in
// the jobs folder beside its outputs; every other run in its parse folder.
inline constexpr const char* kJobsFolderName = ".mml_skill_jobs";
inline constexpr const char* kJobBackupFolderName = ".backup";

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
  std::size_t cleared = 0;  // earlier files a committed publish had kept aside, now removed
  // "<path>: <reason>" of each earlier file that could not go back; it stays
  // in the journal folder with the journal, for the next run to try again.
  std::vector<std::string> failures;
  // The journal is not one this user's run could have written (its folder
  // or the journal another user's, a link, or writable by others): nothing
  // was touched and the folder stays.
  bool left_alone = false;
  bool whole() const { return failures.empty() && !left_alone; }
};

// One output as its journal records it.
struct PlannedOutput {
  std::string name;      // the final name
  std::string new_file;  // the new file's device and inode
  bool had_earlier = false;
  std::string earlier;   // its second name in the journal folder; empty when none could be made
  std::vector<std::pair<std::string, std::string>> companions;  // (own name, name aside; empty when absent)
};

class PublishJournal {
 public:
  // `folder` (existing) keeps the journal and the earlier files;
  // `output_folder` is where every final name is.
  PublishJournal(std::filesystem::path folder, std::filesystem::path output_folder);

  // Puts each target's new file under its final name, in order, the earlier
  // file and its companions kept in the journal folder. On a failure every
  // output of this publish is put back as it was and "<error_what>: <path>:
  // <reason>" is thrown (naming the journal folder too when a file could
  // not go back).
  void publish(const std::vector<PublishTarget>& targets, std::string_view error_what);
  // Marks the publish whole: from here a kill keeps the new outputs.
  void commit();

 private:
  void place(const PublishTarget& target, PlannedOutput& planned, std::string_view error_what);

  std::filesystem::path folder_;
  std::filesystem::path output_folder_;
  std::vector<PlannedOutput> planned_;
};

// The file name of the journal inside its folder.
std::filesystem::path publish_journal_path(const std::filesystem::path& folder);
bool holds_publish_journal(const std::filesystem::path& folder);
// Whether a folder entry is the journal or a temporary of it being written.
bool is_publish_journal_file_name(const std::string& name);

// Takes a publish back (whether or not it was committed): every earlier file
// back under its name with its companions, the new outputs removed; the
// journal is marked uncommitted first, so a kill on the way is rolled back
// again. When whole, the journal and its kept files are removed from the
// folder (which the caller removes).
PublishCompletion roll_back_publish(const std::filesystem::path& folder, const std::filesystem::path& output_folder);

// Completes the journal a run that ended left in folder: rolls back an
// uncommitted publish, clears the leftovers of a committed one. A journal
// that cannot be read is a failure: nothing is touched. Only a journal this
// user's run could have written is completed (see PublishCompletion::
// left_alone), and it moves back and removes only this user's files.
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

}  // namespace mml
