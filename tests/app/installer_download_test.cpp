// Installer download against the HTTPS test server: the verified file, its
// start, every refusal with the user's text, the folder checks and the name.
#include "app/update/installer_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloud/cloud_errors.h"
#include "foundation/crypto.h"
#include "tests/app/app_env_fixture.h"
#include "tests/cloud/cloud_test_constants.h"
#include "tests/cloud/fake_cloud_server.h"

namespace mml::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeCloudServer;
using testing::LoggedRequest;
using testing::ScriptedReply;

constexpr const char* kWriteFailed = "安装包写入本地磁盘失败。";
// Shared by the upper-case, wrong and missing digest cases, so the user sees one text whichever
// way the check fails.
constexpr const char* kDigestFailed = "安装包校验失败（SHA256 不一致），已删除损坏文件。";
constexpr const char* kDownloadPath = "/dl/Tabrix_Setup.exe";

// The cast to unsigned char comes first because std::toupper is undefined for negative values,
// which a plain char may hold.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The served "installer" is a small shell script that creates the marker file when run, so a test
// can tell from the disk whether it was started.
class InstallerDownloadTest : public testing::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    testing::set_test_server_port(server.port());
    marker = root / "started.marker";
    installer = "#!/bin/sh\necho started > '" + marker.string() + "'\n";
  }

  void serve(ScriptedReply reply) {
    // The handler keeps its own copy of the reply, since it runs after serve() has returned. Tests
    // call serve() again to change what the same path answers.
    server.set_handler(kDownloadPath, [reply](const LoggedRequest&) { return reply; });
  }
  // Built through update_download_job from a status object, as a bare path plus the server's
  // origin, so joining the two is exercised by each download here.
  UpdateDownloadJob job(const std::string& sha, const std::string& version = "2.1.11") {
    Json status = Json::object();
    status.set("download_url", kDownloadPath);
    status.set("sha256", sha);
    status.set("version", version);
    return update_download_job(status, server.origin());
  }
  fs::path folder() const { return tmp / "TabrixUpdate"; }
  std::vector<std::string> folder_listing() const { return testing::file_names_in(folder()); }
  // An empty result means the download succeeded, so comparing with an expected text also fails
  // when no error was thrown.
  std::string error_of(const UpdateDownloadJob& j) {
    try {
      download_installer(j);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Polls up to 200 times at 50 ms, about 10 s, because the started script runs on its own and may
  // create the marker after start_installer returns.
  bool marker_appears() {
    for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(marker);
  }

  FakeCloudServer server;
  fs::path marker;
  std::string installer;
};

TEST_F(InstallerDownloadTest, MatchingDigestLeavesTheNamedInstallerWhichStarts) {
  serve(ScriptedReply::raw(200, installer, "application/octet-stream"));
  const fs::path path = download_installer(job(sha256_hex(installer)));
  EXPECT_EQ(path, folder() / "Tabrix_Setup_V2.1.11.exe");
  // Comparing the whole listing also shows that no partial or temporary file stays beside the
  // installer.
  EXPECT_EQ(folder_listing(), std::vector<std::string>{"Tabrix_Setup_V2.1.11.exe"});
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer);
  // The folder must be exactly 0700, while for the file only the group and other bits are checked
  // and must all be clear.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  ASSERT_EQ(server.requests_to(kDownloadPath).size(), 1u) << "a path from the server origin";

  ASSERT_TRUE(start_installer(path.string()));
  EXPECT_TRUE(marker_appears());

  // A second download replaces the file.
  const std::string newer = installer + "# newer\n";
  // The version is unchanged, so the file name is too: the new bytes must take the place of the
  // existing file.
  serve(ScriptedReply::raw(200, newer, "application/octet-stream"));
  download_installer(job(sha256_hex(newer)));
  std::ifstream again(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), newer);
  EXPECT_EQ(folder_listing().size(), 1u);
}

TEST_F(InstallerDownloadTest, FailuresGiveTheUsersTextAndLeaveNothing) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string sha;
    std::string error;
  };
  const std::string good = sha256_hex(installer);
  // The first three cases serve the same complete body, so the digest alone decides; an upper-case
  // one is refused because the comparison is case-sensitive. The empty body also fails to match
  // its digest, yet the HTTP text is expected, so that check has to come before the digest's.
  const Case cases[] = {
      {"upper-case digest", ScriptedReply::raw(200, installer, "application/octet-stream"), upper(good), kDigestFailed},
      {"wrong digest", ScriptedReply::raw(200, installer, "application/octet-stream"), sha256_hex("x"), kDigestFailed},
      {"missing digest", ScriptedReply::raw(200, installer, "application/octet-stream"), "", kDigestFailed},
      {"not found", ScriptedReply::raw(404, "nope", "text/plain"), good, "服务器返回异常（HTTP 404）。"},
      {"empty body", ScriptedReply::raw(200, "", "application/octet-stream"), good, "服务器返回异常（HTTP 200）。"},
  };
  for (const auto& c : cases) {
    serve(c.reply);
    EXPECT_EQ(error_of(job(c.sha)), c.error) << c.name;
    EXPECT_TRUE(folder_listing().empty()) << c.name;
  }
}

TEST_F(InstallerDownloadTest, CutReplyGivesTheHttpClientsText) {
  // Only the first 10 bytes, "#!/bin/sh" and its line end, are handed out, while the digest is
  // that of the whole script.
  serve(ScriptedReply::close_early(installer.substr(0, 10)));
  const std::string error = error_of(job(sha256_hex(installer)));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("服务器返回异常"), std::string::npos) << error;
  EXPECT_TRUE(folder_listing().empty());
}

// A server that keeps a trickle going is cut off at the whole download's
// deadline, not only when it stalls; the bytes go to disk as they arrive
// rather than piling up in memory, and the partial file goes on failure.
TEST_F(InstallerDownloadTest, TrickleEndsAtTheDeadlineWithTheBodyStreamedToDisk) {
  serve(ScriptedReply::dribble(installer, 100));
  UpdateDownloadJob slow = job(sha256_hex(installer));
  // This value comes back in the expected error text as "2 s" and sets the lower time bound of 1.9
  // s below.
  slow.deadline_seconds = 2;
  // The folder is watched for as long as the download runs, since a loaded
  // machine may take most of the 2 s to the first byte of the body.
  std::uintmax_t seen_on_disk = 0;
  // The flag is atomic because both threads use it. seen_on_disk is a plain variable: the watcher
  // alone touches it while running, and this thread reads it after the join.
  std::atomic<bool> ended{false};
  std::thread watcher([&] {
    while (!ended && seen_on_disk == 0) {
      std::error_code ignored;
      // The error_code form yields an empty range while the folder does not exist yet; an
      // exception leaving this thread would end the whole test program.
      for (const auto& entry : fs::directory_iterator(folder(), ignored)) {
        seen_on_disk = std::max(seen_on_disk, entry.file_size(ignored));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of(slow);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Must be set before the join: if no bytes ever showed up, the watcher would otherwise loop
  // forever.
  ended = true;
  watcher.join();
  EXPECT_EQ(error, "网络请求失败（错误码 28）：not finished within 2 s");
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 30.0);
  EXPECT_GT(seen_on_disk, 0u) << "the body reaches the file while it downloads";
  EXPECT_TRUE(folder_listing().empty());
}

TEST_F(InstallerDownloadTest, UnsafeDownloadFolderIsRefused) {
  serve(ScriptedReply::raw(200, installer, "application/octet-stream"));
  const std::string sha = sha256_hex(installer);
  const fs::path elsewhere = root / "elsewhere";
  // The link's target is made private (0700) and belongs to the same user, so the link itself is
  // the one reason left to refuse it.
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);

  fs::create_directory_symlink(elsewhere, folder());
  EXPECT_EQ(error_of(job(sha)), kWriteFailed) << "a link";
  // Nothing may have been written through the link. The remove below deletes the link, not its
  // target.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(folder());

  fs::create_directory(folder());
  // 0750 opens the folder to the group, 0705 to others and 0777 to both with write access. chmod
  // sets these exactly, whereas a mode given at creation would be cut by the umask.
  for (const mode_t mode : {0750, 0705, 0777}) {
    ::chmod(folder().c_str(), mode);
    EXPECT_EQ(error_of(job(sha)), kWriteFailed) << std::oct << mode;
    EXPECT_TRUE(folder_listing().empty());
  }
  ::chmod(folder().c_str(), 0700);
  // Changing the owner needs root. The mode is 0700 again by now and root could write here anyway,
  // so the refusal has to come from the ownership check.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder().c_str(), 4242, 4242), 0);
    EXPECT_EQ(error_of(job(sha)), kWriteFailed) << "another user's folder";
    EXPECT_TRUE(folder_listing().empty());
    ASSERT_EQ(::chown(folder().c_str(), 0, 0), 0);
  }
  fs::remove(folder());
  write_text(folder(), "a file");
  EXPECT_EQ(error_of(job(sha)), kWriteFailed) << "a file";
}

TEST_F(InstallerDownloadTest, MissingTemporaryFolderNamesTheLookup) {
  serve(ScriptedReply::raw(200, installer, "application/octet-stream"));
  // std::filesystem::temp_directory_path reads TMPDIR and throws when it names no directory. That
  // exception must reach the caller unchanged, so the test catches its type instead of using
  // error_of.
  set_env("TMPDIR", (root / "no-such-folder").string());
  try {
    download_installer(job(sha256_hex(installer)));
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("temp_directory_path"), std::string::npos) << e.what();
  }
}

TEST_F(InstallerDownloadTest, ThreadPostsExactlyOneResult) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> posts;
  // Runs on the download thread, hence the lock around posts. Both outcomes must carry a plain
  // string: the file's path or the error text.
  auto collect = [&](UiEventPost post) {
    const UiEvent& event = post.event();
    std::lock_guard<std::mutex> lock(m);
    posts.emplace_back(ui_event_name(event.type), std::get<std::string>(event.payload));
    cv.notify_all();
  };
  // The predicate covers a post that arrived before the wait began as well as spurious wake-ups;
  // after 30 s the result is false.
  auto wait_posts = [&](std::size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return posts.size() >= n; });
  };
  serve(ScriptedReply::raw(200, installer, "application/octet-stream"));
  UpdateDownloadJob ok = job(sha256_hex(installer), "");
  ok.post = collect;
  start_update_download_thread(ok);
  ASSERT_TRUE(wait_posts(1));
  EXPECT_EQ(posts[0].first, "update_download_done");
  EXPECT_EQ(posts[0].second, (folder() / "Tabrix_Setup.exe").string());

  // The server still answers with the full installer; the empty digest alone makes this job fail.
  // It starts after the first post has arrived, which fixes the order in posts.
  UpdateDownloadJob bad = job("", "");
  bad.post = collect;
  start_update_download_thread(bad);
  ASSERT_TRUE(wait_posts(2));
  EXPECT_EQ(posts[1], (std::pair<std::string, std::string>{"update_download_error", kDigestFailed}));
  // Gives a surplus post time to arrive, so the count below checks for exactly one per job and not
  // merely at least one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(posts.size(), 2u);
}

TEST(InstallerDownload, JobAndFileNames) {
  // In the raw string \n and \t are still escapes, which the JSON parser turns into a real line
  // end and tab; all three fields must come back trimmed.
  Json status = Json::parse(R"({"download_url":" /dl/x.exe\n","sha256":" ab ","version":"\t2.2 "})");
  UpdateDownloadJob j = update_download_job(status, "https://127.0.0.1:1/");
  EXPECT_EQ(j.sha256, "ab");
  EXPECT_EQ(j.version, "2.2");
  // "/dl/x.exe" is 9 characters long, so this compares the end of the URL and would catch a blank
  // or line end left behind.
  EXPECT_EQ(j.download_url.substr(j.download_url.size() - 9), "/dl/x.exe");
  EXPECT_EQ(j.download_url.rfind("https://", 0), 0u) << "the server origin before the path";
  status.set("download_url", "https://cdn.example/x.exe");
  EXPECT_EQ(update_download_job(status, "").download_url, "https://cdn.example/x.exe");

  struct Case {
    std::string version;
    const char* name;
  };
  // Separators, blanks and non-ASCII characters drop the version from the name altogether, so a
  // version such as "../../x" cannot steer the path. Length has a limit too: 64 characters are
  // kept, 65 fall back to the plain name.
  const Case cases[] = {
      {"2.1.11", "Tabrix_Setup_V2.1.11.exe"},
      {"2.2.0-beta_1", "Tabrix_Setup_V2.2.0-beta_1.exe"},
      {"", "Tabrix_Setup.exe"},
      {"../../x", "Tabrix_Setup.exe"},
      {"a/b", "Tabrix_Setup.exe"},
      {"2 1", "Tabrix_Setup.exe"},
      {"版本2", "Tabrix_Setup.exe"},
      {std::string(64, '1'), nullptr},
      {std::string(65, '1'), "Tabrix_Setup.exe"},
  };
  for (const auto& c : cases) {
    // A null name stands for the version written out in full: 64 ones give "Tabrix_Setup_V", the
    // 64 ones, then ".exe".
    const std::string expected = c.name ? c.name : "Tabrix_Setup_V" + c.version + ".exe";
    EXPECT_EQ(installer_file_name(c.version), expected) << c.version;
  }
}

TEST(InstallerDownload, Texts) {
  EXPECT_EQ(update_download_title(), "Tabrix - 自动更新");
  EXPECT_EQ(update_download_busy_text("2.2"),
            "正在从服务器下载最新版本 v2.2 安装包，请稍候...\n下载完成后将自动打开安装界面。");
  // Without a version the "v" goes too, and a single blank stays between the words.
  EXPECT_EQ(update_download_busy_text(""), "正在从服务器下载最新版本 安装包，请稍候...\n下载完成后将自动打开安装界面。");
  EXPECT_EQ(update_download_done_log_line("/t/a.exe"), "[更新] 最新安装包已下载：/t/a.exe，正在打开安装界面。");
  EXPECT_EQ(update_download_error_log_line("x"), "[更新] 自动下载失败：x");
  EXPECT_EQ(update_download_error_dialog_text("x"), "自动下载最新安装包失败：x\n将改为打开下载页面，请手动下载安装。");
}

TEST_F(InstallerDownloadTest, InstallerThatCannotRunIsNotStarted) {
  // The content is the same working script as elsewhere, so the missing execute permission (0600)
  // is what must stop it.
  write_text(root / "plain.exe", installer);
  ::chmod((root / "plain.exe").c_str(), 0600);
  EXPECT_FALSE(start_installer((root / "plain.exe").string()));
  EXPECT_FALSE(start_installer((root / "missing.exe").string()));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace mml::app
