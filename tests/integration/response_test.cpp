// The response envelope and the workflow members.
#include <gtest/gtest.h>

#include "integration/response.h"

namespace {

using mml::Json;

// Each case hands different data to the envelope builder and reads back what survives: private
// members vanish, usage_upload is cut to its counts, and other members such as job_id pass
// through.
TEST(Response, EnvelopeDropsPrivateMembersAndCutsTheUploadResult) {
  Json data = Json::object();
  data.set("logs", Json::array());
  data.set("input_files", Json::array());
  data.set("traceback", "x");
  Json upload = Json::object();
  upload.set("uploaded", 3);
  upload.set("pending", 0);
  upload.set("accepted_event_ids", Json::array());
  data.set("usage_upload", upload);
  data.set("job_id", "j1");
  const Json r = mml::make_integration_response(true, "parse_completed", "done", data);
  // The whole text is compared so that an extra member fails too. The dump orders members by name,
  // not by insertion: uploaded was set first, yet pending is printed before it.
  EXPECT_EQ(r.dump(),
            "{\"app_name\":\"Tabrix\",\"app_version\":\"2.1.10\",\"code\":\"parse_completed\",\"job_id\":\"j1\","
            "\"message\":\"done\",\"ok\":true,\"protocol_version\":\"1.7\",\"usage_upload\":{\"pending\":0,\"uploaded\":3}}");

  Json failed = Json::object();
  Json error_only = Json::object();
  error_only.set("error", "offline");
  failed.set("usage_upload", error_only);
  failed.set("ok", true);  // a data member replaces the envelope's
  const Json r2 = mml::make_integration_response(false, "c", "m", failed);
  // An upload result holding only an error keeps its place as an empty object; it isn't removed.
  EXPECT_EQ(r2["usage_upload"].dump(), "{}");
  EXPECT_TRUE(r2["ok"].as_bool());

  Json text_upload = Json::object();
  text_upload.set("usage_upload", "n/a");
  EXPECT_EQ(mml::make_integration_response(false, "c", "m", text_upload)["usage_upload"].as_string(), "n/a");
  // Data that isn't an object adds nothing, which leaves the six members of the bare envelope.
  EXPECT_EQ(mml::make_integration_response(false, "c", "m", Json("not an object")).as_object().size(), 6u);
}

TEST(Response, WorkflowBlockWithAndWithoutParameterOptions) {
  Json required = Json::array();
  required.push_back("x");
  // The last argument decides whether default_policy and parameter_options appear; the one before
  // it becomes must_relay.
  const Json plain = mml::make_workflow_block("stage", "next", "msg", required, true, false);
  EXPECT_EQ(plain.dump(),
            "{\"must_relay\":true,\"next_action\":\"next\",\"recommended_defaults\":{\"compress_output\":false,"
            "\"output_format\":\"csv\",\"split_mode\":\"partial\"},\"required_inputs\":[\"x\"],\"user_message\":\"msg\","
            "\"workflow_stage\":\"stage\"}");
  const Json full = mml::make_workflow_block("s", "n", "m", Json::array(), true, true);
  ASSERT_TRUE(full.contains("default_policy"));
  const Json& options = full["parameter_options"];
  ASSERT_EQ(options["output_format"].as_array().size(), 3u);
  EXPECT_EQ(options["output_format"].as_array()[0].dump(),
            "{\"label\":\"CSV\",\"reason\":\"结构透明、便于检查与追溯，不含宏或复杂容器。\",\"recommended\":true,\"value\":\"csv\"}");
  EXPECT_EQ(options["split_mode"].as_array()[2]["value"].as_string(), "none");
  // The type is checked beside the value because the option must stay a JSON boolean: the request
  // reader takes a compress_output of 1 as false.
  EXPECT_EQ(options["compress_output"].as_array()[1]["value"].type, Json::Type::Bool);
  EXPECT_TRUE(options["compress_output"].as_array()[1]["value"].as_bool());
}

}  // namespace
