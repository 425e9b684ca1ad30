// Each test of the desktop application gets private folders for everything
// the program reads from the environment: application data, the temporary
// folder, HOME and the XDG folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cloud/local_store_fixture.h"

namespace mml::testing {

// The names of the entries in folder, in listing order; none when it cannot
// be read.
inline std::vector<std::string> file_names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

class AppEnvTest : public LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    tmp = root / "tmp";
    std::filesystem::create_directories(tmp);
    set_env("TMPDIR", tmp.string());
    set_env("HOME", (root / "home").string());
    set_env("XDG_DATA_HOME", (root / "home" / "share").string());
    set_env("XDG_DATA_DIRS", (root / "machine").string());
  }

  static void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::filesystem::path tmp;
};

}  // namespace mml::testing
