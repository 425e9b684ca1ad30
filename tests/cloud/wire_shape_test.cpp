// What the HTTP client puts on the wire, seen from a bare TLS listener on
// 127.0.0.1: the protocols it offers during the handshake and the request
// head as sent. The server speaks HTTP/1.1 with default accept types; a
// client that offers HTTP/2 would switch protocol with any server that
// accepts it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cloud/http_client.h"
#include "tests/cloud/cloud_test_constants.h"

namespace mml {
namespace {

// Accepts one TLS connection, records the ALPN names the client offers and
// the request head, and answers with a small HTTP/1.1 reply.
class BareTlsListener {
 public:
  BareTlsListener() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, testing::test_tls_cert_path().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, testing::test_tls_key_path().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(ctx_, &BareTlsListener::on_alpn, this);

    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  ~BareTlsListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  // Valid once the request has been answered.
  const std::vector<std::string>& offered_protocols() const { return offered_; }
  const std::string& request_head() const { return head_; }

 private:
  static int on_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                     unsigned int inlen, void* self) {
    auto* listener = static_cast<BareTlsListener*>(self);
    for (unsigned int i = 0; i < inlen;) {
      const unsigned int n = in[i];
      listener->offered_.emplace_back(reinterpret_cast<const char*>(in + i + 1), n);
      i += 1 + n;
    }
    // Choose HTTP/1.1 when offered; otherwise continue without ALPN.
    for (unsigned int i = 0; i < inlen;) {
      const unsigned int n = in[i];
      if (std::string(reinterpret_cast<const char*>(in + i + 1), n) == "http/1.1") {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(n);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + n;
    }
    *out = nullptr;
    *outlen = 0;
    return SSL_TLSEXT_ERR_NOACK;
  }

  void serve_one() {
    const int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn);
    if (SSL_accept(ssl) == 1) {
      char buffer[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head_.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                "Connection: close\r\n\r\n{}";
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(conn);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> offered_;
  std::string head_;
};

TEST(WireShape, RequestsAreHttp11WithoutAcceptTypes) {
  BareTlsListener listener;
  const WebResponse response =
      web_get("https://127.0.0.1:" + std::to_string(listener.port()) + "/api/meta?x=1", 5, 100);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.body, "{}");

  // Only HTTP/1.1 is offered, so no server can move the exchange to HTTP/2.
  for (const std::string& protocol : listener.offered_protocols()) EXPECT_EQ(protocol, "http/1.1");

  const std::string& head = listener.request_head();
  EXPECT_EQ(head.rfind("GET /api/meta?x=1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Tabrix/2.1.10\r\n"), std::string::npos) << head;
  // Default accept types: no Accept header at all.
  EXPECT_EQ(head.find("\r\nAccept:"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nAccept-Encoding:"), std::string::npos) << head;
}

}  // namespace
}  // namespace mml
