// A fresh folder per test under the temporary folder, removed afterwards,
// with whole-file read and write helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/crypto.h"

namespace mml::testing {

struct TempFolderTest : ::testing::Test {
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("mml-integration-" + random_hex(6));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::filesystem::path dir;
};

}  // namespace mml::testing
