// Undoing zstd compression, in the two shapes the launcher needs: a chunk whose decoded size the
// manifest already states, and a document (a build manifest) of unknown size under a cap that
// bounds the memory a hostile or damaged file can take.
//
// No shared state: a free function uses a decoder of its own for the call, and a `ChunkDecoder`
// belongs to one thread at a time, so any number of threads may decode at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "orvel/error.h"

namespace orvel_core::compress {

// Fixed texts of this module ("zstd: {}" and friends), shared with the tests.
namespace text {
inline constexpr std::string_view kZstd = "zstd: {}";
inline constexpr std::string_view kChunkSize = "chunk decoded to {} bytes, expected {}";
inline constexpr std::string_view kTooLarge = "document larger than {} bytes";
// The decoder's own texts have no entry for input that stops inside a frame.
inline constexpr std::string_view kIncomplete = "incomplete frame";
}  // namespace text

// The cap for build manifests: 256 MiB.
inline constexpr std::uint64_t kManifestCap = 268'435'456;

// Decodes `data`, whose decoded length must be exactly `size` bytes, in one call into a buffer
// allocated once at that size. Returns the `size` decoded bytes. Fails with `Integrity`
// "zstd: {}" when the data is damaged or decodes to more than `size` bytes, and with `Integrity`
// "chunk decoded to {} bytes, expected {}" when it decodes to fewer.
Result<std::vector<std::uint8_t>> decompress_exact(std::span<const std::uint8_t> data,
                                                   std::size_t size);

// `decompress_exact` with one decoder kept from chunk to chunk: making a decoder costs more than
// decoding a chunk of a few kilobytes, which a game of many small files is made of. The decoder is
// made at the first call (a failure to make it is that call's `Integrity` "zstd: {}" error) and
// reset by each call; one thread at a time.
class ChunkDecoder {
 public:
  ChunkDecoder();
  ~ChunkDecoder();
  ChunkDecoder(ChunkDecoder&&) noexcept;
  ChunkDecoder& operator=(ChunkDecoder&&) noexcept;

  Result<std::vector<std::uint8_t>> decompress_exact(std::span<const std::uint8_t> data,
                                                     std::size_t size);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Decodes `data` (one or more zstd frames) of any decoded length up to `cap` bytes; never more
// than `cap` + 1 bytes are produced, whatever the data claims. Returns the decoded bytes (exactly
// `cap` is accepted). Fails with `Invalid` "document larger than {} bytes" above the cap,
// `Integrity` "zstd: {}" for damaged or truncated data, and `Invalid` "zstd: {}" when no decoder
// can be created.
Result<std::vector<std::uint8_t>> decompress_capped(std::span<const std::uint8_t> data,
                                                    std::uint64_t cap);

}  // namespace orvel_core::compress
