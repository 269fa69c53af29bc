/*
 * Tests two ways of unpacking zstd data: one must produce exactly a stated number of bytes, the
 * other accepts any length up to a cap. Most input is packed here with the zstd library itself, so
 * the expected plain bytes are known and damage can be added on purpose. Throughout, the tests
 * keep two kinds of error apart: Integrity for data that is damaged or has the wrong size, and
 * Invalid for a sound document that exceeds its cap.
 */
#include "orvel/compress.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel_core::compress {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n) {
  Bytes out(n);
  // The cast keeps the low 8 bits, so i = 40 gives 280 + 3 = 283, stored as 27. The slow i / 13
  // term keeps the bytes from simply repeating every 256, and the result is the same on every run.
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  return out;
}

Bytes compress(const Bytes& plain, bool checksum = false) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  // ZSTD_compressBound is the largest size the packed form can take, so the call cannot run out of
  // room; the buffer is then cut to the size really used.
  Bytes out(ZSTD_compressBound(plain.size()));
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), plain.data(), plain.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// One frame of `total` zero bytes, fed in 1 MiB pieces so the test never holds the plain text.
Bytes compressed_zeros(std::size_t total) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  const Bytes zeros(1 << 20);
  Bytes out;
  Bytes buffer(ZSTD_CStreamOutSize());
  for (std::size_t fed = 0; fed < total;) {
    const std::size_t n = std::min(zeros.size(), total - fed);
    fed += n;
    // Relies on fed already including this piece, so that the last one is sent with ZSTD_e_end and
    // closes the frame. 300 MiB takes 300 pieces.
    const ZSTD_EndDirective mode = fed == total ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer in{zeros.data(), n, 0};
    for (bool done = false; !done;) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, mode);
      EXPECT_FALSE(ZSTD_isError(left));
      out.insert(out.end(), buffer.begin(), buffer.begin() + o.pos);
      // While more input follows, a piece is done once it has been read in full. For the last
      // piece that is not enough: the library may still hold output, and a return value of 0 means
      // that all of it has been written.
      done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
    }
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

std::string message_of(const Result<Bytes>& r) {
  return r ? "ok" : r.error().message();
}

TEST(DecompressExact, ReturnsTheChunkOfTheStatedSize) {
  const Bytes plain = pattern(100'000);
  const auto got = decompress_exact(compress(plain), plain.size());
  ASSERT_TRUE(got) << message_of(got);
  EXPECT_EQ(*got, plain);
}

TEST(DecompressExact, RefusesWrongSizesAndDamagedDataAsIntegrity) {
  const Bytes plain = pattern(1000);
  const Bytes packed = compress(plain);
  const Bytes not_zstd = pattern(64);
  struct Row {
    const char* name;
    const Bytes& data;
    std::size_t size;
    std::string text;
  };
  // With 1001 the data unpacks well and only the count is wrong, so the text gives both numbers.
  // With 999 the library itself stops for lack of room, hence its own wording.
  const Row rows[] = {
      {"one byte too large", packed, 1001, "chunk decoded to 1000 bytes, expected 1001"},
      {"one byte too small", packed, 999, "zstd: Destination buffer is too small"},
      {"not zstd", not_zstd, 64, "zstd: Unknown frame descriptor"},
  };
  for (const Row& row : rows) {
    const auto got = decompress_exact(row.data, row.size);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().kind(), error::Kind::Integrity) << row.name;
    EXPECT_EQ(got.error().as<error::Integrity>()->text, row.text) << row.name;
  }
}

TEST(DecompressCapped, AcceptsExactlyTheCapAndRefusesOneByteMore) {
  const Bytes plain = pattern(1000);
  const Bytes packed = compress(plain);
  // The cap is inclusive: 1000 bytes pass under a cap of 1000 and fail under 999.
  const auto at_cap = decompress_capped(packed, 1000);
  ASSERT_TRUE(at_cap) << message_of(at_cap);
  EXPECT_EQ(*at_cap, plain);

  const auto over = decompress_capped(packed, 999);
  ASSERT_FALSE(over);
  // The data is intact and merely too long, so the kind is not Integrity.
  EXPECT_EQ(over.error().kind(), error::Kind::Invalid);
  EXPECT_EQ(over.error().message(), "invalid data: document larger than 999 bytes");
}

TEST(DecompressCapped, ReadsConcatenatedFramesAndLargeOutputs) {
  const Bytes a = pattern(300'000);
  const Bytes b = pattern(5);
  Bytes packed = compress(a);
  const Bytes second = compress(b);
  // Two frames back to back count as one document. A decoder that stopped after the first would
  // return 300000 bytes instead of 300005.
  packed.insert(packed.end(), second.begin(), second.end());
  const auto got = decompress_capped(packed, kManifestCap);
  ASSERT_TRUE(got) << message_of(got);
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(*got, expected);
}

TEST(DecompressCapped, RefusesDamagedTruncatedAndEmptyDataAsIntegrity) {
  const Bytes packed = compress(pattern(100'000));
  // Without its last 10 bytes the frame never reaches its end, which must not pass as a shorter
  // document.
  const Bytes truncated(packed.begin(), packed.end() - 10);
  // Packed with a checksum, which sits in the last 4 bytes of the frame. Changing the final byte
  // leaves the packed content whole, so only the checksum comparison can notice.
  Bytes corrupted = compress(pattern(100'000), true);
  corrupted.back() ^= 0xFF;  // the frame's checksum
  const Bytes not_zstd = pattern(64);
  const Bytes empty;
  struct Row {
    const char* name;
    const Bytes& data;
    std::string text;
  };
  const Row rows[] = {
      {"not zstd", not_zstd, "zstd: Unknown frame descriptor"},
      {"truncated", truncated, "zstd: incomplete frame"},
      {"empty", empty, "zstd: incomplete frame"},
      {"checksum mismatch", corrupted, "zstd: Restored data doesn't match checksum"},
  };
  for (const Row& row : rows) {
    const auto got = decompress_capped(row.data, kManifestCap);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().kind(), error::Kind::Integrity) << row.name;
    EXPECT_EQ(got.error().as<error::Integrity>()->text, row.text) << row.name;
  }
}

// A frame that declares 65 bytes and ends in an empty last block: damaged whatever the cap, also
// under caps too small for what it declares (the decoder's streaming path does not notice).
TEST(DecompressCapped, RefusesAFrameShorterThanItDeclaresUnderEveryCap) {
  const Bytes short_frame = {0x28, 0xb5, 0x2f, 0xfd, 0x20, 0x41, 0x01, 0x00, 0x00};
  // The caps lie below, at and above the declared 65 bytes. Under 0, 1 and 64 the error must still
  // be the damage, not a document larger than the cap.
  for (const std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{64},
                                  std::uint64_t{65}, std::uint64_t{4096}, kManifestCap}) {
    const auto got = decompress_capped(short_frame, cap);
    ASSERT_FALSE(got) << cap;
    EXPECT_EQ(got.error().kind(), error::Kind::Integrity) << cap;
    EXPECT_EQ(got.error().as<error::Integrity>()->text, "zstd: Data corruption detected") << cap;
  }
}

TEST(DecompressCapped, StopsAManifestThatDecodesPastTheCap) {
  // 300 MiB of zeros packs into a few KB; decoding must stop right after the cap.
  const Bytes bomb = compressed_zeros(std::size_t{300} << 20);
  // Makes sure the input really is small, so that the refusal below can only come from the
  // unpacked size.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  const auto got = decompress_capped(bomb, kManifestCap);
  ASSERT_FALSE(got);
  // The cap is 256 MiB, which the 300 MiB of zeros exceed by 44 MiB.
  EXPECT_EQ(got.error().message(), "invalid data: document larger than 268435456 bytes");

  // A small cap gives up after a few bytes of the same stream.
  const auto small = decompress_capped(bomb, 10);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().message(), "invalid data: document larger than 10 bytes");
}

}  // namespace
}  // namespace orvel_core::compress
