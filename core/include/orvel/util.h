// Small shared helpers: the UTC time stamp written into state files and reports, and random
// hexadecimal text from the system's secure random source (report identifiers, multipart
// boundaries, start-up).
//
// Free functions without shared state: safe to call from any thread.
#pragma once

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

}  // namespace orvel_core
