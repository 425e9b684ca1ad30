// Uploading usage events: one batch per call to "/api/usage/report".
//
// A call sends the oldest, most important queued events within a byte budget
// and securely deletes those the server acknowledges; when the queue is empty
// it drains the older sealed list instead. upload_mutex is held for the whole
// call so uploads never overlap, but state_mutex only for each local step and
// never across a request, so events keep being recorded while one is in
// flight.
#include <algorithm>
#include <optional>
#include <set>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "cloud/usage_queue_files.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace mml {
namespace {

constexpr const char* kUsageReportPath = "/api/usage/report";
constexpr std::size_t kMaxQueueBatch = 250;
constexpr std::size_t kMaxOlderBatch = 50;
// A request body is at most 8 MiB; this much of it is set aside for the
// members around the envelopes, and each envelope costs its text plus one
// separator byte.
constexpr std::size_t kMaxBodyBytes = 8388608;
constexpr std::size_t kBodyAllowance = 32768;

// The ids in the reply's "accepted_event_ids" that were_sent recognises,
// matched trimmed, as the queue names its files: an id the server echoes
// with surrounding blanks is still the batch's event. Nothing when the reply
// has no such list.
template <typename WasSent>
std::optional<std::set<std::string>> accepted_event_ids(const Json& reply, const WasSent& were_sent) {
  const Json& ids = reply["accepted_event_ids"];
  if (!ids.is_array()) return std::nullopt;
  std::set<std::string> accepted;
  for (const Json& id : ids.as_array()) {
    if (!id.is_string()) continue;
    const std::string trimmed = trim_ascii_whitespace(id.as_string());
    if (!trimmed.empty() && were_sent(trimmed)) accepted.insert(trimmed);
  }
  return accepted;
}

Json counts_result(std::uint64_t uploaded, std::uint64_t pending) {
  Json result = Json::object();
  result.set("uploaded", static_cast<std::int64_t>(uploaded));
  result.set("pending", static_cast<std::int64_t>(pending));
  return result;
}

Json queue_error_result(std::uint64_t pending, const char* error) {
  Json result = counts_result(0, pending);
  result.set("queue_error", error);
  return result;
}

// The queue's own desktop callers ask for 50; the queue moves 250 at a time.
std::size_t queue_batch_size(int requested) {
  if (requested == 50) return kMaxQueueBatch;
  return static_cast<std::size_t>(std::clamp<int>(requested, 1, static_cast<int>(kMaxQueueBatch)));
}

Json product_identity() {
  Json body = Json::object();
  body.set("product_code", kProductCode);
  body.set("product_slug", kProductSlug);
  body.set("product_name", kProductName);
  return body;
}

// Takes the server's new statistics and key from an answered upload.
void apply_reply_to_local_state(CloudClient& client, const Json& reply) {
  std::lock_guard<std::recursive_mutex> lock(client.state_mutex);
  LocalStateDocument state = client.load_local_state();
  const Json& perf = reply["parse_perf"];
  if (perf.is_object() && !same_json_object(perf, state["parse_perf"])) {
    state.set("parse_perf", perf);
    state.set("parse_perf_updated_at_utc", reply.get_string("parse_perf_calculated_at_utc", ""));
    state.set("parse_perf_source_event_id", reply.get_string("parse_perf_source_event_id", ""));
  }
  client.adopt_server_local_key(reply);
  client.save_local_state(state);
}

UsageUploadResult upload_queue_batch(CloudClient& client, std::optional<int> timeout_seconds, int batch_size,
                                     std::uint64_t count) {
  const std::vector<Json> batch = client.take_queue_batch(queue_batch_size(batch_size));

  Json envelopes = Json::array();
  std::set<std::string> stems;
  std::size_t total = kBodyAllowance;
  for (const Json& entry : batch) {
    const Json& envelope = entry["envelope"];
    const std::size_t cost = envelope.dump().size() + 1;
    if (!envelopes.as_array().empty() && total + cost > kMaxBodyBytes) break;
    total += cost;
    envelopes.push_back(envelope);
    const std::string stem = utf8_to_path(entry.get_string("_queue_path", "")).stem().string();
    if (!stem.empty()) stems.insert(stem);
  }
  if (envelopes.as_array().empty()) {
    return queue_error_result(count, "sealed queue contains no readable uploadable events");
  }

  Json body = product_identity();
  body.set("app_version", client.app_version);
  body.set("sealed_events", std::move(envelopes));
  if (body.dump().size() > kMaxBodyBytes) {
    return queue_error_result(count, "signed usage upload batch exceeds the byte limit");
  }

  Json reply = client.post_json(kUsageReportPath, body, timeout_seconds);

  // Only ids of the batch that was sent count; anything else in the reply
  // is ignored, and so is a reply without a list.
  const std::set<std::string> accepted =
      accepted_event_ids(reply, [&stems](const std::string& id) { return stems.count(sha256_hex(id)) > 0; })
          .value_or(std::set<std::string>());

  // The accepted events go first: were the state or key update to fail
  // after them, the server would otherwise be sent events it already holds.
  client.acknowledge_queued_events(accepted);
  apply_reply_to_local_state(client, reply);

  reply.set("uploaded", static_cast<std::int64_t>(accepted.size()));
  reply.set("pending", static_cast<std::int64_t>(client.queued_event_count()));
  return reply;
}

UsageUploadResult upload_older_list(CloudClient& client, std::optional<int> timeout_seconds, int batch_size) {
  if (client.portable_queue) return counts_result(0, 0);
  const auto paths = client.older_usage_list_paths();
  const bool any = std::any_of(paths.begin(), paths.end(), [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  });
  if (!any) return counts_result(0, 0);

  const Json metadata = client.fetch_server_metadata(timeout_seconds);
  const RsaPublicKey key =
      import_rsa_public_key_pem(client.checked_server_public_key(metadata.get_string("public_key_pem", "")));

  std::vector<Json> events = client.load_older_usage_events();
  if (events.empty()) return counts_result(0, 0);
  std::stable_sort(events.begin(), events.end(),
                   [](const Json& a, const Json& b) { return usage_event_priority(a) < usage_event_priority(b); });
  const std::size_t take =
      std::min(events.size(), static_cast<std::size_t>(std::clamp<int>(batch_size, 1, static_cast<int>(kMaxOlderBatch))));

  const std::int64_t now = now_epoch_seconds();
  Json document = product_identity();
  document.set("schema_version", 1);
  document.set("sent_at_utc", format_utc_iso8601(now));
  const Json clock = client.client_clock_fields(now);
  for (const auto& [name, value] : clock.as_object()) document.set(name, value);
  Json batch = Json::array();
  std::set<std::string> batch_ids;
  for (std::size_t i = 0; i < take; ++i) {
    batch.push_back(events[i]);
    const std::string id = trim_ascii_whitespace(events[i].get_string("event_id", ""));
    if (!id.empty()) batch_ids.insert(id);
  }
  document.set("events", std::move(batch));
  Json body = Json::object();
  body.set("envelope", seal_envelope(document, key));

  Json reply = client.post_json(kUsageReportPath, body, timeout_seconds);

  // This older form counts a reply without a list as accepting the batch.
  const std::set<std::string> accepted =
      accepted_event_ids(reply, [&batch_ids](const std::string& id) { return batch_ids.count(id) > 0; })
          .value_or(batch_ids);

  std::size_t kept_count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(client.state_mutex);
    // The list is rewritten before the state update, for the same reason the
    // queue acknowledges first.
    std::vector<Json> kept;
    for (Json& event : client.load_older_usage_events()) {
      if (accepted.count(trim_ascii_whitespace(event.get_string("event_id", ""))) == 0) kept.push_back(std::move(event));
    }
    client.save_older_usage_events(kept);
    kept_count = kept.size();
    apply_reply_to_local_state(client, reply);
  }

  reply.set("uploaded", static_cast<std::int64_t>(accepted.size()));
  reply.set("pending", static_cast<std::int64_t>(kept_count));
  return reply;
}

}  // namespace

UsageUploadResult CloudClient::upload_usage_queue(std::optional<int> timeout_seconds, int batch_size) {
  std::lock_guard<std::mutex> upload_lock(upload_mutex);
  const std::uint64_t count = queued_event_count();
  if (count > 0) return upload_queue_batch(*this, timeout_seconds, batch_size, count);
  return upload_older_list(*this, timeout_seconds, batch_size);
}

}  // namespace mml
