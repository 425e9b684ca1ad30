// The HTTP client against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cloud/cloud_errors.h"
#include "cloud/http_client.h"
#include "foundation/crypto.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"

namespace mml {
namespace {

using testing::FakeCloudServer;
using testing::ScriptedReply;

// Each of these helpers starts from the default options and changes a single field, so a test
// built on one differs from the ordinary HTTPS server in that respect alone.
FakeCloudServer::Options plain_http() {
  FakeCloudServer::Options options;
  options.tls = false;
  return options;
}

FakeCloudServer::Options untrusted_certificate() {
  FakeCloudServer::Options options;
  options.untrusted_certificate = true;
  return options;
}

FakeCloudServer::Options other_host_certificate() {
  FakeCloudServer::Options options;
  options.other_host_certificate = true;
  return options;
}

// A socket on 127.0.0.1 that listens but never accepts: the kernel completes
// the TCP handshake, and then nothing ever answers, not even the TLS hello.
// Made with `listening` false it only holds its port, so a connection to it is
// refused and no other test's server can take the port meanwhile.
class SilentListener {
 public:
  // The zeroed address leaves the port at 0, which makes bind choose a free one. getsockname must
  // therefore come after bind, to read back the port that origin() puts in the URL.
  explicit SilentListener(bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The backlog leaves room for a few connections to complete in the kernel though accept is
    // never called. Without this call the port stays bound, but connecting to it is refused.
    if (listening) ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // The object owns the descriptor and its port until here, so it must outlive every request aimed
  // at origin(). Copying is deleted because two copies would close the same descriptor.
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(CrackUrl, TakesUrlsApart) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  };
  // The rows pin the normal form: scheme and host in lower case, path case kept, query and
  // fragment left on the path. A missing port becomes 443 or 80 by scheme, and a missing path
  // becomes "/", so "?x=y" turns into "/?x=y". User and password are dropped, while an IPv6 host
  // keeps its brackets.
  const Case cases[] = {
      {"HTTPS://Example.INVALID/a/B?q=1#f", "https", "example.invalid", 443, "/a/B?q=1#f"},
      {"http://h.invalid", "http", "h.invalid", 80, "/"},
      {"https://h.invalid?x=y", "https", "h.invalid", 443, "/?x=y"},
      {"https://h.invalid:8443/p", "https", "h.invalid", 8443, "/p"},
      {"http://user:pw@h.invalid:81/", "http", "h.invalid", 81, "/"},
      {"https://[::1]:9/x", "https", "[::1]", 9, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const CrackedUrl parts = crack_url(c.url);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
  }
}

TEST(CrackUrl, RefusesWhatCannotBeCracked) {
  const std::string long_host = "https://" + std::string(256, 'a') + ".invalid/";
  // The slash before the 2047 letters counts too, so this path is 2048 characters long and is
  // refused.
  const std::string long_path = "https://h.invalid/" + std::string(2047, 'p');
  for (const std::string& url : {std::string("h.invalid/x"), std::string("ftp://h.invalid/"), std::string("https://"),
                                 std::string("https://h.invalid:99999/"), std::string("https://h.invalid:8x/"),
                                 std::string("https://h .invalid/"), long_host, long_path}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(crack_url(url), NetworkError);
  }
  // One letter fewer gives a path of 2047 characters with its slash, the longest accepted here.
  // Together with long_path this fixes the limit from both sides.
  EXPECT_NO_THROW(crack_url("https://h.invalid/" + std::string(2046, 'p')));
}

TEST(UrlOrigin, KeepsOnlyNonDefaultPorts) {
  // A port is dropped only when it is the default of its own scheme: 443 disappears under https
  // but stays under http. Input that cannot be cracked yields an empty string here, where
  // crack_url throws.
  const std::pair<const char*, const char*> cases[] = {
      {"https://H.invalid:443/x?y", "https://h.invalid"},
      {"http://h.invalid:80", "http://h.invalid"},
      {"http://h.invalid:443/", "http://h.invalid:443"},
      {"https://h.invalid:8780/", "https://h.invalid:8780"},
      {"ftp://h.invalid/", ""},
      {"h.invalid", ""},
      {"https://", ""},
      {"not a url", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

TEST(UrlFormEncode, KeepsUnreservedAndEscapesTheRest) {
  EXPECT_EQ(url_form_encode("a b&c=d"), "a+b%26c%3Dd");
  EXPECT_EQ(url_form_encode("-._~AZaz09"), "-._~AZaz09");
  // Escaping works on bytes, not characters: this single UTF-8 character of three bytes becomes
  // three escapes with upper-case hex digits.
  EXPECT_EQ(url_form_encode("\xE4\xB8\xAD/"), "%E4%B8%AD%2F");
}

// GoogleTest builds a new fixture for each test, so every test gets its own server, with an empty
// log and no replies left over from another test.
class WebRequest : public ::testing::Test {
 protected:
  FakeCloudServer server;
  std::string url(const std::string& path) const { return server.origin() + path; }
};

TEST_F(WebRequest, BodyCapReturnsExactlyCapPlusOne) {
  struct Case {
    std::size_t body_size;
    std::size_t cap;
    std::size_t expected_size;
    bool truncated;
  };
  // The one byte beyond the cap is what tells a body that just fits from one that was cut: 1000
  // bytes under a cap of 1000 are complete, while 1001 set the truncated flag. A cap of 0 follows
  // the same rule, returning one byte of five.
  const Case cases[] = {
      {1000, 1000, 1000, false},
      {1001, 1000, 1001, true},
      {300000, 1000, 1001, true},  // several reads before the cap is hit
      {5, 0, 1, true},
      {0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_size);
    server.script("/blob", ScriptedReply::raw(200, std::string(c.body_size, 'x'), "text/plain"));
    const WebResponse r = web_get(url("/blob"), 5, c.cap);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body.size(), c.expected_size);
    EXPECT_EQ(r.truncated, c.truncated);
  }
}

TEST_F(WebRequest, ErrorStatusIsReturnedNotThrown) {
  server.script("/x", ScriptedReply::raw(500, "boom", "text/plain"));
  const WebResponse r = web_get(url("/x"), 5, 100);
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "boom");
}

TEST_F(WebRequest, SendsHeadersOnlyAsNeeded) {
  const std::string big(200000, 'a');  // large enough that curl would ask for 100-continue
  web_post(url("/echo"), "{\"a\":\"" + big + "\"}", 5, 100);
  web_get(url("/echo"), 5, 100);
  // A null body differs from a JSON one: the method is still POST, but neither a body nor a
  // Content-Type is sent.
  web_request("POST", url("/echo"), nullptr, 5, 100);
  const auto log = server.requests_to("/echo");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].content_type, "application/json");
  EXPECT_EQ(log[0].expect, "");
  // The 8 extra bytes are the JSON around the letters: six in {"a":" and two in "}, so 200008 in
  // all.
  EXPECT_EQ(log[0].body.size(), big.size() + 8);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].content_type, "");
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].content_type, "");
  EXPECT_EQ(log[2].body, "");
  for (const auto& r : log) {
    EXPECT_EQ(r.user_agent, "Tabrix/2.1.10");
    EXPECT_EQ(r.accept_encoding, "");  // replies are taken as sent, never decompressed
  }
}

TEST_F(WebRequest, CompressedReplyComesBackAsSent) {
  const std::vector<std::uint8_t> gz = gzip_compress({'{', '}'});
  const std::string bytes(gz.begin(), gz.end());
  ScriptedReply reply = ScriptedReply::raw(200, bytes);
  reply.headers.emplace_back("Content-Encoding", "gzip");
  server.script("/gz", reply);
  // A client that decompressed the reply would return the two characters {} here instead of the
  // gzip bytes.
  EXPECT_EQ(web_get(url("/gz"), 5, 100).body, bytes);
}

TEST_F(WebRequest, UpperCaseSchemeAndEmptyPathStillReachTheServer) {
  std::string upper = server.origin();
  // The fixture's server uses TLS, so the first five characters of its origin are "https".
  upper.replace(0, 5, "HTTPS");
  web_get(upper + "?k=v", 5, 100);
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/");
  EXPECT_EQ(log[0].query, "k=v");
}

TEST_F(WebRequest, ServerThatNeverAnswersFailsWithinTheTimeout) {
  // Silent after the request arrives (the stall limit), and silent from the
  // first byte of the TLS handshake (the connect time-out).
  server.script("/slow", ScriptedReply::never());
  const SilentListener silent;
  for (const std::string& target : {url("/slow"), silent.origin() + "/api/meta"}) {
    SCOPED_TRACE(target);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(web_get(target, 1, 100), NetworkError);
    // The limit is one second, and the spare second allows for a slow machine while still catching
    // a timeout that is not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST_F(WebRequest, TimeoutBelowOneCountsAsOneSecond) {
  server.script("/slow", ScriptedReply::never());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(web_get(url("/slow"), 0, 100), NetworkError);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that 0 does not mean failing at once, and the upper bound that it does
  // not mean waiting without limit. 900 rather than 1000 tolerates a timer that fires slightly
  // early.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(WebRequest, ReplyCutShortIsAFailureNotASuccess) {
  // A body that stops before its announced length, or a chunked body that
  // loses its last chunk, is not the server's answer.
  server.script("/cut", ScriptedReply::short_body("{\"ok\":tr", 100));
  // Only 8 of the 100 announced bytes arrive. The cap of 1000 is far above both, so truncation by
  // the cap cannot explain the outcome.
  EXPECT_THROW(web_get(url("/cut"), 5, 1000), NetworkError);
  server.script("/cut", ScriptedReply::close_early("{\"ok\":tr"));
  EXPECT_THROW(web_get(url("/cut"), 5, 1000), NetworkError);
}

TEST_F(WebRequest, FollowsRedirectsButNeverDownToPlainHttp) {
  server.script("/old", ScriptedReply::redirect(302, "/new"));
  server.script("/new", ScriptedReply::raw(200, "here", "text/plain"));
  EXPECT_EQ(web_get(url("/old"), 5, 100).body, "here");

  FakeCloudServer plain(plain_http());
  plain.script("/new", ScriptedReply::raw(200, "plain", "text/plain"));
  server.script("/old", ScriptedReply::redirect(302, plain.origin() + "/new"));
  EXPECT_THROW(web_get(url("/old"), 5, 100), NetworkError);
  // The empty log shows that the client stopped before sending anything to the plain server,
  // rather than fetching the page and then rejecting it.
  EXPECT_TRUE(plain.requests().empty());

  // A redirect loop ends after ten hops as a transport failure.
  server.clear_log();
  // A handler is needed because a scripted reply serves one request only, and the loop has to keep
  // redirecting.
  server.set_handler("/loop", [](const testing::LoggedRequest&) { return ScriptedReply::redirect(302, "/loop"); });
  EXPECT_THROW(web_get(url("/loop"), 5, 100), NetworkError);
  // The first request plus ten followed redirects makes 11; the eleventh redirect is not followed.
  EXPECT_EQ(server.requests_to("/loop").size(), 11u);
}

TEST_F(WebRequest, CallsRunSideBySide) {
  // Echoing the query gives each call its own expected body, so a reply delivered to the wrong
  // thread would not match.
  server.set_handler("/n", [](const testing::LoggedRequest& r) { return ScriptedReply::raw(200, r.query, "text/plain"); });
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        const std::string q = std::to_string(i) + "-" + std::to_string(k);
        if (web_get(url("/n?" + q), 5, 100).body == q) ++right;
      }
    });
  }
  // The threads use locals of this test by reference, so they must all finish before the count is
  // read and those locals go away. Eight threads with five calls each give 40.
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 40);
}

TEST(WebRequestTls, CertificateThatDoesNotProveTheServerIsANetworkError) {
  // Peer verification (a self-signed certificate) and host verification (a
  // trusted certificate for another name) both stay on.
  for (const auto& options : {untrusted_certificate(), other_host_certificate()}) {
    FakeCloudServer server(options);
    EXPECT_THROW(web_get(server.origin() + "/api/meta", 5, 100), NetworkError);
    // Nothing is logged because the connection fails during the TLS handshake, before any HTTP
    // request is sent.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(WebRequestTransport, NothingListeningIsANetworkError) {
  // The socket stays bound for the whole test, which keeps the port from being reused while the
  // connection is tried.
  const SilentListener closed(false);
  EXPECT_THROW(web_get(closed.origin() + "/", 2, 100), NetworkError);
}

}  // namespace
}  // namespace mml
