#include "orvel/compress.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace orvel_core::compress {

namespace {

struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
using DCtx = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

Error zstd_error(bool integrity, std::string_view what) {
  std::string message = fmt::format(text::kZstd, what);
  return integrity ? Error::integrity(std::move(message)) : Error::invalid(std::move(message));
}

std::string_view allocation_failure() {
  return ZSTD_getErrorString(ZSTD_error_memory_allocation);
}

// The sum of the sizes the frames of `data` declare; none when a frame declares none or the data
// is not whole frames.
std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> data) {
  std::uint64_t total = 0;
  while (!data.empty()) {
    const std::size_t n = ZSTD_findFrameCompressedSize(data.data(), data.size());
    if (ZSTD_isError(n)) return std::nullopt;
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), n);
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ||
        size > UINT64_MAX - total) {
      return std::nullopt;
    }
    total += size;
    data = data.subspan(n);
  }
  return total;
}

// Decodes into a buffer of exactly `size` bytes with `ctx`, which a one-shot call resets.
Result<std::vector<std::uint8_t>> decode_exact(ZSTD_DCtx* ctx, std::span<const std::uint8_t> data,
                                               std::size_t size) {
  std::vector<std::uint8_t> out(size);
  const std::size_t got =
      ZSTD_decompressDCtx(ctx, out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(got)) return std::unexpected(zstd_error(true, ZSTD_getErrorName(got)));
  if (got != size) {
    return std::unexpected(Error::integrity(fmt::format(text::kChunkSize, got, size)));
  }
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> decompress_exact(std::span<const std::uint8_t> data,
                                                   std::size_t size) {
  const DCtx ctx(ZSTD_createDCtx());
  if (!ctx) return std::unexpected(zstd_error(true, allocation_failure()));
  return decode_exact(ctx.get(), data, size);
}

struct ChunkDecoder::Context {
  DCtx ctx;
};

ChunkDecoder::ChunkDecoder() = default;
ChunkDecoder::~ChunkDecoder() = default;
ChunkDecoder::ChunkDecoder(ChunkDecoder&&) noexcept = default;
ChunkDecoder& ChunkDecoder::operator=(ChunkDecoder&&) noexcept = default;

Result<std::vector<std::uint8_t>> ChunkDecoder::decompress_exact(std::span<const std::uint8_t> data,
                                                                 std::size_t size) {
  if (!context_) {
    DCtx ctx(ZSTD_createDCtx());
    if (!ctx) return std::unexpected(zstd_error(true, allocation_failure()));
    context_ = std::make_unique<Context>(Context{std::move(ctx)});
  }
  return decode_exact(context_->ctx.get(), data, size);
}

Result<std::vector<std::uint8_t>> decompress_capped(std::span<const std::uint8_t> data,
                                                    std::uint64_t cap) {
  // A DStream is a DCtx; the streaming calls take it as such.
  const DCtx stream(ZSTD_createDStream());
  if (!stream) return std::unexpected(zstd_error(false, allocation_failure()));

  const std::uint64_t limit = cap == UINT64_MAX ? cap : cap + 1;
  // Start from the size the frame declares (untrusted, so never past the limit) and hand the
  // decoder all the room there is: small output steps make libzstd copy through its own window
  // and decode several times slower.
  const unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  std::uint64_t room = declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR
                           ? std::max<std::uint64_t>(ZSTD_DStreamOutSize(), 4 * data.size())
                           : std::max<std::uint64_t>(declared, 1);
  std::vector<std::uint8_t> out;
  std::size_t filled = 0;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  while (filled < limit) {
    if (filled == out.size()) {
      // Grow geometrically but never past the limit, so a refused document costs at most
      // `cap` + 1 bytes of memory.
      room = std::min<std::uint64_t>(std::max<std::uint64_t>(room, 2 * out.size()), limit);
      out.resize(static_cast<std::size_t>(room));
    }
    ZSTD_outBuffer o{out.data(), out.size(), filled};
    const std::size_t hint = ZSTD_decompressStream(stream.get(), &o, &in);
    const bool filled_all = o.pos == o.size;
    filled = o.pos;
    if (ZSTD_isError(hint)) return std::unexpected(zstd_error(true, ZSTD_getErrorName(hint)));
    // 0: a frame ended and everything it held was flushed.
    if (hint == 0 && in.pos == in.size) break;
    // All input consumed and the output not filled: the decoder waits for bytes that will not
    // come, so the data stops inside a frame (or, empty, never began one).
    if (in.pos == in.size && !filled_all) {
      return std::unexpected(zstd_error(true, text::kIncomplete));
    }
  }
  out.resize(filled);
  if (out.size() > cap) {
    return std::unexpected(Error::invalid(fmt::format(text::kTooLarge, cap)));
  }
  // With less room than a frame declares, the decoder takes its streaming path, which lets a frame
  // end in an empty last block short of its declared size; with room for it all, the same data is
  // refused as damaged. Compare with the declared sizes here, so the answer never depends on the
  // cap.
  const auto declared_total = declared_size(data);
  if (declared_total && *declared_total != out.size()) {
    return std::unexpected(zstd_error(true, ZSTD_getErrorString(ZSTD_error_corruption_detected)));
  }
  return out;
}

}  // namespace orvel_core::compress
