// Built-in values of the cloud client.
//
// The product identity is fixed here. The server origin, the server public
// key and its pin, and the certificate authorities trusted for TLS live in a
// translation unit of their own (builtin_constants.cpp for the product), so
// test executables can link a twin that points at their local test server.
// Nothing at run time can change them in the product build.
#pragma once

#include <string>

#include "platform/app_paths.h"

namespace mml {

inline constexpr const char* kCloudAppFolder = platform::kAppFolderName;
inline constexpr const char* kCloudAppVersion = "2.1.10";
inline constexpr const char* kProductCode = "QZ";
inline constexpr const char* kProductSlug = "Tabrix";
inline constexpr const char* kProductName = "Tabrix";
inline constexpr const char* kHttpUserAgent = "Tabrix/2.1.10";

// The one server origin the client talks to: scheme, host and, only when it
// is not the scheme's default, a port; no path, no trailing "/".
const std::string& default_server_origin();

// The built-in server RSA public key: PKCS#1 "RSA PUBLIC KEY" PEM, LF line
// ends, no trailing line end.
const std::string& builtin_server_public_key_pem();

// 64 lower-case hexadecimal digits: SHA-256 of the normalised PEM text of
// every server key the client accepts. The built-in key passes it.
const std::string& builtin_server_key_pin();

// A PEM file of certificate authorities to trust instead of the system's
// store; empty means the system store. Only the test twin sets it.
const std::string& trusted_ca_file();

}  // namespace mml
