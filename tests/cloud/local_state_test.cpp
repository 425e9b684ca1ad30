// Local state document: copies, choice of copy, sealing, and whole updates
// that must not lose each other's changes.
#include <gtest/gtest.h>

#include <thread>

#include "cloud/cloud_constants.h"
#include "foundation/crypto.h"
#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

using testing::LocalStoreTest;
namespace fs = std::filesystem;

class LocalStateTest : public LocalStoreTest {
 protected:
  fs::path state_file(const char* folder) { return root / folder / "Tabrix" / "local_state.bin"; }

  // Writes `doc` sealed as it is, without the stamps a save would add.
  void plant(CloudClient& client, const char* folder, const Json& doc) {
    const std::string t = doc.dump();
    write_bytes(state_file(folder), client.seal_local_blob(Bytes(t.begin(), t.end())));
  }
  static Json copy(const std::string& last_seen, const std::string& first_seen, const std::string& tag) {
    Json doc = Json::object();
    if (!last_seen.empty()) doc.set("last_seen_utc", last_seen);
    if (!first_seen.empty()) doc.set("first_seen_utc", first_seen);
    doc.set("tag", tag);
    return doc;
  }
};

TEST_F(LocalStateTest, SaveSealsEveryCopyAndStampsTheDocument) {
  auto client = make_client();
  EXPECT_TRUE(client->load_local_state().as_object().empty());

  Json state = Json::object();
  state.set("server_base_url", "plain-value-marker");
  client->save_local_state(state);
  EXPECT_EQ(state["state_version"].as_int64(), 1);
  EXPECT_TRUE(state.contains("first_seen_utc"));
  EXPECT_TRUE(state.contains("last_seen_utc"));

  for (const char* folder : {"programdata", "local", "roaming"}) {
    const Bytes raw = read_bytes(state_file(folder));
    const std::string text(raw.begin(), raw.end());
    EXPECT_EQ(text.substr(0, 6), "MMLST2") << folder;
    EXPECT_EQ(text.find("plain-value-marker"), std::string::npos) << folder;
  }
  EXPECT_EQ(make_client()->load_local_state()["server_base_url"].as_string(), "plain-value-marker");
}

TEST_F(LocalStateTest, TheMostRecentlySeenCopyWins) {
  struct Case {
    const char* name;
    Json programdata, local, roaming;
    const char* winner;
  } cases[] = {
      {"equal stamps: the later path", copy("2024-01-01T00:00:00+00:00", "", "p"),
       copy("2024-01-01T00:00:00+00:00", "", "l"), copy("2024-01-01T00:00:00+00:00", "", "r"), "r"},
      {"newer stamp first", copy("2024-06-01T00:00:00+00:00", "", "p"), copy("2024-01-01T00:00:00+00:00", "", "l"),
       copy("2024-01-01T00:00:00+00:00", "", "r"), "p"},
      {"first seen stands in for an empty last seen", copy("", "2024-09-01T00:00:00+00:00", "p"),
       copy("2024-06-01T00:00:00+00:00", "", "l"), copy("", "", "r"), "p"},
      {"texts, not instants", copy("2024-01-01T09:00:00+08:00", "", "p"),
       copy("2024-01-01T02:00:00+00:00", "", "l"), copy("", "", "r"), "p"},
  };
  for (const auto& c : cases) {
    auto client = make_client();
    plant(*client, "programdata", c.programdata);
    plant(*client, "local", c.local);
    plant(*client, "roaming", c.roaming);
    EXPECT_EQ(client->load_local_state()["tag"].as_string(), c.winner) << c.name;
  }
}

TEST_F(LocalStateTest, UnreadableCopiesAreSkipped) {
  auto client = make_client();
  plant(*client, "programdata", copy("2024-01-01T00:00:00+00:00", "", "good"));
  const Json newest = copy("2099-01-01T00:00:00+00:00", "", "bad");
  const auto sealed = [&](const std::string& text) { return client->seal_local_blob(text_bytes(text)); };

  struct Case {
    const char* name;
    Bytes roaming;
  } cases[] = {
      {"an array", sealed("[1]")},
      {"a string", sealed("\"x\"")},
      {"a number", sealed("5")},
      {"not JSON", sealed("{")},
      {"plain bytes", text_bytes(newest.dump())},
  };
  for (const auto& c : cases) {
    write_bytes(state_file("roaming"), c.roaming);
    EXPECT_EQ(client->load_local_state()["tag"].as_string(), "good") << c.name;
  }

  // A flipped byte in the newest copy leaves the others readable.
  Bytes flipped = sealed(newest.dump());
  flipped[40] ^= 0x20;
  write_bytes(state_file("roaming"), flipped);
  EXPECT_EQ(client->load_local_state()["tag"].as_string(), "good");
}

TEST_F(LocalStateTest, CopyLimitIsOneMiB) {
  auto client = make_client();
  const std::size_t overhead = client->seal_local_blob({}).size();
  for (const std::size_t size : {std::size_t{1048576}, std::size_t{1048577}}) {
    Json doc = copy("2024-01-01T00:00:00+00:00", "", "big");
    doc.set("pad", "");
    doc.set("pad", std::string(size - overhead - doc.dump().size(), 'p'));
    plant(*client, "local", doc);
    ASSERT_EQ(fs::file_size(state_file("local")), size);
    EXPECT_EQ(client->load_local_state().contains("tag"), size == 1048576) << size;
  }
}

TEST_F(LocalStateTest, OlderDataProtectionCopyIsReadAndRewrittenSealed) {
  auto client = make_client();
  write_bytes(state_file("local"), dpapi_protect(text_bytes(copy("2024-01-01T00:00:00+00:00", "", "old").dump())));
  Json state = client->load_local_state();
  EXPECT_EQ(state["tag"].as_string(), "old");
  client->save_local_state(state);
  const Bytes raw = read_bytes(state_file("local"));
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 6), "MMLST2");
}

TEST_F(LocalStateTest, WithoutTheKeyStoreTheStateIsGoneAndANewKeyIsMade) {
  auto client = make_client();
  Json state = copy("", "", "sealed");
  client->save_local_state(state);
  const std::string old_id = client->active_local_key().key_id;
  for (const auto& p : client->local_key_paths()) fs::remove(p);

  EXPECT_TRUE(client->load_local_state().as_object().empty());
  Json fresh = copy("", "", "fresh");
  client->save_local_state(fresh);
  EXPECT_NE(client->active_local_key().key_id, old_id);
  EXPECT_EQ(make_client()->load_local_state()["tag"].as_string(), "fresh");
}

// Every save stamps the time it was made, so a copy that missed a save (an
// unwritable path, another program's older copy) loses to the newer ones.
// Were the stamp set only once, every copy would keep the first stamp, the
// tie would go to path order and the stale roaming copy would win.
TEST_F(LocalStateTest, AStaleCopyLosesToTheLastSave) {
  auto client = make_client();
  const Json stale = copy("2020-01-01T00:00:00+00:00", "2020-01-01T00:00:00+00:00", "stale");
  for (const char* folder : {"programdata", "local", "roaming"}) plant(*client, folder, stale);

  Json state = client->load_local_state();
  state.set("tag", "new");
  client->save_local_state(state);
  EXPECT_EQ(state["first_seen_utc"].as_string(), "2020-01-01T00:00:00+00:00");
  EXPECT_NE(state["last_seen_utc"].as_string(), "2020-01-01T00:00:00+00:00");

  plant(*client, "roaming", stale);
  EXPECT_EQ(client->load_local_state()["tag"].as_string(), "new");
}

// A folder variable that is set and not empty wins; otherwise the local
// folder is the XDG data folder and the roaming one the XDG config folder
// (an XDG value that is not absolute counts as unset), and program data has
// no copy at all.
TEST_F(LocalStateTest, CandidatePathsFollowTheAppDataFolders) {
  const fs::path home = root / "home";
  set_env("HOME", home.string());
  set_env("XDG_DATA_HOME", (root / "data").string());
  set_env("XDG_CONFIG_HOME", "relative/config");
  unset_env("ProgramData");
  set_env("LOCALAPPDATA", "");
  unset_env("APPDATA");
  auto client = make_client();
  EXPECT_EQ(client->local_state_paths(), (std::vector<fs::path>{root / "data" / "Tabrix" / "local_state.bin",
                                                                home / ".config" / "Tabrix" / "local_state.bin"}));
  EXPECT_EQ(client->local_key_paths(), (std::vector<fs::path>{root / "data" / "Tabrix" / "local_keys.bin",
                                                              home / ".config" / "Tabrix" / "local_keys.bin"}));

  set_env("ProgramData", (root / "pd").string());
  set_env("APPDATA", (root / "ad").string());
  EXPECT_EQ(client->local_state_paths(),
            (std::vector<fs::path>{root / "pd" / "Tabrix" / "local_state.bin",
                                   root / "data" / "Tabrix" / "local_state.bin",
                                   root / "ad" / "Tabrix" / "local_state.bin"}));

  // The first save creates every copy, in folders only the user may enter.
  Json state = Json::object();
  client->save_local_state(state);
  for (const auto& p : client->local_state_paths()) {
    EXPECT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_EQ(fs::status(p.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  }
}

TEST_F(LocalStateTest, StoredServerAddressIsAlwaysTheAllowedOrigin) {
  auto client = make_client();
  const std::string origin = normalize_server_base_url(default_server_origin());
  EXPECT_EQ(client->server_base_url(), origin);

  Json state = Json::object();
  state.set("server_base_url", "https://elsewhere.example");
  client->save_local_state(state);
  EXPECT_EQ(client->server_base_url(), origin);

  client->base_url = "changed";
  client->set_server_base_url("https://elsewhere.example/path");
  EXPECT_EQ(client->base_url, origin);
  EXPECT_EQ(client->load_local_state()["server_base_url"].as_string(), origin);
}

// Updates of one client on several threads each hold the state lock from
// load to save; otherwise two of them load the same state and the later save
// drops the earlier one's change.
TEST_F(LocalStateTest, ConcurrentUpdatesOfOneClientAreAllKept) {
  auto client = make_client();
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) {
          client->snooze_update_prompt();
        } else {
          client->record_local_parse_perf(1.0, 1.0, 1000, 0, {});
        }
        client->set_server_base_url("");
      }
    });
  }
  for (auto& th : threads) th.join();
  const Json state = client->load_local_state();
  EXPECT_EQ(state["update_prompt_snooze_count"].as_int64(), kThreads / 2 * kRounds);
  EXPECT_DOUBLE_EQ(state["local_parse_perf"]["bytes"].as_double(), 1000.0 * (kThreads / 2) * kRounds);
}

}  // namespace
}  // namespace mml
