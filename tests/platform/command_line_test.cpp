// The process command line as the kernel recorded it: the test runs itself
// with chosen arguments, and the child writes what it reads back.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/platform/platform_test_support.h"

namespace mml::platform {
namespace {

constexpr char kReportTo[] = "MML_COMMAND_LINE_REPORT";
constexpr char kChildFilter[] = "--gtest_filter=ProcessCommandLineChild.*";

// Runs only as the child below: writes each argument as its length on a line
// and then its bytes, so empty and binary arguments come back exactly.
TEST(ProcessCommandLineChild, WritesWhatItReads) {
  const char* report = std::getenv(kReportTo);
  if (report == nullptr) GTEST_SKIP() << "only as the child of ProcessCommandLine";
  const auto args = process_command_line();
  ASSERT_TRUE(args.has_value());
  std::string out;
  for (const std::string& arg : *args) out += std::to_string(arg.size()) + "\n" + arg;
  testing::write_bytes(report, out);
}

using ProcessCommandLine = testing::TempFolderTest;

TEST_F(ProcessCommandLine, ArgumentsComeBackAsTheRawBytesPassed) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::vector<std::string> extra = {"", "two words", "\xff\xfe not UTF-8", "报告.txt", "", "--input", ""};
  std::vector<std::string> expected = {self, kChildFilter};
  expected.insert(expected.end(), extra.begin(), extra.end());

  const std::filesystem::path report = folder / "report";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& arg : expected) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::setenv(kReportTo, report.c_str(), 1);
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string text = testing::read_bytes(report);
  std::vector<std::string> got;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t line_end = text.find('\n', at);
    ASSERT_NE(line_end, std::string::npos);
    const std::size_t size = std::stoul(text.substr(at, line_end - at));
    got.push_back(text.substr(line_end + 1, size));
    at = line_end + 1 + size;
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace mml::platform
