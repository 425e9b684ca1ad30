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

// An output whose writeback starts as it is written is flushed by its close
// once it grew past one step; a file the system cannot flush (a device here,
// standing for a file system without flushes) still closes.
TEST(FileIo, OutputWrittenBackAsWrittenClosesWhole) {
  TempDir dir;
  const std::string block(1 << 20, 'x');
  const std::int64_t steps = mml::platform::FileHandle::kWritebackStep / static_cast<std::int64_t>(block.size());
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::int64_t blocks;  // 1 MiB each
  };
  const Case cases[] = {
      {"past two steps: flushed at close", dir / "large.csv", 2 * steps + 1},
      {"a device that takes no flush", "/dev/null", 2 * steps + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = mml::platform::FileHandle::create_for_writing(c.path);
    ASSERT_TRUE(out.valid());
    out.start_writeback_as_written();
    for (std::int64_t i = 0; i < c.blocks; ++i) ASSERT_TRUE(out.write_all(block.data(), block.size()));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(out.error(), 0);
    if (c.path.parent_path() == dir.path()) {
      EXPECT_EQ(mml::platform::file_size_bytes(c.path), c.blocks * static_cast<std::int64_t>(block.size()));
    }
  }
}
