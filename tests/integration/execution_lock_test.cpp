// The execution lock: who may take it, which lock files are stale, and the
// race of several requests over one dead holder's lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/time_helpers.h"
#include "integration/execution_lock.h"
#include "platform/file_times.h"
#include "tests/cloud/local_store_fixture.h"
#include "tests/support/waiting_child.h"

namespace {

namespace fs = std::filesystem;
using mml::Json;

// A process id that no longer runs: a child that has ended and was reaped.
std::int64_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

class ExecutionLock : public mml::testing::LocalStoreTest {
 protected:
  fs::path lock_path() const { return root / "local" / "Tabrix" / "ai_skill_execution.lock"; }
  void write_lock(const std::string& text, int age_hours = 0) {
    fs::create_directories(lock_path().parent_path());
    std::ofstream(lock_path(), std::ios::binary) << text;
    if (age_hours > 0) {
      const auto when = fs::last_write_time(lock_path()) - std::chrono::hours(age_hours);
      fs::last_write_time(lock_path(), when);
    }
  }
  std::string lock_text() const {
    std::ifstream in(lock_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // true: taken; false: busy.
  bool try_take(const std::string& id = "r1") {
    mml::SkillExecutionLock lock(id, "parse");
    try {
      lock.acquire();
    } catch (const mml::SkillBusyError&) {
      return false;
    }
    lock.held = false;  // leave the file for the test to read
    return true;
  }
};

TEST_F(ExecutionLock, TakesAFreeLockWithTheCompactDocument) {
  mml::SkillExecutionLock lock(std::string(150, 'a') + "报表报表", "parse-and-more-than-thirty-two-bytes-long");
  lock.acquire();
  ASSERT_TRUE(lock.held);
  const Json doc = Json::parse(lock_text());
  // 150 + 3 × 3 bytes fit in 160; the fourth character would be cut in two.
  EXPECT_EQ(doc["request_id"].as_string(), std::string(150, 'a') + "报表报");
  EXPECT_EQ(doc["action"].as_string().size(), 32u);
  EXPECT_EQ(doc["pid"].as_int64(), getpid());
  EXPECT_EQ(lock_text(), doc.dump());
  // Private to the user, and without write permission: the mark of a lock
  // whose holder proves itself by its kernel lock.
  EXPECT_EQ(fs::status(lock_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_exec);
  lock.release();
  EXPECT_FALSE(fs::exists(lock_path()));
  lock.release();  // harmless
}

TEST_F(ExecutionLock, ReleaseRemovesOnlyTheLockItPlaced) {
  // Another request may have put its own lock in this job's place: the end
  // of this job must leave it, or a third job could start beside it.
  const std::string other = "{\"action\":\"parse\",\"pid\":1,\"request_id\":\"other\"}";
  const fs::path aside = root / "aside.lock";
  struct Case {
    std::string name;
    std::function<void(const fs::path& lock)> meanwhile;
    bool removed;  // else the lock's name holds what meanwhile left there
  };
  const std::vector<Case> cases = {
      {"still its own", [](const fs::path&) {}, true},
      {"replaced by another's lock",
       [&](const fs::path& lock) {
         std::ofstream(aside, std::ios::binary) << other;
         fs::rename(aside, lock);
       },
       false},
      {"rewritten in place with another's document",
       [&](const fs::path& lock) { std::ofstream(lock, std::ios::binary | std::ios::trunc) << other; }, false},
      {"replaced by another file with the same document",
       [&](const fs::path& lock) {
         fs::copy_file(lock, aside);
         fs::rename(aside, lock);
       },
       false},
      {"replaced by a link to its own file",
       [&](const fs::path& lock) {
         fs::rename(lock, aside);
         fs::create_symlink(aside, lock);
       },
       false},
      {"removed", [](const fs::path& lock) { fs::remove(lock); }, true},
  };
  for (const Case& c : cases) {
    mml::SkillExecutionLock lock("mine", "parse");
    lock.acquire();
    c.meanwhile(lock_path());
    const fs::file_status before = fs::symlink_status(lock_path());
    const std::string text = lock_text();
    lock.release();
    EXPECT_FALSE(lock.held) << c.name;
    if (c.removed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock_path()))) << c.name;
    } else {
      EXPECT_EQ(fs::symlink_status(lock_path()).type(), before.type()) << c.name;
      EXPECT_EQ(lock_text(), text) << c.name;
    }
    fs::remove(lock_path());
    fs::remove(aside);
  }
}

TEST_F(ExecutionLock, StaleAndLiveLockFiles) {
  const std::int64_t dead = dead_pid();
  struct Case {
    std::string name;
    std::string content;
    int age_hours;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"dead pid", "{\"pid\":" + std::to_string(dead) + ",\"request_id\":\"old\"}", 0, true},
      // A pid that names no process (0 or less, any kind but a number) is
      // stale at once, as is one beyond the pid range; true too, which
      // would read as init and never expire. A fraction is cut toward zero:
      // 1.5 names init, which lives but is not this program.
      {"pid 0", "{\"pid\":0}", 0, true},
      {"negative pid", "{\"pid\":-5}", 0, true},
      {"pid as a string", "{\"pid\":\"123\"}", 0, true},
      {"pid null", "{\"pid\":null}", 0, true},
      {"no pid", "{\"request_id\":\"old\"}", 0, true},
      {"pid 2^40", "{\"pid\":1099511627776}", 0, true},
      {"pid past the pid range", "{\"pid\":4194305}", 0, true},
      {"pid true", "{\"pid\":true}", 0, true},
      {"pid false", "{\"pid\":false}", 0, true},
      {"pid 1.5", "{\"pid\":1.5}", 0, true},
      {"pid 0.5", "{\"pid\":0.5}", 0, true},
      {"two-line form, pid 0", "0\n2026-01-01T00:00:00+00:00", 0, true},
      {"two-line form, pid 1.5", "1.5\n2026-01-01T00:00:00+00:00", 0, false},
      {"two-line form, dead", " " + std::to_string(dead) + " \r\n2026-01-01T00:00:00+00:00\r\n", 0, true},
      {"our own pid", "{\"pid\":" + std::to_string(getpid()) + "}", 0, false},
      {"two-line form, our pid", std::to_string(getpid()) + "\nx", 0, false},
      {"garbage 7 hours old", "garbage", 7, true},
      {"garbage 5 hours old", "garbage", 5, false},
      {"empty object 5 hours old", "{}", 5, false},
      {"empty file 7 hours old", "", 7, true},
  };
  for (const Case& c : cases) {
    write_lock(c.content, c.age_hours);
    EXPECT_EQ(try_take(), c.taken) << c.name;
    if (c.taken) {
      EXPECT_EQ(Json::parse(lock_text())["pid"].as_int64(), getpid()) << c.name;
    } else {
      EXPECT_EQ(lock_text(), c.content) << c.name;  // the holder's file is untouched
    }
    fs::remove(lock_path());
  }
}

TEST_F(ExecutionLock, AFifoInPlaceOfTheLockIsAnUnreadableLock) {
  // Opening a FIFO for reading blocks until a writer comes: the lock must
  // not wait for one.
  fs::create_directories(lock_path().parent_path());
  ASSERT_EQ(::mkfifo(lock_path().c_str(), 0600), 0);
  EXPECT_FALSE(try_take());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(lock_path())));
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(7);
  fs::last_write_time(lock_path(), old);
  EXPECT_TRUE(try_take());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_path())));
}

TEST_F(ExecutionLock, AZombieHolderCountsDead) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  // Unreaped: the child stays a zombie until waitpid below.
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  write_lock("{\"pid\":" + std::to_string(child) + "}");
  EXPECT_TRUE(try_take());
  int status = 0;
  waitpid(child, &status, 0);
}

TEST_F(ExecutionLock, ALiveHolderHoldsOnlyAsAChannelJobStartedBeforeTheLock) {
  // After a crash the lock's process id may be given to another program,
  // or to a later run of this one: neither holds the lock. What makes a
  // holder is a channel job (the request option on its command line), under
  // whatever file name it runs; this program without it is no job.
  const mml::testing::WaitingChild job_child(mml::testing::channel_job_command());
  const mml::testing::WaitingChild ours_child(false);
  const mml::testing::WaitingChild sleeper_child(true);
  const pid_t job = job_child.pid();
  const pid_t ours = ours_child.pid();
  const pid_t sleeper = sleeper_child.pid();
  const std::string now = mml::now_utc_iso8601();  // all started before this
  struct Case {
    std::string name;
    pid_t pid;
    std::string started_at;  // empty: no such member
    bool taken;
  };
  const std::vector<Case> cases = {
      {"a channel job under another file name, started before the lock", job, now, false},
      {"a channel job, lock time unknown", job, "", false},
      {"a channel job, lock time unreadable", job, "yesterday", false},
      {"a channel job, started after the lock", job, "2000-01-01T00:00:00+00:00", true},
      {"this program, but no channel job", ours, now, true},
      {"this process, started after the lock (an earlier run with its id)", getpid(), "2000-01-01T00:00:00+00:00",
       true},
      {"this process, started before the lock", getpid(), now, false},
      {"another program, started before the lock", sleeper, now, true},
      {"another program, lock time unknown", sleeper, "", true},
  };
  for (const Case& c : cases) {
    Json document = Json::object();
    document.set("pid", static_cast<std::int64_t>(c.pid));
    if (!c.started_at.empty()) document.set("started_at_utc", c.started_at);
    write_lock(document.dump());
    EXPECT_EQ(try_take(), c.taken) << c.name;
    fs::remove(lock_path());
  }
}

TEST_F(ExecutionLock, ALinkAtTheLocksNameIsNeverFollowed) {
  // A young link that leads nowhere cannot be judged: busy, and nothing is
  // made where it leads.
  fs::create_directories(lock_path().parent_path());
  const fs::path elsewhere = root / "elsewhere.txt";
  fs::create_symlink(elsewhere, lock_path());
  EXPECT_FALSE(try_take());
  EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lock_path())));
  EXPECT_EQ(std::distance(fs::directory_iterator(lock_path().parent_path()), {}), 1);  // no temporary left
}

TEST_F(ExecutionLock, BusyErrorCarriesTheHoldersDocument) {
  write_lock("{\"action\":\"parse\",\"pid\":" + std::to_string(getpid()) + ",\"request_id\":\"held\"}");
  mml::SkillExecutionLock lock("r2", "parse");
  try {
    lock.acquire();
    FAIL();
  } catch (const mml::SkillBusyError& e) {
    EXPECT_STREQ(e.what(), "skill_busy");
    EXPECT_EQ(e.detail["request_id"].as_string(), "held");
  }
  EXPECT_FALSE(lock.held);
}

TEST_F(ExecutionLock, ManyRequestsAtOneDeadHoldersLockTakeItOnce) {
  const std::int64_t dead = dead_pid();
  for (int round = 0; round < 20; ++round) {
    write_lock("{\"pid\":" + std::to_string(dead) + "}");
    std::atomic<int> taken{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Kept to the end of the round: the winner holds the lock while the
    // others judge it.
    std::vector<std::unique_ptr<mml::SkillExecutionLock>> locks(6);
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        locks[i] = std::make_unique<mml::SkillExecutionLock>("r", "parse");
        try {
          locks[i]->acquire();
          ++taken;
        } catch (const mml::SkillBusyError&) {
        }
        locks[i]->held = false;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(taken.load(), 1) << "round " << round;
    fs::remove(lock_path());
  }
}

TEST_F(ExecutionLock, ReadsTheTwoLineForm) {
  write_lock("  42\r\n2026-05-01T10:00:00+00:00\r\nmore");
  const Json doc = mml::read_skill_lock_document(lock_path());
  EXPECT_EQ(doc.dump(), "{\"pid\":42,\"started_at_utc\":\"2026-05-01T10:00:00+00:00\\r\"}");
  write_lock("99999999999999999999\nx");
  EXPECT_EQ(mml::read_skill_lock_document(lock_path()).dump(), "{}");
  EXPECT_EQ(mml::read_skill_lock_document(root / "missing").dump(), "{}");
}

}  // namespace
