// post_json: the one way the client posts a JSON document to its server.
// It turns the raw exchange into a reply object, a refusal
// (ServerRequestError with the server's message, status and code) or a local
// failure (NetworkError for transport, LocalStateError for a reply that is
// too large or not a JSON object).
#include <string>

#include "cloud/cloud_client.h"
#include "cloud/http_client.h"
#include "foundation/text_helpers.h"

namespace mml {
namespace {

constexpr std::size_t kMaxReplyBytes = 2 * 1024 * 1024;
constexpr int kDefaultTimeoutSeconds = 15;

// The text of a refusal's "detail" or "message" when it is not an object:
// strings as themselves, booleans and integers as get_string shows them.
std::string scalar_text(const Json& value) {
  Json holder = Json::object();
  holder.set("v", value);
  return holder.get_string("v", "");
}

[[noreturn]] void throw_refusal(const WebResponse& response) {
  std::string message;
  std::string code;
  if (!response.truncated) {
    const std::optional<Json> parsed = reply_object(response.body);
    if (parsed) {
      const Json& reply = *parsed;
      const Json& source = !reply["detail"].is_null() ? reply["detail"] : reply["message"];
      std::string source_code;
      if (source.is_object()) {
        source_code = source.get_string("code", "");
        std::string text = source.get_string("message", "");
        if (text.empty()) text = source.get_string("detail", "");
        message = trim_ascii_whitespace(text);
      } else if (!source.is_null()) {
        message = trim_ascii_whitespace(scalar_text(source));
      }
      std::string top_code = reply.get_string("code", "");
      code = trim_ascii_whitespace(top_code.empty() ? source_code : top_code);
    }
  }
  if (message.empty()) message = "服务器拒绝了请求（HTTP " + std::to_string(response.status) + "）。";
  throw ServerRequestError(message, static_cast<int>(response.status), code);
}

}  // namespace

Json CloudClient::post_json(const std::string& path, const Json& body, std::optional<int> timeout_seconds) {
  const std::string url = normalize_server_base_url(base_url) + path;
  const std::string text = body.dump();
  const WebResponse response =
      web_post(url, text, timeout_seconds.value_or(kDefaultTimeoutSeconds), kMaxReplyBytes);

  // A refusal is judged before anything else about the reply, even its size.
  if (response.status >= 400) throw_refusal(response);

  if (response.truncated) throw LocalStateError("服务器响应数据异常过大，已拒绝处理。");
  std::optional<Json> reply = reply_object(response.body);
  if (!reply) throw LocalStateError("服务器响应格式无效。");
  return std::move(*reply);
}

}  // namespace mml
