// A parse job's private workspace beside its output, the publishing of the
// finished outputs into place with backup and rollback, and the job manifest.
//
// Publishing is one publish of a journal in the workspace's backup folder
// (engine/publish_journal.h): it keeps exactly the files that a new output
// replaces, brings them back when a later step fails or the job is undone,
// and drops them once the job keeps its outputs; a job killed on the way is
// completed by the next job into the folder. It never moves a folder: an
// output whose place holds a folder fails before anything is moved.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/dead_run_recovery.h"
#include "engine/publish_journal.h"
#include "engine/records.h"
#include "foundation/json.h"
#include "platform/folder_handle.h"
#include "platform/process.h"

namespace mml {

struct JobWorkspace {
  std::filesystem::path staged_output_path;
  std::filesystem::path workspace_dir;
  // Proves the job alive to other jobs' sweeps; kept until the workspace
  // is removed.
  platform::RecordHold owner_hold;
  // What completing the journals of dead runs in the output folder did, as
  // log lines naming the files.
  std::vector<std::string> recovery_log;
  // The workspace as made: the user's own, closed to others.
  platform::FolderHandle folder;
};

// The path made weakly canonical; the path itself when that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

// The path made absolute, its folder made weakly canonical and its own name
// kept as given: the entry that a document or an output written there
// replaces (a link with that name is replaced, never followed).
std::filesystem::path entry_path(const std::filesystem::path& path);

// The request id's ASCII letters, digits, "_" and "-", at most 64; a random
// name when none remain.
std::string job_workspace_name(const std::string& request_id);

// <output folder>/.mml_skill_jobs/<workspace name>, made afresh and marked
// with an owner file naming this process and held by it; throws
// std::filesystem::filesystem_error when it cannot be created, and
// std::runtime_error when the jobs folder or the workspace is a link or
// special file, another user's or open to others' writing (nothing is
// deleted then; one of the user's own that others may only read is closed
// to them). First sweeps the workspaces of
// jobs whose owner has provably ended, completing the publish journal such
// a job left (one that cannot be completed keeps its workspace), and
// completes the journals of other runs that ended while publishing there.
JobWorkspace prepare_job_workspace(const std::filesystem::path& final_output_path, const std::string& request_id);

// Throws, naming the workspace, unless its path still leads to the folder the
// job made: what the job publishes is what it wrote there.
void refuse_moved_workspace(const JobWorkspace& workspace);

// Where publishing puts each of the summary's outputs, in their order.
std::vector<std::filesystem::path> job_output_targets(const ConversionSummary& summary,
                                                      const std::filesystem::path& final_output_path);

// The publishing of one job's outputs. The parked files stay in the
// workspace until the job ends, so that a failure after publishing (the
// manifest, a stop) still puts every earlier file back with undo().
class JobPublishing {
 public:
  // numbered_when_taken: the final name was generated, not given, and never
  // replaces a file; when it is taken at publish time the next free
  // "<stem>_2<ext>", "<stem>_3<ext>", ... is used.
  JobPublishing(std::filesystem::path final_output_path, std::filesystem::path workspace_dir,
                bool numbered_when_taken = false);
  JobPublishing(const JobPublishing&) = delete;
  JobPublishing& operator=(const JobPublishing&) = delete;

  // Moves the summary's outputs into place; rewrites summary.output_path and
  // output_files. On failure restores the output folder and rethrows an
  // error naming the file and the system's reason.
  std::vector<std::string> publish(ConversionSummary& summary);
  // The outputs are the job's for good: the publish is marked committed on
  // disk, and from here neither a kill nor undo() takes them back. Throws
  // when the mark cannot be written; the publish is then not committed.
  void commit();
  bool committed() const { return committed_; }
  // The job is done: committed (when it is not yet), its outputs stay and
  // the files they replaced go.
  void keep();
  // Before commit(): removes every published output and puts every parked
  // file back under its name where that still holds the job's own output;
  // never throws. Returns what was not put back (a file that could not go
  // back stays in the workspace with its journal, for the next job; a name
  // that holds a newer file keeps it), empty when all went back. After
  // commit() it does nothing.
  std::string undo() noexcept;
  // How a publish that must wait for another run's publish in the output
  // folder is stopped (asked at every try) and says once that it waits
  // (waiting_text() then says whose run it waits for); by default only a
  // stop signal ends the wait.
  void wait_with(StopCheck stop, std::function<void()> say_waiting) {
    stop_ = std::move(stop);
    say_waiting_ = std::move(say_waiting);
  }
  const std::string& waiting_text() const { return locks_.waiting_text(); }
  // What completing the dead journals of the output folder did, when the
  // publish took its lock, as log lines naming the files.
  const std::vector<std::string>& recovery_log() const { return recovery_log_; }

 private:
  // The files that belong to an output of the format at target and go with
  // the file it replaces (a database's journal).
  std::vector<std::filesystem::path> companion_files(const std::filesystem::path& target) const;
  std::filesystem::path place_under_free_name(const std::filesystem::path& staged,
                                              const std::filesystem::path& target);

  std::filesystem::path final_output_path_;
  std::filesystem::path backup_dir_;
  bool numbered_when_taken_;
  ExportFormat format_ = ExportFormat::csv;
  std::optional<PublishJournal> journal_;
  PublishFolderLocks locks_;  // the output folder's, from the publish until kept or undone
  StopCheck stop_;
  std::function<void()> say_waiting_;
  std::vector<std::string> recovery_log_;
  std::vector<std::filesystem::path> published_;  // placed under a free name, replacing nothing
  bool committed_ = false;
};

// Publishing whose parked files go with the workspace at once.
std::vector<std::string> publish_job_outputs(ConversionSummary& summary,
                                             const std::filesystem::path& final_output_path,
                                             const std::filesystem::path& workspace_dir);

// "Tabrix任务_" + the job id + ".json": the id itself when it is UTF-8 without
// separators or control characters, else its workspace name, so a manifest
// never lands outside the output folder.
std::string job_manifest_file_name(const std::string& job_id);

// Throws, naming the manifest's path and the reason, when something other
// than a file or a link stands where the manifest goes.
void refuse_unusable_manifest_place(const std::filesystem::path& output_folder, const std::string& job_id);

// Writes the manifest into output_folder (not created here); returns its path.
// before_placing is called once the manifest is written whole, just before it
// takes its name (see place_document).
std::filesystem::path write_job_manifest(const std::filesystem::path& output_folder, const std::string& job_id,
                                         const Json& manifest, const std::function<void()>& before_placing = {});

// Removes the workspace folder however the job ends, and the jobs folder
// above it when that is empty then; through the real jobs folder only.
class JobWorkspaceGuard {
 public:
  explicit JobWorkspaceGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~JobWorkspaceGuard();
  JobWorkspaceGuard(const JobWorkspaceGuard&) = delete;
  JobWorkspaceGuard& operator=(const JobWorkspaceGuard&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace mml
