// post_json against the test server: replies, refusals and malformed replies.
#include <gtest/gtest.h>

#include "cloud/cloud_client.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"

namespace mml {
namespace {

using testing::FakeCloudServer;
using testing::ScriptedReply;

// Checks how post_json turns a server's answer into a JSON object or an exception. The fixture
// tests script a reply for a path on a local fake server, call post_json, and then look at the
// result or at the request the server logged. A usable reply comes back as an object, a refusal
// becomes a ServerRequestError with status and code, an unusable success reply a LocalStateError
// with a fixed text, and a transport failure a NetworkError. The server's port has to be set
// before a request is made, because the origin is built from it.
TEST(CloudErrors, ServerRequestErrorFillsItsFields) {
  const ServerRequestError empty("", -1, "c");
  EXPECT_STREQ(empty.what(), "服务器请求失败。");
  EXPECT_EQ(empty.status_code, 0);
  EXPECT_EQ(empty.server_code, "c");
  try {
    throw ServerRequestError("refused", 403, "denied");
  } catch (const LocalStateError& e) {  // refusals are local-state failures too
    EXPECT_STREQ(e.what(), "refused");
  }
  EXPECT_STREQ(NetworkError("").what(), "");
  EXPECT_STREQ(LocalStateError("x").what(), "x");
}

class PostJson : public ::testing::Test {
 protected:
  // The client member is already constructed when this runs, so the tests rely on the port being
  // picked up at request time.
  void SetUp() override { testing::set_test_server_port(server.port()); }
  // Declared before client, so it is constructed first and destroyed last.
  FakeCloudServer server;
  CloudClient client{"Tabrix", "2.1.10", "", ""};
};

TEST_F(PostJson, SendsCompactJsonToTheOriginAndReturnsTheObject) {
  Json body = Json::object();
  body.set("b", 1);
  body.set("a", "中文");
  server.script("/api/x", ScriptedReply::raw(200, "{\"ok\": true}"));
  const Json reply = client.post_json("/api/x", body);
  EXPECT_TRUE(reply["ok"].as_bool());
  const auto log = server.requests_to("/api/x");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, "{\"a\":\"中文\",\"b\":1}");
  EXPECT_EQ(log[0].content_type, "application/json");
}

TEST_F(PostJson, RefusalsCarryTheServersMessageAndCode) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;  // empty: the generic text naming the status
    std::string code;
  };
  const std::string big(2 * 1024 * 1024 + 10, ' ');
  // An object's own message comes before its nested detail, and detail comes before the top-level
  // message unless it is null. A top-level code beats a nested one. Texts are trimmed, 42 and 7
  // become text, and true becomes "True", but 1.5 falls back to the generic text. The oversize row
  // is valid JSON whose detail is ignored because of its length alone.
  const Case cases[] = {
      {"detail object", 422, R"({"detail":{"message":"  bad event  ","code":"E1"}})", "bad event", "E1"},
      {"top-level code wins", 409, R"({"detail":{"message":"m","code":"inner"},"code":" outer "})", "m", "outer"},
      {"detail object without message", 400, R"({"detail":{"message":"","detail":"from detail"}})", "from detail", ""},
      {"null detail, message text", 401, R"({"detail":null,"message":"login first"})", "login first", ""},
      {"message object", 403, R"({"message":{"message":"nope","code":"M"}})", "nope", "M"},
      {"detail text", 400, R"({"detail":"  plain text\n"})", "plain text", ""},
      {"detail boolean", 400, R"({"detail":true})", "True", ""},
      {"detail integer", 400, R"({"detail":42,"code":7})", "42", "7"},
      {"detail double", 400, R"({"detail":1.5})", "", ""},
      {"detail text over message", 400, R"({"detail":"d","message":"m"})", "d", ""},
      {"not JSON", 502, "<html>bad gateway</html>", "", ""},
      {"JSON array", 500, R"([{"detail":"x"}])", "", ""},
      {"empty body", 503, "", "", ""},
      {"oversize refusal", 413, "{\"detail\":\"x\"" + big + "}", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/api/r", ScriptedReply::raw(c.status, c.body));
    try {
      client.post_json("/api/r", Json::object());
      ADD_FAILURE() << "no exception";
    } catch (const ServerRequestError& e) {
      if (c.message.empty()) {
        // Only the status number is looked for, so the generic wording may change without failing
        // these rows.
        EXPECT_NE(std::string(e.what()).find(std::to_string(c.status)), std::string::npos) << e.what();
      } else {
        EXPECT_EQ(e.what(), c.message);
      }
      EXPECT_EQ(e.status_code, c.status);
      EXPECT_EQ(e.server_code, c.code);
    }
  }
}

TEST_F(PostJson, MalformedRepliesAreRefusedWithFixedTexts) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    const char* message;
  };
  // The oversize row is well-formed and 8 bytes above 2 MiB, so only its size can cause the
  // refusal. An array or a string is valid JSON too, but anything other than an object gets the
  // format error.
  const Case cases[] = {
      {"oversize", ScriptedReply::raw(200, "{\"a\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}"),
       "服务器响应数据异常过大，已拒绝处理。"},
      {"array", ScriptedReply::raw(200, "[1,2]"), "服务器响应格式无效。"},
      {"empty", ScriptedReply::raw(200, ""), "服务器响应格式无效。"},
      {"not JSON", ScriptedReply::raw(200, "OK"), "服务器响应格式无效。"},
      {"string", ScriptedReply::raw(201, "\"done\""), "服务器响应格式无效。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/api/m", c.reply);
    try {
      client.post_json("/api/m", Json::object());
      ADD_FAILURE() << "no exception";
    } catch (const ServerRequestError& e) {
      // This handler has to come first: ServerRequestError is also a LocalStateError, so the
      // handler below would otherwise catch it.
      ADD_FAILURE() << "refusal instead of a reply check: " << e.what();
    } catch (const LocalStateError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(PostJson, ReplyOfExactlyTheCapIsAccepted) {
  const std::size_t cap = 2 * 1024 * 1024;
  // The wrapping takes 8 bytes, 6 before the x run and 2 after it, so 2097144 x's give exactly
  // 2097152 bytes. The limit is inclusive.
  const std::string body = "{\"a\":\"" + std::string(cap - 8, 'x') + "\"}";
  ASSERT_EQ(body.size(), cap);
  server.script("/api/m", ScriptedReply::raw(200, body));
  EXPECT_EQ(client.post_json("/api/m", Json::object())["a"].as_string().size(), cap - 8);
}

TEST_F(PostJson, TransportFailuresAreNetworkErrors) {
  server.script("/api/m", ScriptedReply::never());
  EXPECT_THROW(client.post_json("/api/m", Json::object(), 1), NetworkError);
  // The text stops inside the array. A reply cut off in transit has to surface as NetworkError,
  // not as the format error that a complete but malformed reply gets.
  server.script("/api/m", ScriptedReply::short_body("{\"accepted_event_ids\":[\"a\"", 200));
  EXPECT_THROW(client.post_json("/api/m", Json::object(), 5), NetworkError);
}

TEST_F(PostJson, ForeignBaseUrlStillGoesToTheOneOrigin) {
  // The member can be overwritten after construction. The request logged below shows that the new
  // value does not redirect the post.
  client.base_url = "https://elsewhere.invalid/";
  server.script("/api/x", ScriptedReply::raw(200, "{}"));
  EXPECT_NO_THROW(client.post_json("/api/x", Json::object()));
  EXPECT_EQ(server.requests_to("/api/x").size(), 1u);
}

}  // namespace
}  // namespace mml
