// The processors this process may run on (see processors.h).
#include "platform/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace mml::platform {

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace mml::platform
