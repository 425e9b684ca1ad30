// The files a run's outputs take: nodes that are no regular file, and two
// outputs on one file, refused before anything is written.
#include "engine/output_targets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/output_staging.h"
#include "tests/engine/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

// The error text of fn, or "" when it passes.
std::string refusal_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Bound by its name from inside its folder: a socket's address holds at
// most 107 bytes, and TMPDIR may be longer than that.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.filename().string();
  ASSERT_LT(name.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, name.c_str());
  const fs::path was = fs::current_path();
  fs::current_path(path.parent_path());
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  fs::current_path(was);
  ::close(fd);
  ASSERT_EQ(bound, 0);
}

fs::file_type type_of(const fs::path& path) { return fs::symlink_status(path).type(); }

// What stands at an output's name: only a regular file or nothing may be
// replaced; every other node, a link included, is refused with its reason and stays as it was.
// A FIFO is never opened, so none of these checks waits for a writer.
TEST(OutputTargetsTest, OnlyARegularFileOrNothingIsReplaced) {
  const mml_test::TempDir dir;
  std::ofstream(dir / "old.xlsx") << "old";
  ASSERT_EQ(::mkfifo((dir / "fifo.xlsx").c_str(), 0600), 0);
  make_socket(dir / "sock.xlsx");
  fs::create_directory(dir / "folder.xlsx");
  fs::create_symlink(dir / "old.xlsx", dir / "to_file.xlsx");
  fs::create_symlink(dir / "fifo.xlsx", dir / "to_fifo.xlsx");
  fs::create_symlink(dir / "missing.xlsx", dir / "dangling.xlsx");

  struct Case {
    const char* name;
    fs::path path;
    std::string reason;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"a regular file", dir / "old.xlsx", ""},
      {"nothing", dir / "new.xlsx", ""},
      // A link is no file: renaming over it would replace the link and
      // leave what it leads to as it was.
      {"a link to a regular file", dir / "to_file.xlsx", "not a regular file"},
      {"a link that leads nowhere", dir / "dangling.xlsx", "not a regular file"},
      {"a FIFO", dir / "fifo.xlsx", "not a regular file"},
      {"a link to a FIFO", dir / "to_fifo.xlsx", "not a regular file"},
      {"a character device", "/dev/null", "not a regular file"},
      {"a socket", dir / "sock.xlsx", "not a regular file"},
      {"a folder", dir / "folder.xlsx", "Is a directory"},
  };
  for (const Case& c : cases) {
    const fs::file_type before = type_of(c.path);
    const std::string refusal = refusal_of([&] { mml::OutputTargets().add(c.path, "cannot create zip output"); });
    if (c.reason.empty()) {
      EXPECT_EQ(refusal, "") << c.name;
    } else {
      EXPECT_EQ(refusal, "cannot create zip output: " + c.path.string() + ": " + c.reason) << c.name;
    }
    EXPECT_EQ(type_of(c.path), before) << c.name;
    // The staging of an output refuses the same, before a file is made.
    const mml::InputFiles no_inputs;
    mml::OutputStaging staging(dir.path(), no_inputs);
    EXPECT_EQ(refusal_of([&] { staging.stage(c.path, "cannot create zip output"); }), refusal) << c.name;
  }
}

// Two outputs of one run on one file, however the second is spelt: the
// later is refused naming the earlier, as an output on an input is.
TEST(OutputTargetsTest, TwoOutputsOfOneRunNeverShareAFile) {
  const mml_test::TempDir dir;
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(dir.path(), dir / "same_folder");
  std::ofstream(dir / "o.xlsx") << "old";
  fs::create_symlink(dir / "o.xlsx", dir / "link.db");
  fs::create_hard_link(dir / "o.xlsx", dir / "hard.db");

  struct Case {
    const char* name;
    fs::path first;
    std::vector<fs::path> first_companions;
    fs::path second;
    bool refused;
    const char* reason = nullptr;  // when the second is refused for itself, before any comparison
  };
  const fs::path db = dir / "o.db";
  const std::vector<Case> cases = {
      {"the same name", dir / "小区信息.csv", {}, dir / "小区信息.csv", true},
      {"a name through ..", db, {}, dir / "sub" / ".." / "o.db", true},
      {"a name through a linked folder", db, {}, dir / "same_folder" / "o.db", true},
      {"a link to the file", dir / "o.xlsx", {}, dir / "link.db", true, "not a regular file"},
      {"a hard link to the file", dir / "o.xlsx", {}, dir / "hard.db", true},
      {"a companion of the database", db, {dir / "o.db-journal"}, dir / "o.db-journal", true},
      {"two names", db, {dir / "o.db-journal"}, dir / "o.xlsx", false},
      {"one name in two folders", dir / "o.csv", {}, dir / "sub" / "o.csv", false},
  };
  for (const Case& c : cases) {
    mml::OutputTargets targets;
    targets.add(c.first, "cannot open sqlite output", c.first_companions);
    const std::string refusal = refusal_of([&] { targets.add(c.second, "cannot create zip output"); });
    if (c.reason) {
      EXPECT_EQ(refusal, "cannot create zip output: " + c.second.string() + ": " + c.reason) << c.name;
    } else if (c.refused) {
      // The earlier output is named, a companion by the database it goes with.
      const std::string earlier = c.first_companions.empty() ? "the output " + c.first.string()
                                                             : "the journal of the database " + c.first.string();
      EXPECT_EQ(refusal, "output would replace another output: " + c.second.string() + ": the same file as " + earlier)
          << c.name;
    } else {
      EXPECT_EQ(refusal, "") << c.name;
    }
  }
}

// A database's companions are moved aside when it replaces a file: one that
// is an input, a FIFO or a folder is refused with the database (a folder
// there would leave a database SQLite cannot open).
TEST(OutputTargetsTest, ADatabasesCompanionsAreCheckedWithIt) {
  const mml_test::TempDir dir;
  std::ofstream(dir / "o.db-wal") << "capture";
  ASSERT_EQ(::mkfifo((dir / "o.db-shm").c_str(), 0600), 0);
  fs::create_directory(dir / "o.db-journal");
  const mml::InputFiles inputs({dir / "o.db-wal"});

  mml::OutputTargets targets(inputs);
  EXPECT_EQ(refusal_of([&] { targets.add(dir / "o.db", "cannot open sqlite output", {dir / "o.db-journal"}); }),
            "cannot open sqlite output: " + (dir / "o.db-journal").string() + ": Is a directory");
  EXPECT_EQ(refusal_of([&] { targets.add(dir / "p.db", "cannot open sqlite output", {dir / "o.db-wal"}); })
                .rfind("output would replace an input file: " + (dir / "o.db-wal").string(), 0),
            0u);
  EXPECT_EQ(refusal_of([&] { targets.add(dir / "q.db", "cannot open sqlite output", {dir / "o.db-shm"}); }),
            "cannot open sqlite output: " + (dir / "o.db-shm").string() + ": not a regular file");
  EXPECT_EQ(type_of(dir / "o.db-shm"), fs::file_type::fifo);
}

}  // namespace
