// The server address kept in the local state under "server_base_url", so an
// owner can restore it when it builds a new client. Every address read or
// stored passes through the server-address normalisation, so only the allowed
// origin ever comes out.
#include <mutex>

#include "cloud/cloud_client.h"

namespace mml {

std::string CloudClient::server_base_url() {
  const std::string stored = load_local_state().get_string("server_base_url", "");
  return normalize_server_base_url(stored.empty() ? base_url : stored);
}

void CloudClient::set_server_base_url(std::string url) {
  const std::string normalized = normalize_server_base_url(url);
  // Held from load to save so a concurrent update of the same client is not
  // lost between the two; it also keeps two callers from writing base_url at
  // once (requests read it unlocked, so owners set it before starting them).
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  base_url = normalized;
  LocalStateDocument state = load_local_state();
  state.set("server_base_url", normalized);
  save_local_state(state);
}

}  // namespace mml
