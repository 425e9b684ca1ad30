// mmltool commands over the cloud client's local state, key store, metadata
// sync, update status and parse-time statistics. Each prints JSON.
//   state-get [KEY]            the local state, or one member of it (null when absent)
//   state-set KEY=JSONVALUE    store one member
//   active-key-id              {"key_id": ...} of the active local key
//   meta-sync [TIMEOUT_S]      sync server metadata; the reply
//   update-status [VERSION [SHA256]]
//   snooze [DAYS]              snooze the update prompt; DAYS first sets the notice's snooze days
//   estimate --bytes N --formats csv,xlsx,db
//   record-perf JSON           {"parse_seconds","write_seconds","bytes","fixed_seconds","write_seconds_by_format"}
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "command.h"

namespace {

// A client set up as the integration channel sets up its own.
std::unique_ptr<mml::CloudClient> make_client() {
  auto client = std::make_unique<mml::CloudClient>(mml::kCloudAppFolder, mml::kCloudAppVersion, "", "");
  // The stored address counts only in the form canonical_server_base_url returns. When that is
  // empty, base_url takes default_server_origin(), so the commands here start with a server
  // chosen.
  const std::string stored = mml::canonical_server_base_url(client->server_base_url());
  client->base_url = stored.empty() ? mml::default_server_origin() : stored;
  return client;
}

void print(const mml::Json& value) { mmltool::write_stdout(value.dump() + "\n"); }

int cmd_state_get(const mmltool::Args& args) {
  // Being const, the state can only be looked up with a read-only operator[], so asking for an
  // absent KEY does not add it.
  const mml::Json state = make_client()->local_state();
  print(args.empty() ? state : state[args[0]]);
  return 0;
}

// Splits at the first '=', so the value may hold more of them: note="a=b" gives the key note and
// the JSON string "a=b". Text needs its JSON quotes. A missing argument, a missing '=' and an
// empty key all end in the usage error.
int cmd_state_set(const mmltool::Args& args) {
  const auto eq = args.empty() ? std::string::npos : args[0].find('=');
  if (eq == std::string::npos || eq == 0) throw std::runtime_error("usage: state-set KEY=JSONVALUE");
  const std::string key = args[0].substr(0, eq);
  // Parsed before the client is made, so an exception from bad JSON leaves the stored state as it
  // was.
  mml::Json value = mml::Json::parse(args[0].substr(eq + 1));
  auto client = make_client();
  // Held over load, change and save as one step; otherwise another holder of state_mutex could
  // save in between and have its change overwritten. The mutex is recursive, so this thread may
  // take it again inside those calls.
  std::lock_guard<std::recursive_mutex> lock(client->state_mutex);
  mml::Json state = client->load_local_state();
  state.set(key, value);
  client->save_local_state(state);
  print(value);
  return 0;
}

// Prints the id alone; no other member of the key record goes to standard output.
int cmd_active_key_id(const mmltool::Args&) {
  mml::Json out = mml::Json::object();
  out.set("key_id", make_client()->active_local_key().key_id);
  print(out);
  return 0;
}

int cmd_meta_sync(const mmltool::Args& args) {
  // Without an argument the timeout stays nullopt and sync_server_metadata decides. std::stoi
  // throws when the text does not start with a number.
  const std::optional<int> timeout = args.empty() ? std::nullopt : std::optional<int>(std::stoi(args[0]));
  print(make_client()->sync_server_metadata(timeout));
  return 0;
}

int cmd_update_status(const mmltool::Args& args) {
  auto client = make_client();
  // The two defaults are independent: a VERSION given alone is paired with the digest of the
  // running client's executable, which is computed only when SHA256 is absent.
  const std::string version = args.size() > 0 ? args[0] : mml::kCloudAppVersion;
  const std::string digest = args.size() > 1 ? args[1] : client->executable_sha256();
  print(client->software_update_status(version, digest));
  return 0;
}

int cmd_snooze(const mmltool::Args& args) {
  auto client = make_client();
  if (!args.empty()) {
    // The lock lives in this block, so it is released before snooze_update_prompt is called, and
    // the new days are already saved by then.
    std::lock_guard<std::recursive_mutex> lock(client->state_mutex);
    mml::Json state = client->load_local_state();
    // One member of the notice is changed and the notice is put back whole, so its other members
    // survive.
    mml::Json notice = mml::object_or_empty(state["software_update"]);
    // Parsed as JSON, so 3 is stored as a number and not as the text "3".
    notice.set("update_snooze_days", mml::Json::parse(args[0]));
    state.set("software_update", notice);
    client->save_local_state(state);
  }
  print(client->snooze_update_prompt());
  return 0;
}

int cmd_estimate(const mmltool::Args& args) {
  std::int64_t bytes = 0;
  int files = 0;
  std::vector<std::string> formats;
  // Arguments are taken in pairs, name at i and value at i + 1: "--bytes 1000 --formats csv,db" is
  // read at i = 0 and i = 2. An option left out keeps its start value: 0 bytes, 0 files, no
  // formats.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--bytes") {
      bytes = std::stoll(args[i + 1]);
    } else if (args[i] == "--files") {
      files = std::stoi(args[i + 1]);
    } else if (args[i] == "--formats") {
      std::stringstream list(args[i + 1]);
      // Blanks are kept, so "csv, db" gives "csv" and " db"; the names must be typed without them.
      for (std::string f; std::getline(list, f, ',');) formats.push_back(f);
    } else {
      throw std::runtime_error("usage: estimate --bytes N [--files N] --formats csv,xlsx,db");
    }
  }
  const mml::ParseTimeEstimate e = make_client()->estimate_parse_time(bytes, formats, files);
  mml::Json by_format = mml::Json::object();
  for (const auto& [name, seconds] : e.write_seconds_by_format) by_format.set(name, seconds);
  mml::Json out = mml::Json::object();
  out.set("parse_seconds", e.parse_seconds);
  out.set("write_seconds", e.write_seconds);
  out.set("fixed_seconds", e.fixed_seconds);
  out.set("fixed_before_seconds", e.fixed_before_seconds);
  out.set("parse_end_percent", e.parse_end_percent);
  out.set("write_end_percent", e.write_end_percent);
  out.set("write_seconds_by_format", by_format);
  out.set("source", e.source);
  out.set("app_version_basis", e.app_version_basis);
  out.set("sample_count", e.sample_count);
  print(out);
  return 0;
}

int cmd_record_perf(const mmltool::Args& args) {
  if (args.empty()) throw std::runtime_error("usage: record-perf JSON");
  const mml::Json run = mml::Json::parse(args[0]);
  std::map<std::string, double> by_format;
  // The per-format times are optional: when the member is missing or no object, the map stays
  // empty and the run is still recorded.
  if (run["write_seconds_by_format"].is_object()) {
    for (const auto& [name, seconds] : run["write_seconds_by_format"].as_object()) by_format[name] = seconds.as_double();
  }
  auto client = make_client();
  // The members are passed by position: bytes stands between the write and the fixed seconds, and
  // files comes last, after the map.
  client->record_local_parse_perf(run["parse_seconds"].as_double(), run["write_seconds"].as_double(),
                                  run["bytes"].as_int64(), run["fixed_seconds"].as_double(), by_format,
                                  run["files"].as_int64());
  // Read back from the local state, so the output shows what the client holds after the call and
  // not the JSON that was given.
  print(client->local_state()["local_parse_perf"]);
  return 0;
}

}  // namespace

MML_TOOL_COMMAND("state-get", "[KEY]", cmd_state_get);
MML_TOOL_COMMAND("state-set", "KEY=JSONVALUE", cmd_state_set);
MML_TOOL_COMMAND("active-key-id", "", cmd_active_key_id);
MML_TOOL_COMMAND("meta-sync", "[TIMEOUT_S]", cmd_meta_sync);
MML_TOOL_COMMAND("update-status", "[VERSION [SHA256]]", cmd_update_status);
MML_TOOL_COMMAND("snooze", "[DAYS]", cmd_snooze);
MML_TOOL_COMMAND("estimate", "--bytes N [--files N] --formats csv,xlsx,db", cmd_estimate);
MML_TOOL_COMMAND("record-perf", "JSON", cmd_record_perf);
