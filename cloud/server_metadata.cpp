// Server metadata: the server's key, the software-update notice, notice-bar
// messages, server-side parse statistics and the product's identity. Fetched
// with a plain GET and, when a pinned key is at hand, a sealed request the
// server may answer more fully; synced into the local state.
#include <mutex>

#include "cloud/cloud_client.h"
#include "cloud/http_client.h"
#include "cloud/cloud_files.h"
#include "foundation/crypto.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace mml {
namespace {

constexpr int kDefaultTimeoutSeconds = 15;
constexpr std::size_t kMaxReplyBytes = 2 * 1024 * 1024;

// The statistics of a reply replace the stored ones only when they are not
// older: by instant when both times parse, else by text.
bool reply_stats_newer(const std::string& calc, const std::string& stored) {
  if (calc.empty() || stored.empty()) return true;
  const auto calc_at = parse_iso8601(calc);
  const auto stored_at = parse_iso8601(stored);
  if (calc_at && stored_at) return *calc_at >= *stored_at;
  return calc >= stored;
}

void set_or_erase_object(Json& state, const std::string& key, const Json& value) {
  if (value.is_object()) {
    state.set(key, value);
  } else {
    state.erase(key);
  }
}

std::string text_or(const Json& reply, const std::string& key, const char* fallback) {
  const std::string value = reply.get_string(key, "");
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

Json CloudClient::fetch_server_metadata(std::optional<int> timeout_seconds) {
  const std::string origin = normalize_server_base_url(base_url);
  const int timeout = timeout_seconds.value_or(kDefaultTimeoutSeconds);
  const std::string url = origin + "/api/meta?product_slug=" + url_form_encode(kProductSlug) +
                          "&product_code=" + url_form_encode(kProductCode) +
                          "&app_version=" + url_form_encode(app_version);
  const WebResponse response = web_get(url, timeout, kMaxReplyBytes);
  if (response.truncated) throw LocalStateError("服务器响应数据异常过大，已拒绝处理。");
  if (response.status >= 400) {
    throw NetworkError("服务器元数据请求失败（HTTP " + std::to_string(response.status) + "）。");
  }
  std::optional<Json> parsed = reply_object(response.body);
  if (!parsed) throw LocalStateError("服务器响应格式无效。");
  Json reply = std::move(*parsed);

  std::string offered = reply.get_string("public_key_pem", "");
  if (offered.empty()) {
    // A sync on another thread may be storing a new key in the client right
    // now; the copy is taken under the lock it writes under, and no request
    // waits while it is held.
    std::lock_guard<std::recursive_mutex> lock(state_mutex);
    offered = server_public_key_pem;
  }
  const std::string pem = normalize_line_endings(offered);
  if (pem.empty()) return reply;

  try {
    const RsaPublicKey key = import_rsa_public_key_pem(checked_server_public_key(pem));
    Json document = Json::object();
    document.set("product_slug", kProductSlug);
    document.set("product_code", kProductCode);
    document.set("app_version", app_version);
    document.set("sent_at_utc", format_utc_iso8601(now_epoch_seconds()));
    Json body = Json::object();
    body.set("envelope", seal_envelope(document, key));
    return post_json("/api/meta/secure", body, timeout_seconds);
  } catch (const std::exception&) {
    // Any failure of the sealed request leaves the plain reply in force.
    return reply;
  }
}

Json CloudClient::sync_server_metadata(std::optional<int> timeout_seconds) {
  Json reply = fetch_server_metadata(timeout_seconds);
  const std::string pem = normalize_line_endings(reply.get_string("public_key_pem", ""));

  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  LocalStateDocument state = load_local_state();
  if (!pem.empty()) {
    // Throws for an unpinned key before anything is stored.
    const std::string key = checked_server_public_key(pem);
    server_public_key_pem = key;
    state.set("public_key_pem", key);
  }
  set_or_erase_object(state, "software_update", reply["software_update"]);
  set_or_erase_object(state, "marquee_data", reply["marquee"]);

  const Json& perf = reply["parse_perf"];
  if (perf.is_object()) {
    std::string calc = reply.get_string("parse_perf_calculated_at_utc", "");
    if (calc.empty()) calc = reply.get_string("server_time", "");
    calc = trim_ascii_whitespace(calc);
    const std::string stored = trim_ascii_whitespace(state.get_string("parse_perf_updated_at_utc", ""));
    if (reply_stats_newer(calc, stored) && !same_json_object(perf, state["parse_perf"])) {
      state.set("parse_perf", perf);
      state.set("parse_perf_updated_at_utc", calc);
    }
  } else if (state.contains("parse_perf") && !state["parse_perf"].is_object()) {
    state.erase("parse_perf");
  }

  state.set("product_code", text_or(reply, "product_code", kProductCode));
  state.set("product_slug", text_or(reply, "product_slug", kProductSlug));
  state.set("product_name", text_or(reply, "product_name", kProductName));
  // base_url is a public member an owner may have set by hand; only the
  // allowed origin is ever stored.
  state.set("server_base_url", normalize_server_base_url(base_url));
  save_local_state(state);
  return reply;
}

}  // namespace mml
