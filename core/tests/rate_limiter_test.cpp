#include "orvel/rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

#include "test_clock.h"

namespace orvel_core::remote {
namespace {

using namespace std::chrono_literals;
using orvel_test::TestClock;

constexpr std::uint64_t kMiB = 1'048'576;

struct Fixture {
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  CancelFlag cancel;
  RateLimiter limiter(std::uint64_t rate) { return RateLimiter(rate, clock); }
};

TEST(RateLimiter, RateZeroNeverWaitsNorReadsTheFlag) {
  Fixture f;
  RateLimiter limiter(0, f.clock);
  f.cancel.raise();
  EXPECT_TRUE(limiter.acquire(std::numeric_limits<std::uint64_t>::max(), f.cancel));
  EXPECT_TRUE(f.clock->sleeps().empty());
}

TEST(RateLimiter, IdleSpellFillsAQuarterSecondOfBytes) {
  Fixture f;
  RateLimiter limiter(kMiB, f.clock);
  f.clock->advance(1s);
  // 262,144 bytes in the bucket: 16,384 then the remaining 245,760 pass without waiting...
  ASSERT_TRUE(limiter.acquire(16'384, f.cancel));
  ASSERT_TRUE(limiter.acquire(245'760, f.cancel));
  EXPECT_EQ(f.clock->slept(), 0ns);
  // ...and one byte more is debt.
  ASSERT_TRUE(limiter.acquire(1, f.cancel));
  EXPECT_GT(f.clock->slept(), 0ns);
}

TEST(RateLimiter, DebtIsWaitedOffInSlicesOfAtMostOneHundredMilliseconds) {
  Fixture f;
  RateLimiter limiter(kMiB, f.clock);
  ASSERT_TRUE(limiter.acquire(262'144, f.cancel));
  EXPECT_EQ(f.clock->slept(), 250ms);
  for (auto d : f.clock->sleeps())
    EXPECT_LE(d, 100ms);
}

TEST(RateLimiter, ConcurrentCallersQueueBehindEachOther) {
  Fixture f;
  RateLimiter limiter(kMiB, f.clock);
  std::chrono::nanoseconds waited[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      EXPECT_TRUE(limiter.acquire(kMiB, f.cancel));
      waited[i] = f.clock->slept();
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(std::min(waited[0], waited[1]), 1s);
  EXPECT_EQ(std::max(waited[0], waited[1]), 2s);
}

TEST(RateLimiter, RaisedFlagEndsTheWaitWithinASliceAndKeepsTheDebt) {
  Fixture f;
  RateLimiter limiter(kMiB, f.clock);
  f.clock->on_sleep([&](auto) {
    if (f.clock->slept() >= 300ms) f.cancel.raise();
  });
  const auto r = limiter.acquire(kMiB, f.cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<error::Cancelled>());
  EXPECT_EQ(f.clock->slept(), 300ms);

  // The remaining 700 ms of debt is still owed by the next caller.
  f.clock->on_sleep(nullptr);
  const auto before = f.clock->slept();
  ASSERT_TRUE(limiter.acquire(0, CancelFlag{}));
  EXPECT_NEAR(std::chrono::duration<double>(f.clock->slept() - before).count(), 0.7, 1e-6);
}

TEST(RateLimiter, RaisedFlagFailsEvenWithoutAWait) {
  Fixture f;
  RateLimiter limiter(kMiB, f.clock);
  f.clock->advance(1s);
  f.cancel.raise();
  const auto r = limiter.acquire(1, f.cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<error::Cancelled>());
}

TEST(RateLimiter, NewRateAfterALongIdleSpellStartsWithAtMostAQuarterSecond) {
  Fixture f;
  RateLimiter limiter(0, f.clock);
  f.clock->advance(100s);
  limiter.set_rate(kMiB);
  EXPECT_EQ(limiter.rate(), kMiB);
  ASSERT_TRUE(limiter.acquire(262'144, f.cancel));
  EXPECT_EQ(f.clock->slept(), 0ns);
  ASSERT_TRUE(limiter.acquire(1'048'576, f.cancel));
  EXPECT_EQ(f.clock->slept(), 1s);
}

TEST(RateLimiter, HugeChargesAndRatesNeitherWrapNorOverflow) {
  // A charge that could never be paid off waits until cancelled.
  Fixture f;
  RateLimiter slow(1, f.clock);
  f.clock->on_sleep([&](auto) {
    if (f.clock->slept() >= 1s) f.cancel.raise();
  });
  const auto r = slow.acquire(std::numeric_limits<std::uint64_t>::max(), f.cancel);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<error::Cancelled>());

  // The largest rate fills the bucket without overflowing and passes big pieces at once.
  Fixture g;
  RateLimiter fast(std::numeric_limits<std::uint64_t>::max(), g.clock);
  g.clock->advance(1s);
  EXPECT_TRUE(fast.acquire(std::uint64_t{1} << 62, g.cancel));
  EXPECT_EQ(g.clock->slept(), 0ns);
}

TEST(RateLimiter, KibibyteLimitsSaturateInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(rate_from_kib_per_second(0), 0u);
  EXPECT_EQ(rate_from_kib_per_second(1000), 1'024'000u);
  EXPECT_EQ(rate_from_kib_per_second(kMax / 1024), (kMax / 1024) * 1024);
  EXPECT_EQ(rate_from_kib_per_second(kMax / 1024 + 1), kMax);
  EXPECT_EQ(rate_from_kib_per_second(kMax), kMax);
}

}  // namespace
}  // namespace orvel_core::remote
