// The local state document: one sealed JSON object in up to three copies of
// `local_state.bin`. Loading takes the most recently seen readable copy;
// saving writes the same sealed bytes to every copy.
//
// Every save stamps `last_seen_utc` with the current time. Were it set only
// once, all copies would carry the same stamp forever, the choice between
// them would fall back to path order, and a stale copy could win and then be
// written over the others.
#include <algorithm>
#include <mutex>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "foundation/time_helpers.h"

namespace mml {
namespace {

constexpr char kStateFileName[] = "local_state.bin";
constexpr std::uint64_t kMaxStateFileBytes = 1024 * 1024;

std::string seen_key(const Json& copy) {
  std::string key = copy.get_string("last_seen_utc", "");
  if (key.empty()) key = copy.get_string("first_seen_utc", "");
  return key;
}

}  // namespace

bool local_state_less(const Json& a, const Json& b) {
  // std::string compares as unsigned bytes through char_traits<char>::compare.
  return seen_key(a) < seen_key(b);
}

std::vector<std::filesystem::path> CloudClient::local_state_paths() const {
  return local_data_paths(app_folder, kStateFileName);
}

LocalStateDocument CloudClient::load_local_state() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  std::vector<Json> copies;
  for (const auto& path : local_state_paths()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) continue;
    Bytes bytes;
    if (!read_file_limited(path, bytes, kMaxStateFileBytes)) continue;
    try {
      const Bytes plain = open_local_blob(bytes);
      Json doc = Json::parse(std::string(plain.begin(), plain.end()));
      if (doc.is_object()) copies.push_back(std::move(doc));
    } catch (const std::exception&) {
      // A copy that cannot be opened or parsed is skipped: the other copies,
      // and every later save, carry the same document.
    }
  }
  if (copies.empty()) return Json::object();
  // Among equal greatest keys the later path wins.
  std::stable_sort(copies.begin(), copies.end(), local_state_less);
  return copies.back();
}

void CloudClient::save_local_state(LocalStateDocument& state) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  if (!state.is_object()) state = Json::object();
  const std::string now = format_utc_iso8601(now_epoch_seconds());
  state.set("state_version", 1);
  state.set_default("first_seen_utc", now);
  state.set("last_seen_utc", now);
  const std::string text = state.dump();
  const Bytes sealed = seal_local_blob(Bytes(text.begin(), text.end()));
  for (const auto& path : local_state_paths()) write_file_bytes(path, sealed);
}

LocalStateDocument CloudClient::local_state() { return load_local_state(); }

}  // namespace mml
