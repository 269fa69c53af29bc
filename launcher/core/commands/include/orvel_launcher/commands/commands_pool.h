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
// Threads: `submit`, `stop` and `finish` are safe from any thread. The pool owns its workers:
// `stop` drops the jobs still queued unrun (destroying a job is how it learns it was cancelled)
// and refuses new ones. At quit `finish` waits for the running jobs until a deadline and leaves
// the workers whose job still runs then (one inside a system call on a mount that stopped
// answering cannot be joined): each is detached, keeps the pool's shared state and its job alive
// (a job owns what it uses), and the process ends around it. Destroying the pool stops it, then
// waits for the running jobs that were not left and joins their workers. A job must therefore end
// by itself; a port it waits on (a dialog) returns when the application is ending, and its work
// on a folder the user names waits for that folder only a bounded time (folder_threads.h).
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

  // For quit: `stop`, then waits until `deadline` for the running jobs to end, joins the workers
  // that ended and detaches those whose job still runs. Answers how many it left.
  std::size_t finish(std::chrono::steady_clock::time_point deadline);

  // Workers alive now (running or idle), left ones included.
  std::size_t threads() const;

 private:
  // What the workers share with the pool, and keep alive once they are left.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;   // a job was queued, or the pool is stopping
    std::condition_variable ended;  // a worker ended
    std::deque<Job> queue;
    std::size_t threads = 0;  // left ones included
    std::size_t idle = 0;     // workers waiting for a job, including those already woken for one
    bool stopping = false;
    std::map<std::thread::id, std::thread> workers;  // alive, not left
    std::vector<std::thread> ended_threads;          // ended, not yet joined
  };

  static void work(const std::shared_ptr<State>& state, const Options& options);
  // Joins workers that have ended; called without the lock.
  void join_ended();

  // Shared with the workers, which read it for as long as they run.
  const std::shared_ptr<const Options> options_;
  const std::shared_ptr<State> state_;
};

}  // namespace orvel_launcher::commands
