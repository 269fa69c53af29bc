#include "orvel/thread_pool.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace orvel_core::thread_pool {
namespace {

TEST(ThreadPool, CollectsResultsInIndexOrderWhateverOrderTasksFinish) {
  auto pool = ThreadPool::start("test-pool", 4);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(pool->size(), 4u);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::promise<void> last_ran;
  auto last = last_ran.get_future();
  auto out = pool->collect<int>(200, [&](std::size_t i) -> Result<int> {
    // The first index finishes last: it waits until another worker has run the last one.
    if (i == 0) last.wait_for(std::chrono::minutes(1));
    if (i == 199) last_ran.set_value();
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    return static_cast<int>(i) * 3;
  });
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 200u);
  for (std::size_t i = 0; i < out->size(); ++i)
    EXPECT_EQ((*out)[i], static_cast<int>(i) * 3);
  EXPECT_GT(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  // The pool serves a second round.
  auto again = pool->collect<int>(0, [](std::size_t) -> Result<int> { return 1; });
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

TEST(ThreadPool, FirstFailureStopsIndexesNotYetStarted) {
  // One worker holds index 0 while the other runs 1 to 10, and 10 fails. Index 0 is let go only
  // when a later call's task runs, which the failing worker takes up only once it has recorded the
  // failure and left the batch: from then on neither worker may start another index.
  auto pool = ThreadPool::start("test-pool", 2);
  ASSERT_TRUE(pool.has_value());
  std::atomic<int> started{0};
  std::promise<void> holding, later_ran;
  auto held = holding.get_future();
  auto let_go = later_ran.get_future();
  auto failing = std::async(std::launch::async, [&] {
    return pool->collect<int>(1000, [&](std::size_t i) -> Result<int> {
      ++started;
      if (i == 0) {
        holding.set_value();
        let_go.wait_for(std::chrono::minutes(1));
      }
      if (i == 10) return std::unexpected(Error::cancelled());
      return 0;
    });
  });
  ASSERT_EQ(held.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  auto later = pool->collect<int>(1, [&](std::size_t) -> Result<int> {
    later_ran.set_value();
    return 0;
  });
  EXPECT_TRUE(later.has_value());
  const auto out = failing.get();
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is<error::Cancelled>());
  EXPECT_EQ(started.load(), 11);
}

TEST(ThreadPool, ZeroThreadsMeansOneNamedWorker) {
  auto pool = ThreadPool::start("planner-check", 0);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(pool->size(), 1u);
  auto names = pool->collect<std::string>(3, [](std::size_t) -> Result<std::string> {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name);
  });
  ASSERT_TRUE(names.has_value());
  // Linux keeps 15 bytes of "planner-check-0".
  for (const auto& name : *names)
    EXPECT_EQ(name, "planner-check-0");
}

}  // namespace
}  // namespace orvel_core::thread_pool
