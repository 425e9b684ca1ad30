// The plan of paths of a request: every path a job will create, replace or
// remove (its outputs, the manifest, its workspace, the progress and response
// documents), held beside the request's inputs and the program's own places
// (its folders under the application-data folders, its settings, its
// data-protection secret, its locks: platform/app_paths.h names them all)
// and checked against them before anything is written. The plan knows no
// action: each action adds the paths its job will write, and the entry
// hands it the response path.
//
// Two places are the same when they name the same directory entry (the
// folder resolved, the name as given: what a rename replaces), when they
// resolve to the same path, when both exist and are one file by device
// and inode, links followed, or when their folders are one folder by device
// and inode and the names are equal (a bind mount, which no path text
// reveals, of a file not made yet). So a link, a hard link, a relative path or ".."
// cannot make one of the job's files land on another or on an input.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/file_io.h"

namespace mml {

// A response path that names an input or one of a job's own files: nothing
// is written, not even the answer, and the exit code says no answer came.
class ResponsePathClash : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JobPathPlan {
 public:
  enum class Role {
    kInput,             // a file the request reads
    kOutput,            // a published output under the name the bridge gave
    kGeneratedOutput,   // a generated output name, numbered when taken
    kCsvOutputs,        // any *.csv in the output folder (named per report)
    kManifest,
    kJobsFolder,        // the output folder's jobs folder with the workspace
    kProgress,
    kResponse,
    kChannelFile,       // a file of the program's own (the key store's lock)
    kChannelFolder,     // a folder of the program's own, with all inside it
  };

  // The program's own places only.
  JobPathPlan();
  // The request's inputs (the *.txt files it reads, and every file it lists
  // by itself, whatever its name), the path its answer goes to (none when
  // empty) and the program's own places. Each action adds the paths it will
  // write itself.
  JobPathPlan(const Json& request, const std::vector<std::filesystem::path>& txt_inputs,
              const std::filesystem::path& response_path);

  void add(Role role, const std::filesystem::path& path);

  // Refuses the first clash: ResponsePathClash when the response path takes
  // part, the progress refusal (std::invalid_argument) when the progress path
  // does, else a std::runtime_error naming the output.
  void refuse_clashes() const;

  // A file about to be published (a CSV, named only once written) that is
  // an input or another of the job's paths: refused as refuse_clashes()
  // refuses. progress_clash tells whether that path was the progress file's.
  void refuse_as_published(const std::filesystem::path& target, bool& progress_clash) const;

 private:
  struct Place {
    Role role;
    std::filesystem::path entry;     // resolved folder + the name as given
    std::filesystem::path resolved;  // links followed
    std::optional<platform::FileIdentity> identity;
    std::optional<platform::FileIdentity> folder;  // of the entry's folder
  };
  // A folder of the plan's paths: links followed, and its identity.
  struct FolderPlace {
    std::filesystem::path resolved;
    std::optional<platform::FileIdentity> identity;
  };
  static FolderPlace folder_place(const std::filesystem::path& folder);
  static Place place_in(Role role, const std::filesystem::path& absolute, const FolderPlace& folder);
  static Place place_of(Role role, const std::filesystem::path& path);
  static bool same_place(const Place& a, const Place& b);
  [[noreturn]] static void refuse(const Place& a, const Place& b);

  std::vector<Place> places_;
  // The folders of the places added, each resolved once: a request of
  // 40,000 captures in one folder resolves that folder once, not 40,000
  // times element by element.
  std::map<std::string, FolderPlace> folders_;
};

// Before the request is even read: throws ResponsePathClash when the
// response path names one of the program's own places, which no answer may
// replace, not even the answer to a request that cannot be read.
void refuse_response_on_program_files(const std::filesystem::path& response_path);

// Before any answer is written, whatever the action and whether the request
// is refused or run, with the plan of the request (and of the job its action
// would run): throws ResponsePathClash when response_path (not empty, and
// the one the plan was made with) is an input of the request, a path the job would write, one of the
// program's own places, or a place no answer can be written to. The job's
// other clashes are left to the job, which refuses them with an answer.
void refuse_response_clashes(const JobPathPlan& plan, const std::filesystem::path& response_path);

}  // namespace mml
