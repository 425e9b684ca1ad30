// A real HTTPS cloud server for tests, on 127.0.0.1 at a port of the
// system's choosing.
//
// It serves "/api/meta", "/api/meta/secure" and "/api/usage/report" (and
// logs every other path too), opens every sealed envelope with the test
// private key and checks it strictly (chunk sizes, block count, gzip header,
// byte counts, canonical compact JSON), logs each request in decoded form,
// and answers from a script the test sets: one-shot replies first, then a
// handler, then a plausible default. Scripted replies can also misbehave:
// never answer, break the connection mid-body, or send fewer bytes than the
// Content-Length they announce.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.h"

namespace mml::testing {

struct ScriptedReply {
  enum class Kind {
    Normal,        // status, headers and body as given
    NeverRespond,  // hold the request until the server stops
    CloseEarly,    // chunked reply cut after `body`, without its last chunk
    ShortBody,     // announce `declared_length` bytes, send `body`, close
    Dribble,       // chunked reply without end: `body` over and over, one byte per `interval_ms`
  };
  Kind kind = Kind::Normal;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t declared_length = 0;
  int interval_ms = 0;

  static ScriptedReply json(int status, const Json& body);
  static ScriptedReply raw(int status, std::string body, std::string content_type = "application/json");
  static ScriptedReply never();
  static ScriptedReply close_early(std::string partial_body);
  static ScriptedReply short_body(std::string partial_body, std::size_t declared_length);
  static ScriptedReply redirect(int status, std::string location);
  static ScriptedReply dribble(std::string bytes, int interval_ms);
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query;  // without "?"
  std::string content_type;
  std::string user_agent;
  std::string expect;            // the Expect header, empty when absent
  std::string accept_encoding;   // the Accept-Encoding header, empty when absent
  std::string body;              // raw bytes
  Json json;                     // the body parsed, null when it is not JSON
  // The documents of every envelope in the body, in order: the "envelope"
  // member, else each element of "sealed_events".
  std::vector<Json> opened;
  // What was wrong with the envelopes; empty when every check passed.
  std::vector<std::string> envelope_errors;

  Json to_json() const;
};

// Opens one envelope with the private key in key_pem_path. Returns the
// document, or null with the failed checks appended to errors.
Json open_envelope(const Json& envelope, const std::string& key_pem_path, std::vector<std::string>& errors);

class FakeCloudServer {
 public:
  struct Options {
    bool tls = true;                  // false: plain HTTP
    bool untrusted_certificate = false;  // self-signed certificate nobody trusts
    bool other_host_certificate = false; // trusted CA, but issued for another host name
    std::string log_path;             // append each decoded request as one JSON line
  };
  using Handler = std::function<ScriptedReply(const LoggedRequest&)>;

  FakeCloudServer();
  explicit FakeCloudServer(Options options);
  ~FakeCloudServer();
  FakeCloudServer(const FakeCloudServer&) = delete;
  FakeCloudServer& operator=(const FakeCloudServer&) = delete;

  int port() const;
  // "https://127.0.0.1:PORT" (or http://).
  std::string origin() const;

  // A one-shot reply for the next request to path (queued in order).
  void script(const std::string& path, ScriptedReply reply);
  // Answers every request to path once the one-shot replies are used up.
  void set_handler(const std::string& path, Handler handler);

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_to(const std::string& path) const;
  void clear_log();

  // Releases held requests and stops listening; the destructor calls it.
  void stop();

  // The default reply for path (what an unscripted request gets).
  static ScriptedReply default_reply(const LoggedRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mml::testing
