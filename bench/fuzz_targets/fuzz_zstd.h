// For the zstd targets: frames made from fuzzer bytes, so the runs reach valid, multi-block and
// cut-off frames that random bytes rarely form (libzstd itself is not instrumented and gives
// libFuzzer no guidance).
#pragma once

#include <zstd.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"

namespace orvel_fuzz {

// `content` as one zstd frame at `level`, with its size in the header when `sized`.
inline std::vector<std::uint8_t> zstd_frame(std::span<const std::uint8_t> content, int level,
                                            bool sized) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ORVEL_FUZZ_CHECK(ctx != nullptr);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, sized ? 1 : 0);
  std::vector<std::uint8_t> out(ZSTD_compressBound(content.size()));
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(ctx);
  ORVEL_FUZZ_CHECK(!ZSTD_isError(n));
  out.resize(n);
  return out;
}

}  // namespace orvel_fuzz
