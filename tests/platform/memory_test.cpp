// Handing freed memory back: the free tops of heaps that ended threads used
// are what a long-running window otherwise keeps between tasks.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <new>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MML_SANITIZER_HEAP 1
#endif

namespace {

#ifdef MML_SANITIZER_HEAP
constexpr bool kSanitizerHeap = true;
#else
constexpr bool kSanitizerHeap = false;
#endif

// The allocation on this thread that fails with bad_alloc, counted from 1
// once armed; 0: none fails.
thread_local int failing_allocation = 0;

}  // namespace

#ifndef MML_SANITIZER_HEAP
void* operator new(std::size_t size) {
  if (failing_allocation > 0 && --failing_allocation == 0) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#endif

namespace {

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

// Out of memory while the hand-back lists the threads or starts its helpers:
// it ends with the memory kept, the helpers it did start not left waiting
// for the rest, and the next task's settings back as they were.
TEST(HeapMemory, HandingBackOutOfMemoryEndsAndKeepsTheSettings) {
  if (kSanitizerHeap) GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail here";
  mml::platform::keep_freed_memory_for_reuse();
  for (int failing = 1; failing <= 40; ++failing) {
    fill_and_free_thread_heaps(4, 1000);
    failing_allocation = failing;
    mml::platform::return_free_memory();
    failing_allocation = 0;
  }
  // The reuse settings are in force again: the free top this thread's heap
  // is left with stays for the next task.
  const long before = resident_kb();
  std::vector<void*> blocks;
  for (int i = 0; i < 100000; ++i) {
    blocks.push_back(std::malloc(200));
    std::memset(blocks.back(), 1, 200);
  }
  const long filled = resident_kb() - before;
  for (void* block : blocks) std::free(block);
  EXPECT_GT(resident_kb() - before, filled / 2) << "filled " << filled << " kB";
}

// Two hand-backs at once while another thread allocates and frees, as a task
// started in the moment the window's and the worker's hand-backs run: both
// end. Harmless under a sanitizer's allocator as well.
TEST(HeapMemory, HandBacksAtOnceBesideAWorkingThreadEnd) {
  mml::platform::keep_freed_memory_for_reuse();
  fill_and_free_thread_heaps(4, 20000);
  std::atomic<bool> stop{false};
  std::thread working([&stop] {
    while (!stop) {
      std::vector<void*> blocks;
      for (int i = 0; i < 1000; ++i) blocks.push_back(std::malloc(static_cast<std::size_t>(64 + i * 97)));
      for (void* block : blocks) std::free(block);
    }
  });
  std::thread first([] { mml::platform::return_free_memory(); });
  std::thread second([] { mml::platform::return_free_memory(); });
  first.join();
  second.join();
  stop = true;
  working.join();
}

}  // namespace
