// Request members, ids and input files.
#include "integration/request_fields.h"

#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "cloud/cloud_client.h"
#include "cloud/server_address.h"
#include "conversion/output_naming.h"
#include "conversion/txt_file_list.h"
#include "engine/stop_check.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/text_helpers.h"
#include "integration/job_stop.h"
#include "integration/request_text.h"
#include "platform/environment.h"
#include "platform/file_io.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// Reads a bridge request into plain values: normalised members, an id, and the input files its
// paths lead to. refuse_unusable_request_paths() has to run before the paths are used, because the
// later helpers turn unusable text into an empty path, which is passed over in silence.
// collect_request_input_files() expands each entry, lists its TXT files and drops repeats by text,
// by resolved path and finally by file identity. Unreadable entries are noted and don't end the
// collection, while a stop signal does.
std::string text_member(const Json& request, const char* key) { return request.get_string(key, ""); }

std::string normalised(const Json& request, const char* key, const char* when_empty) {
  std::string text = text_member(request, key);
  // The default is applied before trimming, so it replaces only a text with no characters; one
  // made of blanks ends up empty.
  if (text.empty()) text = when_empty;
  return to_lower_ascii(trim_ascii_whitespace(text));
}

bool true_member(const Json& request, const char* key) {
  const Json& value = request[key];
  // Only a JSON true switches an option on; the string "true" or the number 1 reads as false.
  return value.type == Json::Type::Bool && value.bool_value;
}

// The files in their order, one per device and inode: a hard link or another
// spelling of a file already listed is dropped.
std::vector<fs::path> unique_input_files(std::vector<fs::path> files) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::vector<fs::path> unique;
  for (fs::path& file : files) {
    throw_if_job_stopped();
    const auto identity = platform::file_identity(file);
    // A file whose identity can't be read is kept, since nothing shows it to be a repeat. Of
    // several names for one file the first stays.
    if (identity && !seen.emplace(identity->device, identity->inode).second) continue;
    unique.push_back(std::move(file));
  }
  return unique;
}

}  // namespace

SkillRequestFields read_skill_request_fields(const Json& request) {
  SkillRequestFields f;
  f.action = to_lower_ascii(trim_ascii_whitespace(text_member(request, "action")));
  f.ai_model_name = trim_ascii_whitespace(text_member(request, "ai_model_name"));
  f.skill_version = text_member(request, "skill_version");
  f.integration = normalised(request, "integration", "skill");
  f.mcp_server_version = trim_ascii_whitespace(text_member(request, "mcp_server_version"));
  // The default is taken from the format's own name and goes through the same parser as the user's
  // text.
  f.output_format =
      parse_export_format(normalised(request, "output_format", export_format_name(ExportFormat::csv).c_str()));
  f.split_mode = parse_split_mode(normalised(request, "split_mode", split_mode_name(SplitMode::partial).c_str()));
  f.compress_output = true_member(request, "compress_output");
  f.select_all_reports = true_member(request, "select_all_reports");
  return f;
}

std::string skill_request_id(const Json& request) {
  std::string id = text_member(request, "request_id");
  if (id.empty()) id = uuid4_hex();
  // The limit is in bytes, so an id of three-byte characters keeps at most 53 of them.
  return cut_utf8(id, 160);
}

fs::path utf8_path_or_empty(const std::string& text) {
  try {
    return utf8_to_path(text);
  } catch (const std::exception&) {
    return {};
  }
}

fs::path expand_home_path(const std::string& path) {
  const std::string trimmed = trim_ascii_whitespace(path);
  if (trimmed.empty() || trimmed[0] != '~') return utf8_path_or_empty(trimmed);
  // Only "~" alone or before a separator means the home folder; "~bob/x" is taken as an ordinary
  // relative name.
  const bool names_home = trimmed.size() == 1 || trimmed[1] == '/' || trimmed[1] == '\\';
  if (!names_home) return utf8_path_or_empty(trimmed);
  std::string home = platform::environment_text("USERPROFILE");
  if (home.empty()) home = platform::environment_text("HOME");
  // Without a home, "~/x" would become "/x": another file than the user's.
  if (home.empty()) {
    throw SkillJobFailed("无法展开路径开头的“~”：USERPROFILE 与 HOME 均未设置，请改用绝对路径：" + trimmed);
  }
  if (trimmed.size() == 1) return utf8_path_or_empty(home);
  // substr(1) keeps the separator: with the home "/home/u", "~/a.txt" becomes "/home/u/a.txt".
  if (trimmed[1] == '/' || trimmed[1] == '\\') return utf8_path_or_empty(home + trimmed.substr(1));
  return utf8_path_or_empty(trimmed);
}

void refuse_unusable_request_paths(const Json& request) {
  const auto refuse_unusable = [](const Json& value, const std::string& member) {
    if (!value.is_string()) return;
    const std::string& text = value.as_string();
    // Checked before the encoding, so a text with both problems is reported for its NUL.
    if (text.find('\0') != std::string::npos) throw SkillJobFailed("请求字段 " + member + " 的路径中含有 NUL 字符，无法使用。");
    if (!is_well_formed_utf8(text)) throw SkillJobFailed("请求字段 " + member + " 的路径不是有效的 UTF-8 文本，无法使用。");
  };
  const Json& files = request["input_files"];
  if (files.is_array()) {
    std::size_t index = 0;
    // Counts every item, strings or not, so the index in the message is the position in the
    // request, from 0.
    for (const Json& item : files.as_array()) refuse_unusable(item, "input_files[" + std::to_string(index++) + "]");
  }
  for (const char* member : {"input_path", "output_path", "progress_path"}) refuse_unusable(request[member], member);
}

Json unreadable_input(const fs::path& path, const std::string& reason) {
  Json item = Json::object();
  item.set("path", path_text_for_display(path));
  // The path stands beside it: a common reason is said in Chinese alone.
  const std::string_view chinese = chinese_reason_of(reason);
  item.set("reason", chinese.empty() ? reason : std::string(chinese));
  return item;
}

std::vector<fs::path> collect_request_input_files(const Json& request, Json* unreadable) {
  std::vector<std::string> entries;
  const Json& files = request["input_files"];
  // An array wins even when it is empty: input_path is read only when input_files is no array.
  if (files.is_array()) {
    // An item that isn't a string becomes an empty entry, which expands to an empty path and is
    // skipped below.
    for (const Json& item : files.as_array()) entries.push_back(item.is_string() ? item.as_string() : std::string());
  } else {
    const std::string input_path = trim_ascii_whitespace(text_member(request, "input_path"));
    if (!input_path.empty()) entries.push_back(input_path);
  }
  std::vector<fs::path> result;
  std::set<std::string> seen;  // byte-wise: "A.txt" and "a.txt" are two files here
  // An entry repeated (also as "in/" beside "in") is listed once: a large
  // request that names one folder many times would otherwise list and
  // resolve it again for each. The same text again is passed over before
  // any system call, another spelling once resolved.
  std::set<std::string> seen_texts;
  std::set<std::string> seen_entries;
  for (const std::string& entry : entries) {
    throw_if_job_stopped();
    if (!seen_texts.insert(entry).second) continue;
    // Throws for a leading "~" without a home folder, which ends the whole collection instead of
    // skipping the entry.
    const fs::path path = expand_home_path(entry);
    if (path.empty()) continue;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A path that names nothing adds nothing and says nothing: passed over
    // before it costs a resolution.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
        (!ec && !fs::exists(status))) {
      continue;
    }
    std::error_code key_ec;
    fs::path entry_key = fs::weakly_canonical(path, key_ec);
    // When the path can't be resolved, as under a folder without access, its text with "." and
    // ".." folded serves as the key.
    if (key_ec || entry_key.empty()) entry_key = path.lexically_normal();
    if (!seen_entries.insert(entry_key.native()).second) continue;
    // Other status errors, such as denied access, are reported only after the repeat check, so two
    // spellings with one key are noted once.
    if (ec) {
      if (unreadable) unreadable->push_back(unreadable_input(path, ec.message()));
      continue;
    }
    std::vector<fs::path> listed;
    try {
      listed = collect_txt_files(path, throw_if_job_stopped);
    } catch (const RunEnded&) {
      // Passed on ahead of the general handler, so that a stop is not recorded as an unreadable
      // input.
      throw;
    } catch (const fs::filesystem_error& e) {
      // A folder that cannot be listed contributes nothing, and says why.
      if (unreadable) unreadable->push_back(unreadable_input(path, e.code().message()));
      continue;
    } catch (const std::exception& e) {
      if (unreadable) unreadable->push_back(unreadable_input(path, error_text(e)));
      continue;
    }
    for (const fs::path& file : listed) {
      throw_if_job_stopped();
      std::error_code canon_ec;
      fs::path canonical = fs::weakly_canonical(file, canon_ec);
      if (canon_ec || canonical.empty()) canonical = file;
      // Resolved paths are compared, so a link and its target, or a folder and a file named inside
      // it, give one entry in the place of the first.
      if (seen.insert(canonical.native()).second) result.push_back(canonical);
    }
  }
  // Hard links have different resolved paths and survive the set above; this last pass compares
  // device and inode.
  return unique_input_files(std::move(result));
}

void apply_stored_server_base_url(CloudClient& client) {
  std::string url = canonical_server_base_url(client.server_base_url());
  // If the client's address has no canonical form, the canonical form of empty text is used in its
  // place.
  if (url.empty()) url = canonical_server_base_url("");
  client.base_url = url;
}

std::string skill_error_type_name(const std::exception& e) {
  if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) return "ValueError";
  // Has to come before the fallback, because filesystem_error is itself a runtime_error; whatever
  // matches neither test is named "RuntimeError".
  if (dynamic_cast<const fs::filesystem_error*>(&e) != nullptr) return "FilesystemError";
  return "RuntimeError";
}

}  // namespace mml
