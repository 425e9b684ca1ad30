// Job workspace, publishing and manifest.
#include "integration/job_workspace.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "conversion/output_naming.h"
#include "engine/parse_temp_folder.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "integration/atomic_write.h"
#include "platform/file_times.h"
#include "platform/folder_handle.h"
#include "platform/process.h"

namespace mml {
namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec || canonical.empty() ? path : canonical;
}

namespace {

constexpr const char* kJobsFolderName = ".mml_skill_jobs";
constexpr const char* kBackupFolderName = ".backup";

std::runtime_error not_a_real_folder(const fs::path& path) {
  return std::runtime_error("任务工作目录不是普通文件夹（可能是链接或特殊文件），为保护其中的文件，任务未执行，也未删除任何文件：" +
                            path_text_for_display(path));
}

platform::FolderHandle open_jobs_folder(platform::FolderHandle& output, const fs::path& jobs_path) {
  if (output.entry_kind(kJobsFolderName) == platform::FolderHandle::EntryKind::kMissing &&
      !output.make_folder(kJobsFolderName) && output.error() != EEXIST) {
    throw fs::filesystem_error("create_directories", jobs_path, std::error_code(output.error(), std::generic_category()));
  }
  platform::FolderHandle jobs = output.open_child(kJobsFolderName);
  if (!jobs.valid()) throw not_a_real_folder(jobs_path);
  return jobs;
}

// Whether the workspace's owner file names a process other than this one
// that still runs. A workspace without a readable owner is nobody's now.
bool owner_is_alive_elsewhere(const fs::path& workspace) {
  const ParseOwnerRecord owner = read_parse_owner_file(workspace);
  return owner.has_pid && owner.pid != platform::current_process_id() && platform::is_process_alive(owner.pid);
}

// Only an owner that provably ended: one whose owner file names a process
// that no longer runs. Workspaces without an owner file are left alone.
bool owner_is_dead(const fs::path& workspace) {
  const ParseOwnerRecord owner = read_parse_owner_file(workspace);
  return owner.has_pid && owner.pid >= 1 && owner.pid != platform::current_process_id() &&
         !platform::is_process_alive(owner.pid);
}

// A job that died while publishing may have parked the user's earlier
// outputs without placing the new ones: each goes back to its name when
// that name is free again.
void restore_parked_outputs(platform::FolderHandle& output, const platform::FolderHandle& jobs, const std::string& name) {
  platform::FolderHandle workspace = jobs.open_child(name);
  platform::FolderHandle backup = workspace.open_child(kBackupFolderName);
  if (!backup.valid()) return;
  for (const std::string& parked : backup.entry_names()) {
    if (output.entry_kind(parked) == platform::FolderHandle::EntryKind::kMissing) {
      backup.move_without_replacing(parked, output, parked);
    }
  }
}

void sweep_dead_job_workspaces(platform::FolderHandle& output, platform::FolderHandle& jobs, const fs::path& jobs_path) {
  for (const std::string& name : jobs.entry_names()) {
    if (jobs.entry_kind(name) != platform::FolderHandle::EntryKind::kFolder) continue;
    if (!owner_is_dead(jobs_path / name)) continue;
    restore_parked_outputs(output, jobs, name);
    jobs.remove_tree(name);
  }
}

struct Publishing {
  std::vector<std::pair<fs::path, fs::path>> rollback;  // (backup, former path)
  std::vector<fs::path> published;
  fs::path backup_dir;

  // Parks what stands at target when it is a file; a folder stays, and the
  // move that follows fails.
  void park(const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw fs::filesystem_error("exists", target, ec);
    }
    if (!fs::exists(status) || fs::is_directory(status)) return;
    const fs::path backup = backup_dir / target.filename();
    replace_file(target, backup);
    rollback.emplace_back(backup, target);
  }

  void place(const fs::path& staged, const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec))) throw std::runtime_error("os.replace failed");
    replace_file(staged, target);
    published.push_back(canonical_or_same(target));
  }

  void undo() noexcept {
    std::error_code ec;
    for (auto it = published.rbegin(); it != published.rend(); ++it) fs::remove(*it, ec);
    for (auto it = rollback.rbegin(); it != rollback.rend(); ++it) {
      platform::move_file_replace(it->first, it->second, ec);
    }
  }
};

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
    throw fs::filesystem_error("create_directories", workspace, std::error_code(output.error(), std::generic_category()));
  }
  // Everything below goes through descriptors of the real folders: a link
  // planted as the jobs folder or as a workspace would otherwise send the
  // removals below (and the guard's at the end) into someone else's files.
  platform::FolderHandle jobs = open_jobs_folder(output, jobs_path);
  sweep_dead_job_workspaces(output, jobs, jobs_path);
  switch (jobs.entry_kind(name)) {
    case platform::FolderHandle::EntryKind::kMissing: break;
    case platform::FolderHandle::EntryKind::kOther: throw not_a_real_folder(workspace);
    case platform::FolderHandle::EntryKind::kFolder: {
      // A retry with the same request id: the earlier attempt has ended (the
      // execution lock admits one job at a time), unless another user's
      // process still works in it.
      if (owner_is_alive_elsewhere(workspace)) {
        throw std::runtime_error("同一请求 ID 的另一个任务仍在使用工作目录，请稍后重试：" + path_text_for_display(workspace));
      }
      restore_parked_outputs(output, jobs, name);
      if (!jobs.remove_tree(name)) {
        throw fs::filesystem_error("remove_all", workspace, std::error_code(jobs.error(), std::generic_category()));
      }
      break;
    }
  }
  if (!jobs.make_folder(name)) {
    throw fs::filesystem_error("create_directories", workspace, std::error_code(jobs.error(), std::generic_category()));
  }
  write_parse_owner_file(workspace);
  return JobWorkspace{workspace / final_output_path.filename(), workspace};
}

std::vector<fs::path> job_output_targets(const ConversionSummary& summary, const fs::path& final_output_path) {
  if (summary.format != ExportFormat::csv) return {final_output_path};
  std::vector<fs::path> targets;
  for (const fs::path& staged : summary.output_files) targets.push_back(final_output_path.parent_path() / staged.filename());
  return targets;
}

std::vector<std::string> publish_job_outputs(ConversionSummary& summary, const fs::path& final_output_path,
                                             const fs::path& workspace_dir) {
  if (summary.output_files.empty()) throw std::runtime_error("解析完成但没有生成任何输出文件。");
  Publishing publishing;
  publishing.backup_dir = workspace_dir / kBackupFolderName;
  std::error_code ec;
  fs::create_directories(publishing.backup_dir, ec);
  const std::vector<fs::path> targets = job_output_targets(summary, final_output_path);
  try {
    // Exactly the files the new outputs replace are parked, so a rollback
    // brings each back and files that nothing replaces are never touched.
    for (const fs::path& target : targets) publishing.park(target);
    for (std::size_t i = 0; i < targets.size(); ++i) publishing.place(summary.output_files[i], targets[i]);
  } catch (...) {
    publishing.undo();
    throw;
  }
  summary.output_path = final_output_path;
  summary.output_files = publishing.published;
  std::vector<std::string> texts;
  for (const fs::path& p : publishing.published) texts.push_back(path_text_for_display(p));
  return texts;
}

std::string job_manifest_file_name(const std::string& job_id) {
  bool usable = is_well_formed_utf8(job_id) && !job_id.empty();
  for (unsigned char c : job_id) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) usable = false;
  }
  return "Tabrix任务_" + (usable ? job_id : job_workspace_name(job_id)) + ".json";
}

fs::path write_job_manifest(const fs::path& output_folder, const std::string& job_id, const Json& manifest) {
  const fs::path path = output_folder / job_manifest_file_name(job_id);
  write_json_replacing(path, manifest);
  return canonical_or_same(path);
}

JobWorkspaceGuard::~JobWorkspaceGuard() {
  if (folder_.empty()) return;
  platform::FolderHandle jobs = platform::FolderHandle::open(folder_.parent_path());
  if (!jobs.valid()) return;  // the jobs folder is no longer a real folder: nothing of it is ours
  jobs.remove_tree(folder_.filename().native());
  // The jobs folder goes too once no other job's workspace is in it.
  platform::FolderHandle output = platform::FolderHandle::open(folder_.parent_path().parent_path());
  output.remove_empty_folder(folder_.parent_path().filename().native());
}

}  // namespace mml
