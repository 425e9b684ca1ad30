// The POSIX file layer under the line source and the delimited files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine_test_support.h"
#include "platform/file_io.h"

using namespace mml_test;

TEST(FileIo, ReadsWritesAndReportsFailures) {
  TempDir dir;
  auto out = mml::platform::FileHandle::create_for_writing(dir / "f.bin");
  ASSERT_TRUE(out.valid());
  ASSERT_TRUE(out.write_all("abc", 3));
  EXPECT_TRUE(out.close());
  EXPECT_TRUE(out.close());  // closing twice is harmless

  auto in = mml::platform::FileHandle::open_for_reading(dir / "f.bin");
  ASSERT_TRUE(in.valid());
  char buf[8];
  EXPECT_EQ(in.read(buf, sizeof buf), 3);
  EXPECT_EQ(in.read(buf, sizeof buf), 0);

  EXPECT_FALSE(mml::platform::FileHandle::open_for_reading(dir / "missing").valid());
  EXPECT_FALSE(mml::platform::FileHandle::open_for_reading(dir.path()).valid());
  EXPECT_FALSE(mml::platform::FileHandle::create_for_writing(dir / "no" / "f").valid());
  auto full = mml::platform::FileHandle::create_for_writing("/dev/full");
  if (full.valid()) {
    EXPECT_FALSE(full.write_all("x", 1));
  }
  // A FIFO is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(mml::platform::FileHandle::open_for_reading(dir / "fifo").valid());
  auto mem = mml::platform::FileHandle::open_for_reading("/proc/self/mem");
  ASSERT_TRUE(mem.valid());
  EXPECT_EQ(mem.read(buf, sizeof buf), -1);
}

TEST(FileIo, StatusQueriesAndOpenFileLimit) {
  TempDir dir;
  write_bytes(dir / "f.bin", "12345");
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f.bin").c_str(), times, 0), 0);
  EXPECT_EQ(mml::platform::last_write_time_ns(dir / "f.bin"), 1700000000LL * 1000000000LL + 123456789);
  EXPECT_EQ(mml::platform::file_size_bytes(dir / "f.bin"), 5);
  EXPECT_FALSE(mml::platform::last_write_time_ns(dir / "missing").has_value());

  mml::platform::raise_open_file_limit();
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}
