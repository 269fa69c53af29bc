/*
 * Formats UTC timestamps and produces random hex strings, filling a buffer block by block from a
 * replaceable entropy source.
 */
#include "orvel/util.h"

#include <algorithm>
#include <vector>

#include "orvel/hash.h"
#include "orvel/platform/entropy.h"

namespace orvel_core {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds toward the past, so half a second before the epoch gives 1969-12-31T23:59:59Z;
  // truncating toward zero would give 1970-01-01T00:00:00Z.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss time{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::string now_rfc3339() {
  return rfc3339_utc(std::chrono::system_clock::now());
}

Result<std::string> random_hex(std::size_t n, const EntropySource& source) {
  if (n == 0) return std::string();
  std::vector<std::uint8_t> buffer(n);
  // n counts bytes, not hex digits. With n = kEntropyBlock + 1 the source is called twice, the
  // second time for one byte.
  for (std::size_t at = 0; at < n; at += kEntropyBlock) {
    const std::span<std::uint8_t> block(buffer.data() + at, std::min(kEntropyBlock, n - at));
    if (const int code = source(block); code != 0) {
      // A positive code is read as an errno value; a negative one has no errno text, so it gets a
      // fixed message.
      const error::SystemError cause =
          code > 0 ? error::SystemError::from_errno(code)
                   : error::SystemError::custom(std::string(text::kUnknownEntropyFailure));
      return std::unexpected(Error::invalid(fmt::format(text::kNoRandom, cause.display())));
    }
  }
  return hash::to_hex(buffer);
}

Result<std::string> random_hex(std::size_t n) {
  return random_hex(n, [](std::span<std::uint8_t> block) {
    return orvel::platform::get_entropy(block.data(), block.size());
  });
}

}  // namespace orvel_core
