// Chunk decoding. The first byte's low bit picks how the rest is read:
//   0: bytes 1-2 (little-endian) are the size the manifest states, the rest is the stored chunk,
//      as any bytes. What decodes must be exactly that size and the same bytes the document
//      decoder produces under that cap.
//   1: the rest is the chunk's content, made into a frame here; byte 0 picks the level, whether
//      the header holds the size, a stated size one above or below the content's, and whether the
//      frame is cut off (where: bytes 1-2). Only the whole frame under the right size decodes,
//      and to the content.
// Sizes stay below 64 KiB: larger buffers only slow the run down, the size check is the same.
#include <span>

#include "fuzz_check.h"
#include "fuzz_zstd.h"
#include "orvel/compress.h"

using namespace orvel_core;

namespace {

void any_bytes(std::size_t stated, std::span<const std::uint8_t> stored) {
  auto chunk = compress::decompress_exact(stored, stated);
  if (!chunk) {
    ORVEL_FUZZ_CHECK(chunk.error().is<error::Integrity>());
    return;
  }
  ORVEL_FUZZ_CHECK(chunk->size() == stated);
  if (!stored.empty()) {
    auto doc = compress::decompress_capped(stored, stated);
    ORVEL_FUZZ_CHECK(doc.has_value());
    ORVEL_FUZZ_CHECK(*doc == *chunk);
  }
}

void made_frame(std::uint8_t mode, std::size_t cut, std::span<const std::uint8_t> content) {
  const int level = 1 + (mode >> 1 & 7);
  const bool sized = (mode & 0x10) != 0;
  std::vector<std::uint8_t> stored = orvel_fuzz::zstd_frame(content, level, sized);
  const bool whole = (mode & 0x80) == 0;
  if (!whole) stored.resize(cut % stored.size());
  std::size_t stated = content.size();
  if ((mode & 0x60) == 0x20) stated += 1;
  if ((mode & 0x60) == 0x40 && stated > 0) stated -= 1;
  // No bytes at all hold no frame, and zero bytes of content: a chunk of size 0, which no
  // manifest states.
  if (stored.empty() && stated == 0) return;

  auto chunk = compress::decompress_exact(stored, stated);
  if (whole && stated == content.size()) {
    ORVEL_FUZZ_CHECK(chunk.has_value());
    ORVEL_FUZZ_CHECK(std::equal(chunk->begin(), chunk->end(), content.begin(), content.end()));
  } else {
    ORVEL_FUZZ_CHECK(!chunk.has_value());
    ORVEL_FUZZ_CHECK(chunk.error().is<error::Integrity>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t number = data[1] | std::size_t{data[2]} << 8;
  const std::span<const std::uint8_t> rest(data + 3, size - 3);
  if ((data[0] & 1) == 0) {
    any_bytes(number, rest);
  } else {
    made_frame(data[0], number, rest);
  }
  return 0;
}
