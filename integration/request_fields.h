// What every action reads from a bridge request: its members normalised,
// its id, the paths it names (a leading "~" expanded) and the TXT inputs
// they lead to, one per file.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/export_format.h"
#include "engine/split_mode.h"
#include "foundation/json.h"
#include "integration/job_failure.h"

namespace mml {

class CloudClient;

// The request members every action reads, normalised.
struct SkillRequestFields {
  std::string action;              // trimmed, lower-cased
  std::string ai_model_name;       // trimmed
  std::string skill_version;       // untrimmed (events and manifest)
  std::string integration;         // "skill" when empty; trimmed, lower-cased
  std::string mcp_server_version;  // trimmed
  // "csv" when empty; trimmed and lower-cased, then read; nullopt when the
  // text names no format.
  std::optional<ExportFormat> output_format;
  // "partial" when empty; trimmed and lower-cased, then read; nullopt when
  // the text names no mode.
  std::optional<SplitMode> split_mode;
  bool compress_output = false;
  bool select_all_reports = false;
};

SkillRequestFields read_skill_request_fields(const Json& request);

// The request's "request_id", or 32 random hexadecimal digits when empty;
// at most 160 bytes, cut between characters.
std::string skill_request_id(const Json& request);

// The TXT files the request names, in order, without byte-identical repeats.
// Never throws for a missing or unreadable path; each path that exists but
// cannot be read is added to `unreadable`, when given, as
// unreadable_input() describes it.
std::vector<std::filesystem::path> collect_request_input_files(const Json& request, Json* unreadable = nullptr);

// {"path": the path as shown to users, "reason": the system's reason, in
// Chinese when it is of a common class (chinese_reason_of)}.
Json unreadable_input(const std::filesystem::path& path, const std::string& reason);

// The trimmed path with a leading "~" replaced by the home folder
// (USERPROFILE when set, else HOME); empty for text that is not UTF-8 or
// holds a NUL. Throws SkillJobFailed, naming the path, for a leading "~"
// when neither names a home.
std::filesystem::path expand_home_path(const std::string& path);

// Throws SkillJobFailed "<member>: the path holds a NUL character" for the
// first path member of the request that holds one ("input_files[<i>]" for an
// item of the list), and "<member>: the path is not valid UTF-8" for one
// that is not: the kernel would end the first at the NUL, and the second
// cannot be read as the bridge wrote it, so every later step would pass it
// over as no path, or name another file. Every action calls it before it
// looks at any path.
void refuse_unusable_request_paths(const Json& request);

// The path of UTF-8 text; empty when the text is no usable path.
std::filesystem::path utf8_path_or_empty(const std::string& text);

void apply_stored_server_base_url(CloudClient& client);

// "ValueError", "FilesystemError" or "RuntimeError".
std::string skill_error_type_name(const std::exception& e);

}  // namespace mml
