// The TXT file list a conversion starts from.
#include "conversion/txt_file_list.h"

#include "tests/engine/postprocess_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Fills a scratch folder with matching and near-matching names, then checks what collect_txt_files
// returns for the folder, a single file and a missing path.
TEST(CollectTxtFiles, ListsTxtFilesOfAFolderInByteOrder) {
  mml_test::ScratchFolder folder("collect");
  // For std::filesystem, ".txt" is a bare stem without an extension, so it must not be listed.
  for (const char* name : {"b.TXT", "a.txt", "A.txt", "c.txt.bak", ".txt", "中.txt"}) {
    std::ofstream(folder.path() / name) << "x";
  }
  std::filesystem::create_directories(folder.path() / "sub");
  // Links that lead nowhere, in a loop or to nothing, are skipped.
  std::filesystem::create_symlink("loop.txt", folder.path() / "loop.txt");
  std::filesystem::create_symlink("missing.txt", folder.path() / "dangling.txt");
  std::ofstream(folder.path() / "sub" / "d.txt") << "x";

  const auto files = mml::collect_txt_files(folder.path());
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename().string());
  // Bytes 0x41, 0x61, 0x62 and 0xE4 give this order; sub/d.txt is absent because subfolders aren't
  // entered.
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a.txt", "b.TXT", "中.txt"}));

  EXPECT_EQ(mml::collect_txt_files(folder.path() / "a.txt").size(), 1u);
  // A path naming one file still passes the extension test.
  EXPECT_TRUE(mml::collect_txt_files(folder.path() / "c.txt.bak").empty());
  EXPECT_TRUE(mml::collect_txt_files(folder.path() / "missing").empty());
}

}  // namespace
