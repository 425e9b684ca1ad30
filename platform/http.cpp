// libcurl behind platform/http.h.
#include "platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/stop_signals.h"

namespace mml::platform {
namespace {

void ensure_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t cap;
  const std::function<bool(const char*, std::size_t)>* pass_on;  // null: into body
  std::size_t received = 0;
  bool truncated = false;
  bool refused = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Keep exactly cap + 1 bytes so the caller can tell "more arrived", then
  // abort the transfer: returning a short count makes libcurl stop reading.
  const std::size_t room = sink->cap - sink->received;  // received stays within cap until the end
  const std::size_t kept = n <= room ? n : room + 1;
  if (sink->pass_on && *sink->pass_on) {
    if (kept > 0 && !(*sink->pass_on)(data, kept)) {
      sink->refused = true;
      return 0;
    }
  } else {
    sink->body->append(data, kept);
  }
  sink->received += kept;
  if (kept < n || sink->received > sink->cap) {
    sink->truncated = true;
    return 0;
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string loopback_no_proxy_list() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      list += ",";
      list += value;
      break;
    }
  }
  return list;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Runs the transfer and fails it once no byte has moved in either direction
// for stall_seconds after the connection (TLS included) is up; until then
// the connect time-out applies. libcurl's own low-speed check looks only
// about once a second, which can stretch a one-second limit to two. With
// total_seconds, the transfer also fails once that long has passed since
// its start, so a server that keeps a trickle going cannot hold it forever.
// A stop signal fails the transfer at the next look, within 50 ms.
CURLcode perform_with_time_limits(CURL* h, long stall_seconds, long total_seconds, char* error_buffer) {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
  const auto stall_limit = std::chrono::seconds(stall_seconds);
  const auto started = Clock::now();
  std::optional<Clock::time_point> last_activity;
  curl_off_t last_bytes = -1;
  CURLcode result = CURLE_OK;
  int running = 1;
  while (true) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (!running) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (stop_requested()) {
      std::snprintf(error_buffer, CURL_ERROR_SIZE, "stopped by signal %d", stop_signal_received());
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (total_seconds > 0 && Clock::now() - started >= std::chrono::seconds(total_seconds)) {
      std::snprintf(error_buffer, CURL_ERROR_SIZE, "not finished within %ld s", total_seconds);
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer > 0) {
      curl_off_t down = 0;
      curl_off_t up = 0;
      curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
      curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
      const auto now = Clock::now();
      if (down + up != last_bytes || !last_activity) {
        last_bytes = down + up;
        last_activity = now;
      } else if (now - *last_activity >= stall_limit) {
        std::snprintf(error_buffer, CURL_ERROR_SIZE, "no data for %ld s", stall_seconds);
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
    }
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
  }
  curl_multi_remove_handle(multi.get(), h);
  return result;
}

}  // namespace

bool is_connect_failure(int error_code) {
  switch (static_cast<CURLcode>(error_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return true;
    default:
      return false;
  }
}

HttpResult http_transfer(const HttpRequest& request) {
  ensure_global_init();
  HttpResult result;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.error_code = CURLE_FAILED_INIT;
    result.error_detail = "curl_easy_init failed";
    return result;
  }
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Sink sink{&result.body, request.max_response_bytes, &request.body_sink};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  const bool secure = request.url.rfind("https:", 0) == 0;
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  // Loopback never goes through a proxy; the user's own exceptions still hold.
  const std::string no_proxy = loopback_no_proxy_list();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  // HTTP/1.1 only: libcurl would otherwise offer HTTP/2 during the TLS
  // handshake and change the protocol with any server that accepts it.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&headers](const char* line) {
    headers.reset(curl_slist_append(headers.release(), line));
  };
  // libcurl would otherwise announce "Expect: 100-continue" for larger bodies
  // and wait for the server's go-ahead.
  add_header("Expect:");
  // Requests name no accept types; libcurl would send "Accept: */*".
  add_header("Accept:");
  if (request.body) {
    add_header("Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "POST") {
    add_header("Content-Type:");  // libcurl would announce a form body otherwise
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code =
      perform_with_time_limits(h, request.stall_timeout_seconds, request.total_timeout_seconds, error_buffer);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result.status = status > 0 ? static_cast<std::uint32_t>(status) : 0;
  result.truncated = sink.truncated;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.truncated)) {
    result.ok = true;
    return result;
  }
  result.error_code = static_cast<int>(code);
  result.error_detail = sink.refused      ? "the body could not be stored"
                        : error_buffer[0] ? error_buffer
                                          : curl_easy_strerror(code);
  return result;
}

}  // namespace mml::platform
