// The log sink: records reach the sink that is set, and replacing the sink never leaves a call
// running in the old one, which its owner is free to destroy.
#include "orvel/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvel_core::log {
namespace {

using namespace std::chrono_literals;

TEST(Log, AQuotedTextIsCutAtACharacterBoundaryWithAMark) {
  struct Row {
    std::string text;
    std::size_t most;
    std::string quoted;
  };
  const Row rows[] = {
      {"", 40, ""},
      {std::string(40, 'a'), 40, std::string(40, 'a')},
      {std::string(41, 'a'), 40, std::string(22, 'a') + "…[19 more bytes]"},
      {std::string(1000, 'a'), 40, std::string(20, 'a') + "…[980 more bytes]"},
      // "é" is two bytes: never split, the mark counts what was left out.
      {std::string(21, 'a') + "é" + std::string(40, 'b'), 40,
       std::string(21, 'a') + "…[42 more bytes]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.size());
    const std::string quoted = quote(row.text, row.most);
    EXPECT_EQ(quoted, row.quoted);
    EXPECT_LE(quoted.size(), row.most);
    EXPECT_EQ(quote(quoted, row.most), quoted) << "cut once";
  }
}

// One record never carries more than the bound, whatever it was given: a line that long could
// crowd a capped log file out.
TEST(Log, ARecordsMessageIsCutToItsBoundBeforeAnySinkSeesIt) {
  ScopedCapture capture;
  warn("test", "refused the command {}", std::string(5'000'001, 'x'));
  info("test", "short");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(lines[0].message.size(), kMaxMessageBytes);
  EXPECT_TRUE(lines[0].message.starts_with("refused the command xxx"));
  EXPECT_TRUE(lines[0].message.ends_with(" more bytes]"));
  EXPECT_EQ(lines[1].message, "short");
}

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
