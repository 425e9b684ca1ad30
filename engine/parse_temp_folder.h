// Parse temporary folders: where one conversion stages its intermediate tables.
//
// A conversion makes its folder beside its outputs, marks it with an owner file
// naming the process and held by it (platform/process.h) until the folder
// goes, and removes it when it ends or fails. Several processes
// may share an output folder, so a folder is removed only by the process that
// owns it, and folders of processes that have ended are swept once they are
// old enough. Only folders whose whole name has the generated form
// "mml_parse_<time>_<pid>_<attempt>" are ever removed: a user's own folder that
// merely starts with the same letters is never touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/publish_journal.h"
#include "platform/process.h"

namespace mml {

// What an owner file tells about its folder.
struct ParseOwnerRecord {
  std::int64_t pid = 0;
  bool has_pid = false;
  std::string owner_token;
  // When the folder was made, in nanoseconds since 1970 (UTC); nothing when
  // the file does not say.
  std::optional<std::int64_t> created_at_unix_ns;
};

// What the owner file of folder tells of its owner, for
// platform::is_record_writer_alive where no hold proves it (an owner file of
// an earlier version): the process it names, when that made the folder, and
// what marks a maker of parse folders, a program whose executable holds the
// owner file's name, under whatever file name it runs (a copy, a second
// install), or a run under this program's own file name, which also answers
// where the executable cannot be read (another user's process). An owner
// file that names no process leaves the folder its owner's for a day.
platform::RecordWriter parse_owner_writer(const std::filesystem::path& folder, const ParseOwnerRecord& record);

// Makes folder and every missing folder above it: the folder a parse folder
// goes in, or one inside a parse folder. Throws std::runtime_error "cannot
// create parse temp dir: <folder>: <reason>" with the reason of the step that
// failed first (a later step inside a folder never made would only say "No
// such file or directory").
void create_parse_folders(const std::filesystem::path& folder);

// Creates, marks and registers a new empty folder inside parent (made when
// missing); throws std::runtime_error "cannot create parse temp dir: <parent>:
// <reason>" at the first failure other than a name already taken, and after
// 100 names taken.
std::filesystem::path create_parse_temp_dir(const std::filesystem::path& parent);

// Told now and then, on the thread that asked for a parse folder's removal,
// how many of the folder's entries have been removed (or tried) and how many
// there are. What it throws is thrown once the folder is removed.
using ParseFolderRemovalProgress = std::function<void(std::size_t removed, std::size_t total)>;

// Removes folder when this process owns it (registered here, or its owner file
// names this process and its token); true when it was removed. A folder of
// many entries is removed on a few threads and reports to `progress`.
bool release_parse_temp_dir(const std::filesystem::path& folder, const ParseFolderRemovalProgress& progress = {});

// Releases every registered folder; returns those removed.
std::vector<std::filesystem::path> release_all_parse_temp_dirs();

// Removes folders in parent left by other processes that have ended: at once
// where the hold on the owner file proves it, else once they are
// max_age_seconds old (a day at least when the owner is unknown); returns
// the normalised paths removed. A folder whose owner file is not a small
// regular file (a FIFO, a device, something huge) is left alone, and so is
// one that holds a publish journal (engine/dead_run_recovery.h completes
// it) or, without one, a file its run moved aside (see moved_aside_file_name:
// an earlier version's run did not say where each came from), and a parent
// this user may not read. Any other failure to list the parent throws
// std::filesystem::filesystem_error "cannot list folder".
std::vector<std::filesystem::path> cleanup_stale_parse_temp_dirs(const std::filesystem::path& parent,
                                                                  double max_age_seconds);

// Whether the run that made folder (a parse folder or a job workspace, by
// its owner file, or a workspace without one by the lock on the folder
// itself) has ended: the one liveness test of every road. Where no hold
// proves it, a workspace's job is also a process whose command line carries
// kJobCommandMark, under whatever file name it runs, and an owner file of a
// workspace that names no process counts for ten minutes.
bool parse_owner_has_ended(const std::filesystem::path& folder);

// Removes one parse folder with its contents (a link is never followed):
// renamed to a garbage name first, so that a kill on the way leaves nothing
// the next run keeps; true when nothing is left of it. Anything not named
// like a parse folder (or garbage of one) is left alone and gives false.
bool remove_parse_temp_dir(const std::filesystem::path& folder, const ParseFolderRemovalProgress& progress = {});

// Whether folder holds a file its run moved aside (is_moved_aside_file_name);
// a folder that cannot be listed is taken to hold one.
bool holds_moved_aside_file(const std::filesystem::path& folder);

// Whether one path component is the name a parse folder takes for its
// removal ("mml_removing_" and the parse folder's numbers): such a folder is
// garbage, whoever renamed it, and goes at the next sweep of its parent.
bool is_garbage_parse_folder_name(const std::string& name);
// Removes every such folder in parent (never through a link); returns how
// many went whole.
std::size_t remove_garbage_parse_folders(const std::filesystem::path& parent);

// Tests only: hook is called before every step that removes a parse folder
// (its rename to a garbage name, each unlink and rmdir), so a test can end
// the run at each in turn. Null for none.
void set_parse_folder_removal_hook_for_testing(void (*hook)());

// Whether the last component of the normalised path is a generated parse
// folder name.
bool is_parse_temp_dir_name(const std::filesystem::path& path);
// Whether one path component, as written, is a generated parse folder name.
bool is_parse_temp_folder_name(const std::string& name);

// Weakly canonical form, else the absolute form: the form every registry
// comparison and removal uses.
std::filesystem::path normalize_parse_temp_path(const std::filesystem::path& path);

// Writes the owner file of a folder this process has just made, held for as
// long as the returned hold is kept (until the folder is removed).
[[nodiscard]] platform::RecordHold write_parse_owner_file(const std::filesystem::path& folder);
ParseOwnerRecord read_parse_owner_file(const std::filesystem::path& folder);
std::filesystem::path parse_owner_file_path(const std::filesystem::path& folder);
// Whether folder has no owner file (not even a link or a node by its name).
bool parse_owner_file_missing(const std::filesystem::path& folder);

// "<pid>-<nanoseconds since 1970>", made once per process on first use.
std::string parse_owner_token();
std::string make_parse_owner_token();

void unregister_parse_temp_dir(const std::filesystem::path& folder);
// The folders this process made and has not released yet, normalised.
std::set<std::filesystem::path> registered_parse_temp_dirs();

// Field finders over owner-file text: a scan for the quoted key, not a JSON
// parser, so hand-edited files still read.
bool find_json_integer(const std::string& text, const std::string& key, std::int64_t& value);
bool find_json_string(const std::string& text, const std::string& key, std::string& value);

}  // namespace mml
