// Thread pool: worker-count rules, result order, exceptions and draining on
// destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/thread_pool.h"

TEST(ThreadPool, WorkerCounts) {
  struct Case {
    int items;
    double factor;
    int cap;
    unsigned hw;
    int expected;
  };
  const Case cases[] = {
      {0, 1.5, 16, 8, 1},   {-3, 1.5, 16, 8, 1}, {5, 1.5, 16, 2, 3},    {5, 1.5, 16, 0, 5},
      {100, 0.1, 16, 4, 1}, {100, 1.5, 0, 8, 1}, {40, 1.5, 16, 8, 12},  {3, 1.5, 16, 8, 3},
      {20, 1.0, 16, 8, 8},  {40, 1.5, 16, 16, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mml::compute_worker_count_for(c.items, c.factor, c.cap, c.hw), c.expected)
        << c.items << " items, factor " << c.factor << ", cap " << c.cap << ", hw " << c.hw;
  }
  EXPECT_EQ(mml::section_worker_count_for(2, 8), 1);
  EXPECT_EQ(mml::section_worker_count_for(0, 8), 1);
  EXPECT_EQ(mml::section_worker_count_for(1, 1), 2);
  EXPECT_EQ(mml::section_worker_count_for(1, 0), 8);
  EXPECT_EQ(mml::section_worker_count_for(1, 32), 12);
}

TEST(ThreadPool, FailingTaskSurfacesInOrderAndLaterTasksStillRun) {
  std::atomic<int> ran{0};
  std::vector<std::future<int>> futures;
  {
    mml::ThreadPool pool(3);
    for (int i = 1; i <= 10; ++i) {
      futures.push_back(pool.submit([i, &ran]() -> int {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++ran;
        if (i == 4) throw std::runtime_error("task 4");
        return i;
      }));
    }
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(futures[i - 1].get(), i);
    EXPECT_THROW(futures[3].get(), std::runtime_error);
  }
  EXPECT_EQ(ran.load(), 10);  // the destructor ran every queued task
}

TEST(ThreadPool, DestructorWaitsForQueuedWorkAndVoidTasksWork) {
  std::atomic<int> done{0};
  {
    mml::ThreadPool pool(2);
    for (int i = 0; i < 20; ++i) {
      pool.submit([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 20);
  const auto start = std::chrono::steady_clock::now();
  { mml::ThreadPool idle(4); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Every task is reported once as it ends, a failing one too, and the
// reported task's result is there to take: a caller that follows completions
// this way never has to ask the tasks that have not ended.
TEST(FinishedTasks, ReportsEachTaskOnceAsItEndsAlsoWhenItThrows) {
  constexpr std::size_t kTasks = 40;
  mml::FinishedTasks finished;
  mml::ThreadPool pool(4);
  std::vector<std::future<int>> futures;
  for (std::size_t i = 0; i < kTasks; ++i) {
    futures.push_back(pool.submit(finished.reporting(i, [i]() -> int {
      // Later tasks end first, so the order reported is not the order queued.
      std::this_thread::sleep_for(std::chrono::microseconds(200 * ((kTasks - i) % 7)));
      if (i % 9 == 4) throw std::runtime_error("task failed");
      return static_cast<int>(i);
    })));
  }
  std::vector<int> seen(kTasks, 0);
  std::size_t taken = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (taken < kTasks && std::chrono::steady_clock::now() < give_up) {
    for (const std::size_t i : finished.take_finished(std::chrono::milliseconds(5))) {
      ASSERT_LT(i, kTasks);
      ++seen[i];
      ++taken;
      if (i % 9 == 4) {
        EXPECT_THROW(futures[i].get(), std::runtime_error);
      } else {
        EXPECT_EQ(futures[i].get(), static_cast<int>(i));
      }
    }
  }
  EXPECT_EQ(std::vector<int>(kTasks, 1), seen);
  EXPECT_TRUE(finished.take_finished(std::chrono::milliseconds(1)).empty());
}

// A file that runs long at the head holds back neither the files behind it
// nor the workers: every other file is handed out and taken back while it
// runs, and no more files than the limit are ever out and not taken back.
TEST(FilesInFlight, ASlowFirstFileHoldsNothingBackAndTheLimitHolds) {
  constexpr int kWorkers = 2;
  constexpr std::size_t kFiles = 20 * kWorkers * mml::kFilesInFlightPerWorker;
  std::atomic<bool> release_first{false};
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> taken{0};
  std::atomic<std::size_t> most_out{0};
  std::vector<int> results(kFiles, -1);
  {
    mml::FilesInFlight<int> in_flight(kWorkers, kFiles, [&](std::size_t i) {
      const std::size_t out = ++started - taken.load();
      for (std::size_t most = most_out.load(); out > most && !most_out.compare_exchange_weak(most, out);) {
      }
      // Held until every other file is back; given up after a while, so a
      // fault fails the test rather than hangs it.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (i == 0 && !release_first.load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return static_cast<int>(i);
    });
    bool others_back_before_first = false;
    while (!in_flight.all_taken()) {
      for (const std::size_t i : in_flight.hand_out_and_wait(std::chrono::milliseconds(5))) {
        results[i] = in_flight.take(i);
        ++taken;
        if (taken.load() == kFiles - 1 && results[0] == -1) {
          others_back_before_first = true;
          release_first = true;
        }
      }
    }
    EXPECT_TRUE(others_back_before_first);
  }
  for (std::size_t i = 0; i < kFiles; ++i) ASSERT_EQ(results[i], static_cast<int>(i));
  EXPECT_LE(most_out.load(), static_cast<std::size_t>(kWorkers * mml::kFilesInFlightPerWorker));
}

// After a failure the caller stops handing out: the files already out end
// and are taken back, the rest never start.
TEST(FilesInFlight, StoppingAfterAFailureLeavesTheRestUnstarted) {
  constexpr int kWorkers = 2;
  constexpr std::size_t kFiles = 1000;
  std::atomic<std::size_t> started{0};
  mml::FilesInFlight<int> in_flight(kWorkers, kFiles, [&started](std::size_t i) -> int {
    ++started;
    if (i == 5) throw std::runtime_error("file 5");
    return static_cast<int>(i);
  });
  std::vector<bool> back(kFiles, false);
  bool failed = false;
  while (!in_flight.all_taken()) {
    for (const std::size_t i : in_flight.hand_out_and_wait(std::chrono::milliseconds(5))) {
      back[i] = true;
      try {
        EXPECT_EQ(in_flight.take(i), static_cast<int>(i));
      } catch (const std::runtime_error&) {
        EXPECT_EQ(i, 5u);
        failed = true;
        in_flight.stop_handing_out();
      }
    }
  }
  EXPECT_TRUE(failed);
  for (std::size_t i = 0; i <= 5; ++i) EXPECT_TRUE(back[i]) << i;
  EXPECT_LT(started.load(), kFiles / 2);
}

// One limit for every holder together: a second holder cannot add a budget
// of its own, yet one that holds nothing is never refused, so none starves.
TEST(SharedByteBudget, HoldersShareOneLimitAndAnEmptyHolderAlwaysTakes) {
  mml::SharedByteBudget budget(100);
  struct Step {
    char holder;
    std::int64_t bytes;  // > 0: take, < 0: give back
    bool taken;
    std::int64_t used_after;
  };
  const Step steps[] = {
      {'a', 60, true, 60},  {'a', 30, true, 90},   {'a', 20, false, 90},  // a fills the budget
      {'b', 50, true, 140},                                                // b's first is never refused
      {'b', 1, false, 140}, {'a', -90, true, 50},  {'b', 40, true, 90},  {'b', 11, false, 90},
      {'b', -90, true, 0},  {'a', 150, true, 150},  // a section larger than the limit still goes, alone
  };
  std::int64_t held[2] = {0, 0};
  for (const Step& step : steps) {
    std::int64_t& mine = held[step.holder - 'a'];
    if (step.bytes < 0) {
      budget.give_back(-step.bytes);
      mine += step.bytes;
    } else {
      EXPECT_EQ(budget.try_take(step.bytes, mine), step.taken) << step.holder << " takes " << step.bytes;
      if (step.taken) mine += step.bytes;
    }
    EXPECT_EQ(budget.used(), step.used_after) << step.holder << " " << step.bytes;
  }

  // Takers on many threads never pass the limit together beyond their first
  // takes, and every byte comes back.
  mml::SharedByteBudget shared(64);
  std::atomic<std::int64_t> most{0};
  {
    mml::ThreadPool pool(8);
    for (int t = 0; t < 8; ++t) {
      pool.submit([&shared, &most] {
        for (int i = 0; i < 2000; ++i) {
          std::int64_t mine = 0;
          if (shared.try_take(8, mine)) mine += 8;
          while (shared.try_take(8, mine)) mine += 8;
          std::int64_t seen = most.load();
          const std::int64_t now = shared.used();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          shared.give_back(mine);
        }
      });
    }
  }
  EXPECT_EQ(shared.used(), 0);
  EXPECT_LE(most.load(), 64 + 8 * 8);
}
