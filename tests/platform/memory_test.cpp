// Handing freed memory back: the free tops of heaps that ended threads used
// are what a long-running window otherwise keeps between tasks.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerHeap = true;
#else
constexpr bool kSanitizerHeap = false;
#endif

long resident_kb() { return static_cast<long>(mml::platform::resident_set_bytes() / 1024); }

int thread_count() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A joined thread can still be listed for a moment while the system ends it;
// the hand-back counts the running threads, as the window's does a second
// after its task.
void wait_for_threads_gone() {
  for (int i = 0; i < 200 && thread_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// `threads` threads, alive at once, each filling its own heap with small
// blocks and freeing them again before it ends.
void fill_and_free_thread_heaps(int threads, int blocks_per_thread) {
  std::latch all_filled(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&all_filled, blocks_per_thread] {
      std::vector<void*> blocks;
      blocks.reserve(static_cast<std::size_t>(blocks_per_thread));
      for (int i = 0; i < blocks_per_thread; ++i) {
        blocks.push_back(std::malloc(200));
        std::memset(blocks.back(), 1, 200);
      }
      all_filled.arrive_and_wait();
      for (void* block : blocks) std::free(block);
    });
  }
  for (std::thread& worker : workers) worker.join();
  wait_for_threads_gone();
}

TEST(HeapMemory, TheFreeTopsOfEndedThreadsHeapsGoBack) {
  if (kSanitizerHeap) GTEST_SKIP() << "the sanitizer's allocator replaces the C runtime's heaps";
  mml::platform::keep_freed_memory_for_reuse();
  const long before = resident_kb();
  fill_and_free_thread_heaps(6, 60000);  // about 13 MiB a thread
  const long kept = resident_kb() - before;
  ASSERT_GT(kept, 40 * 1024) << "the ended threads' heaps should still hold their pages";

  mml::platform::return_free_memory();
  const long left = resident_kb() - before;
  EXPECT_LT(left, kept / 4) << "kept " << kept << " kB after the threads ended, " << left << " kB after the hand-back";

  // The heaps are used again as before, and a second hand-back finds them.
  fill_and_free_thread_heaps(6, 60000);
  mml::platform::return_free_memory();
  EXPECT_LT(resident_kb() - before, kept / 4);
}

}  // namespace
