// mmltool commands over the cloud client's transport and envelope:
//   seal                      stdin JSON -> sealed envelope under the built-in server key
//   http-get URL [TIMEOUT_S] [MAX_BYTES]
//                             body on stdout; "HTTP <status>" (and "truncated") on stderr
#include <iostream>

#include "cloud/cloud_client.h"
#include "command.h"

namespace {

int cmd_seal(const mmltool::Args&) {
  const mml::Json document = mml::Json::parse(mmltool::read_stdin());
  mml::CloudClient client(mml::kCloudAppFolder, mml::kCloudAppVersion, "", "");
  const std::string pem = client.checked_server_public_key(mml::builtin_server_public_key_pem());
  const mml::RsaPublicKey key = mml::import_rsa_public_key_pem(pem);
  mmltool::write_stdout(mml::seal_envelope(document, key).dump());
  return 0;
}

int cmd_http_get(const mmltool::Args& args) {
  if (args.empty()) throw std::runtime_error("usage: http-get URL [TIMEOUT_S] [MAX_BYTES]");
  const int timeout = args.size() > 1 ? std::stoi(args[1]) : 15;
  const std::size_t cap = args.size() > 2 ? std::stoull(args[2]) : 2 * 1024 * 1024;
  const mml::WebResponse response = mml::web_get(args[0], timeout, cap);
  std::cerr << "HTTP " << response.status << (response.truncated ? " truncated" : "") << "\n";
  mmltool::write_stdout(response.body);
  return 0;
}

}  // namespace

MML_TOOL_COMMAND("seal", "< doc.json  (sealed envelope under the built-in server key)", cmd_seal);
MML_TOOL_COMMAND("http-get", "URL [TIMEOUT_S] [MAX_BYTES]", cmd_http_get);
