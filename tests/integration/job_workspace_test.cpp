// Job workspaces, publishing with rollback, and manifest names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/output_naming.h"
#include "engine/output_staging.h"
#include "engine/dead_run_recovery.h"
#include "engine/parse_temp_folder.h"
#include "engine/publish_journal.h"
#include "foundation/crypto.h"
#include "foundation/encoding.h"
#include "integration/job_workspace.h"
#include "tests/integration/temp_folder_fixture.h"
#include "tests/support/earlier_outputs.h"
#include "tests/support/waiting_child.h"

namespace {

namespace fs = std::filesystem;
using mml::Json;

struct JobWorkspace : mml::testing::TempFolderTest {
  void SetUp() override {
    TempFolderTest::SetUp();
    out = dir;
  }
  fs::path out;
};

TEST_F(JobWorkspace, WorkspaceNames) {
  EXPECT_EQ(mml::job_workspace_name(" a/b.c-d_e 1 "), "abc-d_e1");
  EXPECT_EQ(mml::job_workspace_name(std::string(100, 'q')), std::string(64, 'q'));
  EXPECT_EQ(mml::job_workspace_name("///").size(), 32u);
  EXPECT_EQ(mml::job_workspace_name("报表").size(), 32u);
  const auto ws = mml::prepare_job_workspace(out / "r.xlsx", "job 1");
  EXPECT_EQ(ws.workspace_dir, out / ".mml_skill_jobs" / "job1");
  EXPECT_EQ(ws.staged_output_path, out / ".mml_skill_jobs" / "job1" / "r.xlsx");
  EXPECT_TRUE(fs::is_directory(ws.workspace_dir));
}

// Whoever else may write into a job's folders could plant the journal its
// roll back reads or swap the files it publishes: the job refuses such a
// folder before any work, naming it and saying what to do, and deletes
// nothing. One of the user's own that others may only read, or that its
// group may write but holds nothing but the user's own entries, is closed
// to them instead.
TEST_F(JobWorkspace, AJobsFolderNotTheUsersOwnAndClosedIsRefused) {
  const fs::path jobs = out / ".mml_skill_jobs";
  struct Case {
    const char* name;
    void (*make)(const fs::path& jobs);
    const char* refusal;  // empty: accepted
  };
  const char* const kNotPrivate = "不是本用户独有的文件夹";
  const char* const kNotAFolder = "不是普通文件夹";
  const std::vector<Case> cases = {
      {"open to everybody", [](const fs::path& j) { fs::permissions(j, fs::perms::all); }, kNotPrivate},
      {"writable by its group, a link in it",
       [](const fs::path& j) {
         fs::permissions(j, fs::perms::owner_all | fs::perms::group_all);
         fs::create_symlink("left", j / "planted");
       },
       kNotPrivate},
      {"writable by its group, a file linked in under a second name",
       [](const fs::path& j) {
         fs::permissions(j, fs::perms::owner_all | fs::perms::group_all);
         fs::create_hard_link(j / "left" / "keep.txt", j / "planted");
       },
       kNotPrivate},
      {"writable by its group, a file linked in under a second name in a folder of it",
       [](const fs::path& j) {
         fs::permissions(j, fs::perms::owner_all | fs::perms::group_all);
         fs::permissions(j / "left", fs::perms::owner_all | fs::perms::group_all);
         fs::create_hard_link(j / "left" / "keep.txt", j / "left" / "planted");
       },
       kNotPrivate},
      {"another user's entry in it, writable by its group",
       [](const fs::path& j) {
         fs::permissions(j, fs::perms::owner_all | fs::perms::group_all);
         fs::create_directory(j / "planted");
         if (::chown((j / "planted").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       kNotPrivate},
      {"the user's own, writable by its group, only the user's own in it",
       [](const fs::path& j) { fs::permissions(j, fs::perms::owner_all | fs::perms::group_all); }, ""},
      {"writable by others",
       [](const fs::path& j) { fs::permissions(j, fs::perms::owner_all | fs::perms::others_write); }, kNotPrivate},
      {"sticky and open to everybody",
       [](const fs::path& j) { fs::permissions(j, fs::perms::all | fs::perms::sticky_bit); }, kNotPrivate},
      {"a link to a folder of the user's",
       [](const fs::path& j) {
         fs::rename(j, j.parent_path() / "elsewhere");
         fs::create_directory_symlink("elsewhere", j);
       },
       kNotAFolder},
      {"another user's, closed",
       [](const fs::path& j) {
         fs::permissions(j, fs::perms::owner_all, fs::perm_options::replace);
         if (::chown(j.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       kNotPrivate},
      {"the user's own, readable by others", [](const fs::path&) {}, ""},
  };
  for (const Case& c : cases) {
    if (std::string(c.name).starts_with("another user's") && ::geteuid() != 0) continue;  // only root gives files away
    fs::remove_all(out);
    write(jobs / "left" / "keep.txt", "mine");
    fs::permissions(jobs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
    c.make(jobs);
    const fs::perms mode_before = fs::symlink_status(jobs).permissions();
    std::string refusal;
    try {
      const auto ws = mml::prepare_job_workspace(out / "r.xlsx", "j");
      EXPECT_EQ(fs::status(jobs).permissions(), fs::perms::owner_all) << c.name;
      EXPECT_EQ(fs::status(ws.workspace_dir).permissions(), fs::perms::owner_all) << c.name;
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    if (*c.refusal == '\0') {
      EXPECT_EQ(refusal, "") << c.name;
      continue;
    }
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
    EXPECT_NE(refusal.find(mml::path_text_for_display(jobs)), std::string::npos) << c.name << ": " << refusal;
    if (c.refusal == kNotPrivate) {
      EXPECT_NE(refusal.find("请删除该文件夹或将其权限改为仅本用户可写"), std::string::npos) << c.name;
      // Refused again next time: the folder keeps the mode it had.
      EXPECT_EQ(fs::symlink_status(jobs).permissions(), mode_before) << c.name;
    }
    EXPECT_EQ(read(jobs / "left" / "keep.txt"), "mine") << c.name;
    EXPECT_FALSE(fs::exists(jobs / "j")) << c.name;
  }
}

// The workspace swapped for another folder under its name after it was
// made: nothing of it is published.
TEST_F(JobWorkspace, AWorkspaceSwappedAfterItWasMadeIsRefused) {
  const auto ws = mml::prepare_job_workspace(out / "r.xlsx", "j");
  EXPECT_NO_THROW(mml::refuse_moved_workspace(ws));
  fs::rename(out / ".mml_skill_jobs", out / "moved");
  fs::create_directories(ws.workspace_dir);
  EXPECT_THROW(mml::refuse_moved_workspace(ws), std::runtime_error);
}

TEST_F(JobWorkspace, TheSweepTakesOnlyWorkspacesOfEndedJobs) {
  // A process id is given again once its job has ended: a workspace whose
  // owner names another program, or a process that started after it was
  // made (this one too, an earlier run's id), is a dead job's. A channel job
  // is told by its command line, whatever file name it runs under.
  const mml::testing::WaitingChild sleeper(true);
  const mml::testing::WaitingChild job(mml::testing::channel_job_command());
  const std::string now = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  struct Case {
    std::string name;
    std::int64_t pid;
    std::string created_at_unix_ns;
    bool swept;
  };
  const std::vector<Case> cases = {
      {"this process, made after it started", ::getpid(), now, false},
      {"this process, made before it started", ::getpid(), "1", true},
      {"another program", sleeper.pid(), now, true},
      {"a channel job under another file name", job.pid(), now, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    write(out / ".mml_skill_jobs" / ("w" + std::to_string(i)) / ".mml_parse_owner.json",
          "{\"pid\": " + std::to_string(cases[i].pid) + ", \"created_at_unix_ns\": " + cases[i].created_at_unix_ns + "}");
  }
  mml::prepare_job_workspace(out / "r.xlsx", "next");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(!fs::exists(out / ".mml_skill_jobs" / ("w" + std::to_string(i))), cases[i].swept) << cases[i].name;
  }
}

// A job killed while writing its first publish journal leaves only the
// journal's temporary in its backup folder: no parked output, so nothing of
// it is put among the outputs, and the workspace goes.
TEST_F(JobWorkspace, AJournalsTemporaryIsNeverTakenForAParkedOutput) {
  const fs::path dead = out / ".mml_skill_jobs" / "dead";
  write(dead / ".mml_parse_owner.json", "{\"pid\": " + std::to_string(::getpid()) + ", \"created_at_unix_ns\": 1}");
  write(dead / ".backup" / "..mml_publish_journal.json.Ab12Cd", "{\"committed\": false, \"outputs\": []}");
  mml::prepare_job_workspace(out / "r.xlsx", "next");
  EXPECT_FALSE(fs::exists(out / "..mml_publish_journal.json.Ab12Cd"));
  EXPECT_FALSE(fs::exists(dead));
}

// A job whose owner file is held is alive under any launcher, pid namespace
// or name: one started through the loader names a pid that means nothing
// here (1, as in a namespace of its own). An owner file marked held that
// nobody holds was left by a job that ended, whatever process its pid now
// names; a killed holder's workspace goes with the next job.
TEST_F(JobWorkspace, TheSweepJudgesAHeldOwnerFileByItsLock) {
  const mml::testing::WaitingChild job(mml::testing::channel_job_command());
  const fs::path held = out / ".mml_skill_jobs" / "held" / ".mml_parse_owner.json";
  const fs::path freed = out / ".mml_skill_jobs" / "freed" / ".mml_parse_owner.json";
  write(held, "{\"pid\": 1, \"created_at_unix_ns\": 1}");
  write(freed, "{\"pid\": " + std::to_string(job.pid()) + ", \"created_at_unix_ns\": 1}");
  for (const fs::path& owner : {held, freed}) fs::permissions(owner, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
  {
    const mml::testing::WaitingChild run(mml::testing::loader_run_holding(held));
    ASSERT_TRUE(mml::testing::lock_taken_on(held));
    mml::prepare_job_workspace(out / "r.xlsx", "next");
    EXPECT_TRUE(fs::exists(held)) << "held by a job started through the loader";
    EXPECT_FALSE(fs::exists(freed.parent_path())) << "marked, free, its pid now a live channel job's";
  }  // killed
  mml::prepare_job_workspace(out / "r.xlsx", "after");
  EXPECT_FALSE(fs::exists(held.parent_path())) << "its holder killed";
}

TEST_F(JobWorkspace, ManifestNamesStayInTheOutputFolder) {
  EXPECT_EQ(mml::job_manifest_file_name("job-1"), "Tabrix任务_job-1.json");
  EXPECT_EQ(mml::job_manifest_file_name("报表 1"), "Tabrix任务_报表 1.json");
  EXPECT_EQ(mml::job_manifest_file_name("../../x"), "Tabrix任务_x.json");
  EXPECT_EQ(mml::job_manifest_file_name("a\\b\tc"), "Tabrix任务_abc.json");
  EXPECT_EQ(mml::job_manifest_file_name("bad\xff").size(), std::string("Tabrix任务_.json").size() + 3);
  Json manifest = Json::object();
  manifest.set("job_id", "../../x");
  const fs::path written = mml::write_job_manifest(out, "../../x", manifest);
  EXPECT_EQ(written, out / "Tabrix任务_x.json");
  EXPECT_EQ(read(written), "{\n  \"job_id\": \"../../x\"\n}");
}

TEST_F(JobWorkspace, XlsxReplacesTheOldFileAndRollsBack) {
  write(out / "r.xlsx", "old");
  auto ws = mml::prepare_job_workspace(out / "r.xlsx", "j");
  write(ws.staged_output_path, "new");
  mml::ConversionSummary s;
  s.format = mml::ExportFormat::xlsx;
  s.output_files = {ws.staged_output_path};
  const auto published = mml::publish_job_outputs(s, out / "r.xlsx", ws.workspace_dir);
  EXPECT_EQ(read(out / "r.xlsx"), "new");
  EXPECT_EQ(published, (std::vector<std::string>{(out / "r.xlsx").string()}));
  EXPECT_EQ(s.output_path, out / "r.xlsx");

  // The staged file is gone: the move fails and the earlier file comes back.
  mml::ConversionSummary missing;
  missing.format = mml::ExportFormat::xlsx;
  missing.output_files = {ws.workspace_dir / "never-written.xlsx"};
  EXPECT_THROW(mml::publish_job_outputs(missing, out / "r.xlsx", ws.workspace_dir), std::runtime_error);
  EXPECT_EQ(read(out / "r.xlsx"), "new");
  mml::ConversionSummary none;
  EXPECT_THROW(mml::publish_job_outputs(none, out / "r.xlsx", ws.workspace_dir), std::runtime_error);
}

TEST_F(JobWorkspace, CsvParksOnlyWhatItReplacesAndNeverMovesAFolder) {
  write(out / "r_notes.csv", "keep me");  // matches no new output
  write(out / "A.csv", "old A");
  fs::create_directories(out / "B.csv");  // a folder where an output goes
  write(out / "B.csv" / "inside.txt", "x");
  auto ws = mml::prepare_job_workspace(out / "__csv_auto__.csv", "j");
  write(ws.workspace_dir / "A.csv", "new A");
  write(ws.workspace_dir / "B.csv", "new B");
  mml::ConversionSummary s;
  s.format = mml::ExportFormat::csv;
  s.output_files = {ws.workspace_dir / "A.csv", ws.workspace_dir / "B.csv"};
  EXPECT_THROW(mml::publish_job_outputs(s, out / "__csv_auto__.csv", ws.workspace_dir), std::runtime_error);
  EXPECT_EQ(read(out / "A.csv"), "old A");  // restored by the rollback
  EXPECT_EQ(read(out / "B.csv" / "inside.txt"), "x");
  EXPECT_EQ(read(out / "r_notes.csv"), "keep me");

  fs::remove_all(out / "B.csv");
  write(ws.workspace_dir / "A.csv", "new A");
  const auto published = mml::publish_job_outputs(s, out / "r.csv", ws.workspace_dir);
  EXPECT_EQ(published.size(), 2u);
  EXPECT_EQ(read(out / "A.csv"), "new A");
  EXPECT_EQ(read(out / "B.csv"), "new B");
  EXPECT_EQ(read(out / "r_notes.csv"), "keep me");
  { mml::JobWorkspaceGuard guard(ws.workspace_dir); }
  EXPECT_FALSE(fs::exists(ws.workspace_dir));
  EXPECT_EQ(read(out / "r_notes.csv"), "keep me");
}

// The new outputs of a channel job for kind, staged in its workspace.
mml::ConversionSummary staged_job_outputs(const mml::testing::OutputKind& kind, const mml::JobWorkspace& ws) {
  mml::ConversionSummary s;
  s.format = kind.database ? mml::ExportFormat::db : kind.finals.size() > 1 ? mml::ExportFormat::csv : mml::ExportFormat::xlsx;
  for (const std::string& name : kind.finals) {
    mml::testing::write_new_output(ws.workspace_dir / name, name);
    s.output_files.push_back(ws.workspace_dir / name);
  }
  return s;
}

fs::path job_output_path(const mml::testing::OutputKind& kind, const fs::path& out) {
  return out / (kind.finals.size() > 1 ? "__csv_auto__.csv" : kind.finals.front());
}

// A job killed at any step of publishing (or of keeping its outputs): the
// next run into the folder, a job or a run on another road, puts every
// earlier output back whole with its companions, or keeps a publish that was
// whole, says so in its log, and the next job leaves no workspace behind.
TEST_F(JobWorkspace, AJobKilledWhilePublishingIsCompletedByTheNextJob) {
  for (const mml::testing::OutputKind& kind : mml::testing::output_kinds()) {
    bool finished = false;
    for (int step = 1; !finished && step < 40; ++step) {
      fs::remove_all(out);
      fs::create_directories(out);
      kind.make_earlier(out);
      const std::string earlier_first = mml::testing::file_bytes(out / kind.finals.front());
      const fs::path final_path = job_output_path(kind, out);
      finished = !mml::testing::ended_at_step(step, [&] {
        const auto ws = mml::prepare_job_workspace(final_path, "j");
        mml::ConversionSummary s = staged_job_outputs(kind, ws);
        mml::JobPublishing publishing(final_path, ws.workspace_dir);
        publishing.publish(s);
        publishing.keep();
        mml::JobWorkspaceGuard guard(ws.workspace_dir);
      });
      const std::string where = std::string(kind.name) + ", ended at step " + std::to_string(step);
      // Whether the first earlier output had left its name when the job
      // ended: only then is it said to go back.
      const bool first_replaced = mml::testing::file_bytes(out / kind.finals.front()) != earlier_first;
      // Every other kill point is completed by a run on another road (the
      // window, the tool), which leaves the dead workspace to the next job.
      std::string said;
      if (step % 2 == 0) {
        for (const mml::PublishCompletion& completion : mml::complete_dead_publish_journals(out)) {
          for (const std::string& line : mml::publish_completion_log_lines(completion)) said += line;
        }
      }
      const std::string completed = mml::testing::judge_outputs(kind, out);
      const auto next = mml::prepare_job_workspace(out / "next.xlsx", "next");
      const std::string found = mml::testing::judge_outputs(kind, out);
      if (step % 2 == 0) {
        EXPECT_EQ(found, completed) << where << ": the job found it completed";
      }
      EXPECT_TRUE(found == "old" || found == "new") << where << ": " << found;
      if (finished) {
        EXPECT_EQ(found, "new") << where;
      }
      for (const std::string& line : next.recovery_log) said += line;
      if (found == "old" && fs::exists(out / kind.finals.front()) && first_replaced) {
        EXPECT_NE(said.find(mml::path_for_message(out / kind.finals.front())), std::string::npos) << where << said;
      }
      if (!first_replaced) {
        const std::string named = mml::path_for_message(out / kind.finals.front());
        // Named in no line: a companion's name only starts with it.
        for (const char* after : {"。", "、"}) {
          EXPECT_EQ(said.find(named + after), std::string::npos) << where << ": it never left its name: " << said;
        }
      }
      { mml::JobWorkspaceGuard guard(next.workspace_dir); }
      EXPECT_FALSE(fs::exists(out / ".mml_skill_jobs")) << where;
    }
    EXPECT_TRUE(finished) << kind.name;
  }
}

// A run on another road (the window, the tool) completes what dead jobs left
// only in a jobs folder nobody else may write into: one open to its group
// with a file linked in under a second name could hold a parked file planted
// by another user, which would then stand among the outputs.
TEST_F(JobWorkspace, ARunOnAnotherRoadLeavesAJobsFolderOthersCouldWriteInto) {
  const fs::path jobs = out / ".mml_skill_jobs";
  for (const bool open_to_group : {false, true}) {
    fs::remove_all(out);
    write(jobs / "dead" / ".mml_parse_owner.json",
          "{\"pid\": " + std::to_string(::getpid()) + ", \"created_at_unix_ns\": 1}");
    write(jobs / "dead" / ".backup" / "report.csv", "planted");
    fs::permissions(jobs, fs::perms::owner_all, fs::perm_options::replace);
    if (open_to_group) {
      fs::permissions(jobs, fs::perms::group_all, fs::perm_options::add);
      fs::create_hard_link(jobs / "dead" / ".backup" / "report.csv", jobs / "second_name");
    }
    mml::complete_dead_publish_journals(out);
    EXPECT_EQ(fs::exists(out / "report.csv"), !open_to_group) << open_to_group;
    if (open_to_group) {
      EXPECT_EQ(fs::status(jobs).permissions() & fs::perms::group_write, fs::perms::group_write);
    }
  }
}

// An earlier output that cannot go back (the output folder refuses every
// change: immutable) keeps its backup and journal with the workspace, and
// undo says so, in Chinese; the next job puts it back once it can.
TEST_F(JobWorkspace, APutBackThatFailsKeepsTheBackupAndSaysSo) {
  const mml::testing::OutputKind& workbook = mml::testing::output_kinds()[1];
  workbook.make_earlier(out);
  if (!mml::testing::set_immutable(out, true) || !mml::testing::set_immutable(out, false)) {
    GTEST_SKIP() << "no immutable folders here";
  }
  auto ws = mml::prepare_job_workspace(out / "r.xlsx", "j");
  mml::ConversionSummary s = staged_job_outputs(workbook, ws);
  std::string kept;
  {
    mml::JobWorkspaceGuard guard(ws.workspace_dir);
    mml::JobPublishing publishing(out / "r.xlsx", ws.workspace_dir);
    publishing.publish(s);
    ASSERT_TRUE(mml::testing::set_immutable(out, true));
    kept = publishing.undo();
    ASSERT_TRUE(mml::testing::set_immutable(out, false));
  }
  EXPECT_NE(kept.find(mml::path_for_message(out / "r.xlsx") + "（没有权限）"), std::string::npos) << kept;
  EXPECT_TRUE(mml::holds_publish_journal(ws.workspace_dir / ".backup")) << "the workspace stays with its journal";
  ws.owner_hold.release();

  const auto next = mml::prepare_job_workspace(out / "other.xlsx", "next");
  EXPECT_EQ(mml::testing::judge_outputs(workbook, out), "old");
  EXPECT_FALSE(fs::exists(ws.workspace_dir));
  EXPECT_FALSE(next.recovery_log.empty());
}

// A file an earlier version's job parked without a journal, which cannot go
// back now (the output folder takes no change): its workspace stays with it
// on both roads, the sweep and a retry under the same request id, and the
// next job once the folder takes changes puts it back.
TEST_F(JobWorkspace, AParkedFileThatCannotGoBackKeepsItsWorkspace) {
  if (!mml::testing::set_immutable(out, true) || !mml::testing::set_immutable(out, false)) {
    GTEST_SKIP() << "no immutable folders here";
  }
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "a retry" : "the sweep");
    const fs::path dead = out / ".mml_skill_jobs" / "dead";
    write(dead / ".mml_parse_owner.json", "{\"pid\": " + std::to_string(::getpid()) + ", \"created_at_unix_ns\": 1}");
    write(dead / ".backup" / "old.xlsx", "earlier workbook");
    ASSERT_TRUE(mml::testing::set_immutable(out, true));
    std::string error;
    try {
      mml::JobWorkspaceGuard guard(mml::prepare_job_workspace(out / "r.xlsx", retry ? "dead" : "next").workspace_dir);
    } catch (const std::exception& e) {
      error = e.what();
    }
    ASSERT_TRUE(mml::testing::set_immutable(out, false));
    EXPECT_EQ(mml::testing::file_bytes(dead / ".backup" / "old.xlsx"), "earlier workbook");
    if (retry) {
      EXPECT_NE(error.find(mml::path_for_message(out / "old.xlsx") + "（没有权限）"), std::string::npos) << error;
    }

    mml::JobWorkspaceGuard guard(mml::prepare_job_workspace(out / "r.xlsx", "later").workspace_dir);
    EXPECT_EQ(mml::testing::file_bytes(out / "old.xlsx"), "earlier workbook");
    EXPECT_FALSE(fs::exists(dead));
    fs::remove(out / "old.xlsx");
  }
}

// A job publishing into a folder where a run on another road is publishing
// waits for it; once that run is killed halfway, the job puts its publish
// back and publishes its own set whole.
TEST_F(JobWorkspace, AJobWaitsForAPublishOnAnotherRoad) {
  const mml::testing::OutputKind& csvs = mml::testing::output_kinds()[0];
  csvs.make_earlier(out);
  // halfway: before the last rename
  mml::testing::HeldPublish other(1 + 2 * static_cast<int>(csvs.finals.size()), [&] {
    const mml::InputFiles inputs;
    mml::OutputStaging staging(out, inputs);
    for (const std::string& name : csvs.finals) mml::testing::put_bytes(staging.stage(out / name, "cannot open"), "A");
    staging.commit();
  });
  ASSERT_TRUE(other.wait_until_held());

  auto ws = mml::prepare_job_workspace(job_output_path(csvs, out), "job");
  mml::ConversionSummary s = staged_job_outputs(csvs, ws);
  std::atomic<bool> published{false};
  std::thread job([&] {
    mml::JobWorkspaceGuard guard(ws.workspace_dir);
    mml::JobPublishing publishing(job_output_path(csvs, out), ws.workspace_dir);
    publishing.publish(s);
    publishing.keep();
    published = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(published) << "the job waits while the other run publishes";
  other.kill();
  job.join();
  EXPECT_EQ(mml::testing::judge_outputs(csvs, out), "new");
  EXPECT_TRUE(mml::testing::parse_folders_in(out).empty()) << "the killed run's folder is completed and gone";
}

}  // namespace
