// The crash log's records: UTF-16LE lines without a byte-order mark, each
// capped at 512 units, frames numbered from 0 with the module's full path,
// and module paths cut at 259 bytes without splitting a character. Records
// are written by a child process, so the handlers never touch the runner.
#include "platform/crash_handler.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QRegularExpression>
#include <QString>

#include "tests/platform/platform_test_support.h"

namespace mml::platform {
namespace {

// Drives the crash log from a forked child and judges the result in the parent by the bytes on
// disk. Expected lines are encoded and compared from the start of the file; what follows is
// decoded again and walked frame by frame. The second test leaves the log aside and asks for one
// address's module path under several buffer sizes.
std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the high half:
// E9 00 gives U+00E9. A lone last byte is dropped.
QString from_utf16le(const std::string& bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return QString::fromStdU16String(units);
}

using CrashLogTest = testing::TempFolderTest;

TEST_F(CrashLogTest, RecordsAreWholeUtf16LinesWithNumberedFrames) {
  const std::filesystem::path log = folder / "fresh" / "logs" / "crash_log.txt";
  const std::u16string first = u"=== 第一行 é ===\r\n";
  const std::u16string long_line(600, u'x');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    append_crash_log_line(u"before installation\r\n", 21);  // goes nowhere
    install_crash_handlers(log);
    append_crash_log_line(first.data(), static_cast<unsigned>(first.size()));
    append_crash_log_line(long_line.data(), static_cast<unsigned>(long_line.size()));
    append_crash_stack_trace();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string bytes = testing::read_bytes(log);
  // Matching from byte 0 also shows that the line sent before installation was not recorded. The
  // 600 units of the long line must stop at 512, or 1024 bytes, with no line ending added, since
  // the trace is read from right behind them.
  const std::string head = utf16le(first) + utf16le(std::u16string(512, u'x'));
  ASSERT_EQ(bytes.compare(0, head.size(), head), 0) << "the lines before the trace";
  ASSERT_EQ(bytes.size() % 2, 0u);

  const QString trace = from_utf16le(bytes.substr(head.size()));
  const QString exe = QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
  const QRegularExpression frame(QStringLiteral("  frame\\[(\\d+)\\] [0-9A-F]{16} ([^\\r\\n]+)\\r\\n"));
  int count = 0;
  bool names_the_program = false;
  // Each match must begin where the last one ended, so stray text between frames fails the test,
  // and the loop runs until the whole trace is used up. `count` doubles as the number the next
  // frame must carry.
  for (qsizetype at = 0; at < trace.size(); ++count) {
    const auto match = frame.match(trace, at, QRegularExpression::NormalMatch,
                                   QRegularExpression::AnchorAtOffsetMatchOption);
    ASSERT_TRUE(match.hasMatch()) << trace.mid(at, 80).toStdString();
    EXPECT_EQ(match.captured(1).toInt(), count);
    names_the_program = names_the_program || match.captured(2) == exe;
    at = match.capturedEnd();
  }
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 14);
  EXPECT_TRUE(names_the_program) << "no frame names " << exe.toStdString();
}

TEST_F(CrashLogTest, ModulePathsAreCutOnCharacterBoundaries) {
  char out[300];
  module_path_for_address(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "<unknown>");
  module_path_for_address(nullptr, out, 5);
  EXPECT_STREQ(out, "<unk");

  // A copy of a library under a long Chinese name, loaded beside the original.
  Dl_info zlib {};
  ASSERT_NE(::dladdr(reinterpret_cast<const void*>(&zlibVersion), &zlib), 0);
  std::string name;
  // 80 characters make 240 bytes, 243 with `.so`: within the 255 bytes Linux file systems commonly
  // allow a name, yet enough to take the full path past 259 under /tmp.
  for (int i = 0; i < 80; ++i) name += "模";  // 3 bytes each
  const std::filesystem::path copy = folder / (name + ".so");
  std::filesystem::copy_file(zlib.dli_fname, copy);
  void* module = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  // Looked up through the copy's handle, so the address lies in the copy and not in the original
  // library.
  const void* symbol = ::dlsym(module, "zlibVersion");
  ASSERT_NE(symbol, nullptr);

  const std::string full = copy.string();
  // Bytes before the first Chinese character, slash included. For a limit of prefix + 16, `cut_at`
  // takes 16 / 3 * 3 = 15 and keeps five whole characters; the matching capacity is one more, for
  // the terminating zero.
  const std::size_t prefix = folder.string().size() + 1;
  // The longest run of whole characters within the limit.
  const auto cut_at = [&](std::size_t limit) { return full.substr(0, prefix + (limit - prefix) / 3 * 3); };
  const struct {
    const char* name;
    unsigned capacity;
    std::string expected;
  } cases[] = {
      {"cut by the 259-byte limit", 300, cut_at(259)},
      {"cut by the caller's room, one byte into a character", static_cast<unsigned>(prefix + 3 * 5 + 1 + 1),
       cut_at(prefix + 3 * 5 + 1)},
      {"cut by the caller's room, two bytes into a character", static_cast<unsigned>(prefix + 3 * 5 + 2 + 1),
       cut_at(prefix + 3 * 5 + 2)},
  };
  for (const auto& c : cases) {
    module_path_for_address(symbol, out, c.capacity);
    EXPECT_EQ(std::string(out), c.expected) << c.name;
  }
  ::dlclose(module);
}

}  // namespace
}  // namespace mml::platform
