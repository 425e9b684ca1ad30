// Earlier outputs of each kind a publish replaces (a CSV set, a workbook, a
// database alone, with a hot rollback journal, with a write-ahead log), the
// new outputs that replace them, and the reader's judgement of a folder:
// every earlier output whole under its name, or every new one. A run killed
// while publishing is made by ending a child process at a chosen step.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/publish_journal.h"

namespace mml::testing {

inline constexpr int kEndedAtStep = 9;
inline int g_steps_to_end = 0;

inline void end_run_at_step() {
  if (--g_steps_to_end == 0) ::_exit(kEndedAtStep);
}

// Runs body in a child process that ends at once, as a killed run would, at
// its publishing step `step` (from 1); whether it got there.
inline bool ended_at_step(int step, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_steps_to_end = step;
    set_publish_step_hook_for_testing(end_run_at_step);
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kEndedAtStep;
}

inline int g_steps_to_hold = 0;
inline int g_held_ready_fd = -1;
inline int g_held_go_fd = -1;

// Holds this process's publish at its step `step` (from 1) and at each one after
// it: it writes a byte to ready_fd, then waits for one on go_fd (or its end),
// so a test can run another road meanwhile or kill the held run there.
inline void hold_publish_at_step(int step, int ready_fd, int go_fd) {
  g_steps_to_hold = step;
  g_held_ready_fd = ready_fd;
  g_held_go_fd = go_fd;
  set_publish_step_hook_for_testing([] {
    if (--g_steps_to_hold > 0) return;
    char c = 0;
    (void)!::write(g_held_ready_fd, &c, 1);
    (void)!::read(g_held_go_fd, &c, 1);
  });
}

// A child process that runs body with its publish held at its step `step`
// (from 1), as hold_publish_at_step holds it, so a test can run another road
// meanwhile and then kill the held run there. Killed and reaped when it goes
// out of scope, so a failed assertion leaves no child behind.
class HeldPublish {
 public:
  HeldPublish(int step, const std::function<void()>& body) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      hold_publish_at_step(step, ready_[1], go_[0]);
      body();
      ::_exit(0);
    }
  }
  ~HeldPublish() {
    kill();
    for (const int fd : {ready_[0], ready_[1], go_[0], go_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  HeldPublish(const HeldPublish&) = delete;
  HeldPublish& operator=(const HeldPublish&) = delete;

  // Whether the run has got to its step and is held there.
  bool wait_until_held() const {
    char c = 0;
    return pid_ > 0 && ::read(ready_[0], &c, 1) == 1;
  }
  pid_t pid() const { return pid_; }
  // Ends the held run as SIGKILL ends a run, and reaps it.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

// Makes a folder refuse every change (immutable), or take them again; false
// where that cannot be done (it needs root and a file system that has it).
inline bool set_immutable(const std::filesystem::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The answers of sql on the database at path, each followed by ";", or the
// error; a missing database is made only when `create`.
inline std::string sqlite_answer(const std::filesystem::path& path, const std::string& sql, bool create = false) {
  sqlite3* db = nullptr;
  std::string answer;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    answer = "cannot open";
  } else {
    char* error = nullptr;
    const auto collect = [](void* out, int columns, char** values, char**) {
      for (int i = 0; i < columns; ++i) *static_cast<std::string*>(out) += (values[i] ? values[i] : "null") + std::string(";");
      return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), collect, &answer, &error) != SQLITE_OK) answer = error ? error : "error";
    sqlite3_free(error);
  }
  sqlite3_close(db);
  return answer;
}

// What a reader finds in the database: its integrity and its table's rows.
inline std::string database_content(const std::filesystem::path& path, const std::string& table) {
  return sqlite_answer(path, "PRAGMA integrity_check; SELECT count(*), sum(length(v)), min(v), max(v) FROM " + table + ";");
}

inline void run_in_child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// 4,000 rows of table t, committed, in a database that keeps its pages in
// the main file after each commit.
inline void make_database(const std::filesystem::path& path, const char* journal_mode) {
  const std::string sql = std::string("PRAGMA journal_mode=") + journal_mode +
                          "; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v TEXT);"
                          " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                          " INSERT INTO t SELECT printf('old row %05d ----------------------------------', i) FROM n;";
  if (std::string(journal_mode) == "WAL") {
    // Ended without a checkpoint: the rows live in the log only, and the
    // database alone has no table t.
    run_in_child([&] {
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      ::_exit(0);
    });
    return;
  }
  sqlite_answer(path, sql, true);
  if (std::string(journal_mode) == "DELETE") {
    // An update that spilled into the main file before a crash: the hot
    // journal is all that makes the database read as committed.
    run_in_child([&] {
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; UPDATE t SET v = replace(v, 'old', 'NEW');", nullptr, nullptr,
                   nullptr);
      ::_exit(0);
    });
  }
}

// One kind of output: the earlier files, the new files a run stages over
// them, and whether a folder holds either whole.
struct OutputKind {
  const char* name;
  std::function<void(const std::filesystem::path& out)> make_earlier;
  // (final path, companions) of each new output, written at `staged(final, companions)`.
  std::vector<std::string> finals;
  bool database = false;
  std::vector<std::string> earlier_companions;  // companion names the earlier output has
};

inline std::vector<std::filesystem::path> database_companions(const std::filesystem::path& db) {
  return {db.native() + "-journal", db.native() + "-wal", db.native() + "-shm"};
}

inline const std::vector<OutputKind>& output_kinds() {
  static const std::vector<OutputKind> kinds = {
      {"a CSV set",
       [](const std::filesystem::path& out) {
         put_bytes(out / "a.csv", "old a");
         put_bytes(out / "b.csv", "old b");
       },
       {"a.csv", "b.csv", "c.csv"},
       false,
       {}},
      {"a workbook", [](const std::filesystem::path& out) { put_bytes(out / "r.xlsx", "old book"); }, {"r.xlsx"}, false, {}},
      {"a database", [](const std::filesystem::path& out) { make_database(out / "o.db", "OFF"); }, {"o.db"}, true, {}},
      {"a database with a hot journal",
       [](const std::filesystem::path& out) { make_database(out / "o.db", "DELETE"); },
       {"o.db"},
       true,
       {"o.db-journal"}},
      {"a database with a write-ahead log",
       [](const std::filesystem::path& out) { make_database(out / "o.db", "WAL"); },
       {"o.db"},
       true,
       {"o.db-wal", "o.db-shm"}},
  };
  return kinds;
}

// The new file a run writes for `final`.
inline void write_new_output(const std::filesystem::path& staged, const std::string& final) {
  if (final == "o.db") {
    sqlite_answer(staged, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('new');", true);
  } else {
    put_bytes(staged, "new " + final);
  }
}

inline const std::string& old_database_content() {
  static const std::string content = [] {
    const std::filesystem::path reference = std::filesystem::temp_directory_path() /
                                            ("mml_reference_" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(reference);
    make_database(reference, "OFF");
    std::string text = database_content(reference, "t");
    std::filesystem::remove(reference);
    return text;
  }();
  return content;
}

// Whether every earlier output of kind is whole under its name (old), or
// every new output is (new); "neither: ..." otherwise.
inline std::string judge_outputs(const OutputKind& kind, const std::filesystem::path& out) {
  if (kind.database) {
    const std::string content = database_content(out / "o.db", "t");
    if (content == old_database_content()) return "old";
    if (content == "ok;1;3;new;new;") return "new";
    return "neither: " + content;
  }
  bool all_old = true;
  bool all_new = true;
  for (const std::string& name : kind.finals) {
    const std::string bytes = std::filesystem::exists(out / name) ? file_bytes(out / name) : "<missing>";
    const std::string old = name == "c.csv" ? "<missing>" : name == "r.xlsx" ? "old book" : "old " + name.substr(0, 1);
    all_old = all_old && bytes == old;
    all_new = all_new && bytes == "new " + name;
  }
  return all_old ? "old" : all_new ? "new" : "neither";
}

// Entries of out named like parse folders.
inline std::vector<std::string> parse_folders_in(const std::filesystem::path& out) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("mml_parse_", 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace mml::testing
