// Local key store: copies, the active key, key rotation, server keys, and the
// cross-process lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cloud/cloud_files.h"
#include "foundation/crypto.h"
#include "platform/named_lock.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

using testing::LocalStoreTest;
namespace fs = std::filesystem;

class LocalKeysTest : public LocalStoreTest {
 protected:
  fs::path key_file(const char* folder) { return root / folder / "Tabrix" / "local_keys.bin"; }

  static Json entry(const std::string& id, const std::string& key_b64, const std::string& source = "local") {
    Json e = Json::object();
    e.set("key_id", id);
    e.set("key_b64", key_b64);
    e.set("source", source);
    e.set("issued_at_utc", "2024-01-01T00:00:00+00:00");
    return e;
  }
  static Json store(const std::string& active, Json::Array keys) {
    Json doc = Json::object();
    doc.set("schema", 1);
    doc.set("active_key_id", active);
    doc.set("keys", Json(std::move(keys)));
    return doc;
  }
  static std::string good_key() { return base64_encode(random_bytes(32)); }
  static std::vector<std::string> ids_of(const Json& doc) {
    std::vector<std::string> ids;
    for (const Json& e : doc["keys"].as_array()) ids.push_back(e.get_string("key_id", ""));
    return ids;
  }
  static Json reply_with(const std::string& id, const std::string& key_b64) {
    Json lc = Json::object();
    lc.set("key_id", id);
    lc.set("key_b64", key_b64);
    lc.set("issued_at_utc", "2025-05-05T05:05:05+00:00");
    Json reply = Json::object();
    reply.set("local_crypto", lc);
    return reply;
  }
};

TEST_F(LocalKeysTest, FirstKeyIsMadeOnceAndStoredInEveryCopy) {
  auto client = make_client();
  const LocalKey first = client->active_local_key();
  EXPECT_EQ(first.key_id.size(), 16u);
  EXPECT_EQ(first.key_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.key.size(), 32u);
  for (const char* folder : {"programdata", "local", "roaming"}) {
    ASSERT_TRUE(fs::exists(key_file(folder))) << folder;
    const Bytes raw = read_bytes(key_file(folder));
    // The store is protected: neither its member names nor the key show.
    EXPECT_EQ(std::string(raw.begin(), raw.end()).find("key_b64"), std::string::npos);
  }
  const Json doc = client->load_local_keys();
  EXPECT_EQ(doc["schema"].as_int64(), 1);
  EXPECT_EQ(doc["active_key_id"].as_string(), first.key_id);
  ASSERT_EQ(doc["keys"].as_array().size(), 1u);
  EXPECT_EQ(doc["keys"].as_array()[0]["source"].as_string(), "local");
  EXPECT_EQ(base64_decode(doc["keys"].as_array()[0]["key_b64"].as_string()), first.key);

  const LocalKey again = make_client()->active_local_key();
  EXPECT_EQ(again.key_id, first.key_id);
  EXPECT_EQ(again.key, first.key);
}

TEST_F(LocalKeysTest, LastGoodCopyInPathOrderWins) {
  auto client = make_client();
  const auto protect = [](const Json& doc) {
    const std::string t = doc.dump();
    return dpapi_protect(Bytes(t.begin(), t.end()));
  };
  write_bytes(key_file("programdata"), protect(store("aaaaaaaaaaaaaaaa", {})));
  write_bytes(key_file("roaming"), protect(store("bbbbbbbbbbbbbbbb", {})));
  EXPECT_EQ(client->load_local_keys()["active_key_id"].as_string(), "bbbbbbbbbbbbbbbb");

  write_bytes(key_file("roaming"), text_bytes("damaged"));
  EXPECT_EQ(client->load_local_keys()["active_key_id"].as_string(), "aaaaaaaaaaaaaaaa");

  // A copy holding an array rather than an object is skipped too.
  write_bytes(key_file("roaming"), protect(Json::array()));
  EXPECT_EQ(client->load_local_keys()["active_key_id"].as_string(), "aaaaaaaaaaaaaaaa");
}

TEST_F(LocalKeysTest, KeyCopyLimitIs256KiB) {
  auto client = make_client();
  // Pad the document so the protected file is exactly the limit, then one more.
  const std::size_t overhead = dpapi_protect({}).size();
  for (const std::size_t size : {std::size_t{262144}, std::size_t{262145}}) {
    Json doc = store("cccccccccccccccc", {});
    doc.set("pad", "");
    const std::size_t base = doc.dump().size() + overhead;
    doc.set("pad", std::string(size - base, 'p'));
    const std::string t = doc.dump();
    const Bytes blob = dpapi_protect(Bytes(t.begin(), t.end()));
    ASSERT_EQ(blob.size(), size);
    write_bytes(key_file("local"), blob);
    EXPECT_EQ(client->load_local_keys().contains("active_key_id"), size == 262144) << size;
  }
}

// An active entry that can never seal gets replaced by a new local key; the
// bad entry stays in the list while there is room. A key id of the wrong
// length or key text outside base64 used to make every sealing fail for good.
TEST_F(LocalKeysTest, UnusableActiveKeyIsReplaced) {
  struct Case {
    const char* name;
    std::string id;
    std::string key_b64;
  } cases[] = {
      {"key of 31 bytes", "1111111111111111", base64_encode(random_bytes(31))},
      {"key text outside base64", "2222222222222222", "****" + good_key()},
      {"id of 15 characters", "333333333333333", good_key()},
      {"id of 17 characters", "44444444444444444", good_key()},
  };
  for (const auto& c : cases) {
    auto client = make_client();
    client->save_local_keys(store(c.id, {entry(c.id, c.key_b64)}));
    LocalKey key;
    ASSERT_NO_THROW(key = client->active_local_key()) << c.name;
    EXPECT_NE(key.key_id, c.id) << c.name;
    EXPECT_EQ(key.key_id.size(), 16u) << c.name;
    const Json doc = client->load_local_keys();
    EXPECT_EQ(ids_of(doc), (std::vector<std::string>{key.key_id, c.id})) << c.name;
    // Sealing works with the new key.
    const Bytes blob = client->seal_local_blob(text_bytes("x"));
    EXPECT_EQ(client->open_local_blob(blob), text_bytes("x")) << c.name;
  }
}

TEST_F(LocalKeysTest, AFourthKeyDropsTheOldestAndOtherMembersAreNotCarried) {
  auto client = make_client();
  Json doc = store("dead", {entry("aaaaaaaaaaaaaaaa", good_key()), entry("bbbbbbbbbbbbbbbb", good_key()),
                            Json("not an entry"), entry("cccccccccccccccc", good_key())});
  doc.set("extra", true);
  client->save_local_keys(doc);
  const LocalKey key = client->active_local_key();
  const Json after = client->load_local_keys();
  EXPECT_EQ(ids_of(after), (std::vector<std::string>{key.key_id, "aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
  EXPECT_FALSE(after.contains("extra"));
}

TEST_F(LocalKeysTest, AdoptsAServerKeyTrimmedAndLowerCased) {
  auto client = make_client();
  const LocalKey local = client->active_local_key();
  const std::string key_text = good_key();
  client->adopt_server_local_key(reply_with(" 0123456789ABCDEF ", " " + key_text + "\t"));

  const Json doc = client->load_local_keys();
  EXPECT_EQ(doc["active_key_id"].as_string(), "0123456789abcdef");
  EXPECT_EQ(ids_of(doc), (std::vector<std::string>{"0123456789abcdef", local.key_id}));
  const Json& adopted = doc["keys"].as_array()[0];
  EXPECT_EQ(adopted["source"].as_string(), "cloud");
  EXPECT_EQ(adopted["key_b64"].as_string(), key_text);
  EXPECT_EQ(adopted["issued_at_utc"].as_string(), "2025-05-05T05:05:05+00:00");
  EXPECT_EQ(client->active_local_key().key, base64_decode(key_text));

  // The same reply again writes nothing (protection uses a fresh nonce, so
  // any rewrite would change the bytes).
  const Bytes before = read_bytes(key_file("roaming"));
  client->adopt_server_local_key(reply_with("0123456789abcdef", key_text));
  EXPECT_EQ(read_bytes(key_file("roaming")), before);
}

TEST_F(LocalKeysTest, AStoredServerKeyIsOnlyMadeActiveAgain) {
  auto client = make_client();
  const std::string key_text = good_key();
  client->adopt_server_local_key(reply_with("0123456789abcdef", key_text));
  const LocalKey local = [&] {
    Json doc = client->load_local_keys();
    doc.set("active_key_id", "gone");
    client->save_local_keys(doc);
    return client->active_local_key();
  }();
  client->adopt_server_local_key(reply_with("0123456789abcdef", key_text));
  const Json doc = client->load_local_keys();
  EXPECT_EQ(doc["active_key_id"].as_string(), "0123456789abcdef");
  EXPECT_EQ(ids_of(doc), (std::vector<std::string>{local.key_id, "0123456789abcdef"}));
}

TEST_F(LocalKeysTest, DefectiveServerKeysChangeNothing) {
  auto client = make_client();
  client->active_local_key();
  const Bytes before = read_bytes(key_file("roaming"));
  Json text_reply = Json::object();
  text_reply.set("local_crypto", "0123456789abcdef");
  const Json replies[] = {
      reply_with("0123456789abcde", good_key()),
      reply_with("0123456789abcdef0", good_key()),
      reply_with("0123456789abcdef", ""),
      reply_with("0123456789abcdef", "*" + good_key()),
      reply_with("0123456789abcdef", base64_encode(random_bytes(16))),
      text_reply,
      Json::object(),
  };
  for (const Json& r : replies) {
    client->adopt_server_local_key(r);
    EXPECT_EQ(read_bytes(key_file("roaming")), before) << r.dump();
  }
}

TEST_F(LocalKeysTest, ClientsOnSeveralThreadsAgreeOnTheFirstKey) {
  constexpr int kThreads = 6;
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto client = make_client();
      while (!go) std::this_thread::yield();
      ids[i] = client->active_local_key().key_id;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
}

// When the lock stays held past its 5 s wait, the key change goes on without
// it. Another process may be saving at that moment, so every entry already in
// the store is kept, none dropped to make room: any of them may be the key of
// someone's sealed state.
TEST_F(LocalKeysTest, AfterALockTimeoutNoStoredKeyIsDropped) {
  auto client = make_client();
  client->save_local_keys(store("dead", {entry("aaaaaaaaaaaaaaaa", good_key()), entry("bbbbbbbbbbbbbbbb", good_key()),
                                         entry("cccccccccccccccc", good_key())}));
  platform::NamedLock other_process("Local\\Tabrix.local_keys");
  ASSERT_TRUE(other_process.try_lock_for(std::chrono::milliseconds(1000)));
  const auto started = std::chrono::steady_clock::now();
  const LocalKey made = client->active_local_key();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
  other_process.unlock();

  const Json doc = client->load_local_keys();
  EXPECT_EQ(doc["active_key_id"].as_string(), made.key_id);
  EXPECT_EQ(ids_of(doc), (std::vector<std::string>{made.key_id, "aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb",
                                                   "cccccccccccccccc"}));
}

// The named lock stands in for a per-logon mutex: a holder that dies without
// releasing it frees it at once, as an abandoned mutex does, so the next key
// change need not wait out the 5 s.
TEST_F(LocalKeysTest, ALockHeldByADeadProcessIsFree) {
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::NamedLock held("Local\\Tabrix.local_keys");
    const char ok = held.try_lock_for(std::chrono::milliseconds(1000)) ? 'y' : 'n';
    (void)!::write(to_parent[1], &ok, 1);
    char go = 0;
    (void)!::read(to_child[0], &go, 1);
    ::_exit(0);  // dies holding the lock
  }
  char ok = 0;
  ASSERT_EQ(::read(to_parent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  platform::NamedLock mine("Local\\Tabrix.local_keys");
  EXPECT_FALSE(mine.try_lock_for(std::chrono::milliseconds(0)));
  const char go = 'x';
  ASSERT_EQ(::write(to_child[1], &go, 1), 1);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(mine.try_lock_for(std::chrono::milliseconds(0)));
  for (const int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

// A link planted where the lock file goes is not followed: nothing is made or
// locked at its target, and the key change goes on without the lock.
TEST_F(LocalKeysTest, APlantedLinkIsNotTakenAsTheLockFile) {
  const fs::path run = root / "run";
  fs::create_directories(run);
  const fs::path target = root / "elsewhere.lock";
  fs::create_symlink(target, run / "Tabrix.local_keys.lock");
  platform::NamedLock lock("Local\\Tabrix.local_keys");
  EXPECT_FALSE(lock.valid());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(make_client()->active_local_key().key_id.size(), 16u);
}

}  // namespace
}  // namespace mml
