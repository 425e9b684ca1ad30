// The entry's own pieces: the request reader's limit, the error log's
// entries and the answers of a whole run for the refusals it makes itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "foundation/json.h"
#include "integration/integration_entry.h"
#include "tests/cloud/local_store_fixture.h"

namespace {

namespace fs = std::filesystem;
using mml::Json;

class IntegrationEntry : public mml::testing::LocalStoreTest {
 protected:
  void SetUp() override {
    LocalStoreTest::SetUp();
    // A checkout inside the system's temporary folder is no portable copy.
    fs::create_directories(root / "tmp");
    set_env("TMPDIR", (root / "tmp").string());
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(IntegrationEntry, RequestReaderReadsInsteadOfTrustingTheSize) {
  // /proc reports a size of 0 for a file that has content.
  EXPECT_FALSE(mml::read_integration_request_file("/proc/self/status").empty());
  const fs::path big = root / "big.json";
  std::ofstream(big, std::ios::binary) << std::string(mml::kMaxIntegrationRequestBytes, ' ');
  EXPECT_EQ(mml::read_integration_request_file(big).size(), mml::kMaxIntegrationRequestBytes);
  std::ofstream(big, std::ios::binary | std::ios::app) << ' ';
  EXPECT_THROW(mml::read_integration_request_file(big), mml::BridgePermissionError);
  EXPECT_THROW(mml::read_integration_request_file("/dev/zero"), mml::BridgePermissionError);
}

TEST_F(IntegrationEntry, ErrorLogEntriesKeepOneBlankLineBetweenThem) {
  mml::append_skill_error_log("id-1", "mml::JsonError: Expecting value (char 0)\r\n\n \t");
  mml::append_skill_error_log("id-2", "second");
  const std::string text = read(root / "local" / "Tabrix" / "logs" / "skill_errors.log");
  const std::regex entries(
      "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00\\] id-1\nmml::JsonError: Expecting value \\(char 0\\)\n\n"
      "\\[[^\\]]+\\] id-2\nsecond\n\n");
  EXPECT_TRUE(std::regex_match(text, entries)) << text;
}

TEST_F(IntegrationEntry, ErrorLogStaysBounded) {
  const fs::path log = root / "local" / "Tabrix" / "logs" / "skill_errors.log";
  const fs::path older = root / "local" / "Tabrix" / "logs" / "skill_errors.log.1";
  // A long value keeps its start and its length, and the reason after it
  // stays; a text of countless short values is cut as a whole.
  mml::append_skill_error_log("id-1", "std::runtime_error: os.replace failed: /" + std::string(3000, 'a') +
                                          ": File name too long");
  EXPECT_EQ(read(log).substr(read(log).find('\n') + 1),
            "std::runtime_error: os.replace failed: /" + std::string(1023, 'a') + "…[3001 bytes]: File name too long\n\n");
  fs::remove(log);
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "v: ";
  mml::append_skill_error_log("id-2", many + "v");
  EXPECT_LT(read(log).size(), 17000u);
  EXPECT_NE(read(log).find("…[300001 bytes]"), std::string::npos);

  // A log about to pass its limit is turned over first: the older entries
  // move aside (replacing the ones before) and the new one starts a log.
  const std::string earlier(1024 * 1024 - 10, 'e');
  std::ofstream(log, std::ios::binary | std::ios::trunc) << earlier;
  std::ofstream(older, std::ios::binary) << "oldest";
  mml::append_skill_error_log("id-3", "after");
  EXPECT_EQ(read(older), earlier);
  EXPECT_NE(read(log).find("] id-3\nafter\n\n"), std::string::npos);
  EXPECT_LT(read(log).size(), 100u);

  // A link in the log's place is never written through, nor is a hard link
  // to a file of the user's, and a FIFO there (no reader) loses the entry
  // instead of holding the call.
  fs::remove(log);
  const fs::path theirs = root / "theirs.txt";
  std::ofstream(theirs) << "mine";
  fs::create_symlink(theirs, log);
  mml::append_skill_error_log("id-4", "through a link");
  EXPECT_EQ(read(theirs), "mine");
  fs::remove(log);
  fs::create_hard_link(theirs, log);
  mml::append_skill_error_log("id-4", "through a hard link");
  EXPECT_EQ(read(theirs), "mine");
  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  mml::append_skill_error_log("id-5", "into a FIFO");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)));
}

TEST_F(IntegrationEntry, BusyAnswerCopiesOnlyTheMembersTheLockHas) {
  fs::create_directories(root / "local" / "Tabrix");
  std::ofstream(root / "local" / "Tabrix" / "ai_skill_execution.lock")
      << "{\"action\":\"parse\",\"pid\":" << ::getpid() << ",\"request_id\":\"held\"}";
  const fs::path request = root / "req.json";
  std::ofstream(request) << "{\"action\":\"parse\",\"skill_version\":\"2.1.10\",\"ai_model_name\":\"m\","
                            "\"input_files\":[\""
                         << (fs::path(MML_SOURCE_DIR) / "examples").string()
                         << "\"],\"select_all_reports\":true,\"output_path\":\"" << (root / "out").string() << "\"}";
  const fs::path response = root / "resp.json";
  EXPECT_EQ(mml::run_integration_request(request, response), 2);
  const Json answer = Json::parse(read(response));
  EXPECT_EQ(answer["code"].as_string(), "skill_busy");
  EXPECT_EQ(answer["active_job"].dump(), "{\"action\":\"parse\",\"request_id\":\"held\"}");
  EXPECT_FALSE(fs::exists(root / "out"));
}

}  // namespace
