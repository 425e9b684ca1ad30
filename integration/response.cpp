// Response envelope and workflow documents.
#include "integration/response.h"

#include "cloud/cloud_constants.h"
#include "engine/export_format.h"
#include "engine/split_mode.h"
#include "foundation/version.h"

namespace mml {
namespace {

// Builds the JSON documents the integration channel answers with. make_workflow_block() joins the
// next step's texts with the default export parameters and, on request, the choices for each,
// which are put together entry by entry through option(). A caller merges that block into its data
// object, and make_integration_response() merges the data into the envelope, then strips the
// members that must not leave the program. The functions share no state, but the recommended
// choices and the defaults are written down separately and have to agree.
Json option(Json value, const char* label, bool recommended, const char* reason) {
  Json o = Json::object();
  o.set("value", std::move(value));
  o.set("label", label);
  o.set("recommended", recommended);
  o.set("reason", reason);
  return o;
}

}  // namespace

// A `from` that is no object, such as null, leaves `into` as it was, so an answer without data
// needs no special case.
void merge_members(Json& into, const Json& from) {
  if (!from.is_object()) return;
  for (const auto& [key, value] : from.as_object()) into.set(key, value);
}

Json make_integration_response(bool ok, const std::string& code, const std::string& message, const Json& data) {
  Json response = Json::object();
  response.set("protocol_version", kIntegrationProtocolVersion);
  response.set("app_name", kProductName);
  response.set("app_version", kAppVersion);
  response.set("ok", ok);
  response.set("code", code);
  response.set("message", message);
  // Merged after the envelope's own members, so data holding "ok": false overrides an ok of true,
  // and before the erasures below, so they reach what data brought in.
  merge_members(response, data);
  response.erase("traceback");
  response.erase("logs");
  response.erase("input_files");
  const Json& upload = response["usage_upload"];
  if (upload.is_object()) {
    Json reduced = Json::object();
    // A key that is absent stays absent rather than becoming null or 0: {"uploaded": 3, "error":
    // "x"} is reduced to {"uploaded": 3}. A usage_upload that is no object is left alone.
    for (const char* key : {"uploaded", "pending"}) {
      if (upload.contains(key)) reduced.set(key, upload[key]);
    }
    response.set("usage_upload", std::move(reduced));
  }
  return response;
}

// Change these together with the entries marked true in parameter_options_document(); a workflow
// block can carry both, and its default_policy tells the reader to adopt the recommended ones.
Json recommended_defaults_document() {
  Json d = Json::object();
  d.set("output_format", export_format_name(ExportFormat::csv));
  d.set("split_mode", split_mode_name(SplitMode::partial));
  d.set("compress_output", false);
  return d;
}

Json parameter_options_document() {
  Json formats = Json::array();
  formats.push_back(option(export_format_name(ExportFormat::csv), "CSV", true, "结构透明、便于检查与追溯，不含宏或复杂容器。"));
  formats.push_back(option(export_format_name(ExportFormat::xlsx), "Excel 工作簿", false, "适合人工查看，但文件结构更复杂。"));
  formats.push_back(option(export_format_name(ExportFormat::db), "SQLite 数据库", false, "适合程序化查询，需要数据库工具打开。"));
  Json modes = Json::array();
  auto mode = [](SplitMode m, bool recommended, const char* note) {
    return option(split_mode_name(m), split_mode_label(m).c_str(), recommended, note);
  };
  modes.push_back(mode(SplitMode::partial, true, "仅拆分已识别的结构，兼顾可读性与原始信息保留。"));
  modes.push_back(mode(SplitMode::all, false, "字段更细，但可能产生较多列。"));
  modes.push_back(mode(SplitMode::none, false, "最大程度保留原始字段形态。"));
  Json compress = Json::array();
  compress.push_back(option(false, "不压缩", true, "输出可直接检查、使用和追溯。"));
  compress.push_back(option(true, "压缩", false, "减小部分格式体积，但增加处理步骤。"));
  Json d = Json::object();
  d.set("output_format", std::move(formats));
  d.set("split_mode", std::move(modes));
  d.set("compress_output", std::move(compress));
  return d;
}

Json make_workflow_block(const std::string& workflow_stage, const std::string& next_action,
                         const std::string& user_message, const Json& required_inputs, bool must_relay,
                         bool with_parameter_options) {
  Json block = Json::object();
  block.set("workflow_stage", workflow_stage);
  block.set("next_action", next_action);
  block.set("must_relay", must_relay);
  block.set("user_message", user_message);
  block.set("required_inputs", required_inputs);
  block.set("recommended_defaults", recommended_defaults_document());
  // The policy text speaks of recommended=true, a mark found only in parameter_options, so the two
  // are added together; recommended_defaults is there either way.
  if (with_parameter_options) {
    block.set("parameter_options", parameter_options_document());
    block.set("default_policy", "先向用户说明可选项；用户没有特殊要求时直接采用 recommended=true 的默认值，不逐项追问。");
  }
  return block;
}

}  // namespace mml
