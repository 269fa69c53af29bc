// A clock for tests whose sleeps return at once and move that thread's time on instead.
//
// Each thread sees the base time plus what `advance` added for everyone plus what that thread
// slept, so two threads that charge a limiter at the same instant keep seeing that instant until
// they sleep. With `FollowRealTime`, the base is the real monotonic clock (transfers still take
// real time while back-off sleeps are free); otherwise time stands still between calls.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "orvel/rate_limiter.h"

namespace orvel_test {

class TestClock final : public orvel_core::remote::Clock {
 public:
  enum Mode { Frozen, FollowRealTime };
  explicit TestClock(Mode mode = Frozen) : mode_(mode) {}

  std::chrono::steady_clock::time_point now() const override {
    const auto base = mode_ == FollowRealTime ? std::chrono::steady_clock::now() : steady_base_;
    return base + offset();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return wall_base_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset());
  }
  void sleep_for(std::chrono::nanoseconds d) const override {
    std::function<void(std::chrono::nanoseconds)> hook;
    {
      std::lock_guard lock(mutex_);
      slept_[std::this_thread::get_id()] += d;
      sleeps_.push_back(d);
      hook = on_sleep_;
    }
    if (hook) hook(d);
  }

  // Moves every thread's time on.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    advanced_ += d;
  }
  // Called after each sleep with its length (for example to raise a flag part-way).
  void on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }
  // Everything the calling thread has slept.
  std::chrono::nanoseconds slept() const {
    std::lock_guard lock(mutex_);
    const auto it = slept_.find(std::this_thread::get_id());
    return it == slept_.end() ? std::chrono::nanoseconds{0} : it->second;
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::chrono::nanoseconds offset() const {
    std::lock_guard lock(mutex_);
    const auto it = slept_.find(std::this_thread::get_id());
    return advanced_ + (it == slept_.end() ? std::chrono::nanoseconds{0} : it->second);
  }

  Mode mode_;
  std::chrono::steady_clock::time_point steady_base_ = std::chrono::steady_clock::now();
  // A fixed wall time keeps back-off jitter and cache-busting values reproducible.
  std::chrono::system_clock::time_point wall_base_{std::chrono::milliseconds{1'700'000'000'000}};
  mutable std::mutex mutex_;
  std::chrono::nanoseconds advanced_{0};
  mutable std::map<std::thread::id, std::chrono::nanoseconds> slept_;
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
  std::function<void(std::chrono::nanoseconds)> on_sleep_;
};

}  // namespace orvel_test
