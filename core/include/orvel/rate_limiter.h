// The shared download bandwidth limit, and the clock the remote module waits on.
//
// `RateLimiter` keeps every HTTP download that shares it, on however many threads, to a number of
// bytes per second: a token bucket whose balance may go negative. Each body piece is charged as it
// arrives and the thread that brought it waits until the balance is out of debt again, so callers
// queue up by themselves. The launcher gives one limiter (following the user's download limit) to
// the job remote; the document remote gets its own with rate 0, which never waits.
//
// `Clock` is the seam through which the remote module reads time and sleeps, so tests can move
// time on instead of waiting. Every wait sleeps in slices of at most `kCancelSlice` and reads the
// `CancelFlag` between slices.
//
// Concurrency: a `RateLimiter` is safe for concurrent use by any number of threads; its lock is
// held only for arithmetic, never while sleeping. `set_rate` may run at any time. A `Clock` is
// safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "orvel/cancel.h"
#include "orvel/error.h"

namespace orvel_core::remote {

class Clock {
 public:
  virtual ~Clock() = default;
  // The monotonic clock (deadlines, elapsed time).
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Wall-clock time (cache-busting query, back-off jitter).
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  // Blocks the calling thread for `d` (callers never pass more than `kCancelSlice`).
  virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
};

// The real clocks and a real sleep; one immutable instance shared by everyone.
std::shared_ptr<const Clock> system_clock();

// Whole milliseconds since the Unix epoch of a wall-clock time; 0 for a time before it.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t);

// Sleeps on `clock` until `deadline`, in slices of at most `kCancelSlice`. Returns success once
// the deadline has passed, or `Cancelled` as soon as the flag is seen raised (it is read before
// the first slice and after every slice).
Status wait_until(const Clock& clock, std::chrono::steady_clock::time_point deadline,
                  const CancelFlag& cancel);

// The rate for a limit counted in units of 1,024 bytes per second, saturating at the largest
// rate instead of wrapping (the settings store the limit that way; 0 turns the limit off).
std::uint64_t rate_from_kib_per_second(std::uint64_t kib_per_second);

class RateLimiter {
 public:
  // A limiter of `bytes_per_second` (0: no limit) with an empty balance, brought up to date from
  // now on.
  explicit RateLimiter(std::uint64_t bytes_per_second,
                       std::shared_ptr<const Clock> clock = system_clock());
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes effect at the next `acquire`; a thread already waiting keeps the wait it computed.
  void set_rate(std::uint64_t bytes_per_second);
  std::uint64_t rate() const;

  // Charges `n` bytes and waits until the balance is out of debt. Returns success after the
  // wait (at once at rate 0, without reading the flag), or `Cancelled` when the flag is raised
  // before or during the wait; the charge is never refunded. Any `n` and any rate are valid:
  // waits too long to represent are treated as endless (only cancellation ends them).
  Status acquire(std::uint64_t n, const CancelFlag& cancel);

 private:
  std::shared_ptr<const Clock> clock_;
  std::atomic<std::uint64_t> rate_;
  std::mutex mutex_;
  double tokens_ = 0;                           // under mutex_; negative while in debt
  std::chrono::steady_clock::time_point last_;  // under mutex_
};

}  // namespace orvel_core::remote
