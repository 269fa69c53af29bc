#include "orvel/thread_pool.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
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
  auto out = pool->collect<int>(200, [&](std::size_t i) -> Result<int> {
    // Early indexes take longest, so later ones finish first.
    if (i < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
  auto pool = ThreadPool::start("test-pool", 2);
  ASSERT_TRUE(pool.has_value());
  std::atomic<int> started{0};
  auto out = pool->collect<int>(1000, [&](std::size_t i) -> Result<int> {
    ++started;
    if (i == 10) return std::unexpected(Error::cancelled());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 0;
  });
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().is<error::Cancelled>());
  EXPECT_LT(started.load(), 100);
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
