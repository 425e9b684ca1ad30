// Heap settings over glibc's mallopt, malloc_trim and malloc_info (see
// memory.h).
#include "platform/memory.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace mml::platform {
namespace {

constexpr int kReuseTrimThreshold = 256 * 1024 * 1024;
constexpr int kReuseTopPad = 16 * 1024 * 1024;
// glibc's own trim threshold, used while the heaps are being handed back.
constexpr int kHandBackTrimThreshold = 128 * 1024;
// A free of at least 64 KiB is what makes glibc look at the top of a
// thread's heap; below the 128 KiB at which a block gets its own mapping.
constexpr std::size_t kHeapTouchBytes = 96 * 1024;
// glibc makes at most eight heaps per core; a bound on the helpers should
// the counts below ever be off.
constexpr int kMostHelpers = 512;

std::atomic<bool> reuse_settings_applied{false};

// The number of heaps, from malloc_info's report (one <heap> element each).
int heap_count() {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* report = open_memstream(&text, &size);
  if (!report) return 0;
  const bool written = malloc_info(0, report) == 0;
  std::fclose(report);
  int count = 0;
  if (written && text) {
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  }
  std::free(text);
  return count;
}

// The C directory calls: libstdc++'s directory iterator ends the process
// when it runs out of memory even in its error-code form.
int thread_count() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;  // not known
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// A free of a large block in the calling thread's heap.
void touch_own_heap() {
  // volatile: a block that is never used may otherwise be left unallocated
  // by the compiler, and with it the whole point.
  void* volatile block = std::malloc(kHeapTouchBytes);
  std::free(block);
}

// glibc gives a starting thread a heap no running thread uses, if there is
// one, and shrinks the free top of a thread's heap only when a large block of
// that heap is freed. So `helpers` threads, alive at the same time, each take
// one of the heaps left by ended threads and free a large block in it.
void touch_idle_heaps(int helpers) {
  std::latch all_attached(helpers);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(helpers));
  for (int i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back([&all_attached] {
        touch_own_heap();
        // Held until every helper has its heap: a helper that ended earlier
        // would hand its heap to the next one instead of leaving it be.
        all_attached.arrive_and_wait();
      });
    } catch (...) {
      // No thread (the system's limit) or no memory for its state: the
      // helpers already running must not wait for the rest.
      all_attached.count_down(helpers - i);
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

void keep_freed_memory_for_reuse() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Free memory at the top of a heap is kept up to 256 MiB before it is
    // returned, and a heap grows 16 MiB beyond a request: the heaps of the
    // parse threads settle at their working size instead of shrinking and
    // growing again section by section.
    mallopt(M_TRIM_THRESHOLD, kReuseTrimThreshold);
    mallopt(M_TOP_PAD, kReuseTopPad);
    reuse_settings_applied = true;
  });
}

void return_free_memory() noexcept {
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> lock(one_at_a_time);
  const bool reusing = reuse_settings_applied;
  if (reusing) {
    mallopt(M_TRIM_THRESHOLD, kHandBackTrimThreshold);
    mallopt(M_TOP_PAD, 0);
  }
  // Runs on a thread of its own after a task: whatever fails here (no memory
  // for a list, no thread) leaves the memory kept, never the process ended or
  // the settings of the next task lowered.
  try {
    // Every running thread holds a heap of its own, the main one the first.
    // The calling thread, started after a task, often holds the heap a
    // task's thread left last.
    touch_own_heap();
    // Without the count of running threads every heap would look idle, and
    // helpers finding none would make new heaps instead.
    const int threads = thread_count();
    const int idle_heaps = threads > 0 ? heap_count() - threads : 0;
    if (idle_heaps > 0) touch_idle_heaps(std::min(idle_heaps, kMostHelpers));
    malloc_trim(0);
  } catch (...) {
    // Handed back at the next task's end.
  }
  if (reusing) {
    mallopt(M_TRIM_THRESHOLD, kReuseTrimThreshold);
    mallopt(M_TOP_PAD, kReuseTopPad);
  }
}

std::int64_t resident_set_bytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb < 0 ? -1 : static_cast<std::int64_t>(kb) * 1024;
}

}  // namespace mml::platform
