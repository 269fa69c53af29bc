// A fixed-size pool of named worker threads for the engine's parallel checks: the planner hashes
// and re-chunks local files on one, staging re-checks half-built files on another.
//
// `collect` runs one task per index and hands back the results in index order, whatever order the
// tasks finish in; the first failing task stops the indexes not yet started. The pool owns its
// threads: destroying it waits for the running tasks and joins every worker. Any thread may call
// `collect`, and several may at once; the pool object itself is not copied.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "orvel/error.h"

namespace orvel_core::thread_pool {

// The one message of a pool that could not start: "thread pool: {}" with the system's text.
inline constexpr std::string_view kStartFailed = "thread pool: {}";

class ThreadPool {
 public:
  // Starts max(`threads`, 1) workers named "{name}-{n}" (n from 0). On failure the workers
  // already started are stopped and the result is `Invalid` "thread pool: {}".
  static Result<ThreadPool> start(std::string_view name, std::size_t threads);

  ThreadPool(ThreadPool&&) noexcept;
  ThreadPool& operator=(ThreadPool&&) noexcept;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  std::size_t size() const;

  // Runs `task(i)` for every i in [0, `count`) on the workers and waits until every started task
  // has returned. Returns all results in index order, or the error of the first task that failed
  // (first in time); once a task has failed, no further index is started. `task` is called from
  // several workers at once.
  template <class T>
  Result<std::vector<T>> collect(std::size_t count,
                                 const std::function<Result<T>(std::size_t)>& task);

 private:
  struct Shared;
  explicit ThreadPool(std::unique_ptr<Shared> shared);

  // Runs `body(i)` for the indexes [0, count) until one returns an error; that first error, or
  // nothing when every body succeeded.
  std::optional<Error> run(std::size_t count, const std::function<Status(std::size_t)>& body);

  std::unique_ptr<Shared> shared_;
};

template <class T>
Result<std::vector<T>> ThreadPool::collect(std::size_t count,
                                           const std::function<Result<T>(std::size_t)>& task) {
  std::vector<std::optional<T>> slots(count);
  auto failed = run(count, [&](std::size_t i) -> Status {
    auto result = task(i);
    if (!result) return std::unexpected(std::move(result.error()));
    slots[i].emplace(std::move(*result));
    return {};
  });
  if (failed) return std::unexpected(std::move(*failed));
  std::vector<T> out;
  out.reserve(count);
  for (auto& slot : slots)
    out.push_back(std::move(*slot));
  return out;
}

}  // namespace orvel_core::thread_pool
