// The threads of the work on folders the user names, with work that stands for a system call on
// a mount that stopped answering: it waits at a gate no stop flag opens.
#include "orvel_launcher/game/folder_threads.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "launcher_env.h"

namespace orvel_launcher::launcher {
namespace {

using namespace std::chrono_literals;
using orvel_test::wait_until;

// Holds every work that comes until it is opened, deaf to every flag; counts who came.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int arrived = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  int came() {
    std::lock_guard lock(mutex);
    return arrived;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

// A work that waits at `gate`, then tells whether its caller had given up, and answers 1.
auto held_work(std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<int>> saw_given_up) {
  return [gate, saw_given_up](const orvel_core::CancelFlag& given_up) {
    gate->pass();
    if (given_up.is_raised()) ++*saw_given_up;
    return 1;
  };
}

TEST(FolderThreads, CallersStopWaitingAndStuckWorkTakesNoMoreThanItsThreads) {
  FolderThreads threads({.max_threads = 2, .name = "folder-test"});
  auto gate = std::make_shared<Gate>();
  auto saw_given_up = std::make_shared<std::atomic<int>>(0);
  const FolderWait brief{.limit = 50ms, .ends = {}};

  // Two works stuck: each caller answers for itself once its time is up; the works go on.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(threads.run<int>(held_work(gate, saw_given_up), brief),
              std::unexpected(Unanswered::TimedOut));
  }
  // A caller gives up on its own time, not once its work has begun: the works get there later.
  ASSERT_TRUE(wait_until([&] { return gate->came() == 2; }));
  EXPECT_EQ(threads.busy(), 2u);

  // With every thread stuck, a third work never starts: its caller waits for a thread only as
  // long as it would wait for the work, and a raised flag ends the wait at once.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto marks = [ran](const orvel_core::CancelFlag&) {
    *ran = true;
    return 2;
  };
  EXPECT_EQ(threads.run<int>(marks, brief), std::unexpected(Unanswered::TimedOut));
  orvel_core::CancelFlag raised;
  raised.raise();
  EXPECT_EQ(threads.run<int>(marks, {.limit = 1h, .ends = {raised}}),
            std::unexpected(Unanswered::Cancelled));
  EXPECT_FALSE(*ran);
  EXPECT_EQ(threads.busy(), 2u);

  // The mount answers again: the stuck works end, learning that nobody waited any more, and the
  // threads serve the next caller.
  gate->let_go();
  EXPECT_TRUE(wait_until([&] { return threads.busy() == 0; }));
  EXPECT_EQ(*saw_given_up, 2);
  EXPECT_EQ(threads.run<int>(marks, {.limit = 60s, .ends = {}}), 2);
  EXPECT_TRUE(*ran);
}

// A thread still stuck when the threads are left (quit) is detached: it keeps alive what it
// uses, so it ends safely long after its owner is gone.
TEST(FolderThreads, LeftThreadsEndSafelyAfterTheirOwnerIsGone) {
  auto threads = std::make_unique<FolderThreads>();
  auto gate = std::make_shared<Gate>();
  auto saw_given_up = std::make_shared<std::atomic<int>>(0);
  auto waiting = std::async(std::launch::async, [&] {
    return threads->run<int>(held_work(gate, saw_given_up), {.limit = 1h, .ends = {}});
  });
  ASSERT_TRUE(wait_until([&] { return gate->came() == 1; }));

  // Leaving answers the caller still waiting, and starts no work any more.
  EXPECT_EQ(threads->leave(std::chrono::steady_clock::now() + 10ms), 1u);
  EXPECT_EQ(waiting.get(), std::unexpected(Unanswered::Cancelled));
  EXPECT_EQ(
      threads->run<int>([](const orvel_core::CancelFlag&) { return 3; }, {.limit = 1h, .ends = {}}),
      std::unexpected(Unanswered::Cancelled));
  threads.reset();

  gate->let_go();
  EXPECT_TRUE(wait_until([&] { return *saw_given_up == 1; }));
}

}  // namespace
}  // namespace orvel_launcher::launcher
