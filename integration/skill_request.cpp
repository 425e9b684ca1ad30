// Skill request executor.
#include "integration/skill_request.h"

#include <string>
#include <vector>

#include "cloud/cloud_client.h"
#include "foundation/text_helpers.h"
#include "foundation/version.h"
#include "integration/job_cloud.h"
#include "integration/job_paths.h"
#include "integration/parse_action.h"
#include "integration/preflight_scan.h"
#include "integration/request_fields.h"
#include "integration/response.h"

namespace mml {
namespace fs = std::filesystem;

namespace {

Json version_gate_refusal(const std::vector<std::string>& components) {
  Json list = Json::array();
  for (const std::string& c : components) list.push_back(c);
  Json data = Json::object();
  data.set("latest_version", kAppVersion);
  data.set("mismatched_components", std::move(list));
  return make_integration_response(false, "integration_upgrade_required",
                                   join(components, ", ") + " 版本不是当前最新版本 v" + kAppVersion + "，已拒绝AI调用。", data);
}

// Before any answer is written, whatever the action and whether the request
// is refused or run: the response path against the request's inputs, the
// paths the job of its action would write (a parse's outputs, manifest,
// jobs folder and progress file; preflight and scan write none) and the
// program's own places.
void refuse_response_on_request_files(const Json& request, const SkillRequestFields& fields,
                                      const fs::path& response_path) {
  if (response_path.empty()) return;
  JobPathPlan plan(request, collect_request_input_files(request), response_path);
  if (fields.action == "parse") add_parse_job_paths(plan, request, fields);
  refuse_response_clashes(plan, response_path);
}

}  // namespace

IntegrationResponse execute_skill_request(const IntegrationRequest& request, const fs::path& response_path,
                                          const Json* as_written) {
  const SkillRequestFields fields = read_skill_request_fields(request);
  CloudClient client(kCloudAppFolder, kAppVersion, "", "");
  SkillCloudScope cloud_scope(client);
  apply_stored_server_base_url(client);
  refuse_response_on_request_files(request, fields, response_path);

  // A request that sends no version at all has a field missing, not an
  // old version: the bridge is told which field to send.
  if (trim_ascii_whitespace(fields.skill_version).empty()) {
    Json data = Json::object();
    data.set("missing_field", "skill_version");
    data.set("latest_version", kAppVersion);
    return make_integration_response(false, "skill_version_required",
                                     std::string("请求缺少字段 skill_version（Skill 版本），请填写当前版本 ") + kAppVersion +
                                         "。",
                                     data);
  }
  std::vector<std::string> mismatched;
  if (compare_versions(trim_ascii_whitespace(fields.skill_version), kAppVersion) != 0) mismatched.push_back("Skill");
  if (fields.integration == "mcp" && compare_versions(fields.mcp_server_version, kAppVersion) != 0) {
    mismatched.push_back("MCP Server");
  }
  if (!mismatched.empty()) return version_gate_refusal(mismatched);
  refuse_unusable_request_paths(as_written ? *as_written : request);

  if (fields.action == "preflight") return run_preflight_action(client, request, fields);
  if (fields.action == "scan") return run_scan_action(client, request, fields);
  if (fields.action == "parse") return run_parse_action(client, request, fields, response_path);
  return make_integration_response(false, "unsupported_action", "不支持的 Skill 动作：" + fields.action, Json::object());
}

}  // namespace mml
