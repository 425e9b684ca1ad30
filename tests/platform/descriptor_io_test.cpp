// The descriptor loops under the file layer: a write goes on after short
// writes until every byte is out, an exact read fails at an early end, and a
// failure leaves the system's reason in errno.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace mml::platform {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

TEST(DescriptorIo, AWriteLargerThanThePipeArrivesWhole) {
  // A pipe takes 64 KiB at a time, so the writer sees short writes.
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  Pipe pipe;
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      const std::int64_t n = read_from_descriptor(pipe.fd[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(write_all_to_descriptor(pipe.fd[1], bytes.data(), bytes.size()));
  pipe.close_write();
  reader.join();
  EXPECT_TRUE(received == bytes) << received.size();
}

TEST(DescriptorIo, ExactReadsAndTheirFailures) {
  struct Case {
    const char* name;
    std::string available;
    std::size_t wanted;
    bool ok;
  };
  const Case cases[] = {
      {"all there", "0123456789", 10, true},
      {"more there than wanted", "0123456789", 4, true},
      {"nothing wanted", "", 0, true},
      {"an early end", "01234", 10, false},
      {"an empty source", "", 1, false},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    ASSERT_TRUE(write_all_to_descriptor(pipe.fd[1], c.available.data(), c.available.size()));
    pipe.close_write();
    std::string got(c.wanted, '?');
    EXPECT_EQ(read_exactly_from_descriptor(pipe.fd[0], got.data(), c.wanted), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got, c.available.substr(0, c.wanted)) << c.name;
    }
  }
}

TEST(DescriptorIo, FailuresLeaveTheReasonInErrno) {
  char byte = 'x';
  errno = 0;
  EXPECT_FALSE(write_all_to_descriptor(-1, &byte, 1));
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(read_from_descriptor(-1, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);

  Pipe pipe;
  pipe.close_read();
  ::signal(SIGPIPE, SIG_IGN);
  errno = 0;
  EXPECT_FALSE(write_all_to_descriptor(pipe.fd[1], &byte, 1));
  EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace mml::platform
