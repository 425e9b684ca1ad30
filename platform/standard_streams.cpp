// Standard descriptors over fcntl(2) and open(2) (see standard_streams.h).
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mml::platform {

void hold_standard_descriptors_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, so with those below already open the
    // new descriptor is fd itself; dup2 covers any other outcome.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) continue;
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace mml::platform
