// A run killed at any step of its publishing (a child process ended at that
// step, as SIGKILL would end it): the next run puts every earlier output
// back whole under its name with its companions (SQLite reads the earlier
// content, its integrity check ok), or keeps a publish that was whole, and
// leaves nothing in a staging folder.
#include "engine/publish_journal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/output_staging.h"
#include "engine/dead_run_recovery.h"
#include "engine/parse_temp_folder.h"
#include "platform/file_lock.h"
#include "tests/support/earlier_outputs.h"
#include "writers_fixture.h"

namespace mml {
namespace {

namespace fs = std::filesystem;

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
      // Ended before its first rename: every new file still staged, every
      // earlier one where it was; nothing is said to have gone back.
      std::size_t still_staged = 0;
      for (const std::string& name : testing::parse_folders_in(out)) {
        std::error_code ec;
        for (fs::directory_iterator it(out / name / "outputs", ec), end; !ec && it != end; it.increment(ec)) {
          ++still_staged;
        }
      }
      const std::string said = next_run(out);
      if (still_staged == kind.finals.size() && kind.earlier_companions.empty()) {
        EXPECT_EQ(said.find("放回原名"), std::string::npos) << where << ": " << said;
      }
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
  // the journal, the link, the journal aside: then waits
  testing::HeldPublish run(4, [&] { publish_new_outputs(kind, out, nullptr); });
  ASSERT_TRUE(run.wait_until_held());
  EXPECT_TRUE(complete_dead_publish_journals(out).empty()) << "the run is alive";
  EXPECT_FALSE(fs::exists(out / "o.db-journal")) << "its journal stays aside";
  run.kill();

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
  // Said in the user's language, naming the file, why, and where it waits.
  EXPECT_NE(error.find("有原有文件未能放回"), std::string::npos) << error;
  EXPECT_NE(error.find(path_for_message(out / "a.csv") + "（没有权限）"), std::string::npos) << error;
  EXPECT_EQ(error.find("cannot put back"), std::string::npos) << error;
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

// A publish of a.csv (and b.csv) placed but not committed, its run gone: the
// staging folder with its journal, for the roads that complete it.
struct PlacedPublish {
  fs::path folder;
  std::unique_ptr<PublishJournal> journal;
};

PlacedPublish placed_publish(const fs::path& out, const std::vector<std::string>& names) {
  PlacedPublish placed{create_parse_temp_dir(out), nullptr};
  fs::create_directory(placed.folder / "outputs");
  std::vector<PublishTarget> targets;
  for (const std::string& name : names) {
    testing::put_bytes(placed.folder / "outputs" / name, "new " + name);
    targets.push_back(PublishTarget{placed.folder / "outputs" / name, out / name, {}});
  }
  placed.journal = std::make_unique<PublishJournal>(placed.folder, out);
  placed.journal->publish(targets, "cannot replace output");
  return placed;
}

// The put-back decision, by what the journal recorded and what the name
// holds now, the same whether the run rolls its own publish back (from its
// plan) or a later run completes the journal it left (from the disk): the
// earlier file goes back only over the publish's own new file as placed, or
// an empty name; anything else there is newer, stays, and is named.
TEST_F(PublishKill, AnEarlierFileGoesBackOnlyOverThePublishsOwnFile) {
  struct Row {
    const char* what;
    bool had_earlier;
    std::function<void(const fs::path& name, const fs::path& kept)> now;
    const char* expected;  // what a.csv then holds; "" when nothing, "/" when a folder
    bool said_newer;
  };
  const auto replace_by = [](const fs::path& name, const std::string& bytes) {
    testing::put_bytes(name.string() + ".tmp", bytes);
    fs::rename(name.string() + ".tmp", name);
  };
  const Row rows[] = {
      {"its own new file, as placed", true, [](const fs::path&, const fs::path&) {}, "old a", false},
      {"nothing (its new file removed)", true, [](const fs::path& name, const fs::path&) { fs::remove(name); }, "old a",
       false},
      {"a later run's output", true, [&](const fs::path& name, const fs::path&) { replace_by(name, "later a"); },
       "later a", true},
      {"a user's edit in place", true,
       [](const fs::path& name, const fs::path&) { std::ofstream(name, std::ios::app) << " edited"; },
       "new a.csv edited", true},
      {"an edit in place of the same size", true,
       [](const fs::path& name, const fs::path&) {
         const auto time = fs::last_write_time(name);
         std::fstream(name, std::ios::in | std::ios::out | std::ios::binary) << "NEW";
         fs::last_write_time(name, time + std::chrono::seconds(2));
       },
       "NEW a.csv", true},
      {"a folder", true,
       [](const fs::path& name, const fs::path&) {
         fs::remove(name);
         fs::create_directory(name);
       },
       "/", true},
      {"the earlier file (a kill between its kept name and the rename)", true,
       [](const fs::path& name, const fs::path& kept) {
         fs::remove(name);
         fs::create_hard_link(kept, name);
       },
       "old a", false},
      {"its own new file, with no earlier one", false, [](const fs::path&, const fs::path&) {}, "", false},
      {"a later file, with no earlier one", false,
       [&](const fs::path& name, const fs::path&) { replace_by(name, "later a"); }, "later a", false},
  };
  for (const Row& row : rows) {
    for (const bool live : {true, false}) {
      const std::string where = std::string(row.what) + (live ? ", its own run" : ", a later run");
      const fs::path out = dir_ / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      if (row.had_earlier) testing::put_bytes(out / "a.csv", "old a");
      PlacedPublish placed = placed_publish(out, {"a.csv"});
      row.now(out / "a.csv", placed.folder / "replaced_1");
      const PublishCompletion done =
          live ? placed.journal->roll_back() : complete_publish_journal(placed.folder, out);
      EXPECT_TRUE(done.whole()) << where;
      EXPECT_FALSE(holds_publish_journal(placed.folder)) << where;
      EXPECT_FALSE(fs::exists(placed.folder / "replaced_1")) << where << ": the kept file goes with the journal";
      const std::string expected = row.expected;
      if (expected == "/") {
        EXPECT_TRUE(fs::is_directory(out / "a.csv")) << where;
      } else if (expected.empty()) {
        EXPECT_FALSE(fs::exists(out / "a.csv")) << where;
      } else {
        EXPECT_EQ(testing::file_bytes(out / "a.csv"), expected) << where;
      }
      std::string said;
      for (const std::string& line : publish_completion_log_lines(done)) said += line;
      EXPECT_EQ(said.find("较新的内容") != std::string::npos, row.said_newer) << where << ": " << said;
      if (row.said_newer) EXPECT_NE(said.find(path_for_message(out / "a.csv")), std::string::npos) << where << said;
      release_parse_temp_dir(placed.folder);
    }
  }
}

// A journal that cannot be read whole touches nothing: the dead run's new
// files stay under their names, the earlier files stay kept with the
// journal, and one line (in Chinese) names its folder.
TEST_F(PublishKill, ADamagedJournalTouchesNothing) {
  struct Row {
    const char* what;
    std::function<void(const fs::path& folder)> damage;
  };
  const auto journal_text = [](const fs::path& folder, const std::string& from, const std::string& to) {
    std::string text = testing::file_bytes(publish_journal_path(folder));
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    testing::put_bytes(publish_journal_path(folder), text.replace(at, from.size(), to));
  };
  const Row rows[] = {
      {"a name not valid UTF-8", [&](const fs::path& f) { journal_text(f, "\"a.csv\"", "\"\xFF.csv\""); }},
      {"no outputs",
       [](const fs::path& f) {
         testing::put_bytes(publish_journal_path(f), "{\"schema_version\":1,\"committed\":false}");
       }},
      {"an empty list of outputs",
       [](const fs::path& f) {
         testing::put_bytes(publish_journal_path(f), "{\"schema_version\":1,\"committed\":false,\"outputs\":[]}");
       }},
      {"a kept file it does not name", [](const fs::path& f) { testing::put_bytes(f / "replaced_9", "whose?"); }},
      {"a kept file it no longer names", [&](const fs::path& f) { journal_text(f, "\"replaced_2\"", "\"\""); }},
      {"not JSON", [](const fs::path& f) { testing::put_bytes(publish_journal_path(f), "{\"outputs\": ["); }},
  };
  for (const Row& row : rows) {
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    testing::put_bytes(out / "a.csv", "old a");
    testing::put_bytes(out / "b.csv", "old b");
    PlacedPublish placed = placed_publish(out, {"a.csv", "b.csv"});
    row.damage(placed.folder);
    const std::string journal = testing::file_bytes(publish_journal_path(placed.folder));
    const PublishCompletion done = complete_publish_journal(placed.folder, out);
    EXPECT_TRUE(done.unreadable) << row.what;
    EXPECT_FALSE(done.whole()) << row.what;
    const std::vector<std::string> lines = publish_completion_log_lines(done);
    ASSERT_EQ(lines.size(), 1u) << row.what;
    EXPECT_NE(lines[0].find("无法读取上次中断的发布记录"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(path_for_message(placed.folder)), std::string::npos) << lines[0];
    EXPECT_EQ(testing::file_bytes(out / "a.csv"), "new a.csv") << row.what;
    EXPECT_EQ(testing::file_bytes(out / "b.csv"), "new b.csv") << row.what;
    EXPECT_EQ(testing::file_bytes(placed.folder / "replaced_1"), "old a") << row.what;
    EXPECT_EQ(testing::file_bytes(placed.folder / "replaced_2"), "old b") << row.what;
    EXPECT_EQ(testing::file_bytes(publish_journal_path(placed.folder)), journal) << row.what;
    release_parse_temp_dir(placed.folder);
  }
}

// Two dead journals over one name (the second run replaced the first one's
// new file and kept it as its earlier file): completed newest first, the
// second gives the first run's file back, then the first gives back the
// file that was there before both; the other order would drop it.
TEST_F(PublishKill, DeadJournalsAreCompletedNewestFirst) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  testing::put_bytes(out / "a.csv", "old a");
  PlacedPublish first = placed_publish(out, {"a.csv"});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  PlacedPublish second = placed_publish(out, {"a.csv"});
  unregister_parse_temp_dir(first.folder);  // both runs end
  unregister_parse_temp_dir(second.folder);
  const std::vector<PublishCompletion> done = complete_dead_publish_journals(out);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].folder, normalize_parse_temp_path(second.folder));
  EXPECT_EQ(testing::file_bytes(out / "a.csv"), "old a");
  EXPECT_TRUE(testing::parse_folders_in(out).empty());
}

// One publish at a time per folder: a second run into a folder where a run
// is publishing waits, says so, and may be stopped while it waits; once the
// first run is killed it completes that run's journal and publishes its own
// whole set. The folder ends as one run's set, and a replacement keeps the
// earlier file's mode.
TEST_F(PublishKill, ASecondRunWaitsForThePublishInItsFolder) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  for (const char* name : {"a.csv", "b.csv"}) testing::put_bytes(out / name, std::string("old ") + name);
  fs::permissions(out / "a.csv", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // the journal, two links, a.csv renamed: then waits before b.csv
  testing::HeldPublish first(5, [&] { publish_new_outputs(testing::output_kinds()[0], out, nullptr); });
  ASSERT_TRUE(first.wait_until_held());
  ASSERT_EQ(testing::file_bytes(out / "a.csv"), "new a.csv") << "the first run is halfway";

  {
    OutputJournal stopped;
    EXPECT_THROW(stopped.lock_folders({out}, [] { throw Stopped("stopped while waiting"); }, {}), Stopped);
  }
  std::atomic<bool> waiting{false};
  std::atomic<bool> done{false};
  std::vector<std::string> said;
  std::string wait_text;
  std::thread second([&] {
    OutputJournal journal;
    said = journal.lock_folders({out}, {}, [&] {
      wait_text = journal.waiting_text();
      waiting = true;
    });
    const InputFiles inputs;
    OutputStaging staging(out, inputs, &journal);
    for (const char* name : {"a.csv", "b.csv"}) testing::put_bytes(staging.stage(out / name, "cannot open"), std::string("second ") + name);
    staging.commit();
    journal.keep();
    done = true;
  });
  for (int i = 0; i < 2000 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(waiting) << "the second run says it waits";
  EXPECT_NE(wait_text.find("（进程 " + std::to_string(first.pid()) + "，用户 "), std::string::npos) << wait_text;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "while the first run publishes";
  first.kill();
  second.join();
  EXPECT_EQ(testing::file_bytes(out / "a.csv"), "second a.csv");
  EXPECT_EQ(testing::file_bytes(out / "b.csv"), "second b.csv");
  EXPECT_EQ(fs::status(out / "a.csv").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string lines;
  for (const std::string& line : said) lines += line;
  EXPECT_NE(lines.find("放回原名"), std::string::npos) << lines;
  EXPECT_NE(lines.find(path_for_message(out / "a.csv")), std::string::npos) << lines;
  EXPECT_TRUE(testing::parse_folders_in(out).empty());
}

// Only the folder's writers can hold its publish lock, and a lock the system
// refuses is never passed over: for each holder, a run that takes the lock
// (and waits, naming whom it waits for) and a run that only completes dead
// journals (and leaves a busy folder alone).
TEST_F(PublishKill, OnlyAWriterHoldsTheLockAndARefusedLockStopsTheRun) {
  const fs::path out = dir_ / "out";
  enum class Outcome { kLocked, kWaits, kRefused };
  struct Holder {
    const char* name;
    // Holds the lock in its way until the returned object goes; fills
    // `who` with what the wait (or the refusal) should say of it.
    std::function<std::shared_ptr<void>(std::string& who)> hold;
    Outcome outcome;
  };
  const auto another_run_writing = [&](std::string text) {
    return [&, text](std::string&) {
      auto other = std::make_shared<PublishFolderLocks>();
      other->lock({out});
      testing::put_bytes(out / kPublishLockFileName, text);
      return std::shared_ptr<void>(other);
    };
  };
  const auto refuse_with = [](int error) {
    return [error](std::string&) {
      platform::set_file_lock_failure_for_testing(error);
      return std::shared_ptr<void>(nullptr, [](void*) { platform::set_file_lock_failure_for_testing(0); });
    };
  };
  const std::vector<Holder> holders = {
      {"nobody", [](std::string&) { return std::shared_ptr<void>(); }, Outcome::kLocked},
      {"a reader's flock on the folder itself",
       [&](std::string&) {
         const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
       },
       Outcome::kLocked},
      {"another user who may only read the folder",
       [&](std::string&) -> std::shared_ptr<void> {
         // Opens the folder for reading, then as a user of no rights here
         // takes every lock it can of it and tries the lock file.
         int ready[2];
         if (::geteuid() != 0 || ::pipe(ready) != 0) return nullptr;
         const pid_t child = ::fork();
         if (child == 0) {
           const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
           char told = 'n';
           if (fd >= 0 && ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
               ::setresuid(65534, 65534, 65534) == 0 && ::flock(fd, LOCK_EX) == 0) {
             const int lock_file = ::openat(fd, kPublishLockFileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
             told = lock_file < 0 && errno == EACCES ? 'y' : 'n';
           }
           [[maybe_unused]] const ssize_t sent = ::write(ready[1], &told, 1);
           ::pause();
           ::_exit(0);
         }
         char told = 0;
         EXPECT_EQ(::read(ready[0], &told, 1), 1);
         EXPECT_EQ(told, 'y') << "the other user holds the folder's flock and cannot make the lock file";
         ::close(ready[0]);
         ::close(ready[1]);
         return std::shared_ptr<void>(nullptr, [child](void*) {
           ::kill(child, SIGKILL);
           ::waitpid(child, nullptr, 0);
         });
       },
       Outcome::kLocked},
      {"another run",
       [&](std::string& who) {
         auto other = std::make_shared<PublishFolderLocks>();
         other->lock({out});
         who = "（进程 " + std::to_string(::getpid()) + "，用户 ";
         return std::shared_ptr<void>(other);
       },
       Outcome::kWaits},
      {"a run on another machine of the share", [&](std::string& who) {
         who = "（主机 far-host 上的进程 " + std::to_string(::getpid()) + "，用户 someone）";
         return another_run_writing(std::to_string(::getpid()) + "\nsomeone\nfar-host\n")(who);
       },
       Outcome::kWaits},
      {"a user's file linked under the lock's name",
       [&](std::string&) {
         testing::put_bytes(out / "notes.txt", "the user's notes");
         fs::create_hard_link(out / "notes.txt", out / kPublishLockFileName);
         return std::shared_ptr<void>(nullptr, [&](void*) {
           EXPECT_EQ(testing::file_bytes(out / "notes.txt"), "the user's notes") << "a linked file is never written";
         });
       },
       Outcome::kLocked},
      {"a folder under the lock's name",
       [&](std::string& who) {
         fs::create_directory(out / kPublishLockFileName);
         who = "已被一个文件夹占用";
         return std::shared_ptr<void>();
       },
       Outcome::kRefused},
      {"a share that refuses locks (ENOLCK)", refuse_with(ENOLCK), Outcome::kRefused},
      {"a share that locks only files open otherwise (EBADF)", refuse_with(EBADF), Outcome::kRefused},
  };
  for (const Holder& holder : holders) {
    fs::remove_all(out);
    fs::create_directories(out);
    fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace);
    testing::put_bytes(out / "a.csv", "earlier");
    std::string who;
    const std::shared_ptr<void> held = holder.hold(who);
    if (std::string(holder.name).starts_with("another user") && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "skipped \"" << holder.name << "\": only root can run a process as another user";
      continue;
    }

    // A run that publishes: its lock, then its outputs.
    bool said = false;
    std::string text;
    Outcome outcome = Outcome::kLocked;
    try {
      OutputJournal journal;
      journal.lock_folders({out}, [&] { if (said) throw Stopped("enough waiting"); }, [&] {
        said = true;
        text = journal.waiting_text();
      });
      const InputFiles inputs;
      OutputStaging staging(out, inputs, &journal);
      testing::put_bytes(staging.stage(out / "a.csv", "cannot open"), "new");
      staging.commit();
      journal.keep();
    } catch (const Stopped&) {
      outcome = Outcome::kWaits;
    } catch (const std::runtime_error& e) {
      outcome = Outcome::kRefused;
      text = e.what();
    }
    EXPECT_EQ(outcome, holder.outcome) << holder.name << ": " << text;
    EXPECT_EQ(testing::file_bytes(out / "a.csv"), outcome == Outcome::kLocked ? "new" : "earlier") << holder.name;
    if (outcome == Outcome::kWaits) {
      EXPECT_TRUE(text.starts_with("正在等待同一输出文件夹中的另一个导出完成")) << text;
      EXPECT_NE(text.find(who), std::string::npos) << holder.name << ": " << text;
    }
    if (outcome == Outcome::kRefused) {
      EXPECT_NE(text.find("无法锁定输出文件夹 " + path_for_message(out)), std::string::npos) << text;
      EXPECT_NE(text.find("未改动该文件夹中的任何文件"), std::string::npos) << text;
      EXPECT_NE(text.find(who), std::string::npos) << holder.name << ": " << text;
    }

    // A run that only completes dead journals never waits, and is refused
    // as the publishing run is.
    const auto started = std::chrono::steady_clock::now();
    try {
      EXPECT_TRUE(complete_dead_publish_journals(out).empty()) << holder.name;
      EXPECT_NE(holder.outcome, Outcome::kRefused) << holder.name << ": a refused lock is said";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(holder.outcome, Outcome::kRefused) << holder.name << ": " << e.what();
      EXPECT_EQ(e.what(), text) << holder.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << holder.name;
    EXPECT_TRUE(testing::parse_folders_in(out).empty()) << holder.name;
    if (holder.outcome != Outcome::kWaits) {
      EXPECT_FALSE(fs::is_regular_file(out / kPublishLockFileName)) << holder.name << ": a free lock leaves no file";
    }
  }
}

// A second name of the lock file that may not be taken off (here a folder
// that refuses every change) refuses the lock with the system's reason:
// nobody holds it, so a run that took it for busy would wait for ever.
TEST_F(PublishKill, ALinkedLockFileThatCannotBeTakenOffRefusesTheLock) {
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  testing::put_bytes(out / "notes.txt", "the user's notes");
  fs::create_hard_link(out / "notes.txt", out / kPublishLockFileName);
  if (!testing::set_immutable(out, true)) GTEST_SKIP() << "no immutable folders here";
  platform::FileLock lock;
  const platform::FileLock::Outcome outcome = lock.try_lock(out / kPublishLockFileName, 0600);
  const int error = lock.error();
  lock.release();
  testing::set_immutable(out, false);
  EXPECT_EQ(outcome, platform::FileLock::Outcome::kFailed);
  EXPECT_EQ(error, EPERM);
  EXPECT_EQ(testing::file_bytes(out / "notes.txt"), "the user's notes");
}

// Two users who write a team folder through its group, each with a group
// of their own as the maker of their files (as Debian gives every user):
// the second waits for the first's publish rather than being refused, and
// takes the lock file the first left when it was killed.
TEST_F(PublishKill, AColleagueWhoWritesTheFolderThroughItsGroupWaitsForTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run processes as other users";
  constexpr gid_t kTeam = 5000;
  const fs::path out = dir_ / "team";
  fs::create_directories(out);
  ASSERT_EQ(::chown(out.c_str(), 0, kTeam), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0775), 0);
  // Runs `body` in the folder as user `uid` of its own group and the team;
  // what it tells through the pipe comes back, one letter.
  const auto as_user = [&](uid_t uid, int tell, const std::function<char()>& body) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const gid_t groups[] = {kTeam};
    char told = 'e';
    if (fd >= 0 && ::fchdir(fd) == 0 && ::setgroups(1, groups) == 0 && ::setresgid(uid, uid, uid) == 0 &&
        ::setresuid(uid, uid, uid) == 0) {
      told = body();
    }
    [[maybe_unused]] const ssize_t sent = ::write(tell, &told, 1);
    ::pause();
    ::_exit(0);
  };
  const auto tries_the_lock = [] {
    PublishFolderLocks locks;
    bool waited = false;
    try {
      locks.lock({"."}, [&] { if (waited) throw Stopped("enough waiting"); }, [&] { waited = true; });
    } catch (const Stopped&) {
      return 'w';
    } catch (const std::exception&) {
      return 'r';
    }
    return 'l';
  };
  const auto reap = [](pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  char told = 0;
  const pid_t first = as_user(1000, pipe_fds[1], [] {
    static PublishFolderLocks held;  // kept until the process is killed
    held.lock({"."});
    return 'y';
  });
  ASSERT_EQ(::read(pipe_fds[0], &told, 1), 1);
  EXPECT_EQ(told, 'y') << "the first user holds the lock";
  struct stat lock_file {};
  EXPECT_EQ(::stat((out / kPublishLockFileName).c_str(), &lock_file), 0);
  EXPECT_EQ(lock_file.st_gid, kTeam) << "the lock file is the folder's group's";

  const pid_t second = as_user(65534, pipe_fds[1], tries_the_lock);
  ASSERT_EQ(::read(pipe_fds[0], &told, 1), 1);
  EXPECT_EQ(told, 'w') << "the colleague waits, not refused";
  reap(second);

  reap(first);
  const pid_t after = as_user(65534, pipe_fds[1], tries_the_lock);
  ASSERT_EQ(::read(pipe_fds[0], &told, 1), 1);
  EXPECT_EQ(told, 'l') << "the lock file a killed run left is the colleague's to take";
  reap(after);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace mml
