/*
 * Checks content-defined cutting against values computed independently. Two hash functions written
 * out here re-derive the gear table and generate a reproducible input, whose chunk lengths are
 * then compared with fixed lists. One helper cuts a span that is in memory as a whole, the other
 * feeds the same bytes through a Stream in limited reads, and both return plain lists of lengths
 * so that they can be compared directly. The remaining tests cover uniform data, very short
 * inputs, a reader that fails and the sizes Cutter::create accepts.
 */
#include "orvel/chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel_core::chunker {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Minimal MD5 (RFC 1321), only to re-derive the gear table.
std::array<std::uint8_t, 16> md5(const Bytes& input) {
  static constexpr std::uint32_t kS[64] = {
      7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
      14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
      4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
  std::uint32_t k[64];
  for (int i = 0; i < 64; ++i) {
    // The sine takes radians and its absolute value stays below 1 here, so the product is below
    // 2^32 and the cast loses only the fraction. For i = 0, sin(1) = 0.84147... gives 0xd76aa478.
    k[i] = static_cast<std::uint32_t>(std::floor(std::abs(std::sin(i + 1.0)) * 4294967296.0));
  }
  Bytes msg = input;
  const std::uint64_t bit_len = static_cast<std::uint64_t>(input.size()) * 8;
  // The 0x80 byte is added even when the input already fills a block, and the zeros stop 8 bytes
  // short of a block end to leave room for the length. A 64-byte input becomes 65, then 120, then
  // 128 bytes, so two blocks are hashed.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56)
    msg.push_back(0);
  // MD5 stores the bit length with its lowest byte first; sha256 below needs the opposite order.
  for (int i = 0; i < 8; ++i)
    msg.push_back(static_cast<std::uint8_t>(bit_len >> (8 * i)));
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t block = 0; block < msg.size(); block += 64) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      m[i] = 0;
      // Building each word from single bytes, lowest first, gives the same result on hosts of
      // either byte order.
      for (int b = 0; b < 4; ++b)
        m[i] |= std::uint32_t{msg[block + 4 * i + b]} << (8 * b);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    // Four rounds of 16 steps, each with its own mixing function f and its own order g of reading
    // the message words. In the second round, i = 16 reads word 81 % 16 = 1 and i = 17 reads word
    // 86 % 16 = 6.
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d), g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d, g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d), g = (7 * i) % 16;
      }
      // The sum relies on unsigned arithmetic wrapping at 2^32. It has to be taken before the four
      // variables move along, since it uses their old values.
      const std::uint32_t next = b + std::rotl(a + f + k[i] + m[g], static_cast<int>(kS[i]));
      a = d, d = c, c = b, b = next;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  std::array<std::uint8_t, 16> out{};
  // The digest is written lowest byte first within each word, as the message words were read.
  for (int i = 0; i < 16; ++i)
    out[i] = static_cast<std::uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

// Minimal SHA-256 (FIPS 180-4), only to build the known-answer input.
std::array<std::uint8_t, 32> sha256(const std::string& input) {
  static constexpr std::uint32_t kK[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  Bytes msg(input.begin(), input.end());
  const std::uint64_t bit_len = static_cast<std::uint64_t>(input.size()) * 8;
  msg.push_back(0x80);
  while (msg.size() % 64 != 56)
    msg.push_back(0);
  // Highest byte first, unlike MD5. The 16 characters of "fastcdc-vector-0" are 128 bits, so the
  // last byte of its only block is 0x80.
  for (int i = 7; i >= 0; --i)
    msg.push_back(static_cast<std::uint8_t>(bit_len >> (8 * i)));
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  for (std::size_t block = 0; block < msg.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 0; b < 4; ++b)
        w[i] = (w[i] << 8) | msg[block + 4 * i + b];
    }
    // Stretches the 16 message words to 64. Each new word depends on earlier ones only, so a
    // single ascending pass is enough.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 =
          std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t v[8];
    // The rounds work on a copy because the old state in h is added back at the end of the block.
    std::copy(h, h + 8, v);
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
      const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + ch + kK[i] + w[i];
      const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
      const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // Moves v[0] to v[6] up one place; the ranges overlap, so the copy must run from the end.
      // All sums above are taken first because v[7] is lost here. Afterwards v[4] holds the old
      // v[3], which is why t1 is added to it, and v[0] is free to be replaced.
      std::copy_backward(v, v + 7, v + 8);
      v[4] += t1;
      v[0] = t1 + s0 + maj;
    }
    for (int i = 0; i < 8; ++i)
      h[i] += v[i];
  }
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// The known-answer input: SHA-256 of "fastcdc-vector-0", "-1", ... concatenated, cut to length.
Bytes vector_input(std::size_t length) {
  Bytes out;
  // Whole digests are appended, so the buffer can pass the wanted length by up to 31 bytes before
  // it is cut back. For 2000 bytes, 63 digests make 2016.
  out.reserve(length + 32);
  for (std::size_t i = 0; out.size() < length; ++i) {
    const auto digest = sha256("fastcdc-vector-" + std::to_string(i));
    out.insert(out.end(), digest.begin(), digest.end());
  }
  // Cutting only at the end makes a shorter input a prefix of every longer one.
  out.resize(length);
  return out;
}

// The sizes must be ones that Cutter::create accepts, because the result is dereferenced right
// after the check.
Cutter cutter_for(Sizes sizes) {
  auto cutter = Cutter::create(sizes);
  EXPECT_TRUE(cutter.has_value());
  return *cutter;
}

// Cuts one chunk off the front at a time. The loop ends because cut takes at least one byte from a
// span that is not empty.
std::vector<std::size_t> cut_whole(const Cutter& cutter, std::span<const std::uint8_t> data) {
  std::vector<std::size_t> lengths;
  while (!data.empty()) {
    const std::size_t n = cutter.cut(data);
    lengths.push_back(n);
    data = data.subspan(n);
  }
  return lengths;
}

// Streams `data`, each read returning at most `read_cap` bytes; checks the offsets run on.
std::vector<std::size_t> cut_streamed(const Cutter& cutter, const Bytes& data,
                                      std::size_t read_cap) {
  std::size_t pos = 0;
  // The reader hands out the smallest of the room offered, the read cap and what is left. Once pos
  // reaches the end it returns 0, the only sign of the end it gives.
  Stream stream(cutter, [&](std::span<std::uint8_t> into) -> Result<std::size_t> {
    const std::size_t n = std::min({into.size(), read_cap, data.size() - pos});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), n, into.begin());
    pos += n;
    return n;
  });
  std::vector<std::size_t> lengths;
  std::uint64_t expected_offset = 0;
  for (;;) {
    auto chunk = stream.next();
    EXPECT_TRUE(chunk.has_value());
    // The outer result carries an error and the inner optional is empty at the end of the data.
    // Both leave the loop, but an error has already failed the expectation above.
    if (!chunk || !*chunk) break;
    EXPECT_EQ((*chunk)->offset, expected_offset);
    EXPECT_TRUE(std::equal((*chunk)->bytes.begin(), (*chunk)->bytes.end(),
                           data.begin() + static_cast<std::ptrdiff_t>(expected_offset)));
    expected_offset += (*chunk)->bytes.size();
    lengths.push_back((*chunk)->bytes.size());
  }
  // Matching offsets alone would not notice bytes dropped after the last chunk; the total does.
  EXPECT_EQ(expected_offset, data.size());
  return lengths;
}

TEST(Chunker, GearTableIsTheMd5OfRepeatedBytes) {
  for (int i = 0; i < 256; ++i) {
    // Each entry is the first 8 digest bytes, highest first, of the MD5 of 64 copies of its index.
    const auto digest = md5(Bytes(64, static_cast<std::uint8_t>(i)));
    std::uint64_t expected = 0;
    for (int b = 0; b < 8; ++b)
      expected = (expected << 8) | digest[b];
    EXPECT_EQ(kGear[i], expected) << "entry " << i;
  }
}

TEST(Chunker, ReproducesThePublishedCutPoints) {
  struct Row {
    std::size_t length;
    Sizes sizes;
    std::size_t count;
    std::vector<std::size_t> leading;  // the first lengths (all of them when count matches)
  };
  // The first row lists 16 of its 3387 lengths, the other two list all of theirs. The 15 lengths
  // of the last row add up to 4194304, the full input.
  const Row rows[] = {
      {1 << 20,
       {64, 256, 1024},
       3387,
       {329, 116, 716, 271, 314, 276, 315, 799, 170, 367, 209, 333, 270, 380, 238, 267}},
      {4 << 20,
       {16384, 65536, 262144},
       52,
       {20935,  92763, 85043,  19102, 99876, 109777, 128654, 81466,  40626,  34629,  104490,
        107761, 67667, 81733,  68276, 85513, 86556,  66100,  33353,  36311,  166988, 67351,
        71748,  79060, 83439,  70936, 76093, 62812,  103884, 33260,  66133,  102098, 98916,
        114163, 76167, 101670, 56531, 56979, 57430,  83479,  126003, 216763, 68403,  78057,
        204749, 25209, 79146,  79536, 86410, 43424,  64638,  42198}},
      {4 << 20,
       {65536, 262144, 1048576},
       15,
       {287066, 102186, 288990, 621131, 151258, 391149, 287278, 137144, 380261, 176539, 115857,
        768274, 82097, 298238, 106836}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sizes.avg);
    const Bytes data = vector_input(row.length);
    const Cutter cutter = cutter_for(row.sizes);
    const auto whole = cut_whole(cutter, data);
    // This has to stop the test on a mismatch, since the comparison below reads as many lengths
    // from whole as leading holds.
    ASSERT_EQ(whole.size(), row.count);
    EXPECT_TRUE(std::equal(row.leading.begin(), row.leading.end(), whole.begin()));
    // The streaming form cuts the same whether reads fill the buffer at once or trickle in.
    EXPECT_EQ(cut_streamed(cutter, data, SIZE_MAX), whole);
    // With reads of 1000 bytes, a chunk of 287066 bytes has to be gathered from about 287 reads.
    EXPECT_EQ(cut_streamed(cutter, data, 1000), whole);
  }
}

TEST(Chunker, ZerosCutAtTheMaximum) {
  // Equal bytes offer no cut point at these sizes, so each chunk runs to 1024 and 10240 bytes give
  // exactly ten. Reads of 7 bytes do not divide 1024 evenly, so read ends and chunk ends fall
  // apart.
  const Bytes zeros(10240, 0);
  const Cutter cutter = cutter_for({64, 256, 1024});
  EXPECT_EQ(cut_whole(cutter, zeros), std::vector<std::size_t>(10, 1024));
  EXPECT_EQ(cut_streamed(cutter, zeros, 7), std::vector<std::size_t>(10, 1024));
}

TEST(Chunker, ShortInputsAreOneChunkOrNone) {
  const Cutter cutter = cutter_for({64, 256, 1024});
  const Bytes data = vector_input(2000);
  // No data gives no chunk at all, not one chunk of length zero.
  EXPECT_EQ(cut_streamed(cutter, Bytes{}, SIZE_MAX), std::vector<std::size_t>{});
  EXPECT_EQ(cut_streamed(cutter, Bytes(data.begin(), data.begin() + 64), SIZE_MAX),
            std::vector<std::size_t>{64});
  EXPECT_EQ(cutter.cut(std::span(data).first(1)), 1u);
  // A tail shorter than the average still cuts by content, never past its end.
  const auto lengths = cut_whole(cutter, std::span(data).first(300));
  std::size_t sum = 0;
  for (auto n : lengths)
    sum += n;
  EXPECT_EQ(sum, 300u);
}

TEST(Chunker, ReadFailureEndsTheStreamWithThatError) {
  const Cutter cutter = cutter_for({64, 256, 1024});
  int calls = 0;
  // The first call fills the whole buffer, so a full chunk is available before the second call
  // fails.
  Stream stream(cutter, [&](std::span<std::uint8_t> into) -> Result<std::size_t> {
    if (++calls > 1) return std::unexpected(Error::invalid("disk gone"));
    std::memset(into.data(), 0, into.size());
    return into.size();
  });
  auto first = stream.next();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  auto second = stream.next();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "invalid data: disk gone");
  // The error is reported once. A further call succeeds with an empty optional, just like a normal
  // end, so a caller must not overlook the failed result before it.
  auto after = stream.next();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

TEST(Chunker, RefusesSizesOutsideTheBounds) {
  // The first six rows go one past a limit, such as 63 against 64 or 1048577 against 1048576. The
  // last two keep to the limits but break the order min, avg, max: 512 is above 256, and 2048 is
  // above 1024.
  const Sizes bad[] = {
      {63, 256, 1024},         {64, 255, 1024},     {64, 256, 1023},  {1048577, 4194304, 4194304},
      {64, 4194305, 16777216}, {64, 256, 16777217}, {512, 256, 1024}, {64, 2048, 1024},
  };
  for (const auto& sizes : bad) {
    EXPECT_FALSE(Cutter::create(sizes).has_value()) << sizes.min << " " << sizes.avg;
  }
  // The limits themselves are allowed.
  EXPECT_TRUE(Cutter::create(kLowest).has_value());
  EXPECT_TRUE(Cutter::create(kHighest).has_value());
}

}  // namespace
}  // namespace orvel_core::chunker
