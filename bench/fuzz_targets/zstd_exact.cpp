// Chunk decoding on any bytes: the first two bytes (little-endian) are the size the manifest
// states, the rest is the stored chunk. Sizes stay below 64 KiB: larger buffers only slow the run
// down, the size check is the same. What decodes must be exactly that size and the
// same bytes the document decoder produces under that cap.
#include <span>

#include "fuzz_check.h"
#include "orvel/compress.h"

using namespace orvel_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t stated = data[0] | std::size_t{data[1]} << 8;
  const std::span<const std::uint8_t> stored(data + 2, size - 2);

  auto chunk = compress::decompress_exact(stored, stated);
  if (!chunk) {
    ORVEL_FUZZ_CHECK(chunk.error().is<error::Integrity>());
    return 0;
  }
  ORVEL_FUZZ_CHECK(chunk->size() == stated);
  if (!stored.empty()) {
    auto doc = compress::decompress_capped(stored, stated);
    ORVEL_FUZZ_CHECK(doc.has_value());
    ORVEL_FUZZ_CHECK(*doc == *chunk);
  }
  return 0;
}
