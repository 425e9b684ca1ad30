// A per-run queue for a portable copy of the program, and the clearing of all
// local usage data.
//
// A portable copy must leave nothing behind: it queues into a folder of its
// own for the run and securely deletes it on exit. Both operations take
// upload_mutex before state_mutex, so neither runs while an upload is in
// flight and no queue step of the client runs while they work.
#include <system_error>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "platform/app_paths.h"

namespace mml {
namespace {

namespace fs = std::filesystem;

// Collects the regular files under root for secure deletion. Links are
// removed where they are found, never followed: a link must not lead the
// clearing to overwrite a file outside the queue. False on a listing error.
bool collect_queue_files(const fs::path& root, std::vector<fs::path>& files) {
  bool ok = true;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  const fs::recursive_directory_iterator end;
  while (it != end) {
    const fs::path path = it->path();
    std::error_code status_ec;
    const fs::file_status own = fs::symlink_status(path, status_ec);
    if (status_ec) {
      ok = false;
    } else if (fs::is_symlink(own)) {
      std::error_code remove_ec;
      fs::remove(path, remove_ec);
      if (remove_ec) ok = false;
    } else if (fs::is_regular_file(own)) {
      files.push_back(path);
    }
    it.increment(ec);
    if (ec) return false;
  }
  return ok;
}

// Secure-deletes every copy of the older list and the leftovers of
// interrupted saves beside it ("usage_events.bin.tmp-...").
bool clear_older_list(const std::vector<fs::path>& paths) {
  bool ok = true;
  for (const fs::path& path : paths) {
    if (!secure_delete_file(path)) ok = false;
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!fs::exists(folder, ec)) continue;
    const std::string prefix = path.filename().string() + ".tmp-";
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      ok = false;
      continue;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      if (name.rfind(prefix, 0) == 0 && it->is_regular_file(type_ec) && !secure_delete_file(it->path())) ok = false;
    }
    if (ec) ok = false;
  }
  return ok;
}

}  // namespace

void CloudClient::use_portable_session_queue(std::string session_id) {
  const std::string id = trim_ascii_whitespace(session_id);
  if (id.empty()) throw LocalStateError("免安装会话标识不能为空。");
  std::lock_guard<std::mutex> upload_lock(upload_mutex);
  std::lock_guard<std::recursive_mutex> state_lock(state_mutex);
  if (queued_file_count || queue_index_loaded) {
    throw LocalStateError("必须在首条使用记录入队前配置免安装会话队列。");
  }
  for (const auto& base : {platform::local_app_data_folder(), platform::roaming_app_data_folder(),
                           platform::program_data_folder()}) {
    if (base) {
      queue_root_override = *base / utf8_to_path(app_folder) / "sfxq" / sha256_hex(id).substr(0, 24);
      portable_queue = true;
      return;
    }
  }
  throw LocalStateError("无法确定免安装会话队列目录。");
}

bool CloudClient::secure_delete_usage_queue() {
  std::lock_guard<std::mutex> upload_lock(upload_mutex);
  std::lock_guard<std::recursive_mutex> state_lock(state_mutex);
  const fs::path root = usage_queue_root();
  bool ok = true;

  std::error_code ec;
  const fs::file_status root_status = fs::symlink_status(root, ec);
  if (ec && root_status.type() != fs::file_type::not_found) {
    ok = false;
  } else if (fs::is_symlink(root_status)) {
    // A queue folder that is a link goes as a link: walking it would
    // overwrite and delete files that are not the queue's.
    fs::remove(root, ec);
    if (ec) ok = false;
  } else if (fs::exists(root_status)) {
    std::vector<fs::path> files;
    if (!collect_queue_files(root, files)) ok = false;
    for (const fs::path& file : files) {
      if (!secure_delete_file(file)) ok = false;
    }
    // What is left are the priority and bucket folders (and anything another
    // process wrote meanwhile): those go plainly.
    fs::remove_all(root, ec);
    if (ec) ok = false;
  }

  if (!portable_queue && !clear_older_list(older_usage_list_paths())) ok = false;

  std::error_code probe;
  const bool root_gone = fs::symlink_status(root, probe).type() == fs::file_type::not_found;
  queue_index.clear();
  if (ok && root_gone) {
    queued_file_count = 0;
    queue_index_loaded = true;
    return true;
  }
  queued_file_count.reset();
  queue_index_loaded = false;
  return false;
}

}  // namespace mml
