// A fixture that gives each test its own application-data folders, lock
// folder and data-protection secret under a fresh temporary folder, so the
// local state and key store of one test never meet another's or the user's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cloud_client.h"
#include "foundation/crypto.h"

namespace mml::testing {

// Points the process environment at folders under `root` before a test and puts the old values
// back after it. The environment belongs to the whole process, so threads started by a test must
// be joined before it changes a variable or ends. A derived fixture with its own SetUp has to call
// this one first, or its clients would resolve the user's real folders.
class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("mml-local-store-" + std::to_string(::getpid()) + "-" + random_hex(6));
    std::filesystem::create_directories(root);
    set_env("ProgramData", (root / "programdata").string());
    set_env("LOCALAPPDATA", (root / "local").string());
    set_env("APPDATA", (root / "roaming").string());
    set_env("XDG_RUNTIME_DIR", (root / "run").string());
    set_env("XDG_CONFIG_HOME", (root / "config").string());
    set_env("XDG_CACHE_HOME", (root / "cache").string());
  }

  void TearDown() override {
    for (const auto& [name, old] : saved_env_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  void set_env(const std::string& name, const std::string& value) {
    // Only the first change of a name records its old value. When a test sets APPDATA again after
    // SetUp, the saved value is still the one from outside the test, not the temporary folder.
    if (saved_env_.count(name) == 0) {
      const char* old = std::getenv(name.c_str());
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that each
      // is restored as it was.
      saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset_env(const std::string& name) {
    // Going through set_env first records the old value; a bare unsetenv would leave TearDown
    // nothing to restore.
    set_env(name, "");
    ::unsetenv(name.c_str());
  }

  static std::unique_ptr<CloudClient> make_client() {
    return std::make_unique<CloudClient>("Tabrix", "2.1.10", "", "");
  }

  static bool running_as_root() { return ::geteuid() == 0; }

  // A missing file reads as empty bytes rather than as an error.
  static Bytes read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    // Lets a test plant a copy before any client has made the folder.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

  std::filesystem::path root;

 private:
  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace mml::testing
