// Report selection rules.
#include "integration/report_selection.h"

#include <set>

#include "engine/scanner.h"
#include "foundation/encoding.h"
#include "integration/job_stop.h"
#include "integration/response.h"

namespace mml {
namespace fs = std::filesystem;

// Scans the inputs, gathers the report names they hold and checks the request's choice against
// them. Names are collected first, since both the check and the refusals that list the choices
// depend on them. The choice is then a list, an explicit "all" or a refusal. Each refusal fills
// `answer` and returns nullopt; on success `answer` is left untouched.
std::optional<ReportSelection> select_reports(const Json& request, const std::vector<fs::path>& input_files,
                                              bool select_all_reports, Json& answer) {
  ReportSelection result;
  std::vector<std::string> available;
  std::set<std::string> known;
  // The full scan fills the cache the converter consults for the same files,
  // so the job does not read every capture a second time before parsing. A
  // stop signal ends the check within a few lines.
  for (const auto& [path, scanned] : scan_files_by_file(input_files, nullptr, throw_if_job_stopped)) {
    // A file without reports doesn't reach the job.
    if (scanned.reports.empty()) continue;
    result.valid_files.push_back(path);
    for (const std::u32string& title : scanned.reports) {
      std::string text = utf32_to_utf8(title);
      // The set only detects repeats; `available` keeps the order in which names are first met.
      if (known.insert(text).second) available.push_back(std::move(text));
    }
  }
  const Json& reports = request["reports"];
  // An empty array counts as no list, so it may stand beside select_all_reports.
  const bool has_list = reports.is_array() && !reports.as_array().empty();
  if (select_all_reports && has_list) {
    answer = make_integration_response(false, "ambiguous_report_selection", "不能同时提供报表清单和选择全部报表。",
                                       Json::object());
    return std::nullopt;
  }
  if (has_list) {
    std::vector<std::string> invalid;
    for (const Json& item : reports.as_array()) {
      // An item that isn't a string is looked up as an empty name rather than skipped.
      const std::string name = item.is_string() ? item.as_string() : std::string();
      if (known.count(name) == 0) invalid.push_back(name);
      result.selection.push_back(name);
    }
    // Tested after the loop so the refusal names every unknown report: with A and B available, a
    // request for B, X, Y reports X and Y.
    if (!invalid.empty()) {
      Json data = Json::object();
      data.set("invalid_reports", string_array(invalid));
      data.set("available_reports", string_array(available));
      merge_members(data, make_workflow_block("report_selection", "ask_user_for_report_selection",
                                              "部分报表名称不在扫描结果中。请重新展示 available_reports，并让用户重新选择。",
                                              Json::array(), true, false));
      answer = make_integration_response(false, "invalid_report_selection", "所选报表不在本次扫描清单中。", data);
      return std::nullopt;
    }
  } else if (select_all_reports) {
    result.selection = available;
  } else {
    Json data = Json::object();
    data.set("available_reports", string_array(available));
    merge_members(data, make_workflow_block("report_selection", "ask_user_for_report_selection",
                                            "请把扫描到的报表清单告诉用户，并要求用户选择报表或明确选择全部；不得隐式导出全部报表。",
                                            Json::array(), true, false));
    answer = make_integration_response(false, "report_selection_required",
                                       "必须提供报表清单，或明确设置 select_all_reports=true。", data);
    return std::nullopt;
  }
  // Reached with nothing found only under select_all_reports: a list would already have failed as
  // unknown names, and no choice as a missing selection.
  if (result.valid_files.empty() || result.selection.empty()) {
    answer = make_integration_response(false, "no_exportable_report", kNoValidTxtMessage, Json::object());
    return std::nullopt;
  }
  return result;
}

}  // namespace mml
