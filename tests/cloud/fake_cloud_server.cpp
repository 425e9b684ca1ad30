// The HTTPS test server (see fake_cloud_server.h). cpp-httplib is included
// here only: it is a heavy header.
#include "tests/cloud/fake_cloud_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "cloud/cloud_constants.h"
#include "foundation/time_helpers.h"
#include "tests/cloud/cloud_test_constants.h"

namespace mml::testing {
namespace {

constexpr std::size_t kModulusBytes = 256;
// PKCS#1 v1.5 padding takes at least 11 bytes of each block, which leaves 256 - 11 = 245 for data.
constexpr std::size_t kPieceBytes = kModulusBytes - 11;

// Strict base64url: URL alphabet, no padding, no blanks.
bool decode_base64url(const std::string& text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // Four characters carry three bytes. One character left over holds 6 bits, too few for a byte,
  // so no encoding has that length.
  if (text.size() % 4 == 1) return false;
  out.clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return false;
    // Bits already written out move up and fall off the unsigned buffer; the mask below keeps them
    // out of the result.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Fewer than 8 bits are pending before each character, so 6 more complete at most one byte. A
    // chunk of 342 characters brings 2052 bits: 256 bytes come out and 4 bits stay behind.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return true;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Returns null when the file cannot be opened or holds no readable private key; callers have to
// check.
std::unique_ptr<EVP_PKEY, PkeyDeleter> load_private_key(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  // The key does not depend on the BIO once it is read, so the BIO is freed whether or not reading
  // worked.
  BIO_free(bio);
  return std::unique_ptr<EVP_PKEY, PkeyDeleter>(key);
}

// Each key file is read once per process: an upload of 250 envelopes would
// otherwise parse the key 250 times while the client's time-out runs, which
// a sanitizer on a loaded machine stretches past it. A file that cannot be
// read is tried again next time.
EVP_PKEY* cached_private_key(const std::string& path) {
  // Requests can be served on several threads at once, so lookup and loading share one lock.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<EVP_PKEY, PkeyDeleter>> keys;
  std::lock_guard<std::mutex> lock(mutex);
  auto& key = keys[path];
  if (!key) key = load_private_key(path);
  // The map keeps ownership and its entries are never removed, so the pointer stays valid and the
  // caller must not free it.
  return key.get();
}

bool rsa_decrypt(EVP_PKEY* key, const std::string& cipher, std::string& plain) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (!ctx) return false;
  // Each step runs only if the ones before it succeeded. Collecting the result in ok instead of
  // returning early lets the context be freed in one place.
  bool ok = EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
  std::size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  // With a null output this call only reports how much room the plaintext may need.
  ok = ok && EVP_PKEY_decrypt(ctx, nullptr, &length, in, cipher.size()) > 0;
  if (ok) {
    plain.resize(length);
    ok = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length, in, cipher.size()) > 0;
    // The room asked for is an upper bound and the second call sets the true length, so the string
    // shrinks, for example from 256 to 245 bytes. After a failure it is left empty.
    plain.resize(ok ? length : 0);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// One gzip member, nothing after it; zlib checks the CRC and the length.
bool gunzip(const std::string& gz, std::string& out) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept a gzip wrapper only, not a bare or zlib-wrapped
  // stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  out.clear();
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Appends only what this round wrote: the buffer size less the room still free.
    out.append(buffer, sizeof buffer - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  // A cut-off stream never reaches Z_STREAM_END, and input left over means that something follows
  // the member.
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return ok;
}

std::string hex_prefix(const std::string& bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n && i < bytes.size(); ++i) {
    // Going through unsigned char keeps bytes from 0x80 up from becoming negative indexes: 0x8b
    // gives 8 and 11, printed as "8b".
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (i) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Json product_meta() {
  Json reply = Json::object();
  reply.set("public_key_pem", builtin_server_public_key_pem());
  reply.set("server_time", now_utc_iso8601());
  reply.set("product_code", kProductCode);
  reply.set("product_slug", kProductSlug);
  reply.set("product_name", kProductName);
  return reply;
}

// Joins the errors into one message, each ended by a semicolon. With no errors, as when a request
// carried no envelope at all, only the leading words remain.
Json refusal(const std::vector<std::string>& errors) {
  Json detail = Json::object();
  std::string text = "invalid envelope:";
  for (const auto& e : errors) text += " " + e + ";";
  detail.set("message", text);
  detail.set("code", "invalid_envelope");
  Json reply = Json::object();
  reply.set("detail", detail);
  return reply;
}

}  // namespace

ScriptedReply ScriptedReply::json(int status, const Json& body) { return raw(status, body.dump()); }

ScriptedReply ScriptedReply::raw(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// The body is a pattern rather than a whole answer: it is sent one byte per interval and starts
// over at its end.
ScriptedReply ScriptedReply::dribble(std::string bytes, int interval_ms) {
  ScriptedReply r;
  r.kind = Kind::Dribble;
  r.body = std::move(bytes);
  r.content_type = "application/octet-stream";
  r.interval_ms = interval_ms;
  return r;
}

ScriptedReply ScriptedReply::never() {
  ScriptedReply r;
  r.kind = Kind::NeverRespond;
  return r;
}

ScriptedReply ScriptedReply::close_early(std::string partial_body) {
  ScriptedReply r;
  r.kind = Kind::CloseEarly;
  r.body = std::move(partial_body);
  return r;
}

// declared_length is meant to exceed the partial body; the difference is what the client waits for
// in vain.
ScriptedReply ScriptedReply::short_body(std::string partial_body, std::size_t declared_length) {
  ScriptedReply r;
  r.kind = Kind::ShortBody;
  r.body = std::move(partial_body);
  r.declared_length = declared_length;
  return r;
}

ScriptedReply ScriptedReply::redirect(int status, std::string location) {
  ScriptedReply r;
  r.status = status;
  r.body = "{}";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Json LoggedRequest::to_json() const {
  Json out = Json::object();
  out.set("method", method);
  out.set("path", path);
  out.set("query", query);
  out.set("content_type", content_type);
  out.set("user_agent", user_agent);
  out.set("expect", expect);
  out.set("accept_encoding", accept_encoding);
  // An entry holds either "json" or "body": the raw text is written when the body was empty, did
  // not parse or was a JSON null.
  if (json.is_null()) {
    out.set("body", body);
  } else {
    out.set("json", json);
  }
  // One entry per envelope, null for one that failed, so positions match the numbers in
  // envelope_errors.
  Json docs = Json::array();
  for (const auto& d : opened) docs.push_back(d);
  out.set("opened", docs);
  Json errors = Json::array();
  for (const auto& e : envelope_errors) errors.push_back(e);
  out.set("envelope_errors", errors);
  return out;
}

// Undoes the sealing step by step and gathers as many complaints as it can. Faults that still
// allow the next step are noted and the work goes on; those that do not end it at once. A document
// is returned only if this call added no error, otherwise a null Json.
Json open_envelope(const Json& envelope, const std::string& key_pem_path, std::vector<std::string>& errors) {
  // The caller's list may already hold errors, so the end compares counts instead of asking
  // whether the list is empty.
  const std::size_t errors_before = errors.size();
  // Hands back a null Json so that "return fail(...)" stops the opening, while a plain "fail(...)"
  // only takes note.
  auto fail = [&errors](std::string message) {
    errors.push_back(std::move(message));
    return Json();
  };
  if (!envelope.is_object()) return fail("envelope is not an object");
  // The six are the members checked below, so an additional one shows up here.
  if (envelope.as_object().size() != 6) fail("envelope has " + std::to_string(envelope.as_object().size()) + " members, not 6");
  if (envelope.get_string("algorithm", "") != "RSA-PKCS1-v1_5+GZIP+JSON") fail("wrong algorithm");
  if (envelope.get_string("encoding", "") != "base64url") fail("wrong encoding");
  if (envelope.get_string("compression", "") != "gzip") fail("wrong compression");
  if (envelope["raw_bytes"].type != Json::Type::Int) fail("raw_bytes is not an integer");
  if (envelope["compressed_bytes"].type != Json::Type::Int) fail("compressed_bytes is not an integer");
  if (!envelope["chunks"].is_array()) return fail("chunks is not an array");
  const auto raw_bytes = envelope["raw_bytes"].as_int64();
  const auto compressed_bytes = envelope["compressed_bytes"].as_int64();
  const auto& chunks = envelope["chunks"].as_array();
  // Division rounded up: 245 bytes give 489 / 245 = 1 chunk, 246 give 490 / 245 = 2.
  const auto expected_chunks = (compressed_bytes + static_cast<std::int64_t>(kPieceBytes) - 1) / static_cast<std::int64_t>(kPieceBytes);
  if (static_cast<std::int64_t>(chunks.size()) != expected_chunks) {
    fail(std::to_string(chunks.size()) + " chunks for " + std::to_string(compressed_bytes) + " compressed bytes");
  }
  EVP_PKEY* key = cached_private_key(key_pem_path);
  if (!key) return fail("cannot load private key " + key_pem_path);

  std::string gz;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::string label = "chunk " + std::to_string(i);
    if (!chunks[i].is_string()) return fail(label + " is not a string");
    std::string cipher;
    if (!decode_base64url(chunks[i].as_string(), cipher)) return fail(label + " is not strict base64url");
    // An RSA ciphertext is as long as the modulus, whatever the length of the data in it.
    if (cipher.size() != kModulusBytes) return fail(label + " decodes to " + std::to_string(cipher.size()) + " bytes");
    std::string plain;
    if (!rsa_decrypt(key, cipher, plain)) return fail(label + " does not decrypt");
    const bool last = i + 1 == chunks.size();
    // Only the last piece may be short. A stream of 491 bytes must arrive as 245, 245 and 1; an
    // even split would add up correctly but is reported.
    if (!last && plain.size() != kPieceBytes) fail(label + " holds " + std::to_string(plain.size()) + " bytes, not 245");
    if (last && (plain.empty() || plain.size() > kPieceBytes)) fail(label + " (last) holds " + std::to_string(plain.size()) + " bytes");
    gz += plain;
  }
  if (static_cast<std::int64_t>(gz.size()) != compressed_bytes) {
    fail("compressed_bytes " + std::to_string(compressed_bytes) + " but chunks hold " + std::to_string(gz.size()));
  }
  // The length is given because the literal contains zero bytes; without it the string would end
  // before the first of them.
  static const std::string kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
  if (gz.compare(0, kGzipHeader.size(), kGzipHeader) != 0) fail("gzip header is " + hex_prefix(gz, 10));
  std::string text;
  if (!gunzip(gz, text)) return fail("not one valid gzip member");
  if (static_cast<std::int64_t>(text.size()) != raw_bytes) {
    fail("raw_bytes " + std::to_string(raw_bytes) + " but text has " + std::to_string(text.size()));
  }
  Json document;
  try {
    document = Json::parse(text);
  } catch (const std::exception& e) {
    return fail(std::string("text is not JSON: ") + e.what());
  }
  // Writing the parsed document again must give the same bytes, so JSON that is valid but spaced
  // differently is reported.
  if (document.dump() != text) fail("text is not canonical compact JSON");
  if (errors.size() != errors_before) return Json();
  return document;
}

// Holds the server's state and the work done for each request. The mutex guards stopping,
// scripted, handlers and log; options and port are set before the server thread starts and do not
// change afterwards.
struct FakeCloudServer::Impl {
  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Replies that stall wait on this, so that stop can end them early.
  std::condition_variable released;
  bool stopping = false;
  // Scripted replies are used up one by one in the order they were added, while a handler stays in
  // place for later requests.
  std::map<std::string, std::deque<ScriptedReply>> scripted;
  std::map<std::string, Handler> handlers;
  std::vector<LoggedRequest> log;

  // Works on the request alone and takes no lock of the server, so slow decryption does not hold
  // up other requests or the test.
  LoggedRequest decode(const httplib::Request& req) const {
    LoggedRequest r;
    r.method = req.method;
    r.path = req.path;
    // Cut from the raw target, so the query is kept as it was sent: "/x?a=1" gives "a=1".
    const auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.content_type = req.get_header_value("Content-Type");
    r.user_agent = req.get_header_value("User-Agent");
    r.expect = req.get_header_value("Expect");
    r.accept_encoding = req.get_header_value("Accept-Encoding");
    r.body = req.body;
    // A body that is not JSON is no error here; json stays null and the text remains in body.
    try {
      if (!req.body.empty()) r.json = Json::parse(req.body);
    } catch (const std::exception&) {
      r.json = Json();
    }
    if (r.json.is_object()) {
      // These point into r.json, which must not change until the loop below is done.
      std::vector<const Json*> envelopes;
      // A single "envelope" takes precedence; "sealed_events" is looked at only when it is absent.
      if (r.json.contains("envelope")) {
        envelopes.push_back(&r.json["envelope"]);
      } else if (r.json["sealed_events"].is_array()) {
        for (const auto& e : r.json["sealed_events"].as_array()) envelopes.push_back(&e);
      }
      for (std::size_t i = 0; i < envelopes.size(); ++i) {
        // A fresh list for each envelope lets its errors be labelled with its number, as in
        // "envelope 1: wrong encoding".
        std::vector<std::string> errors;
        r.opened.push_back(open_envelope(*envelopes[i], test_server_private_key_path(), errors));
        for (auto& e : errors) r.envelope_errors.push_back("envelope " + std::to_string(i) + ": " + e);
      }
    }
    return r;
  }

  ScriptedReply choose(const LoggedRequest& request) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = scripted.find(request.path);
      if (it != scripted.end() && !it->second.empty()) {
        ScriptedReply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
      }
      auto h = handlers.find(request.path);
      // Copied so that it can run after the lock is released. A handler may then call script or
      // requests, which take the same mutex and would otherwise deadlock.
      if (h != handlers.end()) handler = h->second;
    }
    return handler ? handler(request) : FakeCloudServer::default_reply(request);
  }

  void record(const LoggedRequest& request) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(request);
    if (!options.log_path.empty()) {
      // Opened for each request and closed at the end of the block, so a finished line is in the
      // file before the reply goes out. The lock keeps lines from mixing.
      std::ofstream out(options.log_path, std::ios::app | std::ios::binary);
      out << request.to_json().dump() << "\n";
    }
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const LoggedRequest request = decode(req);
    // Logged before the reply is chosen, so a test that has received its answer finds the request
    // in the log.
    record(request);
    ScriptedReply reply = choose(request);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    switch (reply.kind) {
      case ScriptedReply::Kind::Normal:
        res.set_content(reply.body, reply.content_type.c_str());
        break;
      case ScriptedReply::Kind::NeverRespond: {
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting gives up the mutex, so other requests are still served. The predicate covers
        // false wake-ups and a stop that came before the wait; after 120 seconds an ordinary reply
        // is sent.
        released.wait_for(lock, std::chrono::seconds(120), [this] { return stopping; });
        res.set_content("{}", "application/json");
        break;
      }
      case ScriptedReply::Kind::CloseEarly: {
        // The provider runs after serve has returned and its local reply is gone, so the bytes are
        // held by a shared pointer.
        auto partial = std::make_shared<std::string>(reply.body);
        res.set_chunked_content_provider(reply.content_type, [partial](std::size_t, httplib::DataSink& sink) {
          sink.write(partial->data(), partial->size());
          return false;  // drop the connection before the last chunk
        });
        break;
      }
      case ScriptedReply::Kind::Dribble: {
        // An empty pattern becomes "x", because the position below is taken modulo its size, which
        // must not be zero.
        auto bytes = std::make_shared<std::string>(reply.body.empty() ? std::string("x") : reply.body);
        const auto interval = std::chrono::milliseconds(reply.interval_ms);
        res.set_chunked_content_provider(
            reply.content_type, [this, bytes, interval](std::size_t offset, httplib::DataSink& sink) {
              // Ends only when the client goes away or the server stops.
              std::unique_lock<std::mutex> lock(mutex);
              // True means the server is stopping, and the response ends. False means the interval
              // has passed and the next byte is due.
              if (released.wait_for(lock, interval, [this] { return stopping; })) return false;
              // Released before writing, since a slow client can block the write and would hold up
              // everyone who needs the mutex.
              lock.unlock();
              // offset counts the bytes sent so far, so the pattern "ab" goes out as a, b, a, b
              // and so on.
              return sink.write(bytes->data() + offset % bytes->size(), 1);
            });
        break;
      }
      case ScriptedReply::Kind::ShortBody: {
        auto partial = std::make_shared<std::string>(reply.body);
        // The declared length is announced to the client as the size of the body, whatever the
        // provider then delivers.
        res.set_content_provider(reply.declared_length, reply.content_type,
                                 [partial](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(partial->data(), partial->size());
                                   return false;  // close with bytes still owed
                                 });
        break;
      }
    }
  }
};

FakeCloudServer::FakeCloudServer() : FakeCloudServer(Options{}) {}

// Returns only when the server is running, so a test can connect at once. Certificate and port are
// settled before the thread starts, and a failure of either throws while there is no thread to
// join.
FakeCloudServer::FakeCloudServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    const bool rogue = impl_->options.untrusted_certificate;
    std::string cert = rogue ? test_rogue_cert_path() : test_tls_cert_path();
    // This certificate belongs to the regular TLS key, so only the host name in it is wrong.
    if (impl_->options.other_host_certificate) cert = test_other_host_cert_path();
    const std::string key = rogue ? test_rogue_key_path() : test_tls_key_path();
    impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) throw std::runtime_error("test server: cannot load its certificate");
  // One request per connection: each request connects anew, and a reply that breaks its connection
  // does not affect the next one.
  impl_->server->set_keep_alive_max_count(1);
  // The plain pointer holds because stop, called by the destructor, joins the server thread before
  // Impl is destroyed.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
  // Matches whatever path is asked for, so unexpected requests also reach the log and get their
  // 404 from default_reply.
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
  impl_->thread = std::thread([impl = impl_.get()] { impl->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCloudServer::~FakeCloudServer() { stop(); }

// May be called before the destructor calls it again; the thread is then no longer joinable and
// the join is skipped.
void FakeCloudServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Set under the mutex so that a reply about to wait cannot check the flag, miss the change and
    // then sleep through the wake-up.
    impl_->stopping = true;
  }
  // Must come before the join, which would otherwise wait for stalled replies to run out their
  // time.
  impl_->released.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeCloudServer::port() const { return impl_->port; }

std::string FakeCloudServer::origin() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Adds to the path's queue, so several calls script a sequence; once it is used up, the handler or
// the default reply answers again.
void FakeCloudServer::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->scripted[path].push_back(std::move(reply));
}

void FakeCloudServer::set_handler(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handlers[path] = std::move(handler);
}

// Returns a copy taken under the lock, so the test can walk through it while further requests
// arrive.
std::vector<LoggedRequest> FakeCloudServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->log;
}

std::vector<LoggedRequest> FakeCloudServer::requests_to(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<LoggedRequest> out;
  for (const auto& r : impl_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Empties only the list in memory. Lines already in the log file, scripted replies and handlers
// stay.
void FakeCloudServer::clear_log() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->log.clear();
}

// Uses nothing but the request, so a handler can fall back on it for cases it does not treat
// itself.
ScriptedReply FakeCloudServer::default_reply(const LoggedRequest& request) {
  if (request.path == "/api/meta" && request.method == "GET") return ScriptedReply::json(200, product_meta());
  if (request.path == "/api/meta/secure" && request.method == "POST") {
    // No opened document means that the request carried no envelope, which is refused like a
    // faulty one.
    if (!request.envelope_errors.empty() || request.opened.empty()) {
      return ScriptedReply::json(400, refusal(request.envelope_errors));
    }
    Json reply = product_meta();
    reply.set("secure", true);
    return ScriptedReply::json(200, reply);
  }
  if (request.path == "/api/usage/report" && request.method == "POST") {
    if (!request.envelope_errors.empty() || request.opened.empty()) {
      return ScriptedReply::json(400, refusal(request.envelope_errors));
    }
    Json accepted = Json::array();
    // A request can bring several documents, each with a single "event", a list of "events" or
    // both; all their ids go into one list. An event without an id adds an empty string.
    for (const auto& doc : request.opened) {
      if (doc["event"].is_object()) accepted.push_back(doc["event"].get_string("event_id", ""));
      if (doc["events"].is_array()) {
        for (const auto& e : doc["events"].as_array()) accepted.push_back(e.get_string("event_id", ""));
      }
    }
    Json reply = Json::object();
    reply.set("accepted_event_ids", accepted);
    reply.set("server_time", now_utc_iso8601());
    return ScriptedReply::json(200, reply);
  }
  // Also reached by a known path with another method, such as a GET of /api/usage/report.
  Json missing = Json::object();
  missing.set("detail", "not found");
  return ScriptedReply::json(404, missing);
}

}  // namespace mml::testing
