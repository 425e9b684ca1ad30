// The single way in for usage events: complete the event, seal it for the
// server under the built-in key and put it in the on-disk queue.
//
// Nothing of the event is stored readable on the machine: the queue file holds
// only the sealed envelope. The whole call runs under state_mutex and never
// takes upload_mutex, so recording an event does not wait for an upload that
// is waiting for the server.
#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "foundation/crypto.h"
#include "foundation/time_helpers.h"

namespace mml {

int usage_event_priority(const Json& event) {
  const std::string type = event.get_string("event_type", "");
  if (type == "export_action" || type == "scan_action") return 0;
  if (type == "app_session" && !event.get_string("closed_at_utc", "").empty()) return 0;
  if (type == "parse_phase_completed" || type == "app_open") return 1;
  if (type == "client_status") return 2;
  return 3;
}

Json CloudClient::enqueue_usage_event(Json event) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  const std::int64_t now = now_epoch_seconds();
  const std::string now_text = format_utc_iso8601(now);

  Json completed = event.is_object() ? std::move(event) : Json::object();
  repair_utf8_strings(completed);
  completed.set_default("event_id", uuid4_hex());
  completed.set_default("event_type", "app_session");
  completed.set_default("queued_at_utc", now_text);

  SealedEvent sealed = Json::object();
  sealed.set("schema_version", 2);
  sealed.set("sealed_event", true);
  sealed.set("product_code", kProductCode);
  sealed.set("product_slug", kProductSlug);
  sealed.set("product_name", kProductName);
  sealed.set("app_version", app_version);
  sealed.set("sent_at_utc", now_text);
  const Json clock = client_clock_fields(now);
  for (const auto& [key, value] : clock.as_object()) sealed.set(key, value);
  sealed.set("event", completed);

  // Events are always sealed with the built-in key, never one a server sent.
  const RsaPublicKey key = import_rsa_public_key_pem(checked_server_public_key(builtin_server_public_key_pem()));
  UsageQueueRecord record = Json::object();
  record.set("record_version", 2);
  record.set("event_id", completed.get_string("event_id", ""));
  record.set("priority", usage_event_priority(completed));
  record.set("queued_at_utc", completed.get_string("queued_at_utc", ""));
  record.set("envelope", seal_envelope(sealed, key));

  write_queue_record(record);
  enforce_queue_cap();
  return completed;
}

}  // namespace mml
