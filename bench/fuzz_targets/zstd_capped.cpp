// Document decoding. The first byte's low bit picks how the rest is read:
//   0: byte 0's other bits pick a cap (up to 64 KiB, so refusals above the cap are reached
//      often), the rest is the stored document as any bytes. Nothing above the cap is ever
//      returned, and a refusal for size happens only when the data really decodes to more.
//   1: byte 1 picks the cap, the rest is the document, made here into one frame or two; byte 0
//      picks how, and whether the stored data is cut off (where: bytes 2-3). A whole document
//      decodes to its bytes when they fit under the cap and is refused as too large otherwise; a
//      document cut off inside a frame never decodes.
#include <algorithm>
#include <span>

#include "fuzz_check.h"
#include "fuzz_zstd.h"
#include "orvel/compress.h"

using namespace orvel_core;

namespace {

void any_bytes(std::uint64_t cap, std::span<const std::uint8_t> stored) {
  auto doc = compress::decompress_capped(stored, cap);
  if (doc) {
    ORVEL_FUZZ_CHECK(doc->size() <= cap);
    // The same data under a larger cap decodes the same.
    auto again = compress::decompress_capped(stored, cap + 4096);
    ORVEL_FUZZ_CHECK(again.has_value());
    ORVEL_FUZZ_CHECK(*again == *doc);
    return;
  }
  if (doc.error().is<error::Invalid>()) {
    // Too large: under a far larger cap the data decodes to more than the cap, or fails (as
    // damaged data past the cap, or as still too large).
    auto unbounded = compress::decompress_capped(stored, cap + (16u << 20));
    ORVEL_FUZZ_CHECK(!unbounded || unbounded->size() > cap);
  } else {
    ORVEL_FUZZ_CHECK(doc.error().is<error::Integrity>());
  }
}

void made_frames(std::uint8_t mode, std::uint64_t cap, std::size_t cut,
                 std::span<const std::uint8_t> content) {
  const int level = 1 + (mode >> 2 & 7);
  const bool sized = (mode & 0x20) != 0;
  // Two frames: the first holds the first half of the content.
  const std::size_t split = (mode & 2) != 0 ? content.size() / 2 : content.size();
  std::vector<std::uint8_t> stored = orvel_fuzz::zstd_frame(content.first(split), level, sized);
  const std::size_t first_frame = stored.size();
  if (split < content.size()) {
    const auto second = orvel_fuzz::zstd_frame(content.subspan(split), level, sized);
    stored.insert(stored.end(), second.begin(), second.end());
  }

  // What the stored bytes, cut off or not, hold as a whole document; none when cut inside a frame.
  std::span<const std::uint8_t> expected = content;
  bool complete = true;
  if ((mode & 0x80) != 0) {
    cut %= stored.size();
    stored.resize(cut);
    complete = split < content.size() && cut == first_frame;
    expected = content.first(split);
  }

  auto doc = compress::decompress_capped(stored, cap);
  if (complete && expected.size() <= cap) {
    ORVEL_FUZZ_CHECK(doc.has_value());
    ORVEL_FUZZ_CHECK(std::equal(doc->begin(), doc->end(), expected.begin(), expected.end()));
  } else if (complete) {
    ORVEL_FUZZ_CHECK(!doc.has_value() && doc.error().is<error::Invalid>());
  } else {
    ORVEL_FUZZ_CHECK(!doc.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    any_bytes(std::uint64_t{data[0]} << 8, {data + 1, size - 1});
  } else if (size >= 4) {
    made_frames(data[0], std::uint64_t{data[1]} << 8, data[2] | std::size_t{data[3]} << 8,
                {data + 4, size - 4});
  }
  return 0;
}
