// ThreadPool workers, the worker-count rule and the tests' worker cap.
#include "engine/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace mml {

// Runs queued tasks on a fixed set of threads, and gives callers a list of ended task indices, a
// shared byte count and the worker-count rules. Workers sleep on wake_ until a task or a stop
// arrives and start tasks in queue order. FinishedTasks gathers indices under its own mutex until
// take_finished empties the list. SharedByteBudget counts in an atomic and needs its mutex only
// for waiting.
ThreadPool::ThreadPool(int n) {
  try {
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a std::thread that is
    // still joinable would terminate the process.
    stop_and_join();
    throw;
  }
}

ThreadPool::~ThreadPool() { stop_and_join(); }

void ThreadPool::stop_and_join() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      // A stop alone does not end a worker: tasks still queued are run first.
      if (stop_ && tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Called without the lock, so other workers can take tasks and submit can queue more
    // meanwhile.
    task();
  }
}

void FinishedTasks::finished(std::size_t index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(index);
  }
  ended_.notify_one();
}

std::vector<std::size_t> FinishedTasks::take_finished(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait_for(lock, timeout, [this] { return !finished_.empty(); });
  std::vector<std::size_t> taken;
  taken.swap(finished_);
  return taken;
}

bool SharedByteBudget::try_take(std::int64_t bytes, std::int64_t caller_holds) {
  // This may carry used_ past limit_: with a limit of 100 and 90 used, a caller holding nothing
  // still takes 30, making 120.
  if (caller_holds <= 0) {
    used_.fetch_add(bytes);
    return true;
  }
  std::int64_t used = used_.load();
  while (used + bytes <= limit_) {
    // A failed exchange loads the current count into used, so the fit is tested afresh before the
    // next attempt.
    if (used_.compare_exchange_weak(used, used + bytes)) return true;
  }
  return false;
}

void SharedByteBudget::give_back(std::int64_t bytes) {
  used_.fetch_sub(bytes);
  // Under the lock, so a waiter between its check and its wait is not missed.
  { std::lock_guard<std::mutex> lock(wait_mutex_); }
  given_back_.notify_all();
}

void SharedByteBudget::take_when_free(std::int64_t bytes, const std::function<void()>& between_waits) {
  std::unique_lock<std::mutex> lock(wait_mutex_);
  for (;;) {
    std::int64_t used = used_.load();
    while (used == 0 || used + bytes <= limit_) {
      if (used_.compare_exchange_weak(used, used + bytes)) return;
    }
    given_back_.wait_for(lock, std::chrono::milliseconds(20));
    if (between_waits) {
      // Unlocked so that the callback does not hold up give_back, which needs this mutex.
      lock.unlock();
      between_waits();
      lock.lock();
    }
  }
}

int compute_worker_count_for(int items, double per_core_factor, int cap, unsigned hardware_threads) {
  if (items < 1) return 1;
  const unsigned hw = hardware_threads == 0 ? 4u : hardware_threads;
  // The product is truncated: 6 threads at 0.75 give 4, while 1 thread at 0.5 gives 0, raised to 1
  // below.
  int per_core = static_cast<int>(static_cast<double>(hw) * per_core_factor);
  if (per_core < 1) per_core = 1;
  const int capped = cap < 1 ? 1 : cap;
  int result = items;
  if (per_core < result) result = per_core;
  if (capped < result) result = capped;
  return result < 1 ? 1 : result;
}

int compute_worker_count(int items, double per_core_factor, int cap) {
  return compute_worker_count_for(items, per_core_factor, cap, std::thread::hardware_concurrency());
}

namespace {
std::atomic<int> g_worker_limit{0};
}  // namespace

void set_conversion_worker_limit_for_testing(int limit) { g_worker_limit.store(limit < 0 ? 0 : limit); }

int apply_conversion_worker_limit(int workers) {
  const int limit = g_worker_limit.load();
  return limit > 0 ? std::min(workers, limit) : workers;
}

int section_worker_count_for(int files, unsigned hardware_threads) {
  if (files != 1) return 1;
  const long hw = hardware_threads == 0 ? 4 : static_cast<long>(hardware_threads);
  long n = hw * 2;
  if (n < 1) n = 1;
  // 4 hardware threads give 8 workers; 8 give 16, cut to 12.
  if (n > 12) n = 12;
  return static_cast<int>(n);
}

}  // namespace mml
