// Clearing the usage-event queue when its folder is a symbolic link: the
// clearing overwrites what it deletes, so it must never reach through a link
// into files that are not the queue's.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/cloud/local_store_fixture.h"

namespace mml {
namespace {

namespace fs = std::filesystem;
using testing::LocalStoreTest;

class QueueClearingTest : public LocalStoreTest {
 protected:
  static void touch(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string content_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(QueueClearingTest, AQueueFolderThatIsALinkIsRemovedWithoutTouchingItsTarget) {
  const fs::path elsewhere = root / "elsewhere";
  const fs::path outside_event = elsewhere / "p0" / "ab" / "ab00.evt";
  const fs::path outside_file = elsewhere / "notes.txt";
  touch(outside_event, "not the queue's");
  touch(outside_file, "keep me");

  auto client = make_client();
  const fs::path queue_root = client->usage_queue_root();
  fs::create_directories(queue_root.parent_path());
  fs::create_directory_symlink(elsewhere, queue_root);

  EXPECT_TRUE(client->secure_delete_usage_queue());
  std::error_code ec;
  EXPECT_EQ(fs::symlink_status(queue_root, ec).type(), fs::file_type::not_found);
  EXPECT_EQ(content_of(outside_event), "not the queue's");
  EXPECT_EQ(content_of(outside_file), "keep me");
  EXPECT_EQ(client->queued_event_count(), 0u);
}

}  // namespace
}  // namespace mml
