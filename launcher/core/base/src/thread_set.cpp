#include "orvel_launcher/base/thread_set.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "orvel/platform/thread_name.h"

namespace orvel_launcher::launcher {

ThreadSet::~ThreadSet() {
  stop_and_join();
}

std::expected<void, std::string> ThreadSet::start(std::string name, Body body) {
  std::list<Entry> ended;
  std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(std::string(kShuttingDown));
  for (auto it = running_.begin(); it != running_.end();) {
    auto next = std::next(it);
    if (it->done->load()) ended.splice(ended.end(), running_, it);
    it = next;
  }
  for (Entry& e : ended) {
    // They have returned from their bodies; this only reaps them.
    if (e.thread.joinable()) e.thread.join();
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread(
        [name, body = std::move(body), stop = stop_, done, ended = ended_]() mutable {
          orvel::platform::set_current_thread_name(name);
          body(stop);
          // The body may hold the last handle of what owns this set; let it go here, on this
          // thread.
          body = nullptr;
          {
            std::lock_guard lock(ended->mutex);
            done->store(true);
          }
          ended->changed.notify_all();
        });
    running_.push_back({std::move(name), std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return {};
}

bool ThreadSet::running(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : running_) {
    if (e.name == name && !e.done->load()) return true;
  }
  return false;
}

bool ThreadSet::wait_for_stop(std::chrono::steady_clock::duration period) const {
  const auto until = std::chrono::steady_clock::now() + period;
  std::unique_lock lock(mutex_);
  return stopping_.wait_until(lock, until, [&] { return stopped_; });
}

void ThreadSet::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stop_.raise();
  stopping_.notify_all();
}

void ThreadSet::stop_and_join() {
  stop();
  std::list<Entry> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(running_);
  }
  for (Entry& e : threads) {
    if (!e.thread.joinable()) continue;  // left at quit
    if (e.thread.get_id() == std::this_thread::get_id()) {
      e.thread.detach();
    } else {
      e.thread.join();
    }
  }
}

std::size_t ThreadSet::stop_and_join(std::chrono::steady_clock::time_point deadline) {
  stop();
  std::list<Entry> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      auto next = std::next(it);
      if (it->thread.joinable()) threads.splice(threads.end(), running_, it);
      it = next;
    }
  }
  {
    std::unique_lock lock(ended_->mutex);
    ended_->changed.wait_until(lock, deadline, [&] {
      return std::ranges::all_of(threads, [](const Entry& e) {
        return e.done->load() || e.thread.get_id() == std::this_thread::get_id();
      });
    });
  }
  std::size_t left = 0;
  for (auto it = threads.begin(); it != threads.end();) {
    auto next = std::next(it);
    if (it->done->load()) {
      it->thread.join();
      threads.erase(it);
    } else {
      // Still in its body (on this thread, or deaf to the stop flag inside a system call): it
      // owns what it uses, and the process ends around it.
      if (it->thread.get_id() != std::this_thread::get_id()) ++left;
      it->thread.detach();
    }
    it = next;
  }
  // The left ones stay listed, so that `running` still tells of them.
  std::lock_guard lock(mutex_);
  running_.splice(running_.end(), threads);
  return left;
}

}  // namespace orvel_launcher::launcher
