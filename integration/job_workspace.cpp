// Job workspace, publishing and manifest.
#include "integration/job_workspace.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "conversion/output_naming.h"
#include "engine/parse_temp_folder.h"
#include "engine/publish_journal.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "integration/atomic_write.h"
#include "integration/request_text.h"
#include "platform/file_times.h"
#include "platform/folder_handle.h"
#include "platform/process.h"
#include "writers/sqlite_writer.h"

namespace mml {
namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec || canonical.empty() ? path : canonical;
}

fs::path entry_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return canonical_or_same(absolute.parent_path()) / absolute.filename();
}

namespace {

std::runtime_error not_a_real_folder(const fs::path& path) {
  return std::runtime_error("任务工作目录不是普通文件夹（可能是链接或特殊文件），为保护其中的文件，任务未执行，也未删除任何文件：" +
                            path_text_for_display(path));
}

std::runtime_error not_a_private_folder(const fs::path& path) {
  return std::runtime_error(
      "任务工作目录不是本用户独有的文件夹（属于其他用户，或其他用户可以写入），为保护其中的文件，任务未执行，也未删除任何文件：" +
      path_text_for_display(path) + "。请删除该文件夹或将其权限改为仅本用户可写。");
}

// A retry that finds its earlier attempt's files still waiting to go back
// does no work over them: the answer says which files wait where and why, in
// the lines that completing the journal wrote.
std::runtime_error put_back_blocked(const fs::path& workspace, const std::vector<std::string>& log) {
  std::string text = "同一请求 ID 的上次任务替换的原有文件未能放回原名，为保护这些文件，任务未执行；它们和发布记录保留在 " +
                     path_text_for_display(workspace / kJobBackupFolderName) + "，下次任务会再次尝试放回。";
  std::vector<std::string> told;
  for (const std::string& line : log) {
    if (std::find(told.begin(), told.end(), line) != told.end()) continue;
    told.push_back(line);
    text += line;
  }
  return std::runtime_error(text);
}

// The folder name inside parent, opened without following a link and made
// private, or the job refuses naming it. Whoever else could write into a
// job's folders could plant the journal its roll back reads or swap the files
// it publishes; asked of the open folder, so a swap after the question
// changes nothing.
platform::FolderHandle open_private_folder(const platform::FolderHandle& parent, const std::string& name,
                                           const fs::path& path) {
  platform::FolderHandle folder = parent.open_child(name);
  if (!folder.valid()) throw not_a_real_folder(path);
  if (!folder.make_private()) throw not_a_private_folder(path);
  return folder;
}

// A jobs folder of the user's own that an earlier version, or a umask of
// 002, left open to the group is closed and used when nothing in it is
// another user's (see make_private_if_only_own_entries).
platform::FolderHandle open_jobs_folder(platform::FolderHandle& output, const fs::path& jobs_path) {
  if (output.entry_kind(kJobsFolderName) == platform::FolderHandle::EntryKind::kMissing &&
      !output.make_folder(kJobsFolderName) && output.error() != EEXIST) {
    throw fs::filesystem_error("cannot create folder", jobs_path, std::error_code(output.error(), std::generic_category()));
  }
  platform::FolderHandle folder = output.open_child(kJobsFolderName);
  if (!folder.valid()) throw not_a_real_folder(jobs_path);
  if (!folder.make_private_if_only_own_entries()) throw not_a_private_folder(jobs_path);
  return folder;
}

static_assert(std::string_view(kIntegrationRequestOption) == kJobCommandMark);

// Puts back what a job that ended left (its journal completed, or what an
// earlier version's job parked without one) and removes its workspace,
// through the one road to dead journals; false when the workspace stays,
// keeping a journal or a parked file that could not go back, or claimed by
// another run at this moment.
bool complete_dead_workspace(const fs::path& output_folder, const std::string& name, std::vector<std::string>& log) {
  const DeadWorkspaceCompletion done = complete_dead_job_workspace(output_folder, name);
  for (const PublishCompletion& completion : done.completions) {
    for (std::string& line : publish_completion_log_lines(completion)) log.push_back(std::move(line));
  }
  return done.removed;
}

// Removes the workspaces of jobs that have ended (the caller has completed
// the dead journals of the output folder); one that keeps what could not go
// back stays with it.
void sweep_dead_job_workspaces(const platform::FolderHandle& jobs, const fs::path& jobs_path,
                               std::vector<std::string>& log) {
  for (const std::string& name : jobs.entry_names()) {
    if (jobs.entry_kind(name) != platform::FolderHandle::EntryKind::kFolder) continue;
    if (!parse_owner_has_ended(jobs_path / name)) continue;
    complete_dead_workspace(jobs_path.parent_path(), name, log);
  }
}

}  // namespace

std::string job_workspace_name(const std::string& request_id) {
  std::string name;
  for (char c : request_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) name.push_back(c);
    if (name.size() == 64) break;
  }
  return name.empty() ? uuid4_hex() : name;
}

JobWorkspace prepare_job_workspace(const fs::path& final_output_path, const std::string& request_id) {
  const fs::path output_folder = final_output_path.parent_path();
  const fs::path jobs_path = output_folder / kJobsFolderName;
  const std::string name = job_workspace_name(request_id);
  const fs::path workspace = jobs_path / name;
  platform::FolderHandle output = platform::FolderHandle::open(output_folder);
  if (!output.valid()) {
    throw fs::filesystem_error("cannot create folder", workspace, std::error_code(output.error(), std::generic_category()));
  }
  // Everything below goes through descriptors of the real folders: a link
  // planted as the jobs folder or as a workspace would otherwise send the
  // removals below (and the guard's at the end) into someone else's files.
  platform::FolderHandle jobs = open_jobs_folder(output, jobs_path);
  // A run on another road (the window, the tool) killed while publishing
  // here left its journal in a parse folder; a dead job's is in its workspace.
  std::vector<std::string> log;
  try {
    for (const PublishCompletion& completion : complete_dead_publish_journals(output_folder)) {
      for (std::string& line : publish_completion_log_lines(completion)) log.push_back(std::move(line));
    }
  } catch (...) {
    // A folder whose lock the system refuses gets no job: a jobs folder
    // made for it alone goes.
    output.remove_empty_folder(kJobsFolderName);
    throw;
  }
  sweep_dead_job_workspaces(jobs, jobs_path, log);
  switch (jobs.entry_kind(name)) {
    case platform::FolderHandle::EntryKind::kMissing: break;
    case platform::FolderHandle::EntryKind::kOther: throw not_a_real_folder(workspace);
    case platform::FolderHandle::EntryKind::kFolder: {
      // A retry with the same request id: the earlier attempt has ended (the
      // execution lock admits one job at a time), unless another user's
      // process still works in it.
      if (!parse_owner_has_ended(workspace)) {
        throw std::runtime_error("同一请求 ID 的另一个任务仍在使用工作目录，请稍后重试：" + path_text_for_display(workspace));
      }
      std::vector<std::string> earlier_attempt;
      const bool removed = complete_dead_workspace(output_folder, name, earlier_attempt);
      log.insert(log.end(), earlier_attempt.begin(), earlier_attempt.end());
      if (removed) break;
      if (holds_publish_journal(workspace / kJobBackupFolderName) || !earlier_attempt.empty()) {
        throw put_back_blocked(workspace, earlier_attempt);
      }
      // Claimed by another run at this moment.
      throw fs::filesystem_error("cannot remove folder", workspace, std::error_code(EBUSY, std::generic_category()));
    }
  }
  if (!jobs.make_folder(name)) {
    const std::error_code reason(jobs.error(), std::generic_category());
    // A jobs folder made for this workspace alone goes with it.
    output.remove_empty_folder(kJobsFolderName);
    throw fs::filesystem_error("cannot create folder", workspace, reason);
  }
  platform::FolderHandle folder = open_private_folder(jobs, name, workspace);
  platform::RecordHold owner_hold;
  {
    // Until its owner file is written and held, the lock on the folder
    // itself tells other runs that its job lives. A run that found it with
    // neither before the lock was taken has removed it under its claim.
    platform::FolderHandle making = jobs.open_child(name);
    if (!making.same_folder(folder) || !making.lock_exclusive() || !jobs.open_child(name).same_folder(folder)) {
      throw fs::filesystem_error("cannot create folder", workspace, std::error_code(EBUSY, std::generic_category()));
    }
    owner_hold = write_parse_owner_file(workspace);
  }
  JobWorkspace prepared{workspace / final_output_path.filename(), workspace, std::move(owner_hold), std::move(log),
                        std::move(folder)};
  return prepared;
}

void refuse_moved_workspace(const JobWorkspace& workspace) {
  const fs::path& path = workspace.workspace_dir;
  const platform::FolderHandle now = platform::FolderHandle::open(path.parent_path().parent_path())
                                         .open_child(path.parent_path().filename().native())
                                         .open_child(path.filename().native());
  if (!now.same_folder(workspace.folder)) throw not_a_private_folder(path);
}

std::vector<fs::path> job_output_targets(const ConversionSummary& summary, const fs::path& final_output_path) {
  if (summary.format != ExportFormat::csv) return {final_output_path};
  std::vector<fs::path> targets;
  for (const fs::path& staged : summary.output_files) targets.push_back(final_output_path.parent_path() / staged.filename());
  return targets;
}

JobPublishing::JobPublishing(fs::path final_output_path, fs::path workspace_dir, bool numbered_when_taken)
    : final_output_path_(std::move(final_output_path)),
      backup_dir_(std::move(workspace_dir) / kJobBackupFolderName),
      numbered_when_taken_(numbered_when_taken) {}

// A rename that refuses to replace: two jobs choosing the same generated
// name in the same second each keep their own output.
fs::path JobPublishing::place_under_free_name(const fs::path& staged, const fs::path& target) {
  platform::FolderHandle from = platform::FolderHandle::open(staged.parent_path());
  platform::FolderHandle to = platform::FolderHandle::open(target.parent_path());
  if (!to.valid()) throw std::runtime_error(file_error_text("os.replace failed", target.parent_path(), to.error()));
  const std::string stem = target.stem().native();
  const std::string extension = target.extension().native();
  for (int number = 1; number <= 10000; ++number) {
    const std::string name = number == 1 ? target.filename().native() : stem + "_" + std::to_string(number) + extension;
    // A name beside another file's companions is taken too.
    bool companion_left = false;
    for (const fs::path& companion : companion_files(target.parent_path() / name)) {
      companion_left = companion_left || to.entry_kind(companion.filename().native()) !=
                                             platform::FolderHandle::EntryKind::kMissing;
    }
    if (companion_left) continue;
    if (from.move_without_replacing(staged.filename().native(), to, name)) {
      published_.push_back(target.parent_path() / name);
      return published_.back();
    }
    if (from.error() != EEXIST) {
      throw std::runtime_error(file_error_text("os.replace failed", target.parent_path() / name, from.error()));
    }
  }
  throw std::runtime_error(file_error_text("os.replace failed", target, EEXIST));
}

std::vector<fs::path> JobPublishing::companion_files(const fs::path& target) const {
  return format_ == ExportFormat::db ? sqlite_companion_files(target) : std::vector<fs::path>();
}

std::vector<std::string> JobPublishing::publish(ConversionSummary& summary) {
  if (summary.output_files.empty()) throw std::runtime_error("解析完成但没有生成任何输出文件。");
  format_ = summary.format;
  const std::vector<fs::path> targets = job_output_targets(summary, final_output_path_);
  fs::path output_path = final_output_path_;
  try {
    if (numbered_when_taken_ && summary.format != ExportFormat::csv) {
      output_path = place_under_free_name(summary.output_files[0], targets[0]);
    } else {
      // A folder is never moved: an output whose place holds one fails the
      // job before anything is touched.
      std::error_code ec;
      for (const fs::path& target : targets) {
        if (fs::is_directory(fs::symlink_status(target, ec))) {
          throw std::runtime_error(file_error_text("os.replace failed", target, EISDIR));
        }
      }
      // Nobody else may write into it: the next job trusts a journal found
      // there only in such a folder.
      if (::mkdir(backup_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create folder", backup_dir_, std::error_code(errno, std::generic_category()));
      }
      // Exactly the files the new outputs replace are kept, so a roll back
      // brings each back and files that nothing replaces are never touched.
      std::vector<PublishTarget> publish_targets;
      for (std::size_t i = 0; i < targets.size(); ++i) {
        publish_targets.push_back(PublishTarget{summary.output_files[i], targets[i], companion_files(targets[i])});
      }
      // One publish at a time in the output folder, from before the dead
      // journals there are completed until this one is kept or undone.
      for (const PublishCompletion& completion : locks_.lock({final_output_path_.parent_path()}, stop_, say_waiting_)) {
        for (std::string& line : publish_completion_log_lines(completion)) recovery_log_.push_back(std::move(line));
      }
      journal_.emplace(backup_dir_, final_output_path_.parent_path());
      journal_->publish(publish_targets, "os.replace failed");
    }
  } catch (...) {
    undo();
    throw;
  }
  summary.output_path = output_path;
  summary.output_files.clear();
  std::vector<std::string> texts;
  const std::vector<fs::path>& published = journal_ ? targets : published_;
  for (const fs::path& p : published) {
    summary.output_files.push_back(canonical_or_same(p));
    texts.push_back(path_text_for_display(summary.output_files.back()));
  }
  return texts;
}

void JobPublishing::commit() {
  if (journal_ && !committed_) journal_->commit();
  committed_ = true;
}

void JobPublishing::keep() {
  // Marked first: a kill while the kept files go leaves a journal that keeps
  // the new outputs.
  commit();
  if (!journal_) return;
  clear_publish_journal(backup_dir_);
  journal_.reset();
  locks_.release();
}

std::string JobPublishing::undo() noexcept {
  if (committed_) return {};
  std::error_code ec;
  for (auto it = published_.rbegin(); it != published_.rend(); ++it) fs::remove(*it, ec);
  published_.clear();
  if (!journal_) {
    locks_.release();
    return {};
  }
  // From the plan held here, never from the journal on disk.
  std::string text;
  try {
    text = roll_back_shortfall_text(journal_->roll_back());
  } catch (const std::exception& e) {
    text = e.what();
  }
  journal_.reset();
  locks_.release();
  return text;
}

std::vector<std::string> publish_job_outputs(ConversionSummary& summary, const fs::path& final_output_path,
                                             const fs::path& workspace_dir) {
  JobPublishing publishing(final_output_path, workspace_dir);
  std::vector<std::string> published = publishing.publish(summary);
  publishing.keep();
  return published;
}

std::string job_manifest_file_name(const std::string& job_id) {
  bool usable = is_well_formed_utf8(job_id) && !job_id.empty();
  for (unsigned char c : job_id) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) usable = false;
  }
  return "Tabrix任务_" + (usable ? job_id : job_workspace_name(job_id)) + ".json";
}

void refuse_unusable_manifest_place(const fs::path& output_folder, const std::string& job_id) {
  const fs::path path = output_folder / job_manifest_file_name(job_id);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (fs::is_directory(status)) throw std::runtime_error(file_error_text("os.replace failed", path, EISDIR));
  if (fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status)) {
    throw std::runtime_error(file_error_text("os.replace failed", path, "not a regular file"));
  }
}

fs::path write_job_manifest(const fs::path& output_folder, const std::string& job_id, const Json& manifest,
                            const std::function<void()>& before_placing) {
  const fs::path path = output_folder / job_manifest_file_name(job_id);
  write_json_replacing(path, manifest, before_placing);
  return canonical_or_same(path);
}

JobWorkspaceGuard::~JobWorkspaceGuard() {
  if (folder_.empty()) return;
  platform::FolderHandle jobs = platform::FolderHandle::open(folder_.parent_path());
  if (!jobs.valid()) return;  // the jobs folder is no longer a real folder: nothing of it is ours
  // Earlier outputs that could not go back stay with their journal, for the
  // next job to put back.
  if (jobs.open_child(folder_.filename().native()).open_child(kJobBackupFolderName).valid() &&
      holds_publish_journal(folder_ / kJobBackupFolderName)) {
    return;
  }
  jobs.remove_tree(folder_.filename().native());
  // The jobs folder goes too once no other job's workspace is in it.
  platform::FolderHandle output = platform::FolderHandle::open(folder_.parent_path().parent_path());
  output.remove_empty_folder(folder_.parent_path().filename().native());
}

}  // namespace mml
