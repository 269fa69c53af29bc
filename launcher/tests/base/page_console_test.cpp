#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "orvel_launcher/base/page_console.h"

namespace orvel_launcher::page_console {
namespace {

using namespace std::chrono_literals;
using Clock = Limit::Clock;

// A time well after the clock's zero, as a running system's monotonic clock gives.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

TEST(PageConsole, ABurstPassesThenOneMessageASecondWithTheCountLeftOutBeforeIt) {
  Limit limit;
  for (std::size_t i = 0; i < kBurst; ++i)
    ASSERT_TRUE(limit.message(kStart).log) << i;
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(limit.message(kStart + 999ms).log);
  EXPECT_EQ(limit.left_out(), 5u);
  EXPECT_EQ(limit.next_room(), kStart + 1s);

  const auto turn = limit.message(kStart + 1s);
  EXPECT_TRUE(turn.log);
  EXPECT_EQ(turn.left_out, 5u);
  EXPECT_EQ(limit.left_out(), 0u);
  EXPECT_FALSE(limit.message(kStart + 1s).log);
  // The room comes back one a second, counted from the first use of the burst, not from each use.
  EXPECT_FALSE(limit.message(kStart + 1999ms).log);
  EXPECT_EQ(limit.message(kStart + 2s).left_out, 2u);
  EXPECT_FALSE(limit.message(kStart + 2500ms).log);
}

TEST(PageConsole, AQuietPageGetsItsBurstBackAndNoMore) {
  Limit limit;
  for (std::size_t i = 0; i <= kBurst; ++i)
    limit.message(kStart);
  ASSERT_EQ(limit.left_out(), 1u);
  const auto later = kStart + 10h;
  const auto first = limit.message(later);
  EXPECT_TRUE(first.log);
  EXPECT_EQ(first.left_out, 1u);
  for (std::size_t i = 1; i < kBurst; ++i)
    ASSERT_TRUE(limit.message(later + 1ms).log) << i;
  EXPECT_FALSE(limit.message(later + 2ms).log);
}

// With no later message, the count is told in a line of its own once there is room, never before.
TEST(PageConsole, TheCountIsToldAloneOnceThereIsRoom) {
  Limit limit;
  EXPECT_EQ(limit.tell_left_out(kStart), 0u) << "nothing left out";
  for (std::size_t i = 0; i < kBurst + 3; ++i)
    limit.message(kStart);
  EXPECT_EQ(limit.tell_left_out(limit.next_room() - 1ms), 0u);
  EXPECT_EQ(limit.left_out(), 3u);
  EXPECT_EQ(limit.tell_left_out(limit.next_room()), 3u);
  EXPECT_EQ(limit.tell_left_out(kStart + 10s), 0u) << "told once";
  // That line took its room: a message at the same time has none.
  EXPECT_FALSE(limit.message(kStart + 1s).log);
}

// A page that writes a message every millisecond for half a minute, then for half of each second
// (so that counts are told alone too), its count told whenever it is due: every message is logged
// or counted once, and the lines stay within the burst, then one message or count a second.
TEST(PageConsole, AFloodStaysWithinItsShareAndEveryMessageIsAccountedFor) {
  Limit limit;
  std::uint64_t messages = 0;
  std::uint64_t logged = 0;
  std::uint64_t counted = 0;
  std::uint64_t rooms = 0;  // messages logged and counts told alone
  std::uint64_t alone = 0;
  for (auto now = kStart; now < kStart + 60s; now += 1ms) {
    const auto in_second = (now - kStart) % 1s;
    if (now < kStart + 30s || (in_second >= 200ms && in_second < 700ms)) {
      ++messages;
      const auto turn = limit.message(now);
      if (turn.log) {
        ++logged;
        ++rooms;
        counted += turn.left_out;
      }
    }
    if (limit.left_out() > 0 && now >= limit.next_room()) {
      ++alone;
      const auto told = limit.tell_left_out(now);
      EXPECT_GT(told, 0u);
      counted += told;
      ++rooms;
    }
  }
  EXPECT_GT(alone, 20u);
  EXPECT_EQ(logged + counted + limit.left_out(), messages);
  EXPECT_LE(rooms, kBurst + 60);
  EXPECT_GE(rooms, kBurst + 59);
}

}  // namespace
}  // namespace orvel_launcher::page_console
