/*
 * Checks the UTC timestamps, the random hex text and the bounded buffer growth against fixed
 * expectations. The hex tests pass their own byte source to see how it is called, in what block
 * sizes and what its failure turns into; the growth test runs one template over a string and a
 * byte vector.
 */
#include "orvel/util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace orvel_core {
namespace {

using namespace std::chrono;

sys_time<milliseconds> at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

TEST(Rfc3339, WritesUtcWithWholeSecondsAndZ) {
  struct Row {
    sys_time<milliseconds> t;
    const char* text;
  };
  // Times before 1970 are negative: 500 ms before the epoch is -500 ms, which must round down to
  // second -1 and print 23:59:59; cutting toward zero would print 1970-01-01T00:00:00Z. The 2024
  // row needs a leap day, and 2100 is divisible by four but has none.
  const Row rows[] = {
      {at(2026, 3, 1, 9, 5, 7), "2026-03-01T09:05:07Z"},
      {at(2026, 3, 1, 9, 5, 7, 999), "2026-03-01T09:05:07Z"},  // dropped, not rounded
      {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
      {at(1999, 12, 31, 23, 59, 59, 999), "1999-12-31T23:59:59Z"},
      {at(2000, 1, 1, 0, 0, 0), "2000-01-01T00:00:00Z"},
      {at(2024, 2, 29, 12, 0, 0), "2024-02-29T12:00:00Z"},
      {at(1969, 12, 31, 23, 59, 59, 500), "1969-12-31T23:59:59Z"},
      {at(2100, 3, 1, 0, 0, 0), "2100-03-01T00:00:00Z"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(rfc3339_utc(row.t), row.text);
}

TEST(Rfc3339, NowHasNoFractionAndNoOffset) {
  const std::string now = now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now;
}

TEST(RandomHex, GivesTwoLowercaseDigitsPerByte) {
  const auto a = random_hex(16);
  const auto b = random_hex(16);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  EXPECT_NE(*a, *b);
  // More than one block of 256 bytes, so the pieces must join into one text.
  const auto long_one = random_hex(300);
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->size(), 600u);
}

TEST(RandomHex, ZeroBytesDoNotTouchTheSource) {
  int calls = 0;
  // The comma expression counts the call and then yields an error code, so even one call would
  // fail both the result and the count.
  const auto got = random_hex(0, [&](std::span<std::uint8_t>) { return ++calls, EIO; });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
  EXPECT_EQ(calls, 0);
}

TEST(RandomHex, ReadsTheSourceInBlocksOfAtMost256BytesInOrder) {
  std::vector<std::size_t> blocks;
  std::uint8_t next = 0;
  const auto got = random_hex(300, [&](std::span<std::uint8_t> block) {
    blocks.push_back(block.size());
    for (auto& b : block)
      b = next++;
    return 0;
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(blocks, (std::vector<std::size_t>{256, 44}));
  EXPECT_EQ(got->substr(0, 8), "00010203");
  EXPECT_EQ(got->substr(2 * 256, 4), "0001");  // the counter wrapped after 256 bytes
}

TEST(RandomHex, AFailingSourceGivesNoText) {
  const std::string eio = std::strerror(EIO);
  struct Row {
    int code_on_second_block;
    std::string message;
  };
  const Row rows[] = {
      {EIO,
       "invalid data: no secure random source: " + eio + " (os error " + std::to_string(EIO) + ")"},
      {-1, "invalid data: no secure random source: the random source failed"},
  };
  for (const Row& row : rows) {
    int calls = 0;
    // 257 bytes take a block of 256 and one of 1, so the source succeeds first and fails on its
    // second call; the good bytes must not come back as a shortened result.
    const auto got = random_hex(
        257, [&](std::span<std::uint8_t>) { return ++calls == 2 ? row.code_on_second_block : 0; });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), error::Kind::Invalid);
    EXPECT_EQ(got.error().message(), row.message);
  }
}

// A reader appending piece by piece up to its limit: the buffer grows as appending would grow it,
// but never holds room past the limit, and the piece that would pass it changes nothing.
template <class Buffer>
void grow_to_the_limit() {
  constexpr std::size_t kLimit = 1000;
  for (const std::size_t piece : {1u, 7u, 100u, 1000u}) {
    SCOPED_TRACE(piece);
    Buffer buffer;
    std::size_t growths = 0;
    // Pieces of 7 stop at 994 bytes, since 1001 would pass the limit; the other sizes fill it
    // exactly.
    while (buffer.size() + piece <= kLimit) {
      const std::size_t before = buffer.capacity();
      ASSERT_TRUE(reserve_within(buffer, piece, kLimit));
      ASSERT_GE(buffer.capacity(), buffer.size() + piece);
      ASSERT_LE(buffer.capacity(), kLimit);
      growths += buffer.capacity() != before;
      buffer.insert(buffer.end(), piece, 'x');
    }
    // Doubling from one byte passes 1, 2, 4 and so on to 512 and then stops at 1000, which is
    // eleven growths for 1000 single-byte pieces.
    EXPECT_LE(growths, 12u) << "grows geometrically, not piece by piece";
    const Buffer full = buffer;
    const std::size_t capacity = buffer.capacity();
    EXPECT_FALSE(reserve_within(buffer, piece, kLimit));
    EXPECT_EQ(buffer, full);
    EXPECT_EQ(buffer.capacity(), capacity);
  }
}

TEST(ReserveWithin, NeverMakesRoomPastTheLimit) {
  grow_to_the_limit<std::string>();
  grow_to_the_limit<std::vector<std::uint8_t>>();
}

}  // namespace
}  // namespace orvel_core
