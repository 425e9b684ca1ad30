// fake-cloud-server: the HTTPS test server as a program, for black-box
// checks from scripts.
//
//   fake-cloud-server --port-file F [--log F.jsonl] [--plain-http] [--untrusted]
//
// Listens on 127.0.0.1 at a free port, writes the port (decimal, then a line
// end) to the port file once it accepts connections, logs every decoded
// request as one JSON line, and runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/cloud/fake_cloud_server.h"

int main(int argc, char** argv) {
  std::string port_file;
  mml::testing::FakeCloudServer::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      options.log_path = argv[++i];
    } else if (arg == "--plain-http") {
      options.tls = false;
    } else if (arg == "--untrusted") {
      options.untrusted_certificate = true;
    } else {
      std::cerr << "usage: fake-cloud-server --port-file F [--log F.jsonl] [--plain-http] [--untrusted]\n";
      return 2;
    }
  }
  if (port_file.empty()) {
    std::cerr << "fake-cloud-server: --port-file is required\n";
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server threads start

  try {
    mml::testing::FakeCloudServer server(options);
    const std::string tmp = port_file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << server.port() << "\n";
    }
    // Renamed into place so a reader never sees a half-written port.
    if (std::rename(tmp.c_str(), port_file.c_str()) != 0) {
      std::cerr << "fake-cloud-server: cannot write " << port_file << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake-cloud-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
