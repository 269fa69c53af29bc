#include "orvel_launcher/commands_pool.h"

#include <exception>
#include <utility>

#include "orvel/log.h"
#include "orvel/platform/thread_name.h"
#include "orvel_launcher/commands.h"

namespace orvel_launcher::commands {

BackgroundPool::BackgroundPool(Options options) : options_(std::move(options)) {}

BackgroundPool::~BackgroundPool() {
  stop();
  {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return threads_ == 0; });
  }
  join_ended();
}

void BackgroundPool::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  dropped.clear();  // outside the lock: a dropped job answers its caller as it is destroyed
}

std::expected<void, std::string> BackgroundPool::submit(Job& job) {
  join_ended();
  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected(std::string(text::kPoolClosing));
  queue_.push_back(std::move(job));
  // Jobs already queued are promised to the idle workers; one more than those needs a new worker.
  if (queue_.size() > idle_ && threads_ < options_.max_threads) {
    try {
      std::thread worker(&BackgroundPool::work, this);
      const auto id = worker.get_id();
      workers_.emplace(id, std::move(worker));
      ++threads_;
    } catch (const std::exception& e) {
      if (threads_ == 0) {
        job = std::move(queue_.back());
        queue_.pop_back();
        return std::unexpected(std::string(e.what()));
      }
      // Others run: the job waits for the next free one.
    }
  }
  wake_.notify_one();
  return {};
}

std::size_t BackgroundPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BackgroundPool::work() {
  orvel::platform::set_current_thread_name(options_.name);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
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
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, options_.keep_idle, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken) break;
  }
  --threads_;
  const auto it = workers_.find(std::this_thread::get_id());
  if (it != workers_.end()) {
    ended_threads_.push_back(std::move(it->second));
    workers_.erase(it);
  }
  ended_.notify_all();
}

void BackgroundPool::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_threads_);
  }
  for (std::thread& t : ended)
    t.join();
}

}  // namespace orvel_launcher::commands
