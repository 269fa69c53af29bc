// Content-defined chunking with FastCDC 2020 (normalisation level 1, the standard gear table),
// cutting byte for byte as the publishing side does: a local file cut here yields the same chunk
// boundaries, and so the same chunk ids, as the server's copy of the same bytes.
//
// Two forms: `Cutter::cut` finds the first cut point of a buffer; `Stream` cuts a whole input
// read through a callback, keeping one buffer of `max` bytes that it refills until full (or the
// input ends), cutting one chunk from its front and moving the rest forward, so an input cuts the
// same however its reads come back. The planner re-chunks local files with `Stream` and hashes each
// chunk and the whole file in the same pass.
//
// A `Cutter` is an immutable value: share it between threads freely. A `Stream` is used by one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "orvel/error.h"

namespace orvel_core::chunker {

// The chunk size limits, in bytes.
struct Sizes {
  std::uint32_t min = 0;
  std::uint32_t avg = 0;
  std::uint32_t max = 0;

  friend bool operator==(const Sizes&, const Sizes&) = default;
};

// The published bounds (all inclusive) within which the algorithm is defined.
inline constexpr Sizes kLowest{64, 256, 1024};
inline constexpr Sizes kHighest{1024 * 1024, 4 * 1024 * 1024, 16 * 1024 * 1024};

// True when each size lies within its bounds and min <= avg <= max.
bool supported(const Sizes& sizes);

// GEAR[i]: the first 8 bytes, read big-endian, of the MD5 digest of 64 bytes all equal to i.
extern const std::array<std::uint64_t, 256> kGear;

class Cutter {
 public:
  // A cutter for these sizes; `Invalid` naming the sizes when `supported` is false.
  static Result<Cutter> create(Sizes sizes);

  // The length of the first chunk of `data`: all of it when it is at most `min` bytes, else a
  // content-defined point no later than `max`. 0 only for empty data. The answer depends on the
  // data's length only up to `max`: pass at least `max` bytes unless the input ends sooner.
  std::size_t cut(std::span<const std::uint8_t> data) const;

  const Sizes& sizes() const { return sizes_; }

 private:
  Cutter() = default;

  Sizes sizes_;
  std::uint64_t mask_s_ = 0;  // below the average size: more bits, fewer cuts
  std::uint64_t mask_l_ = 0;  // past the average size: fewer bits, more cuts
};

// One chunk of a stream: its offset in the input and its bytes. The bytes stay valid until the
// stream's next call.
struct Chunk {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// Reads the next bytes of the input into `into`: the count read (at most `into.size()`), 0 only at
// the end of the input, or the read's error.
using ReadFn = std::function<Result<std::size_t>(std::span<std::uint8_t> into)>;

class Stream {
 public:
  // Allocates the buffer of `cutter.sizes().max` bytes; reads nothing yet.
  Stream(const Cutter& cutter, ReadFn read);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&&) = default;
  Stream& operator=(Stream&&) = default;

  // The next chunk; none at the end of the input; the reader's error as it gave it (the stream
  // is then finished).
  Result<std::optional<Chunk>> next();

 private:
  Status fill();

  Cutter cutter_;
  ReadFn read_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;  // unread bytes of the buffer are [begin_, end_)
  std::size_t end_ = 0;
  std::uint64_t offset_ = 0;  // input offset of buffer_[begin_]
  bool at_end_ = false;
};

}  // namespace orvel_core::chunker
