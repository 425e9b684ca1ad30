// Test twin of the cloud client's built-in constants.
//
// Test executables link this instead of the product's constants: the server
// origin is https://127.0.0.1:PORT of the local test server, the server key
// pair and the certificate authority are made per build tree. The port is
// set by the test once its server listens; standalone test programs take it
// from the environment variable MML_TEST_CLOUD_PORT.
#pragma once

#include <string>

namespace mml::testing {

void set_test_server_port(int port);

// Folder of the test key pair and certificates.
std::string test_pki_dir();
// PEM of the private half of the test server key (PKCS#8).
std::string test_server_private_key_path();
// TLS certificate and key for 127.0.0.1, signed by the test CA.
std::string test_tls_cert_path();
std::string test_tls_key_path();
// Signed by the test CA (with the key above) for another host name only.
std::string test_other_host_cert_path();
// A self-signed certificate for 127.0.0.1 that the twin does not trust.
std::string test_rogue_cert_path();
std::string test_rogue_key_path();

}  // namespace mml::testing
