// mml::CloudClient: the object through which the system talks to its cloud
// service and keeps its cloud-related local data (sealed local state, local
// key store, usage-event queue, server metadata, parse-time statistics,
// software-update status).
//
// There is no global instance: each owner creates its own client and keeps it
// as long as it needs it. Two clients in one process share nothing but what
// is stored on disk.
//
// Locks: state_mutex (recursive) guards the local state, the key store, the
// queue bookkeeping and files and the executable digest cache; upload_mutex
// serialises uploads, the portable-queue switch and the queue clearing and is
// always taken before state_mutex. No network request waits while
// state_mutex is held.
//
// File-system paths are std::filesystem::path (the wide paths of a Windows
// build).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_constants.h"
#include "cloud/cloud_errors.h"
#include "cloud/envelope.h"
#include "cloud/http_client.h"
#include "cloud/server_address.h"
#include "engine/progress_bands.h"
#include "foundation/json.h"

namespace mml {

using Bytes = std::vector<std::uint8_t>;

// The sealed local state: one JSON object kept in up to three copies.
using LocalStateDocument = Json;
// Software-update status handed to the update notice, prompt and notice bar.
using UpdateStatusDocument = Json;
// The sealed content of one usage event.
using SealedEvent = Json;
// {"record_version", "event_id", "priority", "queued_at_utc", "envelope"}.
using UsageQueueRecord = Json;
// The result of one upload call: the server reply with "uploaded" and
// "pending", or {"uploaded", "pending", "queue_error"}.
using UsageUploadResult = Json;

// Expected durations of one export and where its progress phases end.
struct ParseTimeEstimate {
  double parse_seconds = 0;
  double write_seconds = 0;
  double fixed_seconds = 0;
  // The part of fixed_seconds expected before the work starts; negative when
  // the history does not tell it apart (all of it may come before).
  double fixed_before_seconds = -1;
  double parse_end_percent = ProgressBands::kDefaultParseEnd;
  double write_end_percent = ProgressBands::kDefaultWriteEnd;
  std::map<std::string, double> write_seconds_by_format;
  std::string source;
  std::string app_version_basis;
  std::int64_t sample_count = 0;
};

// One token of a version text: a digit run (compared as a number) or a run
// of letters a to z (compared as text).
struct VersionToken {
  bool is_number = false;
  std::string text;
  std::int64_t number = 0;
};

// The key that seals local blobs.
struct LocalKey {
  std::string key_id;  // 16 characters
  Bytes key;           // 32 bytes
};

class CloudClient {
 public:
  CloudClient(std::string app_folder, std::string app_version, std::string server_base_url,
              std::string server_public_key_pem);
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // {"client_time_utc", "client_local_time", "client_timezone"}; the UTC
  // member shows at_seconds (else now), the local time is always now.
  Json client_clock_fields(std::optional<std::int64_t> at_seconds = std::nullopt) const;

  // Stored server address.
  std::string server_base_url();
  void set_server_base_url(std::string url);

  // POST a JSON document to base_url + path; the reply is always an object.
  // Throws NetworkError, ServerRequestError (status 400 or more) or
  // LocalStateError (reply too large or not an object).
  Json post_json(const std::string& path, const Json& body,
                 std::optional<int> timeout_seconds = std::nullopt);

  // Key pin.
  bool is_pinned_server_key(const std::string& pem) const;
  std::string checked_server_public_key(const std::string& pem) const;

  // Server metadata.
  Json fetch_server_metadata(std::optional<int> timeout_seconds = std::nullopt);
  Json sync_server_metadata(std::optional<int> timeout_seconds = std::nullopt);

  // Software-update status and snooze.
  UpdateStatusDocument software_update_status(std::string current_version, std::string current_sha256);
  Json snooze_update_prompt();
  std::string executable_sha256();

  // Sealed local blobs.
  Bytes seal_local_blob(const Bytes& plaintext);
  Bytes open_local_blob(const Bytes& blob);

  // Local key store.
  std::vector<std::filesystem::path> local_key_paths() const;
  Json load_local_keys();
  void save_local_keys(const Json& keys);
  LocalKey active_local_key();
  void adopt_server_local_key(const Json& reply);

  // Local state document.
  std::vector<std::filesystem::path> local_state_paths() const;
  LocalStateDocument load_local_state();
  void save_local_state(LocalStateDocument& state);
  LocalStateDocument local_state();

  // Parse-time statistics. file_count, when known (above 0), tells the shape
  // of the work, on which the formats' costs depend.
  ParseTimeEstimate estimate_parse_time(std::int64_t total_bytes, const std::vector<std::string>& formats,
                                        int file_count = 0);
  // file_count: the run's input files, 0 when unknown; the history keeps
  // it beside the bytes of the runs that told it. fixed_before_seconds: the
  // part of fixed_seconds spent before the work, negative when unknown. The
  // caller leaves out of every figure the time the run waited (for another
  // publish, the cloud past its usual answer, stopped); each figure is
  // stored bounded to what the run's work can take.
  void record_local_parse_perf(double parse_seconds, double write_seconds, std::int64_t bytes,
                               double fixed_seconds, const std::map<std::string, double>& write_seconds_by_format,
                               std::int64_t file_count = 0, double fixed_before_seconds = -1.0);

  // Usage-event queue.
  std::filesystem::path usage_queue_root();
  void write_queue_record(const UsageQueueRecord& record);
  std::vector<Json> load_queue_index();
  std::uint64_t queued_event_count();
  std::vector<Json> take_queue_batch(std::size_t max_count);
  void acknowledge_queued_events(const std::set<std::string>& event_ids);
  void enforce_queue_cap();

  // Usage events.
  Json enqueue_usage_event(Json event);
  UsageUploadResult upload_usage_queue(std::optional<int> timeout_seconds, int batch_size);

  // Older usage-event list.
  std::vector<std::filesystem::path> older_usage_list_paths() const;
  std::vector<Json> load_older_usage_events();
  void save_older_usage_events(const std::vector<Json>& events);

  // Portable session queue and queue clearing.
  void use_portable_session_queue(std::string session_id);
  bool secure_delete_usage_queue();

  std::string base_url;
  std::string app_folder;
  std::string app_version;
  std::string server_public_key_pem;  // written and read under state_mutex once requests run
  std::optional<std::string> executable_sha256_cache;
  std::optional<std::uint64_t> queued_file_count;
  bool queue_index_loaded = false;
  std::vector<Json> queue_index;
  bool portable_queue = false;
  std::filesystem::path queue_root_override;
  std::recursive_mutex state_mutex;
  std::mutex upload_mutex;
};

// Version comparison: -1, 0 or 1.
int compare_versions(const std::string& a, const std::string& b);
std::vector<VersionToken> split_version_tokens(const std::string& v);

// True when copy a was seen before copy b.
bool local_state_less(const Json& a, const Json& b);

// Output format names, normalised and without repeats.
std::vector<std::string> normalize_output_formats(const std::vector<std::string>& formats);

// Usage-event priority 0 (sent first) to 3.
int usage_event_priority(const Json& event);
// True when a's time key sorts before b's.
bool usage_event_time_less(const Json& a, const Json& b);

}  // namespace mml
