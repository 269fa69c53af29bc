/*
 * Flattens a stat's modification time to int64 nanoseconds since 1970; earlier times become 0.
 */
#include "orvel/platform/file_time.h"

#include <limits>

namespace orvel::platform {

std::int64_t mtime_ns(const struct stat& st) {
#ifdef __APPLE__
  const std::int64_t seconds = st.st_mtimespec.tv_sec;
  const std::int64_t nanos = st.st_mtimespec.tv_nsec;
#else
  const std::int64_t seconds = st.st_mtim.tv_sec;
  const std::int64_t nanos = st.st_mtim.tv_nsec;
#endif
  if (seconds < 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Divides because the product could overflow: 9223372036 seconds (year 2262) still fit with up
  // to 854775807 nanos.
  if (seconds > (kMax - nanos) / 1'000'000'000) return kMax;
  return seconds * 1'000'000'000 + nanos;
}

}  // namespace orvel::platform
