// The client object: construction and the client clock fields that sealed
// events and upload bodies carry. Every other member lives in the file of
// the service it belongs to.
#include "cloud/cloud_client.h"

#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace mml {

CloudClient::CloudClient(std::string app_folder_arg, std::string app_version_arg, std::string server_base_url_arg,
                         std::string server_public_key_pem_arg)
    : base_url(normalize_server_base_url(server_base_url_arg)),
      app_folder(std::move(app_folder_arg)),
      app_version(trim_ascii_whitespace(app_version_arg)),
      server_public_key_pem(normalize_line_endings(server_public_key_pem_arg)) {}

Json CloudClient::client_clock_fields(std::optional<std::int64_t> at_seconds) const {
  const std::int64_t instant = at_seconds ? *at_seconds : now_epoch_seconds();
  Json fields = Json::object();
  fields.set("client_time_utc", format_utc_iso8601(instant));
  fields.set("client_local_time", now_local_iso8601());
  fields.set("client_timezone", trim_ascii_whitespace(local_zone_name() + " " + format_utc_offset()));
  return fields;
}

}  // namespace mml
