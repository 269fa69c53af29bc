/*
 * Runs indexed tasks on a fixed set of named threads. Workers sleep until the mutex-guarded queue
 * holds a job; run() queues runners that share a batch on the caller's stack, then blocks until
 * they finish. Stopping drains the queue before joining the threads.
 */
#include "orvel/thread_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "orvel/platform/thread_name.h"

namespace orvel_core::thread_pool {

struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::vector<std::thread> workers;

  void work(std::string name) {
    orvel::platform::set_current_thread_name(name);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        // An empty queue here means stopping is set, so jobs queued before stop() still run before
        // the workers exit.
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex so that no worker misses it between testing the predicate and
      // sleeping, which would leave join() waiting forever.
      stopping = true;
    }
    wake.notify_all();
    for (auto& worker : workers)
      worker.join();
    workers.clear();
  }
};

ThreadPool::ThreadPool(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
ThreadPool::ThreadPool(ThreadPool&&) noexcept = default;
ThreadPool& ThreadPool::operator=(ThreadPool&& other) noexcept {
  if (this != &other) {
    // The old threads must be joined before their Shared is freed, because work() runs on a raw
    // pointer to it.
    if (shared_) shared_->stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}
ThreadPool::~ThreadPool() {
  if (shared_) shared_->stop();
}

Result<ThreadPool> ThreadPool::start(std::string_view name, std::size_t threads) {
  auto shared = std::make_unique<Shared>();
  const std::size_t n = std::max<std::size_t>(threads, 1);
  shared->workers.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      shared->workers.emplace_back(&Shared::work, shared.get(), fmt::format("{}-{}", name, i));
    } catch (const std::system_error& e) {
      shared->stop();
      return std::unexpected(Error::invalid(fmt::format(kStartFailed, e.code().message())));
    }
  }
  return ThreadPool(std::move(shared));
}

std::size_t ThreadPool::size() const {
  return shared_->workers.size();
}

std::optional<Error> ThreadPool::run(std::size_t count,
                                     const std::function<Status(std::size_t)>& body) {
  if (count == 0) return std::nullopt;
  struct Batch {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::optional<Error> error;
  } batch;
  // One runner per worker (never more than there are indexes); each takes the next index until
  // none is left or a task has failed, so idle workers pick up whatever remains.
  const std::size_t runners = std::min(count, size());
  std::latch finished(static_cast<std::ptrdiff_t>(runners));
  {
    std::lock_guard lock(shared_->mutex);
    for (std::size_t r = 0; r < runners; ++r) {
      shared_->queue.emplace_back([&] {
        while (!batch.failed.load()) {
          // The counter may pass count: with count 2 and two runners, indexes 0 to 3 can be handed
          // out, and 2 and 3 just end their runners.
          const std::size_t i = batch.next.fetch_add(1);
          if (i >= count) break;
          if (auto status = body(i); !status) {
            std::lock_guard error_lock(batch.error_mutex);
            // Bodies already running when one fails still finish; the first error recorded is
            // kept, whatever its index.
            if (!batch.error) batch.error.emplace(std::move(status.error()));
            batch.failed.store(true);
          }
        }
        finished.count_down();
      });
    }
  }
  shared_->wake.notify_all();
  // The queued lambdas refer to batch, body and finished on this stack, so returning earlier would
  // leave them dangling. After the wait, batch.error can be read without its mutex.
  finished.wait();
  return std::move(batch.error);
}

}  // namespace orvel_core::thread_pool
