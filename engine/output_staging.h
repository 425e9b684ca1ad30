// Outputs appear under their final names only when whole.
//
// Each output file of a conversion is written inside a staging folder made
// beside its final name (a parse temporary folder, so a run killed halfway
// leaves nothing that the next run does not remove or complete), then
// renamed over the final name once written and closed: one step on one file
// system, so the old output stays whole until the new one replaces it. On any
// failure the staged files go away with their folder and the old outputs stay
// as they were; a folder that cannot take a new entry is an error naming it.
// A final name that is one of the conversion's input files is refused before
// anything is written.
//
// The renames of one staging folder are one publish of its publish journal
// (engine/publish_journal.h): the earlier files keep a second name in the
// folder, their companions (SQLite's journal beside a database) go aside with
// them, since a reader would take them for the new file's own, and a run
// killed on the way is rolled back by the next one.
//
// A run of several outputs that may be stopped halfway keeps an OutputJournal:
// the staging folders, with the earlier files, stay until the run ends, and a
// stopped run takes its outputs back out and puts the earlier files back, so
// that it leaves all of its outputs or none of them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dead_run_recovery.h"
#include "engine/publish_journal.h"
#include "engine/stop_check.h"
#include "platform/file_io.h"

namespace mml {

// The files no output may replace, identified by device and inode so that a
// link or another spelling of the path is still the same file.
class InputFiles {
 public:
  InputFiles() = default;
  // `stop` is asked per input.
  explicit InputFiles(const std::vector<std::filesystem::path>& inputs, const StopCheck& stop = StopCheck());
  // Throws "output would replace an input file: <output>: ..." naming both.
  void refuse_as_output(const std::filesystem::path& output) const;

 private:
  // Each input's path as its bare text: a path object also holds each of its
  // components apart, several times the text for every input of a run.
  std::vector<std::pair<platform::FileIdentity, std::filesystem::path::string_type>> files_;
};

// The outputs one run has put in place and what each replaced, with the
// run's publish locks on their folders. Kept on the run's own thread.
class OutputJournal {
 public:
  OutputJournal() = default;
  // Keeps the outputs (see keep) unless they were rolled back.
  ~OutputJournal();
  OutputJournal(const OutputJournal&) = delete;
  OutputJournal& operator=(const OutputJournal&) = delete;

  // Takes the publish locks of the folders the run's outputs go to, before
  // anything of the run is published, and completes the dead journals there
  // (see PublishFolderLocks::lock); the locks are kept until the run keeps
  // or rolls back its outputs. Returns the log lines of those completions.
  std::vector<std::string> lock_folders(const std::vector<std::filesystem::path>& folders, const StopCheck& stop,
                                        const std::function<void()>& waiting);
  // What the run said while it waited for another run's publish, naming
  // that run (PublishFolderLocks::waiting_text).
  const std::string& waiting_text() const { return locks_.waiting_text(); }

  // The run's outputs stay; the earlier files they replaced go.
  void keep();
  // Every output committed so far is taken out again, latest first, and the
  // file it replaced is put back under its name, its companions beside it,
  // from the plan held here; a name that holds a later write keeps it. An
  // earlier file that cannot be put back stays in its staging folder with
  // the folder's journal, which the next run completes. Returns the log
  // lines that tell what was not simply put back.
  std::vector<std::string> roll_back();

 private:
  friend class OutputStaging;
  void release_folders();

  // Each staging folder with its publish, kept until the run ends.
  std::vector<std::pair<std::filesystem::path, PublishJournal>> publishes_;
  PublishFolderLocks locks_;
};

class OutputStaging {
 public:
  // Makes the staging folder inside `folder` ("." when empty), which is made
  // when missing; throws "cannot create parse temp dir: <folder>: <reason>".
  // With a journal, commits are recorded there and the staging folder, which
  // then holds the replaced files, stays until the journal is done.
  OutputStaging(const std::filesystem::path& folder, const InputFiles& inputs, OutputJournal* journal = nullptr);
  // Removes the staging folder with everything not committed.
  ~OutputStaging();
  OutputStaging(const OutputStaging&) = delete;
  OutputStaging& operator=(const OutputStaging&) = delete;

  // At most how many bytes a staged file's folder adds to the folder of its
  // final name: the staging folder ("mml_parse_" and three numbers) and its
  // subfolder.
  static constexpr std::size_t kAddedFolderBytes = 64;

  // Where to write the file that is to become `final_path`. Refuses a final
  // path that is an input file, a folder (`open_error` + ": <path>: Is a
  // directory") or another node that is no regular file (a FIFO, a device:
  // ": not a regular file"), before anything is written. Final names staged together
  // are distinct file names. `companions` are the paths of files that belong
  // to whatever file holds the final name (folders are never among them).
  std::filesystem::path stage(const std::filesystem::path& final_path, std::string_view open_error,
                              std::vector<std::filesystem::path> companions = {});
  // Renames every staged file over its final name, in the order staged,
  // each once the companions present beside it are moved aside, under the
  // folder's publish lock (the run's, else its own for this publish); throws
  // "cannot replace output: <path>: <reason>", a companion that cannot be
  // moved naming itself, with every final name and its companions as they
  // were; an earlier file that cannot be kept aside (neither linked nor
  // copied) fails so, and is never replaced.
  void commit();

 private:
  const InputFiles& inputs_;
  OutputJournal* journal_;
  std::filesystem::path output_folder_;
  std::filesystem::path folder_;
  std::vector<PublishTarget> staged_;
  // A failed commit could not put every earlier file back: they stay in the
  // folder with its journal, for the next run.
  bool earlier_files_kept_ = false;
  // Committed with a journal, which keeps the folder until the run ends.
  bool handed_to_journal_ = false;
};

}  // namespace mml
