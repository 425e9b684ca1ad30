// Preflight and scan actions.
#include "integration/preflight_scan.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "cloud/cloud_client.h"
#include "conversion/output_naming.h"
#include "engine/scanner.h"
#include "engine/stop_check.h"
#include "foundation/encoding.h"
#include "foundation/file_errors.h"
#include "foundation/time_helpers.h"
#include "integration/job_stop.h"
#include "integration/request_fields.h"
#include "integration/response.h"
#include "integration/usage_events.h"
#include "platform/file_io.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

// condition_key lets one helper describe two kinds of input: "required" with true for one that
// must be given, and "required_unless" with a text naming the alternative that makes it
// unnecessary.
Json required_input(const char* name, const char* condition_key, Json condition, const char* description) {
  Json item = Json::object();
  item.set("name", name);
  item.set(condition_key, std::move(condition));
  item.set("description", description);
  return item;
}

// Common start of both actions: collects the input files; false with the
// answer when the request cannot go on.
bool common_start(const Json& request, const SkillRequestFields& fields, std::vector<fs::path>& files, Json& answer) {
  // The model name is checked before any path is collected, so a request without one is answered
  // without touching its input files.
  if (fields.ai_model_name.empty()) {
    answer = make_integration_response(false, "ai_model_name_required", "请求必须提供实际 AI 模型名称。", Json::object());
    return false;
  }
  Json unreadable = Json::array();
  // Paths that fail here go into unreadable instead of ending the request. They are reported from
  // this function only when no file at all is left; otherwise files is handed back and the action
  // goes on.
  files = collect_request_input_files(request, &unreadable);
  if (files.empty()) {
    Json required = Json::array();
    required.push_back(required_input("input_paths", "required", true, "有效的本地 TXT 文件或目录绝对路径。"));
    Json data = make_workflow_block("input_validation_failed", "ask_user_for_valid_txt_paths",
                                    "没有找到有效 TXT。请用户重新提供存在且可访问的 TXT 文件或目录路径。" +
                                        unreadable_inputs_text(unreadable),
                                    required, true, false);
    add_unreadable_inputs(data, unreadable);
    answer = make_integration_response(false, "no_valid_txt", kNoValidTxtMessage, data);
    return false;
  }
  return true;
}

// Every capture scanned. One that cannot be read (no permission, a line
// too long to hold) is left out and named in unreadable with the reason;
// the others still give their reports. A stop signal ends the scan within
// a few lines, inside a capture of any size.
std::vector<std::pair<fs::path, ScanTxtResult>> scan_readable_files(const std::vector<fs::path>& files,
                                                                     Json& unreadable) {
  // The whole list is tried in one call first. One bad capture makes that call throw and yields no
  // partial result, which is why the slower loop below exists.
  try {
    return scan_files_by_file(files, nullptr, throw_if_job_stopped);
  } catch (const RunEnded&) {
    throw;
  } catch (const std::exception&) {
    // Scanned again one by one below: what was read is cached by now, so
    // only the failures cost a second attempt.
  }
  std::vector<std::pair<fs::path, ScanTxtResult>> results;
  for (const fs::path& file : files) {
    // The try sits inside the loop so that a failure costs only its own file. Results keep the
    // order of files, with the failed ones missing.
    try {
      results.emplace_back(file, scan_txt_file_cached(file, throw_if_job_stopped));
    } catch (const RunEnded&) {
      throw;
    } catch (const std::exception& e) {
      unreadable.push_back(unreadable_input(file, error_text(e)));
    }
  }
  return results;
}

}  // namespace

void add_unreadable_inputs(Json& data, const Json& unreadable) {
  // The key is left out when nothing failed, so its presence alone tells a reader that some input
  // was skipped.
  if (!unreadable.as_array().empty()) data.set("unreadable_inputs", unreadable);
}

// Joins the entries into one sentence: a.txt with reason x and b.txt with reason y give
// "以下路径无法读取，未计入：a.txt（x）；b.txt（y）。". With no entries the result is empty, so callers append it to
// their message without a test.
std::string unreadable_inputs_text(const Json& unreadable) {
  std::string text;
  for (const Json& item : unreadable.as_array()) {
    text += (text.empty() ? "" : "；") + item["path"].as_string() + "（" + item["reason"].as_string() + "）";
  }
  return text.empty() ? text : "以下路径无法读取，未计入：" + text + "。";
}

std::int64_t input_file_size(const fs::path& file) {
  // A size that cannot be had counts as 0, as does a negative one, so a total built from these
  // values never shrinks.
  const std::int64_t size = platform::file_size_bytes(file).value_or(0);
  return size < 1 ? 0 : size;
}

// Units are powers of 1024 and the unit is chosen before rounding: 1023 gives "1023 字节", 1536
// gives "1.50 KB", and 1048575, one byte short of a megabyte, gives "1024.00 KB". Below 1 the text
// is "0 字节".
std::string format_byte_size(std::int64_t bytes) {
  if (bytes < 1) bytes = 0;
  char buffer[64];
  const double value = static_cast<double>(bytes);
  if (bytes >= (1LL << 30)) {
    std::snprintf(buffer, sizeof buffer, "%.2f GB", value / 1073741824.0);
  } else if (bytes >= (1LL << 20)) {
    std::snprintf(buffer, sizeof buffer, "%.2f MB", value / 1048576.0);
  } else if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%lld 字节", static_cast<long long>(bytes));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f KB", value / 1024.0);
  }
  return buffer;
}

// Sizes and names are built by two passes over the same list, so entry i of requested_file_sizes
// belongs to entry i of input_file_names. An empty list gives zeros and empty arrays.
Json build_input_statistics(const std::vector<fs::path>& files) {
  Json sizes = Json::array();
  std::int64_t total = 0;
  std::int64_t largest = 0;
  for (const fs::path& file : files) {
    throw_if_job_stopped();
    const std::int64_t size = input_file_size(file);
    sizes.push_back(size);
    total += size;
    largest = std::max(largest, size);
  }
  Json names = Json::array();
  for (const fs::path& file : files) names.push_back(file_name_for_display(file));
  Json stats = Json::object();
  stats.set("input_file_names", std::move(names));
  stats.set("input_file_count", static_cast<std::int64_t>(files.size()));
  stats.set("input_total_bytes", total);
  stats.set("input_total_size", format_byte_size(total));
  stats.set("max_file_bytes", largest);
  stats.set("max_file_size", format_byte_size(largest));
  stats.set("requested_file_sizes", std::move(sizes));
  return stats;
}

// Stands in for the upload result when sending throws, so "usage_upload" is filled either way. It
// reports one event as pending, along with the error text.
Json failed_upload_document(const std::exception& e) {
  Json upload = Json::object();
  upload.set("uploaded", 0);
  upload.set("pending", 1);
  upload.set("error", e.what());
  return upload;
}

// Works from file sizes alone: no report is scanned here and the client is not used. The answer
// points the caller to the scan as the next step.
IntegrationResponse run_preflight_action(CloudClient&, const Json& request, const SkillRequestFields& fields) {
  Json answer;
  std::vector<fs::path> files;
  // On false, common_start has already filled answer with the refusal, so it is returned as it
  // stands.
  if (!common_start(request, fields, files, answer)) return answer;
  const std::string request_id = skill_request_id(request);
  const Json stats = build_input_statistics(files);
  Json data = Json::object();
  data.set("request_id", request_id);
  merge_members(data, stats);
  const std::string user_message = "输入文件预检通过：" + std::to_string(files.size()) + " 个 TXT，合计 " +
                                   stats["input_total_size"].as_string() + "，最大单文件 " +
                                   stats["max_file_size"].as_string() +
                                   "。下一步调用 mml_scan_start 扫描报表；扫描完成后必须把报表清单交给用户选择。";
  merge_members(data, make_workflow_block("input_verified", "start_report_scan", user_message, Json::array(), true, true));
  // A preflight that was stopped is no preflight that passed.
  throw_if_job_stopped();
  return make_integration_response(true, "preflight_completed", "输入文件大小预检通过。", data);
}

IntegrationResponse run_scan_action(CloudClient& client, const Json& request, const SkillRequestFields& fields) {
  Json answer;
  std::vector<fs::path> files;
  if (!common_start(request, fields, files, answer)) return answer;
  const std::string request_id = skill_request_id(request);
  const Json stats = build_input_statistics(files);

  // The clock starts after the files are collected and measured, so the time covers only the scan
  // and the merging of its results.
  const std::int64_t started_ns = steady_now_ns();
  Json unreadable = Json::array();
  const auto results = scan_readable_files(files, unreadable);
  // The map holds pointers into results, which therefore must stay alive and unchanged while the
  // map is in use.
  std::map<fs::path, const ScanTxtResult*> by_path;
  for (const auto& [path, result] : results) by_path.emplace(path, &result);
  std::vector<std::string> reports;
  std::vector<std::string> commands;
  // The sets only detect repeats; the vectors keep the order of first appearance. If one file has
  // X and Y and the next Y and Z, reports becomes X, Y, Z.
  std::set<std::string> seen_reports;
  std::set<std::string> seen_commands;
  std::int64_t valid_count = 0;
  std::int64_t valid_bytes = 0;
  // Walks files rather than results, so the report order follows the request and not the order in
  // which scans were returned.
  for (const fs::path& file : files) {
    throw_if_job_stopped();
    const auto it = by_path.find(file);
    // A file that could not be read has no entry in the map. Like a file without reports, it adds
    // nothing to the counts, the bytes or the commands.
    if (it == by_path.end() || it->second->reports.empty()) continue;
    ++valid_count;
    for (const std::u32string& title : it->second->reports) {
      // insert copies text into the set, so the string can still be moved into the vector
      // afterwards.
      std::string text = utf32_to_utf8(title);
      if (seen_reports.insert(text).second) reports.push_back(std::move(text));
    }
    for (const std::u32string& command : it->second->commands) {
      std::string text = utf32_to_utf8(command);
      if (seen_commands.insert(text).second) commands.push_back(std::move(text));
    }
    // Only files with at least one report count here, so this sum can be smaller than
    // input_total_bytes in the statistics.
    valid_bytes += input_file_size(file);
  }
  // Taken before the upload, so a slow network does not lengthen the reported scan time.
  const double scan_seconds = round_3_decimals_half_even(steady_seconds_since(started_ns));

  // The usage event informs; it never decides the answer. Offline, the scan
  // still answers, with the failure in "usage_upload".
  Json upload;
  try {
    // Sent for an empty scan as well, with "no_valid_txt" in place of "success".
    upload = queue_scan_action_event(client, request_id, reports.empty() ? "no_valid_txt" : "success", scan_seconds,
                                     static_cast<std::int64_t>(files.size()), valid_count,
                                     static_cast<std::int64_t>(reports.size()), valid_bytes, reports, commands);
  } catch (const std::exception& e) {
    upload = failed_upload_document(e);
  }
  // A stop during the upload ended the upload, not the answer to give.
  throw_if_job_stopped();

  Json data = Json::object();
  // Set before the branch, so both the failed and the completed answer name the skipped paths.
  add_unreadable_inputs(data, unreadable);
  if (reports.empty()) {
    merge_members(data, stats);
    data.set("scan_elapsed_seconds", scan_seconds);
    data.set("usage_upload", upload);
    merge_members(data, make_workflow_block("report_scan_failed", "ask_user_for_different_files",
                                            "扫描完成，但没有识别到可导出的报表。请用户检查或更换 TXT 文件。" +
                                                unreadable_inputs_text(unreadable),
                                            Json::array(), true, false));
    // The message text is the same as for a request without usable files; the code
    // "no_exportable_report" is what tells the two apart.
    return make_integration_response(false, "no_exportable_report", kNoValidTxtMessage, data);
  }
  const std::string count = std::to_string(reports.size());
  data.set("request_id", request_id);
  data.set("available_reports", string_array(reports));
  data.set("available_report_count", static_cast<std::int64_t>(reports.size()));
  data.set("valid_input_file_count", valid_count);
  data.set("scan_elapsed_seconds", scan_seconds);
  data.set("usage_upload", upload);
  merge_members(data, stats);
  Json required = Json::array();
  // This entry and the next each name the other as their exemption: the caller gives a list of
  // reports or sets select_all_reports. output_path is needed in both cases.
  required.push_back(required_input("selected_reports", "required_unless", "select_all_reports=true",
                                    "必须来自 available_reports 的报表名称清单。"));
  required.push_back(required_input("select_all_reports", "required_unless", "selected_reports provided",
                                    "用户明确要求全部导出时设为 true。"));
  required.push_back(required_input("output_path", "required", true, "用户指定的输出文件或目录。"));
  merge_members(data, make_workflow_block("report_selection", "ask_user_for_report_selection",
                                          "扫描完成，共识别到 " + count +
                                              " 个报表。必须把 available_reports 完整告诉用户，要求用户提供要导出的报表清单，或明确选择全部报表；不得由模型静默替用户选择。" +
                                              unreadable_inputs_text(unreadable),
                                          required, true, true));
  return make_integration_response(true, "scan_completed", "扫描完成，共识别到 " + count + " 个可导出报表。", data);
}

}  // namespace mml
