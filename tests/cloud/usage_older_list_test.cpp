// The older sealed usage-event list: merging copies, order, ids and saving.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/cloud/local_store_fixture.h"
#include "tests/support/file_permissions_enforced.h"

namespace mml {
namespace {

namespace fs = std::filesystem;
using testing::LocalStoreTest;

// Seals hand-made event lists into the three copy paths and checks what a client loads from them,
// saves to them and leaves beside them. Events come from older_event, write_copy seals them into a
// chosen copy, and results are read back through load_older_usage_events or by opening a sealed
// file directly. The replace and failure tests act on real files, through a hard link and a
// read-only folder. A null id or time leaves its key out, while an empty time is stored as an
// empty string; the last test relies on that difference.
Json older_event(const Json& id, const char* queued_at, const char* closed_at = nullptr, const char* tag = "") {
  Json e = Json::object();
  if (!id.is_null()) e.set("event_id", id);
  if (queued_at) e.set("queued_at_utc", queued_at);
  if (closed_at) e.set("closed_at_utc", closed_at);
  e.set("tag", tag);
  return e;
}

// An event without an id yields an empty string, so positions here still match positions in the
// list.
std::vector<std::string> ids_of(const std::vector<Json>& events) {
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e.get_string("event_id", ""));
  return ids;
}

class OlderListTest : public LocalStoreTest {
 protected:
  // Writes one copy by hand: a sealed blob of the given JSON text.
  void write_copy(CloudClient& client, std::size_t index, const std::string& json_text) {
    // The checked at() throws on an index past the last path, which fails the test before anything
    // is written.
    const auto paths = client.older_usage_list_paths();
    write_bytes(paths.at(index), client.seal_local_blob(text_bytes(json_text)));
  }
  static std::string array_text(const std::vector<Json>& events) {
    Json a = Json::array();
    for (const auto& e : events) a.push_back(e);
    return a.dump();
  }
  // Gathers names containing ".tmp-" from the folders of all the copies. The match is not tied to
  // the list's own name, so another file's temporary would show up too.
  std::vector<std::string> leftovers(CloudClient& client) {
    std::vector<std::string> out;
    for (const auto& p : client.older_usage_list_paths()) {
      std::error_code ec;
      // directory_iterator throws on a folder that does not exist, and a folder is there only once
      // something was written to it.
      if (!fs::exists(p.parent_path(), ec)) continue;
      for (const auto& e : fs::directory_iterator(p.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) out.push_back(name);
      }
    }
    return out;
  }
};

TEST_F(OlderListTest, PathsFollowTheLocalStateOrder) {
  auto client = make_client();
  const auto paths = client->older_usage_list_paths();
  // ASSERT rather than EXPECT: with fewer paths the indexing below would run past the end.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], root / "programdata" / "Tabrix" / "usage_events.bin");
  EXPECT_EQ(paths[1], root / "local" / "Tabrix" / "usage_events.bin");
  EXPECT_EQ(paths[2], root / "roaming" / "Tabrix" / "usage_events.bin");
}

TEST_F(OlderListTest, CopiesMergeByTrimmedIdFirstPathWinsAndSortByTime) {
  auto client = make_client();
  // Copy 0 gives b and c and loses the bare number 7, copy 1 gives a and n because its " b " trims
  // to an id already taken, and copy 2 holds no array and gives nothing. That leaves four events.
  write_copy(*client, 0, array_text({older_event("b", "2024-02-01", nullptr, "programdata"),
                                     older_event("c", nullptr, "2024-01-15"), Json(7)}));
  write_copy(*client, 1, array_text({older_event(" b ", "2024-02-01", nullptr, "local"),
                                     older_event("a", "2024-03-01"), older_event("n", nullptr)}));
  write_copy(*client, 2, "{\"not\":\"an array\"}");

  const auto events = client->load_older_usage_events();
  // No time key sorts first; a closing time stands in for a queue time.
  EXPECT_EQ(ids_of(events), (std::vector<std::string>{"n", "c", "b", "a"}));
  // Index 2 is b after sorting. Its tag tells which of the two copies supplied it.
  EXPECT_EQ(events[2].get_string("tag", ""), "programdata");
}

TEST_F(OlderListTest, BadCopiesAreSkipped) {
  auto client = make_client();
  const auto paths = client->older_usage_list_paths();
  // The good copy lies between the two bad ones, so a bad copy may neither end the loading early
  // nor discard what was already read.
  write_copy(*client, 1, array_text({older_event("good", "2024-01-01")}));
  // 8 MiB is 8388608 bytes, so this file is one byte over.
  write_bytes(paths[0], Bytes(8388609, 'x'));          // over 8 MiB
  write_bytes(paths[2], text_bytes("MMLST2 damaged"));  // does not open
  EXPECT_EQ(ids_of(client->load_older_usage_events()), (std::vector<std::string>{"good"}));
}

TEST_F(OlderListTest, EventsWithoutAnIdGetTheSameIdAtEveryLoad) {
  auto client = make_client();
  // The first event has no id key at all, the second an id of blanks only; both count as having
  // none.
  write_copy(*client, 0, array_text({older_event(Json(), "2024-01-01", nullptr, "one"),
                                     older_event("   ", "2024-01-02", nullptr, "two")}));
  const auto first = client->load_older_usage_events();
  // A second client does this load, so the matching ids cannot come from members of the first one.
  const auto second = make_client()->load_older_usage_events();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(first[0].get_string("event_id", "").empty());
  EXPECT_NE(first[0].get_string("event_id", ""), first[1].get_string("event_id", ""));
  // The server acknowledges by id: an id drawn afresh at each load would never
  // match the one that was sent.
  EXPECT_EQ(ids_of(first), ids_of(second));

  // Saving the events with the ids they were given must not lead to new ids at the next load.
  client->save_older_usage_events(first);
  EXPECT_EQ(ids_of(client->load_older_usage_events()), ids_of(first));
}

TEST_F(OlderListTest, SavingWritesEveryCopyAndAnEmptyListRemovesThem) {
  auto client = make_client();
  // Only the third copy exists beforehand, so the save has to create two files and replace one.
  write_copy(*client, 2, array_text({older_event("old", "2024-01-01")}));
  client->save_older_usage_events({older_event("x", "2024-01-01"), older_event("y", "2024-01-02")});
  for (const auto& p : client->older_usage_list_paths()) {
    ASSERT_TRUE(fs::exists(p)) << p;
    const Bytes plain = client->open_local_blob(read_bytes(p));
    // Two events, not three: saving writes just the list it is given and does not merge in "old"
    // from disk.
    EXPECT_EQ(Json::parse(std::string(plain.begin(), plain.end())).as_array().size(), 2u) << p;
  }
  EXPECT_TRUE(leftovers(*client).empty()) << "neither the new list's nor the old copy's temporary name is left";

  // An empty list deletes the files instead of sealing an empty array into them.
  client->save_older_usage_events({});
  for (const auto& p : client->older_usage_list_paths()) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(client->load_older_usage_events().empty());
}

TEST_F(OlderListTest, AReplacedCopyIsOverwrittenNotJustUnlinked) {
  auto client = make_client();
  client->save_older_usage_events({older_event("old", "2024-01-01")});
  const fs::path path = client->older_usage_list_paths()[0];
  const Bytes old_bytes = read_bytes(path);
  // A second name for the old copy shows what becomes of its content once
  // the new list has taken its place.
  const fs::path spy = root / "spy";
  // Both names refer to the same file data, so the old content stays reachable through spy after
  // path has moved on to the new file.
  fs::create_hard_link(path, spy);

  client->save_older_usage_events({older_event("new", "2024-01-02")});
  const Bytes plain = client->open_local_blob(read_bytes(path));
  EXPECT_NE(std::string(plain.begin(), plain.end()).find("\"new\""), std::string::npos);
  const Bytes left = read_bytes(spy);
  // The same size with other bytes means the content was overwritten in place, not cut short.
  EXPECT_EQ(left.size(), old_bytes.size());
  EXPECT_NE(left, old_bytes) << "the old list was unlinked without being overwritten";
  EXPECT_TRUE(leftovers(*client).empty());
}

TEST_F(OlderListTest, AFailedSaveKeepsTheOldCopy) {
  auto client = make_client();
  client->save_older_usage_events({older_event("old", "2024-01-01")});
  const fs::path folder = client->older_usage_list_paths()[1].parent_path();
  {
    testing::FilePermissionsEnforced permissions;
    // Where permissions do not bind the process, as for root, the save would succeed and the check
    // below would prove nothing.
    if (!permissions.enforced()) GTEST_SKIP() << "folder permissions cannot be enforced here";
    // Read and execute still let the old copy be opened, but without write no file can be created,
    // renamed or removed in the folder.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Called without a try: one folder that refuses writing must not make the save throw.
    client->save_older_usage_events({older_event("new", "2024-01-02")});
    fs::permissions(folder, fs::perms::owner_all);
  }
  const Bytes plain = client->open_local_blob(read_bytes(client->older_usage_list_paths()[1]));
  EXPECT_NE(std::string(plain.begin(), plain.end()).find("\"old\""), std::string::npos);
}

// The separate suite name lets a gtest filter leave the long test out.
class OlderListSlow : public OlderListTest {};

TEST_F(OlderListSlow, AtMostTheNewestHundredThousandEventsAreKept) {
  auto client = make_client();
  Json list = Json::array();
  // The bound is inclusive, so this makes 100001 events, e0 to e100000, one more than is kept.
  for (int i = 0; i <= 100000; ++i) {
    char at[32];
    // Six padded digits make text order equal number order; unpadded, "T100000" would sort before
    // "T99999".
    std::snprintf(at, sizeof at, "2024-01-01T%06d", i);
    Json e = Json::object();
    e.set("event_id", "e" + std::to_string(i));
    e.set("queued_at_utc", at);
    list.push_back(std::move(e));
  }
  write_copy(*client, 0, list.dump());
  const auto events = client->load_older_usage_events();
  ASSERT_EQ(events.size(), 100000u);
  // e0 has the earliest time and is the one dropped, so the list runs from e1 to e100000.
  EXPECT_EQ(events.front().get_string("event_id", ""), "e1");
  EXPECT_EQ(events.back().get_string("event_id", ""), "e100000");
}

// Equal times must give false both ways, as a sort needs. "2024" is a prefix of "2024-01-01" and
// so comes first. An empty queue time falls back to the closing time, which makes "2024-07-01"
// against "2024-06-01" false, and an event with no time at all precedes even "0".
TEST(UsageEventTimeLess, ComparesTheTimeKeysAsBytes) {
  const struct {
    Json a;
    Json b;
    bool less;
  } cases[] = {
      {older_event("1", "2024-01-01"), older_event("2", "2024-01-02"), true},
      {older_event("1", "2024-01-02"), older_event("2", "2024-01-01"), false},
      {older_event("1", "2024-01-01"), older_event("2", "2024-01-01"), false},
      {older_event("1", "2024"), older_event("2", "2024-01-01"), true},
      {older_event("1", nullptr, "2024-05-01"), older_event("2", "2024-06-01"), true},
      {older_event("1", "", "2024-07-01"), older_event("2", "2024-06-01"), false},
      {older_event("1", nullptr), older_event("2", nullptr, "0"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_event_time_less(c.a, c.b), c.less) << c.a.dump() << " < " << c.b.dump();
}

}  // namespace
}  // namespace mml
