// The folder lock: only folders can be locked and a failure tells its reason,
// a second holder waits for the first (in this process or another), and a
// holder that dies releases it.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "tests/platform/platform_test_support.h"

namespace mml::platform {
namespace {

using FolderLockTest = testing::TempFolderTest;

TEST_F(FolderLockTest, OnlyAFolderCanBeLocked) {
  testing::write_bytes(folder / "file.txt", "x");
  std::filesystem::create_directory(folder / "sub");
  std::filesystem::create_directory_symlink(folder / "sub", folder / "link");
  const FolderLock held_elsewhere(folder / "sub");
  // What failed is told; a lock only held by another is not a failure.
  const struct {
    const char* name;
    std::filesystem::path path;
    bool locked;
    int error;
  } cases[] = {
      {"a folder", folder, true, 0},
      {"a link to a folder", folder / "link", false, 0},
      {"a regular file", folder / "file.txt", false, ENOTDIR},
      {"nothing", folder / "missing", false, ENOENT},
      {"below a file", folder / "file.txt" / "sub", false, ENOTDIR},
  };
  for (const auto& c : cases) {
    const FolderLock lock(c.path, std::chrono::milliseconds(50));
    EXPECT_EQ(lock.locked(), c.locked) << c.name;
    EXPECT_EQ(lock.error(), c.error) << c.name;
  }
}

TEST_F(FolderLockTest, ASecondHolderWaitsUntilTheFirstLetsGo) {
  std::atomic<bool> released{false};
  std::atomic<bool> second_saw_release{false};
  auto first = std::make_unique<FolderLock>(folder);
  ASSERT_TRUE(first->locked());
  std::thread second([&] {
    const FolderLock lock(folder);
    second_saw_release = released.load() && lock.locked();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  first.reset();
  second.join();
  EXPECT_TRUE(second_saw_release);
}

TEST_F(FolderLockTest, AHolderThatDiesReleasesTheLock) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const FolderLock lock(folder);
    const char byte = lock.locked() ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
    ::pause();  // killed while holding the lock
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, 'y');
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const FolderLock lock(folder);  // would wait for ever if the dead child still held it
  EXPECT_TRUE(lock.locked());
}

}  // namespace
}  // namespace mml::platform
