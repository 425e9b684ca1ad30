// Replacing a file's bytes: the new bytes and permission bits land whole at
// the path, a reader of the old file keeps the old bytes, and a refused
// write leaves the old file and no temporary behind.
#include "platform/gui/file_replace.h"
#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tests/platform/platform_test_support.h"
#include "tests/support/file_permissions_enforced.h"

namespace mml::platform {
namespace {

// Checks file replacement through two entries: `replace_file_bytes`, which takes a Qt path and the
// bytes, and `replace_file_content`, which takes options and either a writer callback or the bytes
// themselves. The tests prepare a fresh folder, make the call, then compare the bytes and mostly
// the folder's listing, where a forgotten temporary would show up. Modes are compared without the
// file type, and a path that cannot be examined reads as -1.
class FileReplaceTest : public testing::TempFolderTest {
 protected:
  static int mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  static QString qt_path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }
};

// `umask` reports the old mask only while setting a new one, so it is zeroed and put straight
// back. The mask belongs to the whole process: a file made by another thread in between would miss
// its masking.
int current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<int>(mask);
}

TEST_F(FileReplaceTest, NewBytesAndModeLandWhole) {
  struct Case {
    const char* name;
    const char* file;
    // Empty means there is no file at the path beforehand, and `old_mode` is then unused.
    std::optional<std::string> old_bytes;
    int old_mode;
    int mode;  // the argument
    std::string bytes;
    int expected_mode;
  };
  // With a umask of 027 this is 0640.
  const int fresh = 0644 & ~current_umask();
  const Case cases[] = {
      {"a new file gets 0644 less the umask", "new.json", std::nullopt, 0, -1, "{\"a\":1}", fresh},
      {"a replaced file keeps its bits", "kept.ini", "old", 0600, -1, "new bytes", 0600},
      {"a given mode wins over the old bits", "given.ini", "old", 0600, 0640, "x", 0640},
      {"nothing is a valid content", "empty.txt", "old", 0644, -1, "", 0644},
      {"a name in Chinese", "设置.ini", "旧", 0600, -1, "新内容", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder / c.file;
    if (c.old_bytes) {
      testing::write_bytes(path, *c.old_bytes);
      // Set explicitly, since the umask shapes the mode `write_bytes` creates the file with.
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    ASSERT_TRUE(replace_file_bytes(qt_path(path), QByteArray::fromStdString(c.bytes), c.mode));
    EXPECT_EQ(testing::read_bytes(path), c.bytes);
    EXPECT_EQ(mode_of(path), c.expected_mode);
  }
  // No temporary is left beside the targets.
  EXPECT_EQ(listing(), (std::vector<std::string>{"empty.txt", "given.ini", "kept.ini", "new.json", "设置.ini"}));
}

TEST_F(FileReplaceTest, AReaderOfTheOldFileKeepsTheOldBytes) {
  const std::filesystem::path path = folder / "state.json";
  testing::write_bytes(path, "old bytes");
  // Opened before the replacement: the descriptor stays bound to the old file, whereas overwriting
  // in place would show it the new bytes.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(replace_file_bytes(qt_path(path), QByteArray("the new, longer bytes")));
  char buffer[64] = {};
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "old bytes");
  EXPECT_EQ(testing::read_bytes(path), "the new, longer bytes");
}

TEST_F(FileReplaceTest, ARefusedWriteLeavesTheOldFileAlone) {
  EXPECT_FALSE(replace_file_bytes(qt_path(folder / "missing" / "x.ini"), QByteArray("x")));
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

  const std::filesystem::path path = folder / "locked.ini";
  testing::write_bytes(path, "old");
  // Without write permission on the folder no temporary can be created or renamed in it, while
  // `locked.ini` itself stays writable, so a fallback to writing in place would show in the bytes.
  // Listing still works with 0500.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  testing::FilePermissionsEnforced enforced;
  // A process with root's privileges passes over the mode bits, and the write would then succeed.
  if (!enforced.enforced()) GTEST_SKIP() << "file permissions cannot be enforced here";
  EXPECT_FALSE(replace_file_bytes(qt_path(path), QByteArray("new")));
  EXPECT_EQ(testing::read_bytes(path), "old");
  EXPECT_EQ(listing(), std::vector<std::string>{"locked.ini"});
}

// The options the other callers lean on: each way of stopping keeps the old
// file and leaves no temporary; a temporary that cannot be made is told apart,
// since a caller may then write in place.
TEST_F(FileReplaceTest, AStoppedReplacementKeepsTheTargetAndLeavesNoTemporary) {
  testing::write_bytes(folder / "state.bin", "old");
  std::filesystem::create_directory(folder / "sub");
  struct Case {
    const char* name;
    const char* target;
    const char* temporary;
    bool only_over_regular_file;
    bool write_succeeds;
    bool rename_allowed;
    FileReplaceResult expected;
  };
  // Each row breaks one thing and lets the other steps succeed, so its result has one cause.
  const Case cases[] = {
      {"a folder is refused", "sub", "sub.tmp", true, true, true, FileReplaceResult::kFailed},
      {"a failed write", "state.bin", "state.bin.1.tmp", false, false, true, FileReplaceResult::kFailed},
      {"a rename the caller refuses", "state.bin", "state.bin.2.tmp", false, true, false, FileReplaceResult::kFailed},
      {"no temporary can be made", "state.bin", "missing/state.bin.tmp", false, true, true,
       FileReplaceResult::kNoTemporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileReplaceOptions options;
    options.temporary = folder / c.temporary;
    options.only_over_regular_file = c.only_over_regular_file;
    options.before_rename = [&c](const std::filesystem::path&) { return c.rename_allowed; };
    // Fresh for each case, so an error left by an earlier row cannot satisfy the check; even a
    // refusal by the callback must set it.
    std::error_code ec;
    EXPECT_EQ(replace_file_content(folder / c.target, [&c](int) { return c.write_succeeds; }, options, ec), c.expected);
    EXPECT_TRUE(ec);
  }
  EXPECT_EQ(testing::read_bytes(folder / "state.bin"), "old");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "sub"));
  EXPECT_EQ(listing(), (std::vector<std::string>{"state.bin", "sub"}));
}

// There is no old file whose bits could be kept, so the mode checked at the end comes from
// `create_mode`.
TEST_F(FileReplaceTest, ANamedTemporaryGetsItsCreateModeLessTheUmask) {
  FileReplaceOptions options;
  options.temporary = folder / "key.bin.tmp";
  options.create_mode = 0600;
  options.sync = true;
  std::error_code ec;
  ASSERT_EQ(replace_file_content(folder / "key.bin", "secret", options, ec), FileReplaceResult::kReplaced);
  EXPECT_EQ(testing::read_bytes(folder / "key.bin"), "secret");
  EXPECT_EQ(mode_of(folder / "key.bin"), 0600 & ~current_umask());
  EXPECT_EQ(listing(), std::vector<std::string>{"key.bin"});
}

}  // namespace
}  // namespace mml::platform
