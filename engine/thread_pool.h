// ThreadPool: the pool that parses files and sections, post-processes reports
// and writes CSV files in parallel. (Two writers keep threads of their own:
// the prefetching row reader reads ahead on one, and the zip container
// deflates blocks on a few.)
//
// A fixed set of workers fed from one FIFO queue. A pool is made for one call,
// fed one task per item in input order, and destroyed before the call
// returns; callers place results by item index, so no output order depends on
// which task finishes first. Destroying a pool runs every queued task first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mml {

class ThreadPool {
 public:
  // Starts n workers (none for n <= 0). Should the platform refuse a thread,
  // the workers already started are stopped and joined and the error is
  // rethrown, so no thread outlives a failed construction.
  explicit ThreadPool(int n);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back([task]() { (*task)(); });
    }
    wake_.notify_one();
    return result;
  }

 private:
  void worker_loop();
  void stop_and_join();

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> tasks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// The indices of a pool's tasks in the order they end, for a caller that
// follows completions (for progress) while the tasks run. Asking every task's
// future on every pass instead costs the number of tasks once per pass, and
// the passes grow with the run: tens of thousands of files made that the
// largest part of a scan.
class FinishedTasks {
 public:
  // `f` wrapped to report `index` when it ends, also by an exception. The
  // report comes just before the task's future is ready, so the caller's
  // get() may still wait a moment for it.
  template <class F>
  auto reporting(std::size_t index, F f) {
    return [this, index, f = std::move(f)]() mutable {
      struct Report {
        FinishedTasks* tasks;
        std::size_t index;
        ~Report() { tasks->finished(index); }
      } report{this, index};
      return f();
    };
  }

  void finished(std::size_t index);

  // The tasks that ended since the last call, waiting up to `timeout` for one
  // when none has; empty when none ended in that time.
  std::vector<std::size_t> take_finished(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::size_t> finished_;
};

// How many files per worker a FilesInFlight keeps handed out and not yet
// taken back: enough that no worker waits for its next file, few enough that
// the queue and the results left in the workers' heaps stay small (all queued
// at once, the workers ran thousands of files ahead, and every result not yet
// gathered was held at once in their heaps).
constexpr int kFilesInFlightPerWorker = 8;

// A pool that runs one task per file for a caller that gathers the results in
// file order (a parse, a scan). Files are handed out in order, at most
// kFilesInFlightPerWorker per worker handed out and not yet taken back, and
// the caller takes each result back as soon as its task ends, whichever file
// it is. Counted from the file gathered next instead, a large file there held
// every file behind it: the workers ran out of files while it was parsed, and
// a folder of large captures spread among small ones parsed one large file at
// a time. What waits behind a slow file is then only what the caller keeps
// of the results it took back.
template <class R>
class FilesInFlight {
 public:
  FilesInFlight(int workers, std::size_t count, std::function<R(std::size_t)> task)
      : limit_(static_cast<std::size_t>(workers < 1 ? 1 : workers) * kFilesInFlightPerWorker),
        task_(std::move(task)),
        futures_(count),
        pool_(workers) {}

  // Hands out files up to the limit, then waits up to `timeout` for a task
  // to end: the files whose tasks ended since the last call, each to be taken
  // back with take(). Empty when none ended in that time.
  std::vector<std::size_t> hand_out_and_wait(std::chrono::milliseconds timeout) {
    while (!stopped_ && next_ < futures_.size() && next_ - taken_ < limit_) {
      const std::size_t i = next_++;
      futures_[i] = pool_.submit(finished_.reporting(i, [this, i] { return task_(i); }));
    }
    return finished_.take_finished(timeout);
  }

  // The result of file i, whose task has ended; its task's exception when it
  // threw.
  R take(std::size_t i) {
    ++taken_;
    std::future<R> result = std::move(futures_[i]);
    return result.get();
  }

  // Hands out no further file (after a failure that ends the caller's run);
  // the files already handed out still end and are taken back.
  void stop_handing_out() { stopped_ = true; }

  // Every file handed out was taken back and none is left to hand out.
  bool all_taken() const { return taken_ == next_ && (stopped_ || next_ == futures_.size()); }

 private:
  const std::size_t limit_;
  const std::function<R(std::size_t)> task_;
  std::vector<std::future<R>> futures_;
  std::size_t next_ = 0;   // files handed out, in order
  std::size_t taken_ = 0;  // results taken back, in any order
  bool stopped_ = false;
  FinishedTasks finished_;
  // Declared last so it ends first: its end runs the queued tasks, which
  // still call task_, report to finished_ and fill futures_.
  ThreadPool pool_;
};

// Bytes that work handed to pools may hold, one limit for every holder of the
// process together, so the memory of work in flight does not grow with the
// number of workers, pools or files parsed at once. A holder with nothing in
// flight may always take, whatever the others hold, so each one moves on;
// a holder refused waits for its own work before asking again, never for
// another's, so none waits forever.
class SharedByteBudget {
 public:
  explicit SharedByteBudget(std::int64_t limit) : limit_(limit) {}

  SharedByteBudget(const SharedByteBudget&) = delete;
  SharedByteBudget& operator=(const SharedByteBudget&) = delete;

  // Takes `bytes` when they fit beside what every holder holds, or when the
  // caller holds nothing yet (`caller_holds` is what it took and has not
  // given back); false when refused.
  bool try_take(std::int64_t bytes, std::int64_t caller_holds);
  void give_back(std::int64_t bytes);

  // For a caller that holds nothing: waits until `bytes` fit beside what the
  // others hold, or until nobody holds anything, then takes them. Work that
  // holds more than the limit so proceeds alone. `between_waits` is called
  // every few milliseconds while it waits; it may throw to give up (a stop),
  // and then nothing was taken.
  void take_when_free(std::int64_t bytes, const std::function<void()>& between_waits);

  std::int64_t used() const { return used_.load(); }
  std::int64_t limit() const { return limit_; }

 private:
  const std::int64_t limit_;
  std::atomic<std::int64_t> used_{0};
  std::mutex wait_mutex_;
  std::condition_variable given_back_;
};

// Workers for a pool over `items` items: at most per_core_factor per hardware
// thread (4 assumed when the platform reports none) and at most `cap`; never
// below 1.
int compute_worker_count(int items, double per_core_factor, int cap);

// The same rule with an explicit hardware-thread count (0 meaning unknown), so
// the arithmetic can be checked for any machine.
int compute_worker_count_for(int items, double per_core_factor, int cap, unsigned hardware_threads);

// Section workers handed to the parse of a single input file: twice the
// hardware threads (4 assumed when unknown), within 1 to 12; 1 for any other
// number of files, whose parse already runs one file per worker.
int section_worker_count_for(int files, unsigned hardware_threads);

// For tests only: caps every pool of a conversion (file parsing, the
// sections of a single file, post-processing) at `limit` workers; 0 lifts the
// cap. Outputs must not depend on the number of workers, and this is how the
// tests show it.
void set_conversion_worker_limit_for_testing(int limit);
int apply_conversion_worker_limit(int workers);

}  // namespace mml
