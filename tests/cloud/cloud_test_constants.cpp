// The test twin of the built-in cloud constants (see cloud_test_constants.h).
#include "tests/cloud/cloud_test_constants.h"

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "cloud/cloud_constants.h"
#include "cloud/server_address.h"
#include "foundation/crypto.h"

namespace mml {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test key file " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string origin_for_port(int port) { return "https://127.0.0.1:" + std::to_string(port); }

int initial_port() {
  const char* env = std::getenv("MML_TEST_CLOUD_PORT");
  if (env && *env) return std::atoi(env);
  return 9;  // discard port: nothing listens, so a forgotten set fails fast
}

// Origins are kept for the life of the process so a reference handed out
// stays valid while a test moves the origin to its next server. They stay
// reachable from a list that is never destroyed, so a leak checker sees
// them held and a thread still running at exit never reads a freed one.
const std::string* keep_origin(int port) {
  static std::mutex mutex;
  static auto* kept = new std::deque<std::string>();
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(origin_for_port(port));
  return &kept->back();
}

std::atomic<const std::string*>& current_origin() {
  static std::atomic<const std::string*> origin{keep_origin(initial_port())};
  return origin;
}

}  // namespace

const std::string& default_server_origin() { return *current_origin().load(); }

const std::string& builtin_server_public_key_pem() {
  static const std::string pem = normalize_line_endings(read_text(testing::test_pki_dir() + "/server_pub.pem"));
  return pem;
}

const std::string& builtin_server_key_pin() {
  static const std::string pin = sha256_hex(builtin_server_public_key_pem());
  return pin;
}

const std::string& trusted_ca_file() {
  static const std::string path = testing::test_pki_dir() + "/ca.pem";
  return path;
}

namespace testing {

void set_test_server_port(int port) { current_origin().store(keep_origin(port)); }

std::string test_pki_dir() { return MML_TEST_PKI_DIR; }
std::string test_server_private_key_path() { return test_pki_dir() + "/server_key.pem"; }
std::string test_tls_cert_path() { return test_pki_dir() + "/tls.pem"; }
std::string test_tls_key_path() { return test_pki_dir() + "/tls_key.pem"; }
std::string test_other_host_cert_path() { return test_pki_dir() + "/other_host.pem"; }
std::string test_rogue_cert_path() { return test_pki_dir() + "/rogue.pem"; }
std::string test_rogue_key_path() { return test_pki_dir() + "/rogue_key.pem"; }

}  // namespace testing
}  // namespace mml
