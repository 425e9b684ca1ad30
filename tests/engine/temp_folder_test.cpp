// Parse temporary folders: naming, owner files, ownership and the sweep.
#include "engine/dead_run_recovery.h"
#include "engine/parse_temp_folder.h"

#include "platform/process.h"
#include "tests/support/waiting_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("mml_tempfolder_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    mml::release_all_parse_temp_dirs();
    fs::remove_all(root_);
  }

  // A folder named like one made by another process, with an owner file
  // naming `pid` (none when pid is empty) and last written `age` seconds ago.
  fs::path make_foreign_folder(const std::string& name, const std::string& owner_text, double age) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    if (!owner_text.empty()) std::ofstream(folder / ".mml_parse_owner.json", std::ios::binary) << owner_text;
    age_folder(folder, age);
    return folder;
  }
  static void age_folder(const fs::path& folder, double age) {
    const auto when = fs::file_time_type::clock::now() -
                      std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(age));
    fs::last_write_time(folder, when);
  }
  // The owner file of a folder made at created_at_unix_ns; none is said
  // when it is empty.
  static std::string owner_text(std::int64_t pid, std::optional<std::int64_t> created_at_unix_ns = 1) {
    return "{\n  \"schema_version\": 1,\n  \"pid\": " + std::to_string(pid) + ",\n  \"owner_token\": \"x\"" +
           (created_at_unix_ns ? ",\n  \"created_at_unix_ns\": " + std::to_string(*created_at_unix_ns) : "") + "\n}";
  }
  static std::int64_t now_unix_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The id of a process that has certainly ended.
  static std::int64_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }

  fs::path root_;
};

TEST_F(TempFolderTest, CreatedFolderIsNamedMarkedAndReleased) {
  const fs::path folder = mml::create_parse_temp_dir(root_ / "out");
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(folder.parent_path(), root_ / "out");

  const std::string name = folder.filename().string();
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(name.rfind("mml_parse_", 0), 0u);
  EXPECT_NE(name.find("_" + pid + "_0"), std::string::npos) << name;
  const std::string time_digits = name.substr(10, name.find('_', 10) - 10);
  EXPECT_EQ(time_digits.substr(time_digits.size() - 2), "00") << "100-nanosecond clock";

  // The owner file: six lines, no line end after the last.
  std::ifstream in(folder / ".mml_parse_owner.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string token = mml::parse_owner_token();
  EXPECT_EQ(token.rfind(pid + "-", 0), 0u);
  const std::string head = "{\n  \"schema_version\": 1,\n  \"pid\": " + pid + ",\n  \"owner_token\": \"" + token +
                           "\",\n  \"created_at_unix_ns\": ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text[text.size() - 2], '\n');

  const mml::ParseOwnerRecord record = mml::read_parse_owner_file(folder);
  EXPECT_TRUE(record.has_pid);
  EXPECT_EQ(record.pid, ::getpid());
  EXPECT_EQ(record.owner_token, token);

  std::ofstream(folder / "file_001") << "staged";
  EXPECT_TRUE(mml::release_parse_temp_dir(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(mml::release_parse_temp_dir(folder)) << "no longer registered, no owner file";
}

// A folder of a staged table per report is removed on several threads, out
// of its name first: every entry goes, a link goes without its target, and the
// progress is told on the way; what the progress throws comes after the
// removal, which leaves the folder no longer registered.
TEST_F(TempFolderTest, FolderOfManyEntriesGoesWholeWithItsProgress) {
  const fs::path outside = root_ / "user";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "mine";
  for (const bool progress_throws : {false, true}) {
    SCOPED_TRACE(progress_throws ? "progress throws" : "progress reports");
    const fs::path folder = mml::create_parse_temp_dir(root_ / "out");
    constexpr int kReports = 300;
    for (int i = 1; i <= kReports; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "post_%04d", i);
      fs::create_directories(folder / name);
      std::ofstream(folder / name / "merged.tsv") << "a\tb\n";
    }
    fs::create_directory_symlink(outside, folder / "post_link");
    fs::create_directory_symlink(outside, folder / "post_0001" / "link");
    std::vector<std::pair<std::size_t, std::size_t>> told;
    // Out of its name before anything in it goes: a kill meanwhile leaves
    // a folder named as garbage, never a parse folder without its owner.
    bool garbage_while_told = true;
    const auto progress = [&](std::size_t removed, std::size_t total) {
      told.emplace_back(removed, total);
      bool garbage = false;
      for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
        garbage = garbage || mml::is_garbage_parse_folder_name(entry.path().filename().string());
      }
      garbage_while_told = garbage_while_told && garbage && !fs::exists(fs::symlink_status(folder));
      if (progress_throws) throw std::runtime_error("progress failed");
    };
    if (progress_throws) {
      EXPECT_THROW(mml::release_parse_temp_dir(folder, progress), std::runtime_error);
    } else {
      EXPECT_TRUE(mml::release_parse_temp_dir(folder, progress));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_FALSE(mml::release_parse_temp_dir(folder)) << "no longer registered";
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(garbage_while_told);
    ASSERT_FALSE(told.empty());
    const std::pair<std::size_t, std::size_t> all{kReports + 1, kReports + 1};
    EXPECT_EQ(told.back(), progress_throws ? told.front() : all);
    if (progress_throws) {
      EXPECT_EQ(told.size(), 1u) << "no report after one failed";
    }
  }
}

int g_removal_steps_to_kill = 0;

void kill_at_removal_step() {
  if (--g_removal_steps_to_kill == 0) ::raise(SIGKILL);
}

// Runs body in a child process killed (SIGKILL) at its parse folder
// removal step `step` (from 1; 0 for none); whether it got there.
bool killed_at_removal_step(int step, const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    g_removal_steps_to_kill = step;
    mml::set_parse_folder_removal_hook_for_testing(kill_at_removal_step);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A staging folder as a run leaves it: files, a subfolder with files, and
// the owner file.
fs::path make_filled_parse_folder(const fs::path& parent) {
  const fs::path folder = mml::create_parse_temp_dir(parent);
  for (const char* name : {"a.bin", "b.bin", "outputs/x.csv", "outputs/y.csv"}) {
    fs::create_directories((folder / name).parent_path());
    std::ofstream(folder / name) << name;
  }
  return folder;
}

std::vector<std::string> parse_folder_leftovers(const fs::path& parent) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(parent)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("mml_", 0) == 0) left.push_back(name);
  }
  return left;
}

// A run killed at every step that removes a parse folder (its rename to a
// garbage name, each unlink, each rmdir), on each road that removes one:
// the run's own folder, and a dead run's folder by the sweep of the parse
// parent or by the recovery under the publish lock. The next run into the
// folder, sweeping it as every run does, leaves nothing of it.
TEST_F(TempFolderTest, AKillAtAnyStepOfARemovalLeavesNothingAfterTheNextRun) {
  // A run that ended without removing its folder.
  const auto leave_dead_folder = [&] {
    killed_at_removal_step(0, [&] { (void)make_filled_parse_folder(root_); });
  };
  struct Road {
    const char* name;
    std::function<void()> prepare;       // in this process, before the run
    std::function<void()> run;           // the run that is killed
    std::function<void()> next_run;      // its successor's sweep
  };
  const std::vector<Road> roads = {
      {"its own folder", [] {}, [&] { mml::release_parse_temp_dir(make_filled_parse_folder(root_)); },
       [&] { mml::cleanup_stale_parse_temp_dirs(root_, 600); }},
      {"a dead run's folder, by the sweep", leave_dead_folder, [&] { mml::cleanup_stale_parse_temp_dirs(root_, 600); },
       [&] { mml::cleanup_stale_parse_temp_dirs(root_, 600); }},
      {"a dead run's folder, by the recovery", leave_dead_folder,
       [&] { mml::complete_dead_publish_journals(root_); }, [&] { mml::complete_dead_publish_journals(root_); }},
  };
  for (const Road& road : roads) {
    int step = 1;
    for (; step < 100; ++step) {
      fs::remove_all(root_);
      fs::create_directories(root_);
      road.prepare();
      if (!killed_at_removal_step(step, road.run)) break;
      road.next_run();
      EXPECT_EQ(parse_folder_leftovers(root_), std::vector<std::string>()) << road.name << ", killed at step " << step;
    }
    // The rename, five unlinks and two rmdirs at least.
    EXPECT_GE(step, 9) << road.name << ": the hook saw every step";
    EXPECT_EQ(parse_folder_leftovers(root_), std::vector<std::string>()) << road.name << ", not killed";
  }
}

TEST_F(TempFolderTest, SecondFolderNeverReusesAName) {
  const fs::path a = mml::create_parse_temp_dir(root_);
  const fs::path b = mml::create_parse_temp_dir(root_);
  EXPECT_NE(a, b);
  EXPECT_EQ(mml::release_all_parse_temp_dirs().size(), 2u);
  EXPECT_TRUE(fs::is_empty(root_));
}

// A folder still held when the process ends (its run could not remove it) is
// left to the kernel: the exit must not release it after the bookkeeping of
// the holds has gone. In a process of its own whose registry is made first,
// as a run's is when it looks for earlier runs' journals before making its
// folder.
TEST_F(TempFolderTest, AFolderStillHeldAtExitEndsTheProcessCleanly) {
  constexpr const char* kParentVariable = "MML_TEST_FOLDER_HELD_AT_EXIT";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from its start: it keeps the parent's folder.
  if (std::getenv(kParentVariable) == nullptr) ::setenv(kParentVariable, root_.c_str(), 1);
  EXPECT_EXIT(
      {
        fs::remove_all(root_);  // the child's own, made by its SetUp
        const fs::path parent = std::getenv(kParentVariable);
        mml::complete_dead_publish_journals(parent);
        (void)mml::create_parse_temp_dir(parent);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  ::unsetenv(kParentVariable);
}

// The error names the reason of the step that failed first: every attempt
// inside a parent that was never made would only add "No such file or
// directory".
TEST_F(TempFolderTest, ParentThatCannotBeMadeFailsWithItsOwnReason) {
  struct Case {
    const char* name;
    fs::path parent;
    std::string reason;
  };
  std::ofstream(root_ / "plain") << "x";
  fs::create_directory_symlink(root_ / "nowhere" / "x", root_ / "dangling");
  const Case cases[] = {
      {"parent is a file", root_ / "plain", "Not a directory"},
      {"parent below a link to nowhere", root_ / "dangling" / "new", "File exists"},
  };
  for (const Case& c : cases) {
    try {
      mml::create_parse_temp_dir(c.parent);
      ADD_FAILURE() << c.name << ": expected an error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "cannot create parse temp dir: " + c.parent.string() + ": " + c.reason) << c.name;
    }
  }
}

TEST(TempFolderFieldFinders, ReadHandWrittenOwnerFiles) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    std::int64_t pid;
  };
  const Case cases[] = {
      {"written_form", "{\n  \"pid\": 4242,\n}", true, 4242},
      {"no_space_after_colon", "{\"pid\":4242}", true, 4242},
      {"tab_and_minus", "{\"pid\":\t-17}", true, -17},
      {"quoted_number_is_no_pid", "{\"pid\": \"4242\"}", false, 0},
      {"missing_key", "{\"pidx\": 1}", false, 0},
      {"missing_colon", "{\"pid\" 1}", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t pid = 0;
    EXPECT_EQ(mml::find_json_integer(c.text, "pid", pid), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
  std::string token;
  EXPECT_TRUE(mml::find_json_string("{\"owner_token\" :  \"12-3\\\"\"}", "owner_token", token));
  EXPECT_EQ(token, "12-3\\") << "escapes are taken as they stand";
  EXPECT_FALSE(mml::find_json_string("{\"owner_token\": 5}", "owner_token", token));
}

TEST(TempFolderNames, OnlyTheGeneratedPatternCounts) {
  struct Case {
    const char* name;
    bool generated;
  };
  const Case cases[] = {
      {"mml_parse_1700000000000000000_4242_0", true},
      {"mml_parse_-100_1_99", true},
      {"mml_parse_", false},
      {"mml_parse_results", false},
      {"mml_parse_1700000000000000000_4242", false},
      {"mml_parse_1700000000000000000_4242_0_backup", false},
      {"mml_parse_1700000000000000000_4242_x", false},
      {"mml_parse_17_42_0 copy", false},
      {"my_mml_parse_1_2_3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mml::is_parse_temp_dir_name(fs::path("/tmp") / c.name), c.generated) << c.name;
  }
}

TEST_F(TempFolderTest, ReleaseLeavesOtherProcessesAndForeignNamesAlone) {
  const fs::path other = make_foreign_folder("mml_parse_100_1_0", owner_text(1), 0);
  EXPECT_FALSE(mml::release_parse_temp_dir(other));
  EXPECT_TRUE(fs::exists(other));

  // Same pid as ours but another token: a previous process with our id.
  const fs::path reused = make_foreign_folder("mml_parse_200_" + std::to_string(::getpid()) + "_0",
                                              owner_text(::getpid()), 0);
  EXPECT_FALSE(mml::release_parse_temp_dir(reused));
  EXPECT_TRUE(fs::exists(reused));

  const fs::path user = root_ / "mml_parse_notes";
  fs::create_directories(user);
  EXPECT_FALSE(mml::remove_parse_temp_dir(user));
  EXPECT_TRUE(fs::exists(user));

  // A folder of the user's own that only carries the name of one being
  // removed (open to others, as a user's folders are) keeps its files
  // through a sweep; one the program left (0700) goes.
  const fs::path named_alike = root_ / "mml_removing_1_2_3";
  fs::create_directories(named_alike);
  fs::permissions(named_alike, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  { std::ofstream(named_alike / "notes.txt") << "mine"; }
  const fs::path left = root_ / "mml_removing_4_5_6";
  fs::create_directories(left);
  fs::permissions(left, fs::perms::owner_all);
  { std::ofstream(left / "rows.tsv") << "staged"; }
  (void)mml::cleanup_stale_parse_temp_dirs(root_, 600.0);
  EXPECT_TRUE(fs::exists(named_alike / "notes.txt"));
  EXPECT_FALSE(fs::exists(left));

  // The rename that marks a folder for removal never takes the place of an
  // empty folder of the user's under the garbage name.
  const fs::path own = mml::create_parse_temp_dir(root_);
  const std::string numbers = own.filename().string().substr(std::string("mml_parse_").size());
  const fs::path empty_alike = root_ / ("mml_removing_" + numbers);
  fs::create_directories(empty_alike);
  EXPECT_TRUE(mml::release_parse_temp_dir(own));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::is_directory(empty_alike));
}

TEST_F(TempFolderTest, SweepRemovesOnlyStaleFoldersOfEndedProcesses) {
  const std::int64_t dead = ended_pid();
  const fs::path old_dead = make_foreign_folder("mml_parse_100_" + std::to_string(dead) + "_0", owner_text(dead), 601);
  const fs::path young_dead =
      make_foreign_folder("mml_parse_200_" + std::to_string(dead) + "_0", owner_text(dead), 599);
  const mml::testing::WaitingChild live(false);
  const fs::path old_alive = make_foreign_folder("mml_parse_300_" + std::to_string(live.pid()) + "_0",
                                                 owner_text(live.pid(), now_unix_ns()), 100000);
  const fs::path no_owner_young = make_foreign_folder("mml_parse_400_9_0", "", 86000);
  const fs::path no_owner_old = make_foreign_folder("mml_parse_500_9_0", "", 86500);
  const fs::path truncated_pid = make_foreign_folder("mml_parse_600_9_0", owner_text(4294967296LL), 601);
  // A run killed while publishing: the earlier output it had moved aside may
  // be the only copy left, and its folder does not say where it goes back.
  const fs::path moved_aside =
      make_foreign_folder("mml_parse_900_" + std::to_string(dead) + "_0", owner_text(dead), 0);
  std::ofstream(moved_aside / mml::moved_aside_file_name(1)) << "earlier output";
  age_folder(moved_aside, 601);
  // A user's folder that merely starts with the prefix, a day old and without
  // owner: it must survive.
  const fs::path user = make_foreign_folder("mml_parse_exports", "", 200000);
  std::ofstream(user / "keep.csv") << "data";
  const fs::path mine = mml::create_parse_temp_dir(root_);
  age_folder(mine, 100000);

  // A link named like a stale folder, pointing at a stale-looking folder
  // elsewhere: neither the link nor its target goes.
  const fs::path elsewhere = root_ / "elsewhere";
  const fs::path target = make_foreign_folder("elsewhere/mml_parse_700_9_0", "", 200000);
  fs::create_directory_symlink(target, root_ / "mml_parse_800_9_0");

  const auto removed = mml::cleanup_stale_parse_temp_dirs(root_, 600.0);

  EXPECT_FALSE(fs::exists(old_dead));
  EXPECT_FALSE(fs::exists(no_owner_old));
  EXPECT_FALSE(fs::exists(truncated_pid)) << "a pid out of range is no live process";
  EXPECT_TRUE(fs::exists(young_dead));
  EXPECT_TRUE(fs::exists(moved_aside / mml::moved_aside_file_name(1))) << "an earlier output moved aside";
  EXPECT_TRUE(fs::exists(old_alive));
  EXPECT_TRUE(fs::exists(no_owner_young));
  EXPECT_TRUE(fs::exists(user / "keep.csv"));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(root_ / "mml_parse_800_9_0"));
  EXPECT_EQ(removed.size(), 3u);

  EXPECT_TRUE(mml::cleanup_stale_parse_temp_dirs(root_ / "missing", 600.0).empty());
}

TEST_F(TempFolderTest, SweepJudgesAnOwnerByItsProgramAndStart) {
  // A process id is given again once its process has ended: only a live
  // process of a program that makes parse folders (its executable holds the
  // owner file's name, whatever the file is called) that started before
  // the folder was made still owns it.
  const mml::testing::WaitingChild ours(false);
  const mml::testing::WaitingChild sleeper(true);
  const fs::path maker = root_ / "maker-under-another-name";
  ASSERT_TRUE(fs::copy_file(fs::read_symlink("/proc/" + std::to_string(sleeper.pid()) + "/exe"), maker));
  std::ofstream(maker, std::ios::app | std::ios::binary) << ".mml_parse_owner.json";
  fs::permissions(maker, fs::perms::owner_all);
  const mml::testing::WaitingChild renamed({maker.string(), "60"});
  const std::int64_t now = now_unix_ns();  // both started before this
  struct Case {
    std::string name;
    pid_t pid;
    std::optional<std::int64_t> created_at_unix_ns;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"this program, started before the folder", ours.pid(), now, false},
      {"this program, folder time unknown", ours.pid(), std::nullopt, false},
      {"this program, started after the folder", ours.pid(), 1, true},
      {"this process, started after the folder (an earlier run with its id)", ::getpid(), 1, true},
      {"a maker of parse folders under another file name", renamed.pid(), now, false},
      {"another program, started before the folder", sleeper.pid(), now, true},
      {"another program, folder time unknown", sleeper.pid(), std::nullopt, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path folder = make_foreign_folder(
        "mml_parse_" + std::to_string(i + 1) + "00_" + std::to_string(c.pid) + "_0",
        owner_text(c.pid, c.created_at_unix_ns), 601);
    mml::cleanup_stale_parse_temp_dirs(root_, 600.0);
    EXPECT_EQ(!fs::exists(folder), c.removed) << c.name;
  }
}

// A run proves itself by the hold on its owner file, however it was started:
// through the loader its executable is the loader, which no longer says
// what it runs. Once it has ended, its marked owner file is free, and the
// next sweep takes the folder at once.
TEST_F(TempFolderTest, SweepJudgesAHeldOwnerFileByItsLock) {
  const fs::path loader_run = make_foreign_folder("mml_parse_100_1_0", owner_text(1, now_unix_ns()), 0);
  const fs::path owner_file = loader_run / ".mml_parse_owner.json";
  fs::permissions(owner_file, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
  {
    const mml::testing::WaitingChild run(mml::testing::loader_run_holding(owner_file));
    ASSERT_TRUE(mml::testing::lock_taken_on(owner_file));
    age_folder(loader_run, 601);
    mml::cleanup_stale_parse_temp_dirs(root_, 600.0);
    EXPECT_TRUE(fs::exists(loader_run)) << "a run started through the loader, holding its owner file";
  }  // killed
  mml::cleanup_stale_parse_temp_dirs(root_, 600.0);
  EXPECT_FALSE(fs::exists(loader_run)) << "its owner file free once the run was killed";
}

// Output folders are shared: an owner file that is a FIFO, a folder or a huge
// file was not written by any run, and its folder is not this process's to
// judge. The sweep neither blocks on it nor reads it whole, and leaves it.
TEST_F(TempFolderTest, SweepLeavesFoldersWhoseOwnerFileIsNoSmallFile) {
  const fs::path fifo = make_foreign_folder("mml_parse_100_99999_0", "", 200000);
  ASSERT_EQ(::mkfifo((fifo / ".mml_parse_owner.json").c_str(), 0600), 0);
  const fs::path huge = make_foreign_folder("mml_parse_200_99999_0", "", 200000);
  std::ofstream(huge / ".mml_parse_owner.json") << "{";
  fs::resize_file(huge / ".mml_parse_owner.json", std::uintmax_t{1} << 30);  // sparse: no disk space taken
  const fs::path folder = make_foreign_folder("mml_parse_300_99999_0", "", 200000);
  fs::create_directory(folder / ".mml_parse_owner.json");
  for (const fs::path& planted : {fifo, huge, folder}) age_folder(planted, 200000);

  EXPECT_TRUE(mml::cleanup_stale_parse_temp_dirs(root_, 600.0).empty());
  for (const fs::path& planted : {fifo, huge, folder}) EXPECT_TRUE(fs::exists(planted)) << planted;
  EXPECT_FALSE(mml::read_parse_owner_file(fifo).has_pid);
}

// The one judgement of a record's writer: its hold where it has one, the
// process it names where it has none (a record of an earlier version), its
// age where it names none either.
TEST_F(TempFolderTest, RecordWriterLiveness) {
  using mml::platform::is_record_writer_alive;
  using mml::platform::RecordWriter;
  const fs::path record = root_ / "record.json";
  const auto writer_of = [](std::optional<std::int64_t> pid) {
    RecordWriter writer;
    writer.pid = pid;
    return writer;
  };
  {
    mml::platform::RecordHold hold = mml::platform::create_held_record(record, "{}");
    ASSERT_TRUE(hold.held());
    EXPECT_TRUE(is_record_writer_alive(record, writer_of(0))) << "held, judged in the holder's own process";
    // A child started while the hold is kept does not inherit it.
    const mml::testing::WaitingChild child(true);
    hold.release();
    EXPECT_FALSE(is_record_writer_alive(record, writer_of(::getpid()))) << "marked, its hold let go";
  }
  // A judge that tries the lock just as a record is made (another job's
  // sweep) never leaves it unheld: the record takes its name held.
  fs::remove(record);
  {
    std::atomic<bool> done{false};
    std::thread judge([&] {
      while (!done) is_record_writer_alive(record, writer_of(0));
    });
    int unheld = 0;
    for (int i = 0; i < 3000; ++i) {
      mml::platform::RecordHold hold = mml::platform::create_held_record(record, "{}");
      if (!hold.held()) ++unheld;
      fs::remove(record);
    }
    done = true;
    judge.join();
    EXPECT_EQ(unheld, 0) << "records made while a judge tried them";
  }
  // Marked under a umask that takes the write bits too, and free once let go.
  for (const mode_t mask : {mode_t{0222}, mode_t{0277}}) {
    const fs::path masked = root_ / "masked.json";
    const mode_t before = ::umask(mask);
    mml::platform::RecordHold hold = mml::platform::create_held_record(masked, "{}");
    ::umask(before);
    hold.release();
    EXPECT_FALSE(is_record_writer_alive(masked, writer_of(::getpid()))) << "umask " << mask;
    fs::remove(masked);
  }
  EXPECT_FALSE(fs::exists(root_ / "missing.json") || is_record_writer_alive(root_ / "missing.json", writer_of(0)));
  EXPECT_FALSE(fs::exists(root_ / "missing.json")) << "a judge never creates the record";
  fs::remove(record);

  // A holder killed with SIGKILL lets go at once.
  const pid_t holder = ::fork();
  if (holder == 0) {
    const mml::platform::RecordHold hold = mml::platform::create_held_record(record, "{}");
    for (;;) ::pause();
  }
  ASSERT_TRUE(mml::testing::lock_taken_on(record));
  EXPECT_TRUE(is_record_writer_alive(record, writer_of(0))) << "held by another process";
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_FALSE(is_record_writer_alive(record, writer_of(::getpid()))) << "its holder killed";

  // Records without a hold: the process named, else the age.
  const fs::path old_record = root_ / "old.json";
  std::ofstream(old_record) << "{}";
  for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{4294967295LL}, std::int64_t{1} << 32,
                           ended_pid()}) {
    EXPECT_FALSE(is_record_writer_alive(old_record, writer_of(pid))) << pid;
  }
  // Read-only as an earlier version wrote it under umask 0277 or 0222, or as
  // a record of this version is before its hold is taken: no mark.
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write, fs::perms::owner_read,
                               fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read}) {
    fs::permissions(old_record, mode);
    EXPECT_TRUE(is_record_writer_alive(old_record, writer_of(::getpid()))) << static_cast<int>(mode);
  }
  RecordWriter unknown;
  unknown.aged_entry = old_record;
  unknown.unknown_seconds = 600;
  EXPECT_TRUE(is_record_writer_alive(old_record, unknown)) << "no process named, young";
  fs::last_write_time(old_record, fs::file_time_type::clock::now() - std::chrono::seconds(601));
  EXPECT_FALSE(is_record_writer_alive(old_record, unknown)) << "no process named, old";
}

}  // namespace
