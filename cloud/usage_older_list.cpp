// The older storage form of usage events: one sealed list of plain event
// objects, kept as identical copies under the application-data folders.
//
// The program never adds to it; the upload drains it and rewrites it without
// what the server accepted, and the queue clearing deletes it. Loading merges
// every readable copy and never fails on a bad one.
#include <algorithm>
#include <set>
#include <system_error>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "foundation/crypto.h"
#include "platform/file_times.h"
#include "foundation/text_helpers.h"

namespace mml {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOlderListFileName = "usage_events.bin";
constexpr std::uint64_t kMaxOlderListBytes = 8388608;
constexpr std::size_t kMaxOlderEvents = 100000;

std::string time_key(const Json& event) {
  std::string key = event.get_string("queued_at_utc", "");
  if (key.empty()) key = event.get_string("closed_at_utc", "");
  return key;
}

// An event stored without an id is named after its content, so that it gets
// the same id at every load: the server acknowledges by id, and an id drawn
// afresh at each load would never match and the event would be sent forever.
std::string content_event_id(Json event) {
  event.erase("event_id");
  return "older-" + sha256_hex(event.dump()).substr(0, 32);
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Writes one copy. The new list is written beside the copy and checked; the
// old copy is kept under a second name until the new one has been renamed
// in, so a crash at any point leaves a whole list at the path or beside it,
// and only then is the old copy's content overwritten and removed.
void replace_copy(const fs::path& path, const Bytes& sealed) {
  fs::path temp = path;
  temp += ".tmp-" + uuid4_hex();
  write_file_bytes(temp, sealed);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(temp, ec);
  if (ec || size != sealed.size()) {
    secure_delete_file(temp);
    return;
  }

  if (fs::is_directory(fs::symlink_status(path, ec))) {
    secure_delete_file(temp);
    return;
  }
  fs::path aside;
  bool moved_aside = false;
  if (exists_no_follow(path)) {
    aside = path;
    aside += ".tmp-" + uuid4_hex() + "-old";
    // A second name for the old copy keeps the list at its path all along;
    // where links are not possible, the old copy is moved instead.
    fs::create_hard_link(path, aside, ec);
    if (ec) {
      if (!platform::move_file_replace(path, aside, ec)) {
        secure_delete_file(temp);
        return;
      }
      moved_aside = true;
    }
  }
  if (!platform::move_file_replace(temp, path, ec)) {
    if (moved_aside) {
      std::error_code back;
      platform::move_file_replace(aside, path, back);
    } else if (!aside.empty()) {
      // Only the second name goes: overwriting it would wipe the old copy,
      // which is still the one at path.
      fs::remove(aside, ec);
    }
    secure_delete_file(temp);
    return;
  }
  if (!aside.empty()) secure_delete_file(aside);
}

}  // namespace

bool usage_event_time_less(const Json& a, const Json& b) { return time_key(a) < time_key(b); }

std::vector<fs::path> CloudClient::older_usage_list_paths() const {
  return local_data_paths(app_folder, kOlderListFileName);
}

std::vector<Json> CloudClient::load_older_usage_events() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  std::vector<Json> events;
  std::set<std::string> seen;
  for (const fs::path& path : older_usage_list_paths()) {
    if (!exists_no_follow(path)) continue;
    Bytes bytes;
    if (!read_file_limited(path, bytes, kMaxOlderListBytes)) continue;
    Json list;
    try {
      const Bytes plain = open_local_blob(bytes);
      list = Json::parse(std::string(plain.begin(), plain.end()));
    } catch (const std::exception&) {
      continue;
    }
    if (!list.is_array()) continue;
    for (const Json& element : list.as_array()) {
      if (!element.is_object()) continue;
      Json event = element;
      repair_utf8_strings(event);
      std::string id = trim_ascii_whitespace(event.get_string("event_id", ""));
      if (id.empty()) {
        id = content_event_id(event);
        event.set("event_id", id);
      }
      if (!seen.insert(id).second) continue;
      events.push_back(std::move(event));
    }
  }
  std::stable_sort(events.begin(), events.end(), usage_event_time_less);
  if (events.size() > kMaxOlderEvents) events.erase(events.begin(), events.end() - kMaxOlderEvents);
  return events;
}

void CloudClient::save_older_usage_events(const std::vector<Json>& events) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  const std::vector<fs::path> paths = older_usage_list_paths();
  if (events.empty()) {
    for (const fs::path& path : paths) secure_delete_file(path);
    return;
  }
  const std::size_t first = events.size() > kMaxOlderEvents ? events.size() - kMaxOlderEvents : 0;
  Json list = Json::array();
  for (std::size_t i = first; i < events.size(); ++i) list.push_back(events[i]);
  const std::string text = list.dump();
  const Bytes sealed = seal_local_blob(Bytes(text.begin(), text.end()));
  for (const fs::path& path : paths) replace_copy(path, sealed);
}

}  // namespace mml
