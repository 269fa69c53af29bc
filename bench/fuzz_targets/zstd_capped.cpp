// Document decoding on any bytes: the first byte picks a cap (up to 64 KiB, so refusals above the
// cap are reached often), the rest is the stored document. Nothing above the cap is ever returned,
// and a refusal for size happens only when the data really decodes to more.
#include <span>

#include "fuzz_check.h"
#include "orvel/compress.h"

using namespace orvel_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint64_t cap = std::uint64_t{data[0]} << 8;
  const std::span<const std::uint8_t> stored(data + 1, size - 1);

  auto doc = compress::decompress_capped(stored, cap);
  if (doc) {
    ORVEL_FUZZ_CHECK(doc->size() <= cap);
    // The same data under a larger cap decodes the same.
    auto again = compress::decompress_capped(stored, cap + 4096);
    ORVEL_FUZZ_CHECK(again.has_value());
    ORVEL_FUZZ_CHECK(*again == *doc);
    return 0;
  }
  if (doc.error().is<error::Invalid>()) {
    // Too large: under a far larger cap the data decodes to more than the cap, or fails (as
    // damaged data past the cap, or as still too large).
    auto unbounded = compress::decompress_capped(stored, cap + (16u << 20));
    ORVEL_FUZZ_CHECK(!unbounded || unbounded->size() > cap);
  } else {
    ORVEL_FUZZ_CHECK(doc.error().is<error::Integrity>());
  }
  return 0;
}
