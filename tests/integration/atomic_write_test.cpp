// Atomic document writes: the target holds the old or the new document,
// never a part, and no temporary file stays behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/crypto.h"
#include "integration/atomic_write.h"
#include "tests/integration/temp_folder_fixture.h"

namespace {

namespace fs = std::filesystem;
using mml::Json;

// Counts only the direct children of the test folder, so a temporary file left beside a target
// there raises the count, but one in a subfolder does not.
struct AtomicWrite : mml::testing::TempFolderTest {
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(AtomicWrite, WritesIndentedIntoNewFoldersAndLeavesNoTemporaryFile) {
  Json doc = Json::object();
  doc.set("a", 1);
  const fs::path target = dir / "new" / "deeper" / "doc.json";
  mml::write_json_atomically(target, doc);
  EXPECT_EQ(read(target), "{\n  \"a\": 1\n}");
  // Counts in the target's own folder, because entries() would see only "new".
  EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(target.parent_path()), {})), 1u);
}

TEST_F(AtomicWrite, FailedMoveRemovesTheTemporaryFile) {
  // A file cannot be renamed over a folder, so the write gets as far as the move and fails there.
  fs::create_directories(dir / "taken" / "inner");  // a folder where the document goes
  EXPECT_THROW(
      {
        try {
          mml::write_json_atomically(dir / "taken", Json::object());
        } catch (const std::runtime_error& e) {
          // The system's text first, then the file and the reason.
          EXPECT_EQ(std::string(e.what()).rfind("os.replace failed: ", 0), 0u) << e.what();
          EXPECT_NE(std::string(e.what()).find("taken"), std::string::npos) << e.what();
          // Rethrown so that EXPECT_THROW sees the exception after its text has been checked.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, FileSizeLimitNeverPutsATruncatedDocumentInPlace) {
  const fs::path target = dir / "doc.json";
  {
    std::ofstream(target) << "old";
  }
  Json big = Json::object();
  big.set("text", std::string(100000, 'x'));
  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with an error
  // that can be reported.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, to 4096 bytes against a document of over 100000, so it can be
  // raised again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is stored and checked only after the limit is lifted, since reporting a failure
  // might itself write to a limited file.
  bool threw = false;
  try {
    mml::write_json_atomically(target, big);
  } catch (const std::runtime_error& e) {
    threw = std::string(e.what()).rfind("os.replace failed: ", 0) == 0 &&
            std::string(e.what()).find("File too large") != std::string::npos;
  }
  // The limit goes back before the signal handler, so no write can exceed the small limit while
  // the default action is in force.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(threw);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, ReplaceFileNamesItsFailure) {
  try {
    // With no source file the rename itself fails, and the message must carry the system's reason
    // after the fixed prefix.
    mml::replace_file(dir / "missing", dir / "to");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("os.replace failed: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

}  // namespace
