// TXT scanning: titles and commands per file, the caches and the pooled scan
// with progress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "engine/scanner.h"
#include "engine/thread_pool.h"
#include "engine_test_support.h"

using namespace mml_test;

namespace {

const std::string kBanner = "==========成功命令==========\n";
const std::string kOk = "RETCODE = 0  执行成功\n";

// The blocks cover a failed command, an empty command with a title but no rows, a query without
// results, one command with two titles, and a last block that ends without an END line. LST A:;
// and the title 乙 both come twice, to check that repeats are listed once.
const std::string kCapture = kBanner +
                             "命令-----LST A:;\n网元 :NE1\nRETCODE = 1  失败\n"  // failed, still listed
                             "命令-----\n" + kOk + "空\n---\n---    END\n"  // empty command, empty body
                             "%%/*1*/LST B:;%%\n" + kOk + "没有查到相应的结果\n---    END\n"
                             "命令-----LST A:;\n" + kOk + "乙\n---\na  b\n(结果个数 = 1)\n甲\n---\nx\n---    END\n"
                             "命令-----LST C:;\n" + kOk + "乙\n---\nc  d\n";

// Sets access and modification time to a whole second. ASSERT_EQ returns from the function it
// stands in, so the helper has to be void, and a failure here does not stop the calling test.
void set_mtime(const std::filesystem::path& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(Scanner, ListsTitlesAndCommandsInOrderOfFirstAppearance) {
  TempDir dir;
  const auto file = write_capture(dir, "a.txt", kCapture);
  const auto result = mml::scan_txt_file(file);
  // 空 is listed although no rows follow its dashes; the failed command and the one without results
  // add no title.
  EXPECT_EQ(u8(result.reports), (std::vector<std::string>{"空", "乙", "甲"}));
  // The failed LST A:; comes first, the empty command counts as an entry of its own, and the
  // second LST A:; adds nothing.
  EXPECT_EQ(u8(result.commands), (std::vector<std::string>{"LST A:;", "", "LST B:;", "LST C:;"}));
  // The scan for titles alone must agree with the full scan.
  EXPECT_EQ(mml::scan_txt_file_reports(file), result.reports);
}

TEST(Scanner, CacheFollowsSizeAndModificationTime) {
  TempDir dir;
  // AAAA and the later BBBB have the same length, so rewriting the file leaves its size unchanged.
  const auto file = write_capture(dir, "c.txt", kBanner + kOk + "AAAA\n---\nx\n");
  set_mtime(file, 1000000);
  // Both cached calls are made here so that each has an answer stored before the file changes.
  EXPECT_EQ(u8(mml::scan_txt_file_cached(file).reports), (std::vector<std::string>{"AAAA"}));
  EXPECT_EQ(u8(mml::scan_txt_file_reports_cached(file)), (std::vector<std::string>{"AAAA"}));

  // Same size and time: the cached answer stands, the file is not read again.
  write_capture(dir, "c.txt", kBanner + kOk + "BBBB\n---\nx\n");
  // Writing the file moved its modification time, so the old one is put back to make the key equal
  // again.
  set_mtime(file, 1000000);
  EXPECT_EQ(u8(mml::scan_txt_file_cached(file).reports), (std::vector<std::string>{"AAAA"}));
  EXPECT_EQ(u8(mml::scan_txt_file_reports_cached(file)), (std::vector<std::string>{"AAAA"}));

  // A new modification time (even a nanosecond apart) makes a new key.
  struct timespec times[2] = {{1000000, 1}, {1000000, 1}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(u8(mml::scan_txt_file_cached(file).reports), (std::vector<std::string>{"BBBB"}));
  EXPECT_EQ(u8(mml::scan_txt_file_reports_cached(file)), (std::vector<std::string>{"BBBB"}));

  // The extra "." in the path must not make a second key for the same file: the key holds the
  // canonical path.
  const auto key = mml::make_scan_cache_key(dir.path() / "." / "c.txt");
  EXPECT_EQ(key.path_text, std::filesystem::weakly_canonical(file).native());
  // The time is kept in nanoseconds: 1000000 s and 1 ns give 1000000000000001.
  EXPECT_EQ(key.last_write_time, 1000000LL * 1000000000LL + 1);
  EXPECT_EQ(key.size, static_cast<std::int64_t>(std::filesystem::file_size(file)));
  // A file that does not exist gives a key with zeros and no exception.
  const auto missing = mml::make_scan_cache_key(dir / "missing.txt");
  EXPECT_EQ(missing.last_write_time, 0);
  EXPECT_EQ(missing.size, 0);
}

// The caches keep only the scans of the folder named: a file there still
// answers from the cache, a file elsewhere is read again.
TEST(Scanner, ForgettingKeepsOnlyTheNamedFoldersScans) {
  TempDir dir;
  std::filesystem::create_directories(dir / "shown");
  std::filesystem::create_directories(dir / "other");
  const auto shown = write_capture(dir, "shown/s.txt", kBanner + kOk + "AAAA\n---\nx\n");
  const auto other = write_capture(dir, "other/o.txt", kBanner + kOk + "AAAA\n---\nx\n");
  for (const auto& file : {shown, other}) {
    // The time is set before the first scans, so the entries are stored under the key that the
    // rewritten file will have again.
    set_mtime(file, 2000000);
    mml::scan_txt_file_cached(file);
    mml::scan_txt_file_reports_cached(file);
    // Changed behind the cache's back: same size, same time.
    write_capture(dir, std::filesystem::relative(file, dir.path()).string(), kBanner + kOk + "BBBB\n---\nx\n");
    set_mtime(file, 2000000);
  }
  // Joining an empty name leaves a separator at the end of the folder path; files inside must
  // still be recognised as belonging to it.
  mml::forget_cached_scans_outside(dir / "shown" / "");
  // AAAA is no longer in the file, so it can only come from the cache.
  EXPECT_EQ(u8(mml::scan_txt_file_cached(shown).reports), (std::vector<std::string>{"AAAA"}));
  EXPECT_EQ(u8(mml::scan_txt_file_reports_cached(shown)), (std::vector<std::string>{"AAAA"}));
  // BBBB shows that the entry for the other folder is gone and the file was read again.
  EXPECT_EQ(u8(mml::scan_txt_file_cached(other).reports), (std::vector<std::string>{"BBBB"}));
  EXPECT_EQ(u8(mml::scan_txt_file_reports_cached(other)), (std::vector<std::string>{"BBBB"}));
}

TEST(Scanner, PooledScanReportsEveryFileThenThrowsTheFirstError) {
  // The test is about the pooled scan and needs at least two workers for three files.
  if (mml::compute_worker_count(3, 1.5, 16) < 2) GTEST_SKIP() << "one worker on this machine";
  TempDir dir;
  const std::vector<std::filesystem::path> files = {write_capture(dir, "1.txt", kCapture), dir / "missing.txt",
                                                    write_capture(dir, "3.txt", kBanner)};
  std::vector<int> done;
  try {
    // The callback appends to done without a lock, so it relies on progress calls coming one at a
    // time.
    mml::scan_files_by_file(files, [&](int completed, int total, int) {
      EXPECT_EQ(total, 3);
      done.push_back(completed);
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "cannot open input file: " + (dir / "missing.txt").string() + ": No such file or directory");
  }
  // The file that failed is counted too, and the error is thrown only after the third file has
  // been reported.
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
  EXPECT_THROW(mml::scan_reports_by_file(files), std::runtime_error);
}

TEST(Scanner, ResultsKeepInputOrderAndEmptyFilesCountByNumber) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  // The files hold no bytes, so progress cannot be a share of the total size; each of the four
  // counts for 25 percent.
  for (int i = 0; i < 4; ++i) files.push_back(write_capture(dir, "e" + std::to_string(i) + ".txt", ""));
  std::vector<int> percents;
  const auto results = mml::scan_files_by_file(files, [&](int, int, int p) { percents.push_back(p); });
  EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));
  ASSERT_EQ(results.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results[i].first, files[i]);

  std::vector<std::filesystem::path> named;
  for (int i = 0; i < 6; ++i) {
    named.push_back(write_capture(dir, "n" + std::to_string(i) + ".txt",
                                  kBanner + kOk + "T" + std::to_string(i) + "\n---\nx\n"));
  }
  const auto titles = mml::scan_reports_by_file(named);
  // An empty callback is accepted and the scan runs without progress.
  const auto full = mml::scan_files_by_file(named, {});
  for (int i = 0; i < 6; ++i) {
    // Workers may finish in any order, but result i must belong to input file i.
    EXPECT_EQ(titles[i].first, named[i]);
    EXPECT_EQ(u8(titles[i].second), (std::vector<std::string>{"T" + std::to_string(i)}));
    EXPECT_EQ(full[i].second.reports, titles[i].second);
  }
}
