/*
 * Holds throughput to a set rate by making callers wait. `acquire` charges its bytes to a shared
 * bucket under a lock and then sleeps off the debt outside it, through `wait_until`, which sleeps
 * in short slices so that a raised cancel flag ends a long wait early. Time is read through a
 * `Clock`, so the accounting and the sleeping follow the same one.
 */
#include "orvel/rate_limiter.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace orvel_core::remote {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  void sleep_for(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }
};

// The bucket holds at most a quarter of a second's worth of bytes.
constexpr double kCapacitySeconds = 0.25;

// Beyond this a wait is endless for every practical purpose, and adding it to a time point could
// overflow.
constexpr double kLongestWaitSeconds = 1e9;

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     double seconds) {
  // Written as a negation so that NaN, which fails every comparison, also counts as endless.
  if (!(seconds < kLongestWaitSeconds)) return std::chrono::steady_clock::time_point::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

std::uint64_t unix_millis(std::chrono::system_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // A time before the epoch becomes 0, as the cast would wrap it to a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Status wait_until(const Clock& clock, std::chrono::steady_clock::time_point deadline,
                  const CancelFlag& cancel) {
  for (;;) {
    // Tested before the deadline, so a raised flag wins even when there is nothing to wait for.
    if (cancel.is_raised()) return std::unexpected(Error::cancelled());
    const auto now = clock.now();
    if (now >= deadline) return {};
    clock.sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kCancelSlice));
  }
}

std::uint64_t rate_from_kib_per_second(std::uint64_t kib_per_second) {
  constexpr std::uint64_t kUnit = 1024;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing first finds the overflow before the product is formed.
  return kib_per_second > kMax / kUnit ? kMax : kib_per_second * kUnit;
}

// `last_` reads the clock through `clock_`, which must therefore be non-null and declared ahead of
// it.
RateLimiter::RateLimiter(std::uint64_t bytes_per_second, std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), rate_(bytes_per_second), last_(clock_->now()) {}

void RateLimiter::set_rate(std::uint64_t bytes_per_second) {
  // Counts from the next `acquire`; a wait already under way keeps its deadline.
  rate_.store(bytes_per_second);
}

std::uint64_t RateLimiter::rate() const {
  return rate_.load();
}

Status RateLimiter::acquire(std::uint64_t n, const CancelFlag& cancel) {
  const std::uint64_t rate = rate_.load();
  if (rate == 0) return {};
  const auto rate_f = static_cast<double>(rate);

  double wait_seconds = 0;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_->now();
    const double elapsed = now > last_ ? std::chrono::duration<double>(now - last_).count() : 0.0;
    last_ = now;
    // The balance may go negative, so a request larger than the bucket still passes, and later
    // callers queue behind its debt. At 1000 bytes a second with a full bucket of 250, a request
    // for 500 leaves -250 and waits 0.25 s; another 500 right after leaves -750 and waits 0.75 s.
    tokens_ =
        std::min(tokens_ + rate_f * elapsed, rate_f * kCapacitySeconds) - static_cast<double>(n);
    if (tokens_ < 0) wait_seconds = -tokens_ / rate_f;
  }
  // The bytes stay charged when the wait is cancelled.
  return wait_until(*clock_, deadline_after(clock_->now(), wait_seconds), cancel);
}

}  // namespace orvel_core::remote
