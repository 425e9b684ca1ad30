// A run killed at any step of its publishing (a child process ended at that
// step, as SIGKILL would end it): the next run puts every earlier output
// back whole under its name with its companions (SQLite reads the earlier
// content, its integrity check ok), or keeps a publish that was whole, and
// leaves nothing in a staging folder.
#include "engine/publish_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/output_staging.h"
#include "engine/parse_temp_folder.h"
#include "tests/support/earlier_outputs.h"
#include "writers_fixture.h"

namespace mml {
namespace {

namespace fs = std::filesystem;

int g_steps_left = 0;
int g_ready_fd = -1;  // a run held at a step says so here
int g_go_fd = -1;     // and waits for a byte here

void publish_new_outputs(const testing::OutputKind& kind, const fs::path& out, OutputJournal* journal) {
  const InputFiles inputs;
  OutputStaging staging(out, inputs, journal);
  for (const std::string& name : kind.finals) {
    const fs::path final_path = out / name;
    testing::write_new_output(
        staging.stage(final_path, "cannot open", kind.database ? testing::database_companions(final_path)
                                                               : std::vector<fs::path>()),
        name);
  }
  staging.commit();
}

class PublishKill : public testing::ScratchDir {
 protected:
  fs::path fresh_folder(const testing::OutputKind& kind) {
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    kind.make_earlier(out);
    for (const std::string& companion : kind.earlier_companions) {
      EXPECT_TRUE(fs::exists(out / companion)) << kind.name << ": the fixture has " << companion;
    }
    return out;
  }

  // The next run completes what the ended one left; returns what each
  // completion said.
  std::string next_run(const fs::path& out) {
    std::string said;
    for (const PublishCompletion& completion : complete_dead_publish_journals(out)) {
      EXPECT_TRUE(completion.whole()) << completion.failures.front();
      for (const std::string& line : publish_completion_log_lines(completion)) said += line;
    }
    return said;
  }

  // Nothing of a user's is left in a staging folder, and the sweep of an
  // ended run's folder then takes every one.
  void expect_no_staging_left(const fs::path& out, const std::string& where) {
    for (const std::string& name : testing::parse_folders_in(out)) {
      EXPECT_FALSE(holds_publish_journal(out / name)) << where;
      for (const auto& entry : fs::directory_iterator(out / name)) {
        EXPECT_FALSE(is_moved_aside_file_name(entry.path().filename().string())) << where;
      }
    }
    cleanup_stale_parse_temp_dirs(out, 0);
    EXPECT_TRUE(testing::parse_folders_in(out).empty()) << where;
  }
};

TEST_F(PublishKill, EveryStepOfAPublishIsCompletedByTheNextRun) {
  for (const testing::OutputKind& kind : testing::output_kinds()) {
    bool finished = false;
    for (int step = 1; !finished && step < 40; ++step) {
      const fs::path out = fresh_folder(kind);
      finished = !testing::ended_at_step(step, [&] { publish_new_outputs(kind, out, nullptr); });
      const std::string where = std::string(kind.name) + ", ended at step " + std::to_string(step);
      const std::string said = next_run(out);
      const std::string found = testing::judge_outputs(kind, out);
      if (finished) {
        EXPECT_EQ(found, "new") << kind.name << ", a run that finished";
      } else {
        EXPECT_TRUE(found == "old" || found == "new") << where << ": " << found;
      }
      if (found == "old" && fs::exists(out / kind.finals.front()) && !said.empty()) {
        EXPECT_NE(said.find(path_for_message(out / kind.finals.front())), std::string::npos) << where << ": " << said;
      }
      if (found == "new" && !said.empty()) {
        EXPECT_EQ(said.rfind("上次中断的发布已完成，新输出保留：", 0), 0u) << where << ": " << said;
      }
      for (const std::string& companion : kind.earlier_companions) {
        if (found == "new") {
          EXPECT_FALSE(fs::exists(out / companion)) << where << ": the earlier " << companion;
        }
      }
      expect_no_staging_left(out, where);
    }
    EXPECT_TRUE(finished) << kind.name;
  }
}

// A stopped run puts the earlier outputs back; killed while it does, the
// next run finishes putting them back (or, killed before it began, keeps the
// publish that was whole).
TEST_F(PublishKill, AKillDuringTheRollBackOfAStopIsCompletedToo) {
  for (const testing::OutputKind& kind : testing::output_kinds()) {
    bool finished = false;
    for (int step = 1; !finished && step < 40; ++step) {
      const fs::path out = fresh_folder(kind);
      const std::string where = std::string(kind.name) + ", roll back ended at step " + std::to_string(step);
      finished = !testing::ended_at_step(step, [&] {
        OutputJournal journal;
        set_publish_step_hook_for_testing(nullptr);
        publish_new_outputs(kind, out, &journal);
        set_publish_step_hook_for_testing(testing::end_run_at_step);
        journal.roll_back();
      });
      next_run(out);
      const std::string found = testing::judge_outputs(kind, out);
      if (finished || step > 1) {
        EXPECT_EQ(found, "old") << where;
      } else {
        EXPECT_EQ(found, "new") << where << ": the stop had put nothing back yet";
      }
      expect_no_staging_left(out, where);
    }
  }
}

// A journal is only completed once its run has ended: a run still
// publishing, or one whose journal cannot be read, is left as it is.
TEST_F(PublishKill, ALiveRunsOrAnUnreadableJournalIsLeftAlone) {
  const testing::OutputKind& kind = testing::output_kinds()[3];
  const fs::path out = fresh_folder(kind);
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_steps_left = 4;  // the journal, the link, the journal aside: then waits
    g_ready_fd = ready[1];
    g_go_fd = go[0];
    set_publish_step_hook_for_testing([] {
      if (--g_steps_left > 0) return;
      char c = 0;
      (void)!::write(g_ready_fd, &c, 1);
      (void)!::read(g_go_fd, &c, 1);
    });
    publish_new_outputs(kind, out, nullptr);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(complete_dead_publish_journals(out).empty()) << "the run is alive";
  EXPECT_FALSE(fs::exists(out / "o.db-journal")) << "its journal stays aside";
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);

  const std::vector<std::string> folders = testing::parse_folders_in(out);
  ASSERT_EQ(folders.size(), 1u);
  const std::string journal = testing::file_bytes(publish_journal_path(out / folders[0]));
  testing::put_bytes(publish_journal_path(out / folders[0]), "{\"outputs\": [{\"name\": \"../elsewhere\"}]}");
  const std::vector<PublishCompletion> refused = complete_dead_publish_journals(out);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0].whole()) << "a journal naming a file outside its folder";
  EXPECT_EQ(testing::parse_folders_in(out).size(), 1u) << "kept with the earlier files";
  EXPECT_FALSE(publish_completion_log_lines(refused[0]).empty());

  testing::put_bytes(publish_journal_path(out / folders[0]), journal);
  next_run(out);
  EXPECT_EQ(testing::judge_outputs(kind, out), "old");
  EXPECT_TRUE(testing::parse_folders_in(out).empty());
}

// A failed publish whose put-back fails too (the output folder refuses every
// change once a.csv is placed: immutable) keeps that file with the folder's journal,
// and says so; the next run puts it back once the folder takes changes.
fs::path g_blocked_name;

void block_the_put_back() {
  if (!fs::is_regular_file(g_blocked_name) || testing::file_bytes(g_blocked_name) != "new a.csv") return;
  testing::set_immutable(g_blocked_name.parent_path(), true);
}

TEST_F(PublishKill, APutBackThatFailsKeepsTheEarlierFileWithItsJournal) {
  const testing::OutputKind& csvs = testing::output_kinds()[0];
  const fs::path out = fresh_folder(csvs);
  if (!testing::set_immutable(out, true) || !testing::set_immutable(out, false)) GTEST_SKIP() << "no immutable folders here";
  g_blocked_name = out / "a.csv";
  std::string error;
  {
    const InputFiles inputs;
    OutputStaging staging(out, inputs);
    testing::write_new_output(staging.stage(out / "a.csv", "cannot open"), "a.csv");
    testing::write_new_output(staging.stage(out / "b.csv", "cannot open"), "b.csv");  // its rename fails
    set_publish_step_hook_for_testing(block_the_put_back);
    try {
      staging.commit();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    set_publish_step_hook_for_testing(nullptr);
  }
  ASSERT_TRUE(testing::set_immutable(out, false));
  EXPECT_NE(error.find("earlier outputs kept with their publish journal"), std::string::npos) << error;
  EXPECT_NE(error.find(path_for_message(out / "a.csv") + "（没有权限）"), std::string::npos) << error;
  EXPECT_EQ(testing::file_bytes(out / "b.csv"), "old b");
  ASSERT_EQ(testing::parse_folders_in(out).size(), 1u) << "the folder stays with the earlier a.csv";
  EXPECT_TRUE(holds_publish_journal(out / testing::parse_folders_in(out).front()));

  next_run(out);
  EXPECT_EQ(testing::judge_outputs(csvs, out), "old");
  EXPECT_TRUE(testing::parse_folders_in(out).empty());
}

// A journal this user's run could not have written (planted in a shared
// folder by another user) moves and removes nothing: the folder another
// user's or writable by others, or a "companion" that is no database's.
TEST_F(PublishKill, AJournalThisUserCouldNotHaveWrittenIsLeftAlone) {
  struct Row {
    const char* what;
    bool other_users_folder;  // needs root to make
    fs::perms mode;
    const char* companion;
    bool left_alone;  // else refused as unreadable
  };
  const Row rows[] = {
      {"another user's folder", true, fs::perms::owner_all, "victim.txt-journal", true},
      {"a folder others may write into", false, fs::perms::all, "victim.txt-journal", true},
      {"a companion that is no companion of its output", false, fs::perms::owner_all, "secret.cfg", false},
  };
  for (const Row& row : rows) {
    if (row.other_users_folder && ::geteuid() != 0) continue;  // only root can give a folder away
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    testing::put_bytes(out / "victim.txt", "precious");
    testing::put_bytes(out / "victim.txt-journal", "its journal");
    testing::put_bytes(out / "victim2.txt", "data");
    testing::put_bytes(out / "secret.cfg", "secret");
    struct stat victim {};
    ASSERT_EQ(::stat((out / "victim.txt").c_str(), &victim), 0);
    const fs::path planted = out / "mml_parse_1797242839531213600_4194304_0";
    fs::create_directory(planted);
    fs::permissions(planted, row.mode, fs::perm_options::replace);
    testing::put_bytes(planted / ".mml_parse_owner.json",
                       "{\"schema_version\":1,\"pid\":4194304,\"owner_token\":\"4194304-1\","
                       "\"created_at_unix_ns\":1797242839533215900}");
    testing::put_bytes(planted / "replaced_1", "planted");
    testing::put_bytes(publish_journal_path(planted),
                       "{\"schema_version\":1,\"committed\":false,\"outputs\":[{\"name\":\"victim.txt\",\"new_file\":\"" +
                           std::to_string(victim.st_dev) + ":" + std::to_string(victim.st_ino) +
                           "\",\"had_earlier\":false,\"earlier\":\"\",\"companions\":[{\"name\":\"" + row.companion +
                           "\",\"aside\":\"\"}]},{\"name\":\"victim2.txt\",\"new_file\":\"\",\"had_earlier\":true,"
                           "\"earlier\":\"replaced_1\",\"companions\":[]}]}");
    if (row.other_users_folder) {
      for (const auto& entry : fs::directory_iterator(planted)) ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    }
    const std::vector<PublishCompletion> completions = complete_dead_publish_journals(out);
    ASSERT_EQ(completions.size(), 1u) << row.what;
    EXPECT_FALSE(completions[0].whole()) << row.what;
    EXPECT_EQ(completions[0].left_alone, row.left_alone) << row.what;
    const std::vector<std::string> lines = publish_completion_log_lines(completions[0]);
    ASSERT_EQ(lines.size(), 1u) << row.what;
    EXPECT_NE(lines[0].find(path_for_message(planted)), std::string::npos) << row.what << ": " << lines[0];
    EXPECT_EQ(testing::file_bytes(out / "victim.txt"), "precious") << row.what;
    EXPECT_EQ(testing::file_bytes(out / "victim.txt-journal"), "its journal") << row.what;
    EXPECT_EQ(testing::file_bytes(out / "victim2.txt"), "data") << row.what;
    EXPECT_EQ(testing::file_bytes(out / "secret.cfg"), "secret") << row.what;
    EXPECT_EQ(testing::file_bytes(planted / "replaced_1"), "planted") << row.what << ": the folder is left as it is";
  }
}

// An earlier output that cannot be kept aside (neither linked nor copied:
// here its kept name is taken by a folder meanwhile) is never replaced: the
// publish fails naming it, and what it placed already goes back.
fs::path g_out;

void take_the_second_kept_name() {
  for (const std::string& name : testing::parse_folders_in(g_out)) {
    std::error_code ec;
    if (holds_publish_journal(g_out / name)) fs::create_directory(g_out / name / "replaced_2", ec);
  }
}

TEST_F(PublishKill, AnEarlierFileThatCannotBeKeptIsNeverReplaced) {
  const testing::OutputKind& csvs = testing::output_kinds()[0];
  const fs::path out = fresh_folder(csvs);
  g_out = out;
  std::string error;
  {
    const InputFiles inputs;
    OutputStaging staging(out, inputs);
    testing::write_new_output(staging.stage(out / "a.csv", "cannot open"), "a.csv");
    testing::write_new_output(staging.stage(out / "b.csv", "cannot open"), "b.csv");
    set_publish_step_hook_for_testing(take_the_second_kept_name);
    try {
      staging.commit();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    set_publish_step_hook_for_testing(nullptr);
  }
  EXPECT_NE(error.find("cannot replace output: " + path_for_message(out / "b.csv")), std::string::npos) << error;
  EXPECT_EQ(testing::file_bytes(out / "a.csv"), "old a");
  EXPECT_EQ(testing::file_bytes(out / "b.csv"), "old b");
  EXPECT_TRUE(testing::parse_folders_in(out).empty());
}

}  // namespace
}  // namespace mml
