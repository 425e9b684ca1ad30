// The usage-event queue on disk: writing, the index, batches,
// acknowledgement, the cap, and the file times and moves under it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cloud/usage_queue_files.h"
#include "foundation/crypto.h"
#include "platform/file_times.h"
#include "tests/cloud/local_store_fixture.h"
#include "tests/support/file_permissions_enforced.h"

namespace mml {
namespace {

namespace fs = std::filesystem;
using testing::LocalStoreTest;

// A stand-in for a sealed envelope: the queue never looks inside one.
Json fake_envelope(const std::string& tag, std::size_t padding = 0) {
  Json envelope = Json::object();
  envelope.set("algorithm", "RSA-PKCS1-v1_5+GZIP+JSON");
  envelope.set("tag", tag);
  // Without padding the key is left out altogether, so an unpadded envelope is shorter than one
  // with an empty pad.
  if (padding > 0) envelope.set("pad", std::string(padding, 'x'));
  return envelope;
}

// An envelope whose compact text is exactly `size` bytes.
Json envelope_of_size(std::size_t size) {
  // The text with a single x, less that x, is everything around the padding. If that text takes 60
  // bytes, the overhead is 59 and a size of 100 asks for 41 x's. The size must be larger than the
  // overhead: the subtraction below is unsigned, and zero padding would drop the key.
  const std::size_t overhead = fake_envelope("a", 1).dump().size() - 1;
  return fake_envelope("a", size - overhead);
}

// Id and priority are taken as raw Json so that a test can pass null, text, a fraction or a
// boolean where the queue expects a string or a whole number.
Json record(const Json& id, const Json& priority, Json envelope) {
  Json r = Json::object();
  r.set("record_version", 2);
  r.set("event_id", id);
  r.set("priority", priority);
  r.set("envelope", std::move(envelope));
  return r;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file under root, as paths relative to it.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The recursive iterator throws on a missing root, and a queue that was never written to has no
  // folder.
  if (!fs::exists(root, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders are left out, so an empty bucket folder does not count as something left behind.
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  }
  // Directory listing order is unspecified; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

class UsageQueueTest : public LocalStoreTest {
 protected:
  fs::path queue_root() const { return root / "local" / "Tabrix" / "usage_queue_v2"; }

  // Takes the digest of the id exactly as given, so tests have to pass the trimmed id.
  fs::path path_for(const std::string& id, int priority) const {
    return usage_queue::event_file_path(queue_root(), priority, sha256_hex(id));
  }

  // Places a queue file by hand with an explicit write time (listing order
  // is not creation order, so tests never rely on it).
  fs::path place(const fs::path& relative, const std::string& content, std::int64_t time) {
    const fs::path p = queue_root() / relative;
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, before the time is set; a write
    // flushed later would replace that time with the current one.
    std::ofstream(p, std::ios::binary) << content;
    platform::set_file_write_time(p, time);
    return p;
  }
  fs::path place_event(int priority_folder, const std::string& id, const std::string& content, std::int64_t time) {
    // Spells out the layout by hand: priority folder, then a bucket named after the digest's first
    // two hex digits, then the digest with .evt. The folder number is used as it comes, without
    // clamping.
    const std::string stem = sha256_hex(id);
    return place(fs::path("p" + std::to_string(priority_folder)) / stem.substr(0, 2) / (stem + ".evt"), content,
                 time);
  }
};

TEST_F(UsageQueueTest, WritesTheEnvelopeAloneUnderTheTrimmedIdsDigest) {
  auto client = make_client();
  const Json envelope = fake_envelope("a");
  client->write_queue_record(record(" evt-1\t", 1, envelope));

  const fs::path final_path = path_for("evt-1", 1);
  ASSERT_TRUE(fs::exists(final_path));
  // Only the envelope is stored. The priority survives as the folder name, and the id only as the
  // digest in the file name.
  EXPECT_EQ(slurp(final_path), envelope.dump());
  EXPECT_EQ(files_under(queue_root()).size(), 1u) << "no temporary file is left";

  // The same id with other blanks and another priority is the same event:
  // nothing is written, the first file keeps its priority and time.
  platform::set_file_write_time(final_path, 130000000000000000LL);
  client->write_queue_record(record("evt-1", 0, fake_envelope("b")));
  EXPECT_EQ(files_under(queue_root()).size(), 1u);
  EXPECT_EQ(slurp(final_path), envelope.dump());
  EXPECT_EQ(platform::file_write_time(final_path), 130000000000000000LL);
  EXPECT_EQ(client->queued_event_count(), 1u);
}

TEST_F(UsageQueueTest, PriorityIsClampedAndCoerced) {
  // Out-of-range numbers are clamped, 7 to 3 and -2 to 0. 1.9 loses its fraction and true counts
  // as 1, while the text "2" is not parsed and falls to 0 just as null does.
  struct Case {
    const char* id;
    Json priority;
    int folder;
  } cases[] = {
      {"seven", 7, 3}, {"minus-two", -2, 0}, {"text", "2", 0}, {"one-point-nine", 1.9, 1}, {"bool", true, 1},
      {"null", Json(), 0},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    client->write_queue_record(record(c.id, c.priority, fake_envelope(c.id)));
    EXPECT_TRUE(fs::exists(path_for(c.id, c.folder))) << c.id;
  }
}

TEST_F(UsageQueueTest, RefusesMalformedRecordsAndLeavesNothing) {
  // The id cases are all empty once trimmed, with null treated like an empty string. The last case
  // is a single byte over the size limit and gets a message of its own.
  struct Case {
    const char* name;
    Json record;
    const char* message;
  } cases[] = {
      {"empty id", record("", 0, fake_envelope("x")), "密封使用记录格式无效。"},
      {"blank id", record("  \t", 0, fake_envelope("x")), "密封使用记录格式无效。"},
      {"null id", record(Json(), 0, fake_envelope("x")), "密封使用记录格式无效。"},
      {"envelope not an object", record("id", 0, Json::array()), "密封使用记录格式无效。"},
      {"envelope too large", record("big", 0, envelope_of_size(usage_queue::kMaxEventFileBytes + 1)),
       "单条使用记录过大，已拒绝写入本地队列。"},
  };
  auto client = make_client();
  // One client takes all the cases, so a refused record must not upset how the next one is
  // handled.
  for (const auto& c : cases) {
    try {
      client->write_queue_record(c.record);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const LocalStateError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // Checked once after all the cases; a temporary file from a refused write would be listed too.
  EXPECT_TRUE(files_under(queue_root()).empty());
}

TEST_F(UsageQueueTest, AFolderThatCannotBeWrittenFailsTheWriteAndQueuesNothing) {
  auto client = make_client();
  client->write_queue_record(record("first", 2, fake_envelope("f")));
  // Settles the count at one, so that a failed write which still raised it would show at the end.
  ASSERT_EQ(client->queued_event_count(), 1u);

  // A plain file where the priority folder belongs.
  std::ofstream(queue_root() / "p1", std::ios::binary) << "not a folder";
  try {
    // Priority 1 needs a folder named p1, and that name is now taken by a plain file, so the write
    // fails at creating the folder.
    client->write_queue_record(record("blocked", 1, fake_envelope("b")));
    ADD_FAILURE() << "no error";
  } catch (const LocalStateError& e) {
    EXPECT_STREQ(e.what(), "无法创建安全使用记录目录。");
  }

  // A bucket folder that exists but takes no new file: the temporary file
  // never appears, and nothing is left behind or counted.
  const fs::path bucket = path_for("read-only", 2).parent_path();
  // Made beforehand so that the folder step succeeds and the failure comes from writing the file,
  // which has a different message.
  fs::create_directories(bucket);
  {
    testing::FilePermissionsEnforced permissions;
    if (!permissions.enforced()) GTEST_SKIP() << "folder permissions cannot be enforced here";
    // Without write permission no new entry can be made in the bucket, although it can still be
    // listed.
    fs::permissions(bucket, fs::perms::owner_read | fs::perms::owner_exec);
    try {
      client->write_queue_record(record("read-only", 2, fake_envelope("r")));
      ADD_FAILURE() << "no error";
    } catch (const LocalStateError& e) {
      EXPECT_STREQ(e.what(), "安全使用记录写盘失败。");
    }
    fs::permissions(bucket, fs::perms::owner_all);
  }
  EXPECT_TRUE(fs::is_empty(bucket));
  // Looks at the count kept in memory first, before the call below has a chance to rebuild it.
  EXPECT_EQ(*client->queued_file_count, 1u);
  EXPECT_EQ(client->queued_event_count(), 1u);
}

TEST_F(UsageQueueTest, AnEnvelopeOfExactlyTheLimitIsWritten) {
  // The limit is inclusive. Writing and indexing have to agree on that, or a file accepted here
  // would stay pending as unreadable and be left out of the batches.
  const Json envelope = envelope_of_size(usage_queue::kMaxEventFileBytes);
  auto client = make_client();
  client->write_queue_record(record("edge", 2, envelope));
  EXPECT_EQ(fs::file_size(path_for("edge", 2)), usage_queue::kMaxEventFileBytes);
  ASSERT_EQ(client->take_queue_batch(5).size(), 1u) << "the index reads a file of exactly the limit";
}

TEST_F(UsageQueueTest, IndexOrdersByPriorityThenAgeAndKeepsUnreadableFilesPending) {
  const std::int64_t t = 133000000000000000LL;
  const std::string good = fake_envelope("g").dump();
  // The files are placed out of order on purpose, with times that differ by a few units, so the
  // expected order can only come from sorting.
  place_event(3, "old-low", good, t + 1);
  place_event(0, "new-high", good, t + 50);
  place_event(0, "old-high", good, t + 10);
  place_event(1, "mid", good, t + 5);
  place("p4/ab/p4file.evt", good, t);          // unknown folder names sort last
  place("P1/ab/upper.evt", good, t + 2);
  place("p01/ab/two-digit.evt", good, t + 3);
  place("p0/ab/not-counted.EVT", good, t);      // neither counted nor indexed
  place("p0/ab/leftover.evt.tmp-0123", good, t);
  place_event(2, "array", "[]", t);
  place_event(2, "broken", "{\"a\":", t);
  place_event(2, "huge", std::string(usage_queue::kMaxEventFileBytes + 1, ' '), t);

  auto client = make_client();
  const auto index = client->load_queue_index();
  // Four readable events in known folders, three in unknown folders and three unreadable ones in
  // p2 make ten; the .EVT and .tmp- files are ignored.
  ASSERT_EQ(index.size(), 10u);
  // Unreadable files are part of the count, so it matches the .evt files on disk.
  EXPECT_EQ(client->queued_event_count(), 10u);

  std::vector<std::string> stems;
  for (const auto& e : index) stems.push_back(fs::path(e.get_string("_queue_path", "")).stem().string());
  const std::vector<std::string> expected_head = {sha256_hex("old-high"), sha256_hex("new-high"), sha256_hex("mid")};
  // Priority goes before age: both p0 files come ahead of "mid", although "mid" is older than
  // either.
  EXPECT_EQ(std::vector<std::string>(stems.begin(), stems.begin() + 3), expected_head);
  // The three p2 files share one time, so only the flag is checked and not their order among
  // themselves.
  for (std::size_t i = 3; i < 6; ++i) EXPECT_TRUE(index[i].get_bool("_queue_unreadable", false)) << i;
  // Unknown folders share the last rank with p3, and age decides within it: p4file at t, old-low
  // at t + 1, upper at t + 2, two-digit at t + 3.
  EXPECT_EQ(stems[6], "p4file");
  EXPECT_EQ(stems[7], sha256_hex("old-low"));
  EXPECT_EQ(stems[8], "upper");
  EXPECT_EQ(stems[9], "two-digit");
  EXPECT_EQ(index[7].get_int64("priority", -1), 3);
  // The order value is the file's write time, which is what sorts entries of equal priority.
  EXPECT_EQ(index[7].get_int64("_queue_order", 0), t + 1);

  // Batches skip the unreadable entries and never return more than asked.
  const auto batch = client->take_queue_batch(4);
  // The three p0 and p1 events, then past the three unreadable entries to p4file as the fourth.
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(fs::path(batch[3].get_string("_queue_path", "")).stem().string(), "p4file");
  // Ten entries less three unreadable ones. The first batch is included again, because taking a
  // batch does not remove anything from the queue.
  EXPECT_EQ(client->take_queue_batch(100).size(), 7u);
}

TEST_F(UsageQueueTest, WritesKeepALoadedIndexSorted) {
  auto client = make_client();
  client->write_queue_record(record("first", 3, fake_envelope("1")));
  // Loads the index before the second write, so that write has to put its entry into the sorted
  // index in memory; a later scan of the disk would hide a wrong position.
  ASSERT_EQ(client->load_queue_index().size(), 1u);
  client->write_queue_record(record("second", 0, fake_envelope("2")));
  const auto batch = client->take_queue_batch(10);
  ASSERT_EQ(batch.size(), 2u);
  // Written second, yet first in the batch, because priority 0 goes ahead of 3.
  EXPECT_EQ(batch[0]["envelope"].get_string("tag", ""), "2");
  EXPECT_EQ(batch[0].get_int64("priority", -1), 0);
  EXPECT_EQ(client->queued_event_count(), 2u);
}

TEST_F(UsageQueueTest, AcknowledgementRemovesTheEventFromEveryPriorityFolder) {
  auto client = make_client();
  client->write_queue_record(record("kept", 2, fake_envelope("k")));
  client->write_queue_record(record("sent", 2, fake_envelope("s")));
  // Another process queued the same id under another priority.
  place_event(0, "sent", fake_envelope("s").dump(), 133000000000000000LL);
  // The file placed by hand is included, so the count comes from the disk and not just from this
  // client's own two writes.
  ASSERT_EQ(client->queued_event_count(), 3u);

  // The server echoes the id with blanks around it; it must still match the
  // file named after the trimmed id, or the event is sent again forever.
  client->acknowledge_queued_events({"  sent ", "never-queued"});
  EXPECT_FALSE(fs::exists(path_for("sent", 0)));
  EXPECT_FALSE(fs::exists(path_for("sent", 2)));
  EXPECT_TRUE(fs::exists(path_for("kept", 2)));
  // Three files less the two copies of "sent".
  EXPECT_EQ(client->queued_event_count(), 1u);
  EXPECT_EQ(client->take_queue_batch(5)[0]["envelope"].get_string("tag", ""), "k");
}

TEST_F(UsageQueueTest, AFileThatCannotBeDeletedStaysQueued) {
  auto client = make_client();
  client->write_queue_record(record("stuck", 1, fake_envelope("s")));
  ASSERT_EQ(client->queued_event_count(), 1u);
  const fs::path bucket = path_for("stuck", 1).parent_path();
  {
    testing::FilePermissionsEnforced permissions;
    if (!permissions.enforced()) GTEST_SKIP() << "folder permissions cannot be enforced here";
    fs::permissions(bucket, fs::perms::owner_read | fs::perms::owner_exec);
    // Called without a try, so a failed deletion must not throw out of the acknowledgement.
    client->acknowledge_queued_events({"stuck"});
    fs::permissions(bucket, fs::perms::owner_all);
  }
  EXPECT_TRUE(fs::exists(path_for("stuck", 1)));
  // The event is still on disk, so it must stay counted even though it was acknowledged.
  EXPECT_EQ(client->queued_event_count(), 1u);
}

TEST_F(UsageQueueTest, TheFirstWriteCountsTheFolderAndTheCapLeavesASmallQueueAlone) {
  const std::string good = fake_envelope("g").dump();
  // These files exist before the client does, so it can learn of them only by looking at the
  // folder.
  for (int i = 0; i < 3; ++i) place_event(i, "pre-" + std::to_string(i), good, 133000000000000000LL + i);
  auto client = make_client();
  client->write_queue_record(record("new", 1, fake_envelope("n")));
  ASSERT_TRUE(client->queued_file_count.has_value());
  // Three files found plus the one just written; a count begun at zero would say 1.
  EXPECT_EQ(*client->queued_file_count, 4u);
  client->enforce_queue_cap();
  EXPECT_EQ(files_under(queue_root()).size(), 4u);
  EXPECT_FALSE(client->queue_index_loaded) << "a count under the cap needs no index";
}

// Its test creates one file more than the cap, and the suite name lets a gtest filter leave that
// out.
class UsageQueueSlow : public UsageQueueTest {};

TEST_F(UsageQueueSlow, TheCapDeletesTheOldestFileWhateverItsPriority) {
  const fs::path queue = queue_root();
  const std::int64_t t0 = 133000000000000000LL;
  const std::string content = fake_envelope("e").dump();
  // One over the cap, so exactly one file has to be deleted.
  const std::size_t total = usage_queue::kQueueCap + 1;
  // Priority 0 holds the oldest file; every newer one is priority 3.
  for (std::size_t i = 0; i < total; ++i) {
    const std::string stem = sha256_hex("cap-" + std::to_string(i));
    // The oldest file gets the best priority. Trimming from the end of the batch order would
    // delete a p3 file and keep this one.
    const fs::path p = usage_queue::event_file_path(queue, i == 0 ? 0 : 3, stem);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    // Each file is one unit newer than the one before, so "cap-1" is the next oldest and must
    // survive.
    platform::set_file_write_time(p, t0 + static_cast<std::int64_t>(i));
  }
  auto client = make_client();
  client->enforce_queue_cap();
  EXPECT_FALSE(fs::exists(usage_queue::event_file_path(queue, 0, sha256_hex("cap-0"))));
  EXPECT_TRUE(fs::exists(usage_queue::event_file_path(queue, 3, sha256_hex("cap-1"))));
  // Trimming drops the count in memory; the call below builds it again from the files that are
  // left.
  EXPECT_FALSE(client->queued_file_count.has_value());
  EXPECT_EQ(client->queued_event_count(), usage_queue::kQueueCap);
}

TEST(UsageFileTimes, WriteTimesRoundTripAtTheirFullResolution) {
  // The random suffix keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("mml-times-" + random_hex(6));
  fs::create_directories(dir);
  const fs::path file = dir / "f";
  std::ofstream(file) << "x";
  // Times before and after 1970, with a last digit that only 100 ns keep.
  for (const std::int64_t t : {133456789012345671LL, 116444736000000000LL, 100000000000000003LL}) {
    platform::set_file_write_time(file, t);
    // Exact equality: rounding to microseconds anywhere on the way would lose the final 1 or 3.
    EXPECT_EQ(platform::file_write_time(file), t);
  }
  std::error_code ec;
  // A missing file is reported through the error code in this form, while the form without one
  // throws.
  platform::file_write_time(dir / "missing", ec);
  EXPECT_TRUE(ec);
  EXPECT_THROW(platform::file_write_time(dir / "missing"), fs::filesystem_error);
  fs::remove_all(dir);
}

TEST(UsageFileTimes, MovesReplaceTheTargetWithinAndAcrossFileSystems) {
  std::vector<fs::path> targets = {fs::temp_directory_path()};
  // /dev/shm is a file system of its own on most Linux machines: a move there
  // takes the copy-then-unlink road.
  struct stat a{}, b{};
  // Added only if both stats succeed, the device numbers differ and the folder is writable.
  // Otherwise just the move within one file system is tested.
  if (::stat("/dev/shm", &b) == 0 && ::stat(fs::temp_directory_path().c_str(), &a) == 0 && a.st_dev != b.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    targets.push_back("/dev/shm");
  }
  const fs::path src_dir = fs::temp_directory_path() / ("mml-move-src-" + random_hex(6));
  fs::create_directories(src_dir);
  for (const fs::path& base : targets) {
    const fs::path dst_dir = base / ("mml-move-dst-" + random_hex(6));
    fs::create_directories(dst_dir);
    const fs::path src = src_dir / "event.tmp";
    const fs::path dst = dst_dir / "event.evt";
    std::ofstream(src, std::ios::binary) << "new content";
    // The target already exists with shorter content, so the move has to replace it and not fail
    // on it.
    std::ofstream(dst, std::ios::binary) << "old";
    platform::set_file_write_time(src, 133000000000000007LL);
    std::error_code ec;
    ASSERT_TRUE(platform::move_file_replace(src, dst, ec)) << base << ": " << ec.message();
    EXPECT_FALSE(fs::exists(src)) << base;
    EXPECT_EQ(slurp(dst), "new content") << base;
    // A plain copy would give the target the current time. The queue sorts by write time, so a
    // move across file systems must carry it over.
    EXPECT_EQ(platform::file_write_time(dst), 133000000000000007LL) << base;
    // A single entry means that no intermediate file was left next to the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dst_dir), fs::directory_iterator()), 1) << base;
    // A missing source is reported by a false result together with an error code, not by an
    // exception.
    EXPECT_FALSE(platform::move_file_replace(src_dir / "missing", dst, ec));
    EXPECT_TRUE(ec);
    fs::remove_all(dst_dir);
  }
  fs::remove_all(src_dir);
}

}  // namespace
}  // namespace mml
