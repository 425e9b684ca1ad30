// The portable session queue and the clearing of all local usage data.
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/usage_queue_files.h"
#include "foundation/crypto.h"
#include "tests/cloud/local_store_fixture.h"
#include "tests/support/file_permissions_enforced.h"

namespace mml {
namespace {

namespace fs = std::filesystem;
using testing::LocalStoreTest;

// Runs a client's usage queue in its default folder and in a per-session folder, and checks what
// clearing removes in each case. The fixture works out the expected folders itself and compares
// them with usage_queue_root and the files on disk. The switch to a session folder has to come
// before the first write, count or batch. Clearing the default queue takes the older event list
// with it, while clearing a session queue leaves that list. Several tests also read the client's
// portable_queue, queue_index_loaded and queued_file_count directly to see its state in memory.
Json record(const std::string& id, int priority) {
  Json envelope = Json::object();
  envelope.set("tag", id);
  Json r = Json::object();
  r.set("event_id", id);
  r.set("priority", priority);
  r.set("envelope", envelope);
  return r;
}

Json older_event(const std::string& id) {
  Json e = Json::object();
  e.set("event_id", id);
  e.set("queued_at_utc", "2024-01-01T00:00:00+00:00");
  return e;
}

class PortableQueueTest : public LocalStoreTest {
 protected:
  fs::path default_root() const { return root / "local" / "Tabrix" / "usage_queue_v2"; }
  fs::path session_root(const std::string& id) const {
    // The folder name is the first 24 hex digits of the id's SHA-256, so the id itself does not
    // appear in the path.
    return root / "local" / "Tabrix" / "sfxq" / sha256_hex(id).substr(0, 24);
  }
  static bool exists(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(p, ec));
  }
  void touch(const fs::path& p, const std::string& content = "x") {
    // ofstream does not create missing folders.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
};

TEST_F(PortableQueueTest, TheSessionFolderIsNamedAfterTheTrimmedId) {
  auto a = make_client();
  auto b = make_client();
  a->use_portable_session_queue("session-1");
  // The spaces and the newline have to go before hashing, or the same session would end up with
  // two folders.
  b->use_portable_session_queue("  session-1\n");
  EXPECT_EQ(a->usage_queue_root(), session_root("session-1"));
  EXPECT_EQ(b->usage_queue_root(), a->usage_queue_root());
  EXPECT_TRUE(a->portable_queue);
  const std::string name = a->usage_queue_root().filename().string();
  EXPECT_EQ(name.size(), 24u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);

  a->write_queue_record(record("ev", 1));
  // The record lands under the session root in its priority folder, and the default folder is not
  // even created.
  EXPECT_TRUE(exists(usage_queue::event_file_path(session_root("session-1"), 1, sha256_hex("ev"))));
  EXPECT_FALSE(exists(default_root()));
}

TEST_F(PortableQueueTest, TheSwitchIsRefusedForABlankIdOrAfterTheQueueWasUsed) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. Each one uses the queue in
    // a different way before the switch is tried.
    void (*use_queue)(CloudClient&);
    const char* session;
    const char* message;
  } cases[] = {
      {"blank id", [](CloudClient&) {}, "  ", "免安装会话标识不能为空。"},
      {"after a write", [](CloudClient& c) { c.write_queue_record(record("w", 0)); }, "s",
       "必须在首条使用记录入队前配置免安装会话队列。"},
      {"after a count", [](CloudClient& c) { c.queued_event_count(); }, "s",
       "必须在首条使用记录入队前配置免安装会话队列。"},
      {"after a batch", [](CloudClient& c) { c.take_queue_batch(1); }, "s",
       "必须在首条使用记录入队前配置免安装会话队列。"},
  };
  for (const auto& c : cases) {
    // A fresh client for each case, so that a use of the queue in one case cannot cause the
    // refusal in the next.
    auto client = make_client();
    c.use_queue(*client);
    // Taken before the attempt, to show that a refused switch leaves the root as it was.
    const fs::path before = client->usage_queue_root();
    try {
      client->use_portable_session_queue(c.session);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const LocalStateError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_FALSE(client->portable_queue) << c.name;
    EXPECT_EQ(client->usage_queue_root(), before) << c.name;
  }
}

TEST_F(PortableQueueTest, ClearingRemovesTheWholeQueueAndTheOlderList) {
  auto client = make_client();
  client->write_queue_record(record("a", 0));
  client->write_queue_record(record("b", 3));
  // Not an event file, yet it has to go as well, or the queue folder could not be removed.
  touch(default_root() / "p0" / "ab" / "leftover.evt.tmp-0123");
  client->save_older_usage_events({older_event("o")});
  const auto older = client->older_usage_list_paths();
  touch(fs::path(older[1].string() + ".tmp-deadbeef"));
  // Lies in the list's folder and carries ".tmp-", but does not start with the list's file name.
  const fs::path neighbour = older[1].parent_path() / "local_state.bin.tmp-keep";
  touch(neighbour);
  // A link inside the queue goes itself; what it points to stays.
  const fs::path outside = root / "outside.txt";
  touch(outside, "keep me");
  // The p3 folder exists because "b" was written with priority 3; create_symlink would not make
  // it.
  fs::create_symlink(outside, default_root() / "p3" / "link.evt");
  // a, b and the link: an entry ending in .evt is counted even when it is a symlink.
  ASSERT_EQ(client->queued_event_count(), 3u);

  EXPECT_TRUE(client->secure_delete_usage_queue());
  EXPECT_FALSE(exists(default_root()));
  for (const auto& p : older) EXPECT_FALSE(exists(p)) << p;
  EXPECT_FALSE(exists(fs::path(older[1].string() + ".tmp-deadbeef")));
  EXPECT_TRUE(exists(neighbour)) << "only leftovers of the list itself are swept";
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep me");
  // After a complete clearing the index stands as loaded and empty.
  EXPECT_TRUE(client->queue_index_loaded);
  EXPECT_EQ(client->queued_event_count(), 0u);

  // Clearing what is already gone succeeds.
  EXPECT_TRUE(make_client()->secure_delete_usage_queue());
}

TEST_F(PortableQueueTest, APortableClearingLeavesTheOlderListAlone) {
  auto client = make_client();
  client->save_older_usage_events({older_event("o")});
  // Saving the older list is no use of the queue, so the switch is still allowed here.
  client->use_portable_session_queue("run-7");
  client->write_queue_record(record("p", 2));
  EXPECT_TRUE(client->secure_delete_usage_queue());
  EXPECT_FALSE(exists(session_root("run-7")));
  EXPECT_EQ(client->load_older_usage_events().size(), 1u);
}

TEST_F(PortableQueueTest, AFileThatCannotBeDeletedMakesClearingFail) {
  auto client = make_client();
  client->write_queue_record(record("stuck", 1));
  // Lies in another priority folder, so it can still be deleted while the folder of "stuck" is
  // locked.
  client->write_queue_record(record("free", 0));
  ASSERT_EQ(client->queued_event_count(), 2u);
  const fs::path stuck = usage_queue::event_file_path(default_root(), 1, sha256_hex("stuck"));
  {
    testing::FilePermissionsEnforced permissions;
    if (!permissions.enforced()) GTEST_SKIP() << "folder permissions cannot be enforced here";
    // Deleting a file needs write permission on its folder, not on the file.
    fs::permissions(stuck.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(client->secure_delete_usage_queue());
    fs::permissions(stuck.parent_path(), fs::perms::owner_all);
  }
  // After a partial clearing the index and the count in memory are dropped, because they no longer
  // match the disk.
  EXPECT_FALSE(client->queue_index_loaded);
  EXPECT_FALSE(client->queued_file_count.has_value());
  // Two files less the deleted "free" leaves one, so a single failure does not stop the rest from
  // being cleared.
  EXPECT_EQ(client->queued_event_count(), 1u) << "rebuilt from what is left";
}

}  // namespace
}  // namespace mml
