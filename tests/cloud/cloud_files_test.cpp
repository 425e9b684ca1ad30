// Cloud file and JSON helpers: limits, in-place writes, secure removal and
// the JSON coercions the client relies on.
#include "cloud/cloud_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "tests/cloud/local_store_fixture.h"
#include "tests/support/file_permissions_enforced.h"

namespace mml {
namespace {

using testing::LocalStoreTest;
namespace fs = std::filesystem;

// Adds nothing to the base fixture but a suite name; the tests do their file work inside the
// inherited `root` folder.
class CloudFilesTest : public LocalStoreTest {};

TEST_F(CloudFilesTest, ReadFileLimitedAcceptsUpToTheLimit) {
  write_bytes(root / "ten", Bytes(10, 'x'));
  write_bytes(root / "empty", {});
  fs::create_directories(root / "folder");
  // A FIFO would block an ordinary open until a writer comes: refused unopened.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  // The limit is inclusive: ten bytes pass at limit 10 and are refused at 9, and an empty file
  // still passes at limit 0.
  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t limit;
    bool ok;
  } cases[] = {
      {"exactly the limit", root / "ten", 10, true},
      {"one byte over", root / "ten", 9, false},
      {"missing file", root / "missing", 100, false},
      {"folder", root / "folder", 100, false},
      {"fifo", root / "fifo", 100, false},
      {"empty file", root / "empty", 0, true},
  };
  for (const auto& c : cases) {
    // Starts with three stale bytes, so a read that appended instead of replacing would fail the
    // comparison, most visibly for the empty file. After a refusal only the return value is
    // checked, not what `out` holds.
    Bytes out{1, 2, 3};
    EXPECT_EQ(read_file_limited(c.path, out, c.limit), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(out, read_bytes(c.path)) << c.name;
    }
  }
}

TEST_F(CloudFilesTest, WriteFileBytesCreatesFoldersAndReplacesContent) {
  const fs::path p = root / "a" / "b" / "c" / "file.bin";
  write_file_bytes(p, text_bytes("first, longer content"));
  // Six bytes over twenty-one: a write that did not drop the old length would leave the tail of
  // the first text behind.
  write_file_bytes(p, text_bytes("second"));
  EXPECT_EQ(read_bytes(p), text_bytes("second"));
  // New folders are private to the user.
  EXPECT_EQ(fs::status(root / "a").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A write that fails part way (here: the file-size limit standing in for a
// full disk) must not leave the copy truncated; the old bytes stay.
TEST_F(CloudFilesTest, AFailedWriteKeepsTheOldContent) {
  const fs::path p = root / "keys.bin";
  write_file_bytes(p, text_bytes("the old, complete content"));
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ ends the process by default. Ignored, it lets the oversized write fail with an error
  // that the code under test can handle.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
  // soft one again without privileges.
  rlimit small = old_limit;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 4096 bytes against a limit of 16: the write can't complete, yet the call has to return
  // normally and leave the 25 old bytes in place.
  write_file_bytes(p, Bytes(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The handler comes back only after the limit is restored, so no write in between can raise the
  // signal with its default action.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_bytes(p), text_bytes("the old, complete content"));
  // Nothing is left beside it.
  std::size_t entries = 0;
  // Counts every entry in `root`, so a leftover temporary file would show up as a second one.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(CloudFilesTest, WriteFileBytesLeavesAReadOnlyFileAlone) {
  testing::FilePermissionsEnforced permissions;
  if (!permissions.enforced()) GTEST_SKIP() << "file permissions cannot be enforced here";
  const fs::path p = root / "ro.bin";
  write_bytes(p, text_bytes("keep"));
  // The folder stays writable, so replacing the file by a rename would still be possible; the test
  // demands that the file's own read-only mode is respected.
  fs::permissions(p, fs::perms::owner_read);
  write_file_bytes(p, text_bytes("lost?"));
  EXPECT_EQ(read_bytes(p), text_bytes("keep"));
}

// A second hard link shows whether the removal overwrote the file first.
TEST_F(CloudFilesTest, SecureDeleteOverwritesOnlyFilesUpToEightMiB) {
  struct Case {
    const char* name;
    std::size_t size;
    bool overwritten;
  } cases[] = {
      // Sixteen bytes rather than one: a single random byte equals the
      // original one time in 256, which made the check flaky.
      {"a few bytes", 16, true},
      {"just over 64 KiB", 65 * 1024, true},
      {"exactly 8 MiB", 8u * 1024 * 1024, true},
      {"8 MiB and one byte", 8u * 1024 * 1024 + 1, false},
  };
  for (const auto& c : cases) {
    const fs::path p = root / "victim";
    const fs::path witness = root / "witness";
    const Bytes original(c.size, 'A');
    write_bytes(p, original);
    // Both names share one inode. Unlinking `victim` leaves the data reachable through `witness`,
    // including whatever was written over it first.
    fs::create_hard_link(p, witness);
    EXPECT_TRUE(secure_delete_file(p)) << c.name;
    EXPECT_FALSE(fs::exists(p)) << c.name;
    const Bytes after = read_bytes(witness);
    // Overwriting must keep the length; the comparison below then tells changed bytes from
    // untouched ones.
    ASSERT_EQ(after.size(), c.size) << c.name;
    EXPECT_EQ(after != original, c.overwritten) << c.name;
    // The next case creates the same link name again, which would throw if it still existed.
    fs::remove(witness);
  }
}

TEST_F(CloudFilesTest, SecureDeleteOfLinksMissingPathsAndFolders) {
  const fs::path target = root / "target";
  write_bytes(target, text_bytes("target stays"));
  fs::create_symlink(target, root / "link");
  EXPECT_TRUE(secure_delete_file(root / "link"));
  // symlink_status looks at the link itself. A plain exists() follows it, and would report the
  // dangling link below as gone even if it were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_EQ(read_bytes(target), text_bytes("target stays"));

  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_TRUE(secure_delete_file(root / "dangling"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dangling")));

  // A path that is already absent counts as removed.
  EXPECT_TRUE(secure_delete_file(root / "never-existed"));

  write_bytes(root / "empty", {});
  EXPECT_TRUE(secure_delete_file(root / "empty"));
  EXPECT_FALSE(fs::exists(root / "empty"));

  write_bytes(root / "full" / "inside", text_bytes("x"));
  // A folder with content is refused, and the file inside must survive.
  EXPECT_FALSE(secure_delete_file(root / "full"));
  EXPECT_TRUE(fs::exists(root / "full" / "inside"));
}

// Unlinking needs write permission on the folder, not on the file, so removal succeeds although
// the file can't be opened for writing. The second link shows the bytes unchanged.
TEST_F(CloudFilesTest, SecureDeleteRemovesAReadOnlyFileWithoutOverwriting) {
  testing::FilePermissionsEnforced permissions;
  if (!permissions.enforced()) GTEST_SKIP() << "file permissions cannot be enforced here";
  const fs::path p = root / "ro";
  write_bytes(p, text_bytes("secret"));
  fs::create_hard_link(p, root / "witness");
  fs::permissions(p, fs::perms::owner_read);
  EXPECT_TRUE(secure_delete_file(p));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(read_bytes(root / "witness"), text_bytes("secret"));
}

TEST(CloudJsonHelpers, ObjectOrEmpty) {
  Json obj = Json::object();
  obj.set("a", 1);
  EXPECT_EQ(object_or_empty(obj).dump(), "{\"a\":1}");
  for (const Json& other : {Json::array(), Json(), Json("text"), Json(5)}) {
    const Json r = object_or_empty(other);
    EXPECT_TRUE(r.is_object());
    EXPECT_TRUE(r.as_object().empty());
  }
}

TEST(CloudJsonHelpers, SameJsonObject) {
  Json a = Json::object();
  a.set("x", 1);
  Json b = Json::object();
  b.set("x", 1.0);
  // Two values that are both not objects count as the same, whatever they hold, but a non-object
  // does not equal an empty object.
  struct Case {
    const char* name;
    Json left, right;
    bool same;
  } cases[] = {
      {"two empty objects", Json::object(), Json::object(), true},
      {"object and null", Json::object(), Json(), false},
      {"null and a number", Json(), Json(5), true},
      {"equal objects", a, a, true},
      {"an int and a double member serialise differently", a, b, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_json_object(c.left, c.right), c.same) << c.name;
}

TEST(CloudJsonHelpers, RepairUtf8StringsReadsGbkTextButNeverKeys) {
  // Not valid UTF-8: 0xD6 opens a two-byte sequence, but 0xD0 is no continuation byte. That is
  // what sends the text to the GBK reading.
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
  Json doc = Json::object();
  doc.set("name", gbk);
  doc.set(gbk, "value");
  doc.set("ok", utf8);
  doc.set("list", Json(Json::Array{Json(gbk), Json(7), Json("")}));
  repair_utf8_strings(doc);
  EXPECT_EQ(doc["name"].as_string(), utf8);
  // The key holds the same bytes as the repaired value, yet must still be found under its original
  // spelling.
  EXPECT_TRUE(doc.contains(gbk));
  EXPECT_EQ(doc["ok"].as_string(), utf8);
  EXPECT_EQ(doc["list"].as_array()[0].as_string(), utf8);
  EXPECT_EQ(doc["list"].as_array()[1].as_int64(), 7);
}

TEST(CloudJsonHelpers, RepairUtf8StringsRejectsOverlongAndSurrogateForms) {
  // Overlong "/" and an encoded surrogate are not valid UTF-8 and get the
  // GBK reading; valid four-byte text stays as it is.
  for (const std::string& bad : {std::string("\xC0\xAF"), std::string("\xED\xA0\x80")}) {
    // A bare string at the top level is repaired too, not just strings inside objects and lists.
    Json v(bad);
    repair_utf8_strings(v);
    EXPECT_NE(v.as_string(), bad);
  }
  Json emoji(std::string("\xF0\x9F\x98\x80"));
  repair_utf8_strings(emoji);
  EXPECT_EQ(emoji.as_string(), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace mml
