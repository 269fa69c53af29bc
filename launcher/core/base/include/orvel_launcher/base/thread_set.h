// The owner of the launcher's own threads: job threads, content checks, the maintenance thread,
// the menu-bar check and game watchers. Each runs under a name the system shows (cut to 15 bytes
// on Linux) and learns that it should end from one shared stop flag.
//
// At quit (quit.h) `Launcher::request_stop` `stop`s the set and asks running jobs to pause,
// together with the other parts' stops: the stop flag is raised (every wait of the engine and of
// the remotes looks at a raised flag within 100 ms when a thread passes it as its cancel flag)
// and the maintenance sleep ends. `Launcher::stop_threads` then `stop_and_join`s the set, joining
// every thread, or at quit every thread that ends before a deadline: one still running then (a
// job inside a system call on a mount that stopped answering) is detached and left to the end of
// the process. Every body owns what it uses (the launcher's threads hold the `Launcher` by a
// shared pointer), so a thread left that way never reaches freed memory. Afterwards no thread
// starts any more.
//
// Safe for concurrent use; threads of the set may start further threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "orvel/cancel.h"

namespace orvel_launcher::launcher {

// Why a thread did not start after `stop_and_join`.
inline constexpr std::string_view kShuttingDown = "the launcher is shutting down";

class ThreadSet {
 public:
  using Body = std::function<void(const orvel_core::CancelFlag& stop)>;

  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  // `stop_and_join`.
  ~ThreadSet();

  // Runs `body(stop flag)` on a new thread named `name`; `body` is destroyed on that thread when
  // it returns. Joins threads that have ended meanwhile. Fails with the system's error text when
  // no thread can be made, or "the launcher is shutting down" after `stop_and_join`.
  std::expected<void, std::string> start(std::string name, Body body);

  // True while a thread started under `name` has not returned from its body.
  bool running(std::string_view name) const;

  // The flag raised by `stop` and `stop_and_join`: the launcher's stop flag, which the pages'
  // commands also pass to their reads and posts, so that quitting ends those in flight.
  const orvel_core::CancelFlag& stop_flag() const { return stop_; }
  // Waits until `period` has passed or the set is stopping; true when it is stopping. Spurious
  // wake-ups continue the wait for the time left.
  bool wait_for_stop(std::chrono::steady_clock::duration period) const;

  // Raises the stop flag and refuses further starts; returns at once.
  void stop();
  // `stop`, then joins every thread. A thread of the set that calls this (or destroys the set)
  // is detached instead of joining itself.
  void stop_and_join();
  // `stop`, then waits until `deadline` for the threads to return from their bodies: joins
  // those that did and detaches the others (still `running`). Answers how many it left.
  std::size_t stop_and_join(std::chrono::steady_clock::time_point deadline);

 private:
  // Told by every thread as it returns from its body; outlives the set while a left thread runs.
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
  };
  struct Entry {
    std::string name;
    std::thread thread;  // not joinable once it was left
    std::shared_ptr<std::atomic<bool>> done;
  };

  orvel_core::CancelFlag stop_;
  const std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  mutable std::mutex mutex_;
  mutable std::condition_variable stopping_;
  bool stopped_ = false;      // under mutex_
  std::list<Entry> running_;  // under mutex_
};

}  // namespace orvel_launcher::launcher
