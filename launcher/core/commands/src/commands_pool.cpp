#include "orvel_launcher/commands/commands_pool.h"

#include <exception>
#include <utility>

#include "orvel/log.h"
#include "orvel/platform/thread_name.h"
#include "orvel_launcher/commands/commands.h"

namespace orvel_launcher::commands {

BackgroundPool::BackgroundPool(Options options)
    : options_(std::make_shared<const Options>(std::move(options))),
      state_(std::make_shared<State>()) {}

BackgroundPool::~BackgroundPool() {
  stop();
  {
    std::unique_lock lock(state_->mutex);
    // Those left by `finish` are no longer ours to wait for.
    state_->ended.wait(lock, [&] { return state_->workers.empty(); });
  }
  join_ended();
}

void BackgroundPool::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  dropped.clear();  // outside the lock: a dropped job answers its caller as it is destroyed
}

std::size_t BackgroundPool::finish(std::chrono::steady_clock::time_point deadline) {
  stop();
  std::map<std::thread::id, std::thread> left;
  {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait_until(lock, deadline, [&] { return state_->workers.empty(); });
    left.swap(state_->workers);
  }
  join_ended();
  // Each runs a job that has not ended by the deadline: it holds `State` and its job, never the
  // pool, and ends with the process if not before.
  for (auto& [id, worker] : left)
    worker.detach();
  return left.size();
}

std::expected<void, std::string> BackgroundPool::submit(Job& job) {
  join_ended();
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.stopping) return std::unexpected(std::string(text::kPoolClosing));
  s.queue.push_back(std::move(job));
  // Jobs already queued are promised to the idle workers; one more than those needs a new worker.
  if (s.queue.size() > s.idle && s.threads < options_->max_threads) {
    try {
      std::thread worker([state = state_, options = options_] { work(state, *options); });
      const auto id = worker.get_id();
      s.workers.emplace(id, std::move(worker));
      ++s.threads;
    } catch (const std::exception& e) {
      if (s.threads == 0) {
        job = std::move(s.queue.back());
        s.queue.pop_back();
        return std::unexpected(std::string(e.what()));
      }
      // Others run: the job waits for the next free one.
    }
  }
  s.wake.notify_one();
  return {};
}

std::size_t BackgroundPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

void BackgroundPool::work(const std::shared_ptr<State>& state, const Options& options) {
  orvel::platform::set_current_thread_name(options.name);
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (!s.queue.empty()) {
      Job job = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // The dispatcher's jobs answer their own faults; this only keeps the worker alive.
        orvel_core::log::error(text::kLogTarget, "a background job ended on a fault");
      }
      job = nullptr;
      lock.lock();
      continue;
    }
    if (s.stopping) break;
    ++s.idle;
    const bool woken =
        s.wake.wait_for(lock, options.keep_idle, [&] { return s.stopping || !s.queue.empty(); });
    --s.idle;
    if (!woken) break;
  }
  --s.threads;
  // A worker left by `finish` is no longer listed: it only ends.
  const auto it = s.workers.find(std::this_thread::get_id());
  if (it != s.workers.end()) {
    s.ended_threads.push_back(std::move(it->second));
    s.workers.erase(it);
  }
  s.ended.notify_all();
}

void BackgroundPool::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(state_->mutex);
    ended.swap(state_->ended_threads);
  }
  for (std::thread& t : ended)
    t.join();
}

}  // namespace orvel_launcher::commands
