// Small shared helpers: the UTC time stamp written into state files and reports, random
// hexadecimal text from the system's secure random source (report identifiers, multipart
// boundaries, start-up), and the growth of a buffer that a reader holds to a limit.
//
// Free functions without shared state: safe to call from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "orvel/error.h"

namespace orvel_core {

// The current system time as "YYYY-MM-DDTHH:MM:SSZ" in UTC, for example 2026-03-01T09:05:07Z.
std::string now_rfc3339();

// `t` in the same form: whole seconds (the fraction is dropped, not rounded), always "Z", never a
// local offset; 20 characters for years 0 to 9999.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// Fills the whole span (at most 256 bytes) with secure random bytes. Returns 0 on success, else a
// positive error number or -1 for a failure without one (the convention of
// `orvel::platform::get_entropy`).
using EntropySource = std::function<int(std::span<std::uint8_t>)>;

// The largest block one call of the random source may fill.
inline constexpr std::size_t kEntropyBlock = 256;

// Fixed texts of the random helper.
namespace text {
inline constexpr std::string_view kNoRandom = "no secure random source: {}";
// The source's text for a failure that carries no error number.
inline constexpr std::string_view kUnknownEntropyFailure = "the random source failed";
}  // namespace text

// `n` bytes from the system's secure random source as 2 × `n` lowercase hexadecimal characters;
// empty text for 0 without touching the source. Fails with `Invalid`
// "no secure random source: {}" when any read fails; nothing is returned then.
Result<std::string> random_hex(std::size_t n);

// The same over `source`, which is read in consecutive blocks of at most 256 bytes, in order.
Result<std::string> random_hex(std::size_t n, const EntropySource& source);

// Makes room in `buffer` (a std::string or a std::vector of bytes) for `more` further bytes when
// its size stays within `limit`. Its capacity grows geometrically, as appending grows it, but
// never past `limit`: a reader held to a limit never holds more memory than that. False, with
// `buffer` unchanged, when its size plus `more` would pass `limit`.
template <class Buffer>
bool reserve_within(Buffer& buffer, std::size_t more, std::size_t limit) {
  const std::size_t size = buffer.size();
  if (size > limit || more > limit - size) return false;
  const std::size_t capacity = buffer.capacity();
  if (more <= capacity - size) return true;
  const std::size_t room = std::max(size + more, capacity > limit / 2 ? limit : 2 * capacity);
  // Into a fresh buffer: a string asked for less than twice its capacity takes twice anyway.
  Buffer grown;
  grown.reserve(room);
  grown.insert(grown.end(), buffer.begin(), buffer.end());
  buffer.swap(grown);
  return true;
}

}  // namespace orvel_core
