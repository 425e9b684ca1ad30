// The local key store: up to three AES-256 keys, newest first, one of them
// active, kept as a data-protected JSON document in every candidate copy of
// `local_keys.bin`.
//
// Threads of one client are serialised by state_mutex; processes of the same
// user by the named lock around the two key-changing operations. The named
// lock is waited for at most 5 s and the operation then goes on regardless,
// so the store is read again just before saving and no entry found there is
// dropped that the operation did not see (after a time-out: none at all):
// another process may have saved a key that its sealed state already depends
// on.
#include <chrono>
#include <mutex>
#include <set>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "foundation/crypto.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/app_paths.h"
#include "platform/named_lock.h"

namespace mml {
namespace {

constexpr char kKeyFileName[] = "local_keys.bin";
constexpr std::uint64_t kMaxKeyFileBytes = 256 * 1024;
constexpr std::chrono::milliseconds kKeyStoreLockWait{5000};
constexpr std::size_t kMaxKeys = 3;
constexpr std::size_t kKeyIdSize = 16;
constexpr std::size_t kKeySize = 32;

// The cross-process half of the key-store lock, held for one key change.
class KeyStoreLock {
 public:
  KeyStoreLock() : lock_(platform::kKeyStoreLockName) { owned_ = lock_.try_lock_for(kKeyStoreLockWait); }
  bool owned() const { return owned_; }

 private:
  platform::NamedLock lock_;
  bool owned_ = false;
};

// The 32 key bytes of an entry, or nothing. A key id that is not 16 bytes or
// key text that is not base64 can never seal a blob, so such an entry counts
// as unusable rather than failing every sealing for good.
std::optional<Bytes> usable_key(const Json& entry) {
  if (entry.get_string("key_id", "").size() != kKeyIdSize) return std::nullopt;
  try {
    Bytes key = base64_decode(entry.get_string("key_b64", ""));
    if (key.size() == kKeySize) return key;
  } catch (const CryptoError&) {
    // Text that is not base64 is as unusable as a key of the wrong length.
  }
  return std::nullopt;
}

// The key list to save with `first` in front. `on_disk` is the store as read
// again just before saving. Its entries that must not be lost come next:
// after a lock time-out all of them, whatever the count (another process may
// be saving right now); with the lock held, those the load did not see, which
// a process whose own wait timed out saved in between. Then the loaded
// entries follow while the new key and they number fewer than three, so
// without such a writer the list is the usual three newest.
Json::Array key_list_with(const Json& first, const Json& loaded, const Json& on_disk, bool keep_all_on_disk) {
  const std::string first_id = first.get_string("key_id", "");
  std::set<std::string> loaded_ids;
  if (loaded["keys"].is_array()) {
    for (const Json& entry : loaded["keys"].as_array()) {
      if (entry.is_object()) loaded_ids.insert(entry.get_string("key_id", ""));
    }
  }
  Json::Array list{first};
  std::set<std::string> taken{first_id};
  if (on_disk["keys"].is_array()) {
    for (const Json& entry : on_disk["keys"].as_array()) {
      if (!entry.is_object()) continue;
      const std::string id = entry.get_string("key_id", "");
      if (id == first_id || (!keep_all_on_disk && loaded_ids.count(id) != 0)) continue;
      list.push_back(entry);
      taken.insert(id);
    }
  }
  std::size_t counted = 1;
  if (loaded["keys"].is_array()) {
    for (const Json& entry : loaded["keys"].as_array()) {
      if (counted >= kMaxKeys) break;
      if (entry.is_object() && taken.count(entry.get_string("key_id", "")) == 0) {
        list.push_back(entry);
        ++counted;
      }
    }
  }
  return list;
}

// The key list to save with `first` in front, merged with the store as it is
// on disk right now.
Json::Array keys_to_save(CloudClient& client, const Json& first, const Json& loaded, bool store_locked) {
  const Json on_disk = client.load_local_keys();
  return key_list_with(first, loaded, on_disk, !store_locked);
}

// The loaded key list in its order, followed by every entry of `on_disk`
// whose id it does not hold.
Json::Array keys_with_those_on_disk(const Json& loaded, const Json& on_disk) {
  Json::Array list = loaded["keys"].is_array() ? loaded["keys"].as_array() : Json::Array{};
  std::set<std::string> taken;
  for (const Json& e : list) {
    if (e.is_object()) taken.insert(e.get_string("key_id", ""));
  }
  if (on_disk["keys"].is_array()) {
    for (const Json& e : on_disk["keys"].as_array()) {
      if (e.is_object() && taken.insert(e.get_string("key_id", "")).second) list.push_back(e);
    }
  }
  return list;
}

}  // namespace

std::vector<std::filesystem::path> CloudClient::local_key_paths() const {
  return local_data_paths(app_folder, kKeyFileName);
}

Json CloudClient::load_local_keys() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  Json result = Json::object();
  for (const auto& path : local_key_paths()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) continue;
    Bytes bytes;
    if (!read_file_limited(path, bytes, kMaxKeyFileBytes)) continue;
    try {
      const Bytes plain = dpapi_unprotect(bytes);
      Json doc = Json::parse(std::string(plain.begin(), plain.end()));
      // The last good copy in path order wins.
      if (doc.is_object()) result = std::move(doc);
    } catch (const std::exception&) {
      // A copy that cannot be opened or parsed is skipped: the other copies,
      // and every later save, carry the same keys.
    }
  }
  return result;
}

void CloudClient::save_local_keys(const Json& keys) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  const std::string text = keys.dump();
  const Bytes sealed = dpapi_protect(Bytes(text.begin(), text.end()));
  for (const auto& path : local_key_paths()) write_file_bytes(path, sealed);
}

LocalKey CloudClient::active_local_key() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  KeyStoreLock store_lock;
  const Json doc = load_local_keys();

  const std::string active_id = doc.get_string("active_key_id", "");
  if (doc["keys"].is_array()) {
    for (const Json& entry : doc["keys"].as_array()) {
      if (!entry.is_object() || entry.get_string("key_id", "") != active_id) continue;
      if (auto key = usable_key(entry)) return LocalKey{active_id, std::move(*key)};
    }
  }

  LocalKey fresh_key{random_hex(8), random_bytes(kKeySize)};
  Json entry = Json::object();
  entry.set("key_id", fresh_key.key_id);
  entry.set("key_b64", base64_encode(fresh_key.key));
  entry.set("source", "local");
  entry.set("issued_at_utc", format_utc_iso8601(now_epoch_seconds()));

  Json out = Json::object();
  out.set("schema", 1);
  out.set("active_key_id", fresh_key.key_id);
  out.set("keys", keys_to_save(*this, entry, doc, store_lock.owned()));
  save_local_keys(out);
  return fresh_key;
}

void CloudClient::adopt_server_local_key(const Json& reply) {
  const Json& offered = reply["local_crypto"];
  if (!offered.is_object()) return;
  const std::string id = to_lower_ascii(trim_ascii_whitespace(offered.get_string("key_id", "")));
  const std::string key_text = trim_ascii_whitespace(offered.get_string("key_b64", ""));
  if (id.size() != kKeyIdSize || key_text.empty()) return;
  try {
    if (base64_decode(key_text).size() != kKeySize) return;
  } catch (const std::exception&) {
    return;
  }

  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  KeyStoreLock store_lock;
  Json doc = load_local_keys();

  bool stored = false;
  if (doc["keys"].is_array()) {
    for (const Json& e : doc["keys"].as_array()) {
      if (e.is_object() && e.get_string("key_id", "") == id && e.get_string("key_b64", "") == key_text) {
        stored = true;
        break;
      }
    }
  }
  if (stored) {
    // Already stored: only make it active again, and write nothing when it is.
    if (doc.get_string("active_key_id", "") == id) return;
    // Keys saved meanwhile by a process whose wait for the lock timed out
    // (or, after our own time-out, by anyone) are kept.
    doc.set("keys", keys_with_those_on_disk(doc, load_local_keys()));
    doc.set("active_key_id", id);
    save_local_keys(doc);
    return;
  }

  Json entry = Json::object();
  entry.set("key_id", id);
  entry.set("key_b64", key_text);
  entry.set("source", "cloud");
  entry.set("issued_at_utc", offered.get_string("issued_at_utc", ""));
  Json::Array keys = keys_to_save(*this, entry, doc, store_lock.owned());
  doc.set("schema", 1);
  doc.set("active_key_id", id);
  doc.set("keys", std::move(keys));
  save_local_keys(doc);
}

}  // namespace mml
