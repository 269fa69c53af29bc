// The log sink: records reach the sink that is set, and replacing the sink never leaves a call
// running in the old one, which its owner is free to destroy.
#include "orvel/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvel_core::log {
namespace {

using namespace std::chrono_literals;

TEST(Log, ReplacingTheSinkWaitsForCallsStillInsideTheOldOne) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<bool> replaced{false};
  const Sink previous = set_sink([&](const Record&) {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::thread writer([] { info("test", "held in the sink"); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  std::thread replacer([&] {
    set_sink(previous);
    replaced = true;
    cv.notify_all();
  });
  {
    // The replacement must not return while the old sink still runs; it gets time to go wrong.
    std::unique_lock lock(m);
    EXPECT_FALSE(cv.wait_for(lock, 300ms, [&] { return replaced.load(); }));
    release = true;
  }
  cv.notify_all();
  writer.join();
  replacer.join();
  EXPECT_TRUE(replaced);
}

TEST(Log, CapturesComeAndGoWhileOtherThreadsLog) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!stop)
        debug("test", "busy");
    });
  }
  for (int i = 0; i < 200; ++i) {
    auto capture = std::make_unique<ScopedCapture>();
    info("test", "round {}", i);
    EXPECT_TRUE(capture->contains(fmt::format("round {}", i)));
  }
  stop = true;
  for (auto& t : writers)
    t.join();
}

TEST(Log, ASinkThatLogsDoesNotDeadlock) {
  int calls = 0;
  const Sink previous = set_sink([&](const Record& r) {
    ++calls;
    if (r.target == "outer") info("inner", "from inside the sink");
  });
  info("outer", "x");
  set_sink(previous);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvel_core::log
