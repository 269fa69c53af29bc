// The background pool of the pages' commands: the threads that run every command whose work may
// wait on the network, the disk, a lock of the launcher or a dialog.
//
// The pool is elastic so that no command starves another: a job goes to an idle worker, and when
// none is idle a new worker starts for it at once, up to a generous limit (a folder picker left
// open or a slow download holds one worker, never the others' turn). Only at the limit, or when
// the system refuses a new thread while others run, does a job wait in the queue for the next
// free worker. A worker that has had nothing to do for `keep_idle` ends, so an idle launcher
// keeps no threads. Workers are named `name` and run one job at a time, from start to end.
//
// Threads: `submit` and `stop` are safe from any thread. The pool owns its workers: `stop` drops
// the jobs still queued unrun (destroying a job is how it learns it was cancelled) and refuses
// new ones; destroying the pool stops it, then waits for the running jobs to end and joins every
// worker. A job must therefore end by itself; a port it waits on (a dialog) returns when the
// application is ending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvel_launcher::commands {

namespace text {
inline constexpr std::string_view kPoolClosing = "the launcher is closing";
}  // namespace text

class BackgroundPool {
 public:
  using Job = std::move_only_function<void()>;

  struct Options {
    std::string name = "orvel-cmd";
    // Enough for every command the pages can have in flight; beyond it jobs queue.
    std::size_t max_threads = 256;
    std::chrono::milliseconds keep_idle{10'000};
  };

  BackgroundPool() : BackgroundPool(Options{}) {}
  explicit BackgroundPool(Options options);
  ~BackgroundPool();
  BackgroundPool(const BackgroundPool&) = delete;
  BackgroundPool& operator=(const BackgroundPool&) = delete;

  // Hands `job` to an idle worker, to a new worker, or to the queue, as above. Fails, leaving
  // `job` with the caller untouched, with the system's text when no worker runs and none can be
  // started, and with "the launcher is closing" once the pool is being destroyed.
  std::expected<void, std::string> submit(Job& job);

  // Drops the queued jobs and refuses later ones ("the launcher is closing"); returns at once,
  // while running jobs go on to their end.
  void stop();

  // Workers alive now (running or idle).
  std::size_t threads() const;

 private:
  void work();
  // Joins workers that have ended; called without the lock.
  void join_ended();

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a job was queued, or the pool is stopping
  std::condition_variable ended_;  // a worker ended
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // workers waiting for a job, including those already woken for one
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> workers_;  // alive
  std::vector<std::thread> ended_threads_;          // ended, not yet joined
};

}  // namespace orvel_launcher::commands
