// Job workspace, publishing and manifest.
#include "integration/job_workspace.h"

#include <stdexcept>
#include <system_error>

#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "integration/atomic_write.h"
#include "integration/output_naming.h"
#include "platform/file_times.h"

namespace mml {
namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec || canonical.empty() ? path : canonical;
}

namespace {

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
  const fs::path workspace = final_output_path.parent_path() / ".mml_skill_jobs" / job_workspace_name(request_id);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(workspace, ec))) fs::remove_all(workspace, ec);
  ec.clear();
  fs::create_directories(workspace, ec);
  if (ec) throw fs::filesystem_error("create_directories", workspace, ec);
  return JobWorkspace{workspace / final_output_path.filename(), workspace};
}

std::vector<std::string> publish_job_outputs(ConversionSummary& summary, const fs::path& final_output_path,
                                             const fs::path& workspace_dir) {
  if (summary.output_files.empty()) throw std::runtime_error("解析完成但没有生成任何输出文件。");
  Publishing publishing;
  publishing.backup_dir = workspace_dir / ".backup";
  std::error_code ec;
  fs::create_directories(publishing.backup_dir, ec);
  const fs::path output_folder = final_output_path.parent_path();
  try {
    if (summary.format != "csv") {
      publishing.park(final_output_path);
      publishing.place(summary.output_files.front(), final_output_path);
    } else {
      // Exactly the files the new outputs replace are parked, so a rollback
      // brings each back and files that nothing replaces are never touched.
      for (const fs::path& staged : summary.output_files) publishing.park(output_folder / staged.filename());
      for (const fs::path& staged : summary.output_files) publishing.place(staged, output_folder / staged.filename());
    }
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
  std::error_code ec;
  fs::remove_all(folder_, ec);
  // The jobs folder goes too once no other job's workspace is in it.
  fs::remove(folder_.parent_path(), ec);
}

}  // namespace mml
