// The response envelope every integration answer is written in, and the
// workflow members that tell the assistant what to do next.
#pragma once

#include <string>
#include <vector>

#include "foundation/json.h"

namespace mml {

// The version of the request and response documents, quoted in every answer.
inline constexpr const char* kIntegrationProtocolVersion = "1.7";

using IntegrationResponse = Json;

// The message of every answer that finds no TXT to work on ("no_valid_txt",
// "no_exportable_report"), whichever step finds it.
inline constexpr const char* kNoValidTxtMessage = "无有效TXT文件，请核查路径是否正确！";

// {"protocol_version", "app_name", "app_version", "ok", "code", "message"}
// plus every member of data (which may replace them); never "traceback",
// "logs" or "input_files"; "usage_upload" cut to "uploaded" and "pending".
Json make_integration_response(bool ok, const std::string& code, const std::string& message, const Json& data);

// The workflow members a caller copies into its data object.
Json make_workflow_block(const std::string& workflow_stage, const std::string& next_action,
                         const std::string& user_message, const Json& required_inputs, bool must_relay,
                         bool with_parameter_options);

Json recommended_defaults_document();
Json parameter_options_document();

// Copies every member of `from` into the object `into`.
void merge_members(Json& into, const Json& from);

}  // namespace mml
