// Heap settings over glibc's mallopt and malloc_trim (see memory.h).
#include "platform/memory.h"

#include <malloc.h>

#include <mutex>

namespace mml::platform {

void keep_freed_memory_for_reuse() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Free memory at the top of a heap is kept up to 256 MiB before it is
    // returned, and a heap grows 16 MiB beyond a request: the heaps of the
    // parse threads settle at their working size instead of shrinking and
    // growing again section by section.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 16 * 1024 * 1024);
  });
}

void return_free_memory() { malloc_trim(0); }

}  // namespace mml::platform
