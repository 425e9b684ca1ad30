// Software-update status: from the notice the last metadata sync stored,
// whether the running version must be updated, whether that is forced, and
// whether the update prompt shows now or stays snoozed for this very version.
// Also the version comparison the integration channel uses.
#include <algorithm>
#include <limits>
#include <mutex>

#include "cloud/cloud_client.h"
#include "cloud/cloud_files.h"
#include "foundation/crypto.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"
#include "platform/app_paths.h"

namespace mml {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDefaultSnoozeDays = 7;
constexpr std::int64_t kMaxSnoozeDays = 365;

// The snooze record is these three keys together: snooze_update_prompt writes all of them and
// software_update_status erases all of them, so a key added to one side belongs on the other as
// well.
const char* const kSnoozeKeys[] = {"update_prompt_snoozed_until_utc", "update_prompt_snooze_count",
                                   "update_prompt_snoozed_version"};

// A Bool is itself, an integer is true when not 0, everything else is false.
bool truth(const Json& value) {
  if (value.type == Json::Type::Bool) return value.bool_value;
  if (value.type == Json::Type::Int) return value.int_value != 0;
  return false;
}

}  // namespace

// Cuts a version into runs of digits and runs of letters, lower-cased; every other character only
// separates. "1.2-RC1" gives 1, 2, "rc", 1, and a text without letters or digits gives an empty
// list.
std::vector<VersionToken> split_version_tokens(const std::string& v) {
  const std::string text = to_lower_ascii(v);
  std::vector<VersionToken> tokens;
  std::size_t i = 0;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto is_letter = [](char c) { return c >= 'a' && c <= 'z'; };
  while (i < text.size()) {
    const char c = text[i];
    if (is_digit(c) || is_letter(c)) {
      const bool digits = is_digit(c);
      std::size_t j = i;
      while (j < text.size() && (digits ? is_digit(text[j]) : is_letter(text[j]))) ++j;
      VersionToken t;
      t.is_number = digits;
      t.text = text.substr(i, j - i);
      if (digits) {
        // A run beyond the signed 64-bit range counts as 0.
        std::int64_t n = 0;
        for (char d : t.text) {
          const int digit = d - '0';
          // Tested before the multiplication, because signed overflow would be undefined
          // behaviour.
          if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            n = 0;
            break;
          }
          n = n * 10 + digit;
        }
        t.number = n;
      }
      tokens.push_back(std::move(t));
      i = j;
    } else {
      ++i;
    }
  }
  return tokens;
}

// Returns -1, 0 or 1 from the first pair of tokens that differs. Numbers compare by value, so
// "1.10" is above "1.9" and "1.02" equals "1.2"; letter runs compare as text.
int compare_versions(const std::string& a, const std::string& b) {
  const auto ta = split_version_tokens(a);
  const auto tb = split_version_tokens(b);
  // The shorter version is padded with the number 0: "1.2" equals "1.2.0", while "1.2-beta" is
  // below "1.2" because its letter run meets this number.
  const VersionToken missing{true, "", 0};
  for (std::size_t i = 0; i < std::max(ta.size(), tb.size()); ++i) {
    const VersionToken& x = i < ta.size() ? ta[i] : missing;
    const VersionToken& y = i < tb.size() ? tb[i] : missing;
    if (x.is_number && y.is_number) {
      if (x.number != y.number) return x.number < y.number ? -1 : 1;
    } else if (!x.is_number && !y.is_number) {
      if (x.text != y.text) return x.text < y.text ? -1 : 1;
    } else {
      // A letter run sorts below a number.
      return x.is_number ? 1 : -1;
    }
  }
  return 0;
}

std::string CloudClient::executable_sha256() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  // The cache being unset means not computed yet; an empty string is a stored result too, so an
  // unknown executable path is not looked up again.
  if (!executable_sha256_cache) {
    const std::filesystem::path exe = platform::executable_path();
    executable_sha256_cache = exe.empty() ? std::string() : sha256_file_hex(exe);
  }
  return *executable_sha256_cache;
}

UpdateStatusDocument CloudClient::software_update_status(std::string current_version, std::string current_sha256) {
  // Held from load to the clearing save so a concurrent change of the same
  // client is not written over.
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  LocalStateDocument state = load_local_state();
  const Json su = object_or_empty(state["software_update"]);

  const std::string target = trim_ascii_whitespace(su.get_string("version", ""));
  const std::string current = trim_ascii_whitespace(current_version);

  // A flag in the notice decides when present; without one, only a target above the running
  // version requires an update, so an older target does not.
  bool required = su.contains("update_required") ? truth(su["update_required"])
                                                 : !target.empty() && compare_versions(target, current) == 1;
  // The offered version is the running one.
  if (required && !target.empty() && compare_versions(target, current) == 0) required = false;
  // A required update is forced unless the notice says otherwise, and a forced one ignores any
  // snooze below.
  const bool forced = required && (su.contains("force_update") ? truth(su["force_update"]) : true);

  std::string until_text = trim_ascii_whitespace(state.get_string("update_prompt_snoozed_until_utc", ""));
  const std::string snoozed_version = trim_ascii_whitespace(state.get_string("update_prompt_snoozed_version", ""));
  const bool same_version = !target.empty() && compare_versions(snoozed_version, target) == 0;
  bool snoozed = false;
  if (required && !forced && same_version) {
    const auto until = parse_iso8601(until_text);
    // A time that does not parse counts as no snooze, and the snooze is over at the exact second
    // stored.
    snoozed = until && now_epoch_seconds() < *until;
  }
  const bool popup =
      required && (su.contains("update_popup_enabled") ? truth(su["update_popup_enabled"]) : true) &&
      (forced || !snoozed);

  // A snooze ends with the need for the update or with a new target: one stored for 2.1 is dropped
  // when 2.2 is offered, and the snooze count then starts again from 0.
  if (!required || (!snoozed_version.empty() && !same_version)) {
    for (const char* key : kSnoozeKeys) state.erase(key);
    save_local_state(state);
    until_text.clear();
    snoozed = false;
  }

  // Starts from the notice so that its other fields reach the caller, then overwrites the computed
  // ones. The hash is only normalised and reported; it plays no part in the decision.
  Json result = su;
  result.set("current_version", current);
  result.set("current_sha256", to_lower_ascii(trim_ascii_whitespace(current_sha256)));
  result.set("update_required", required);
  result.set("reason", required ? "version_mismatch" : "");
  result.set("force_update", forced);
  result.set("popup_required", popup);
  result.set("prompt_snoozed", snoozed);
  result.set("prompt_snoozed_until", snoozed ? until_text : std::string());
  result.set("strict_version_match", true);
  return result;
}

// Records a snooze for the version in the stored notice and returns its details. It does not check
// whether an update is required or forced; software_update_status weighs that when it reads the
// record.
Json CloudClient::snooze_update_prompt() {
  const std::int64_t now = now_epoch_seconds();
  std::lock_guard<std::recursive_mutex> lock(state_mutex);
  LocalStateDocument state = load_local_state();
  const Json su = object_or_empty(state["software_update"]);

  const Json& stored_count = state["update_prompt_snooze_count"];
  std::int64_t count = 0;
  if (stored_count.type == Json::Type::Int || stored_count.type == Json::Type::Double ||
      stored_count.type == Json::Type::Bool) {
    count = stored_count.type == Json::Type::Bool ? (stored_count.bool_value ? 1 : 0) : stored_count.as_int64();
  }
  // A negative stored count restarts at 0, so the count saved below is at least 1.
  count = std::max<std::int64_t>(count, 0);

  std::int64_t days = kDefaultSnoozeDays;
  if (su.contains("update_snooze_days")) {
    const Json& d = su["update_snooze_days"];
    if (d.type == Json::Type::Int || d.type == Json::Type::Double) {
      // 0 becomes 1 day and 1000 becomes 365, which also keeps the multiplication into seconds far
      // from overflow. A value that is not a number gives 1 day, a missing one the default of 7.
      days = std::clamp<std::int64_t>(d.as_int64(), 1, kMaxSnoozeDays);
    } else {
      days = 1;
    }
  }
  const std::int64_t until = now + days * kSecondsPerDay;

  state.set("update_prompt_snoozed_until_utc", format_utc_iso8601(until));
  state.set("update_prompt_snooze_count", count + 1);
  // Ties the snooze to the offered version, not the running one; software_update_status compares
  // it with the target.
  state.set("update_prompt_snoozed_version", trim_ascii_whitespace(su.get_string("version", "")));
  save_local_state(state);

  Json result = Json::object();
  result.set("count", count + 1);
  result.set("days", days);
  result.set("snoozed_at", format_utc_iso8601(now));
  result.set("snoozed_until", format_utc_iso8601(until));
  return result;
}

}  // namespace mml
