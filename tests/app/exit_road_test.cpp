// How the graphical road ends when workers are still busy: exit-driver runs
// the product's graphical start in its own process (crash handlers on, its
// tail ending in _exit), closes the window from a script while an export or
// held cloud requests are under way, and this test, which owns the server,
// checks that the process ended cleanly: exit code 0, in time, no crash-log
// record and no sanitizer report.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/start/crash_log.h"
#include "tests/app/app_env_fixture.h"
#include "tests/cloud/fake_cloud_server.h"
#include "tools/capture_generator.h"

extern char** environ;

namespace mml::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every request the client makes in the first seconds of a run (start-up
// sync, usage upload) carries a 10 s time-out.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
// Far beyond any healthy run, even under a sanitizer: a driver still alive
// then hangs.
constexpr auto kDriverLimit = std::chrono::seconds(90);

struct DriverRun {
  int exit_code = -1;   // -1: not a normal exit
  int signal = 0;       // the signal that ended it, if any
  bool timed_out = false;
  Clock::time_point ended;
  std::string out;
  std::string err;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The crash log is UTF-16LE; its records are ASCII apart from paths.
std::string crash_log_text() {
  std::string text;
  for (char c : read_text(mml::app::crash_log_path())) {
    if (c != '\0') text += c;
  }
  return text;
}

// The lines a sanitizer writes when it finds something.
bool has_sanitizer_report(const std::string& err) {
  for (const char* mark : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                           "runtime error:"}) {
    if (err.find(mark) != std::string::npos) return true;
  }
  return false;
}

class ExitRoadTest : public AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    set_env("QT_QPA_PLATFORM", "offscreen");
    set_env("XDG_STATE_HOME", (root / "home" / "state").string());
    server = std::make_unique<FakeCloudServer>();
    set_env("MML_TEST_CLOUD_PORT", std::to_string(server->port()));
  }

  void TearDown() override {
    server.reset();  // releases the requests it still holds
    AppEnvTest::TearDown();
  }

  // Starts exit-driver with `args` in this test's environment and waits for
  // its end (killing it past kDriverLimit).
  DriverRun run_driver(const std::vector<std::string>& args) {
    const std::string program = std::string(MML_BIN_DIR) + "/exit-driver";
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const fs::path out = root / "driver.out";
    const fs::path err = root / "driver.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&files, root.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    DriverRun run;
    if (spawned != 0) {
      run.err = "cannot start " + program;
      return run;
    }
    const Clock::time_point limit = Clock::now() + kDriverLimit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > limit) {
        run.timed_out = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.ended = Clock::now();
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = read_text(out);
    run.err = read_text(err);
    return run;
  }

  // What holds for every run: ended by itself with 0, nothing in the crash
  // log, nothing from a sanitizer.
  void expect_clean_end(const DriverRun& run, const std::string& last_step) {
    EXPECT_FALSE(run.timed_out) << "the driver hung";
    EXPECT_EQ(run.signal, 0) << "the driver died by a signal";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.out.find("exit-driver: " + last_step), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(mml::app::crash_log_path())) << crash_log_text();
    EXPECT_FALSE(has_sanitizer_report(run.err)) << run.err;
    if (HasFailure()) {
      std::fprintf(stderr, "driver stdout:\n%s\ndriver stderr:\n%s\n", run.out.c_str(), run.err.c_str());
    }
  }

  std::unique_ptr<FakeCloudServer> server;
};

TEST_F(ExitRoadTest, ClosingDuringALongExportEndsCleanly) {
  // Large enough that parsing is still going on when the window closes,
  // small enough that the scan before it stays short under a sanitizer.
  const fs::path captures = root / "home" / "captures";
  fs::create_directories(captures);
  for (int i = 0; i < 3; ++i) {
    mml::bench::CaptureGenerator(40 + i).write_file(captures / ("site_" + std::to_string(i) + ".txt"), 4 << 20);
  }
  const Clock::time_point started = Clock::now();
  const DriverRun run = run_driver({"close-during-export", captures.string()});
  std::printf("close during export: driver ran %.2f s\n",
              std::chrono::duration<double>(run.ended - started).count());
  expect_clean_end(run, "closing during the export");
  // The outputs go beside the captures. The close came while the export was
  // still at work: it stopped, and left neither an output nor a folder of
  // its own.
  const std::string mark = "exit-driver: output folder ";
  const auto at = run.out.find(mark);
  ASSERT_NE(at, std::string::npos);
  const auto from = at + mark.size();
  EXPECT_EQ(fs::path(run.out.substr(from, run.out.find('\n', from) - from)), captures);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(captures)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"site_0.txt", "site_1.txt", "site_2.txt"}));
}

TEST_F(ExitRoadTest, ClosingWhileTheServerHoldsEveryRequestEndsBeforeTheirTimeOut) {
  // Shared with the server's threads, which may outlive this test's body.
  struct FirstRequest {
    std::mutex mutex;
    std::optional<Clock::time_point> at;
  };
  auto first = std::make_shared<FirstRequest>();
  auto hold = [first](const LoggedRequest&) {
    {
      std::lock_guard<std::mutex> lock(first->mutex);
      if (!first->at) first->at = Clock::now();
    }
    return ScriptedReply::never();  // held until the server stops
  };
  for (const char* path : {"/api/meta", "/api/meta/secure", "/api/usage/report"}) server->set_handler(path, hold);

  const Clock::time_point started = Clock::now();
  const DriverRun run = run_driver({"close-after-start"});
  std::printf("close after start: driver ran %.2f s\n", std::chrono::duration<double>(run.ended - started).count());
  expect_clean_end(run, "closing 2 s after start");

  std::lock_guard<std::mutex> lock(first->mutex);
  ASSERT_TRUE(first->at.has_value()) << "no request reached the server before the close";
  // The earliest held request would fail kRequestTimeout after it was sent;
  // the process must be gone before then, not waiting for it.
  const auto held = run.ended - *first->at;
  std::printf("close after start: first held request to exit %.2f s\n", std::chrono::duration<double>(held).count());
  EXPECT_LT(held, kRequestTimeout);
}

}  // namespace
}  // namespace mml::testing
