// The usage-event queue: sealed events kept one file each until the server
// has accepted them.
//
// Several processes may share one queue folder and there is no lock between
// them, so the files carry the whole protocol: a file only ever appears by a
// move of a complete, size-checked temporary file; a file that exists under
// any priority folder is never written again; acknowledging removes the
// event's file from every priority folder. Within one client every step runs
// under state_mutex; the count and the index are caches of the folder that
// this client keeps up to date with its own writes and acknowledgements.
#include <algorithm>
#include <system_error>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "cloud/usage_queue_files.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "platform/app_paths.h"
#include "platform/file_times.h"

namespace mml {
namespace usage_queue {

std::string event_file_stem(const std::string& event_id) {
  const std::string id = trim_ascii_whitespace(event_id);
  if (id.empty()) return {};
  return sha256_hex(id);
}

std::filesystem::path event_file_path(const std::filesystem::path& root, int priority, const std::string& stem) {
  return root / ("p" + std::to_string(priority)) / stem.substr(0, 2) / (stem + kEventExtension);
}

}  // namespace usage_queue

namespace {

namespace fs = std::filesystem;
using usage_queue::event_file_path;
using usage_queue::kEventExtension;
using usage_queue::kPriorityCount;

// Calls fn(entry) for every regular ".evt" file under root (links followed).
// The first listing error ends the walk; what was seen so far stands.
template <typename Fn>
void walk_event_files(const fs::path& root, Fn&& fn) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  const fs::recursive_directory_iterator end;
  while (!ec && it != end) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    if (entry.path().extension() == kEventExtension && entry.is_regular_file(type_ec)) fn(entry);
    it.increment(ec);
  }
}

std::uint64_t count_event_files(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return 0;
  std::uint64_t count = 0;
  walk_event_files(root, [&](const fs::directory_entry&) { ++count; });
  return count;
}

// "p0".."p3" exactly; anything else sorts last.
int priority_of_folder(const fs::path& file) {
  const std::string name = file.parent_path().parent_path().filename().string();
  if (name.size() == 2 && name[0] == 'p' && name[1] >= '0' && name[1] <= '3') return name[1] - '0';
  return kPriorityCount - 1;
}

void sort_by_priority_then_age(std::vector<Json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const std::int64_t pa = a.get_int64("priority", 0);
    const std::int64_t pb = b.get_int64("priority", 0);
    if (pa != pb) return pa < pb;
    return a.get_int64("_queue_order", 0) < b.get_int64("_queue_order", 0);
  });
}

Json read_queue_entry(const fs::path& path) {
  Json entry = Json::object();
  entry.set("priority", priority_of_folder(path));
  std::error_code ec;
  const std::int64_t order = platform::file_write_time(path, ec);
  if (!ec) entry.set("_queue_order", order);
  entry.set("_queue_path", path_to_utf8(path));
  Bytes bytes;
  bool readable = false;
  if (read_file_limited(path, bytes, usage_queue::kMaxEventFileBytes)) {
    try {
      Json parsed = Json::parse(std::string(bytes.begin(), bytes.end()));
      if (parsed.is_object()) {
        entry.set("envelope", std::move(parsed));
        readable = true;
      }
    } catch (const std::exception&) {
      // A damaged file stays pending as unreadable; it must not stop the queue.
    }
  }
  if (!readable) entry.set("_queue_unreadable", true);
  return entry;
}

std::string stem_of(const std::string& utf8_path) { return utf8_to_path(utf8_path).stem().string(); }

bool exists_no_follow(const fs::path& path, std::error_code& ec) {
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    ec.clear();
    return false;
  }
  return !ec && fs::exists(status);
}

}  // namespace

fs::path CloudClient::usage_queue_root() {
  if (!queue_root_override.empty()) return queue_root_override;
  for (const auto& base : {platform::local_app_data_folder(), platform::roaming_app_data_folder(),
                           platform::program_data_folder()}) {
    if (base) return *base / utf8_to_path(app_folder) / "usage_queue_v2";
  }
  throw LocalStateError("无法确定安全使用记录目录。");
}

void CloudClient::write_queue_record(const UsageQueueRecord& record) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  const std::string stem = usage_queue::event_file_stem(record.get_string("event_id", ""));
  if (stem.empty() || !record["envelope"].is_object()) throw LocalStateError("密封使用记录格式无效。");
  const fs::path root = usage_queue_root();
  const int priority = static_cast<int>(std::clamp<std::int64_t>(record.get_int64("priority", 0), 0, 3));
  const fs::path final_path = event_file_path(root, priority, stem);

  if (!queued_file_count) queued_file_count = count_event_files(root);

  for (int p = 0; p < kPriorityCount; ++p) {
    std::error_code ec;
    // An event already queued under any priority keeps its file, priority
    // and age; another process may be uploading it right now.
    if (exists_no_follow(event_file_path(root, p, stem), ec)) return;
  }

  if (!platform::create_private_folders(final_path.parent_path())) {
    throw LocalStateError("无法创建安全使用记录目录。");
  }
  const std::string content = record["envelope"].dump();
  if (content.size() > usage_queue::kMaxEventFileBytes) {
    throw LocalStateError("单条使用记录过大，已拒绝写入本地队列。");
  }

  fs::path temp_path = final_path;
  temp_path += std::string(usage_queue::kTempMarker) + uuid4_hex();
  write_file_bytes(temp_path, Bytes(content.begin(), content.end()));
  std::error_code ec;
  const std::uintmax_t written = fs::file_size(temp_path, ec);
  if (ec || written != content.size()) {
    secure_delete_file(temp_path);
    throw LocalStateError("安全使用记录写盘失败。");
  }
  if (!platform::move_file_replace(temp_path, final_path, ec)) {
    secure_delete_file(temp_path);
    throw LocalStateError("安全使用记录提交失败。");
  }
  *queued_file_count += 1;

  if (queue_index_loaded) {
    Json entry = Json::object();
    entry.set("envelope", record["envelope"]);
    entry.set("priority", priority);
    entry.set("_queue_order", platform::file_write_time(final_path));
    entry.set("_queue_path", path_to_utf8(final_path));
    queue_index.push_back(std::move(entry));
    sort_by_priority_then_age(queue_index);
  }
}

std::vector<Json> CloudClient::load_queue_index() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  if (queue_index_loaded) return queue_index;
  const fs::path root = usage_queue_root();
  std::vector<Json> entries;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(root, ec)) && !ec) {
    walk_event_files(root, [&](const fs::directory_entry& entry) { entries.push_back(read_queue_entry(entry.path())); });
    sort_by_priority_then_age(entries);
  }
  queue_index = std::move(entries);
  queue_index_loaded = true;
  queued_file_count = queue_index.size();
  return queue_index;
}

std::uint64_t CloudClient::queued_event_count() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  if (!queue_index_loaded) load_queue_index();
  return queue_index.size();
}

std::vector<Json> CloudClient::take_queue_batch(std::size_t max_count) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  if (!queue_index_loaded) load_queue_index();
  std::vector<Json> batch;
  for (const Json& entry : queue_index) {
    if (batch.size() >= max_count) break;
    if (entry["envelope"].is_object()) batch.push_back(entry);
  }
  return batch;
}

void CloudClient::acknowledge_queued_events(const std::set<std::string>& event_ids) {
  if (event_ids.empty()) return;
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  const fs::path root = usage_queue_root();
  std::set<std::string> removed;
  for (const std::string& id : event_ids) {
    // Trimmed like the writer trims, so an id the server echoes with
    // surrounding blanks still finds its file instead of being sent forever.
    const std::string stem = usage_queue::event_file_stem(id);
    if (stem.empty()) continue;
    bool ok = true;
    for (int p = 0; p < kPriorityCount; ++p) {
      const fs::path path = event_file_path(root, p, stem);
      std::error_code ec;
      const bool present = exists_no_follow(path, ec);
      if (ec) {
        ok = false;
      } else if (present && !secure_delete_file(path)) {
        ok = false;
      }
    }
    if (ok) removed.insert(stem);
  }
  if (!queue_index_loaded) {
    queued_file_count.reset();
    return;
  }
  if (removed.empty()) return;
  std::erase_if(queue_index, [&](const Json& entry) {
    return removed.count(stem_of(entry.get_string("_queue_path", ""))) > 0;
  });
  queued_file_count = queue_index.size();
}

void CloudClient::enforce_queue_cap() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  if (queued_file_count && *queued_file_count <= usage_queue::kQueueCap) return;
  std::vector<Json> entries = load_queue_index();
  queued_file_count = entries.size();
  if (entries.size() <= usage_queue::kQueueCap) return;
  // The oldest go first, whatever their priority: the cap bounds the disk
  // used, and age is the one order every process agrees on.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return a.get_int64("_queue_order", 0) < b.get_int64("_queue_order", 0);
  });
  const std::size_t excess = entries.size() - usage_queue::kQueueCap;
  for (std::size_t i = 0; i < excess; ++i) {
    const std::string path = entries[i].get_string("_queue_path", "");
    if (!path.empty()) secure_delete_file(utf8_to_path(path));
  }
  queued_file_count.reset();
  queue_index.clear();
  queue_index_loaded = false;
}

}  // namespace mml
