// The three failures the cloud client reports.
//
// LocalStateError: local state, key store and queue files, server replies
// that are too large or not a JSON object, a server key that is missing or
// fails the pin. NetworkError: HTTP transport failures, and a metadata read
// answered with an HTTP error status. ServerRequestError: a request the
// server refused; it derives from LocalStateError, so a handler for local
// failures also sees refusals.
#pragma once

#include <stdexcept>
#include <string>

namespace mml {

class LocalStateError : public std::runtime_error {
 public:
  explicit LocalStateError(const std::string& message) : std::runtime_error(message) {}
};

class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const std::string& message) : std::runtime_error(message) {}
};

class ServerRequestError : public LocalStateError {
 public:
  ServerRequestError(const std::string& message, int status, std::string server_code)
      : LocalStateError(message.empty() ? std::string("服务器请求失败。") : message),
        status_code(status > 0 ? status : 0),
        server_code(std::move(server_code)) {}

  int status_code;
  std::string server_code;
};

}  // namespace mml
