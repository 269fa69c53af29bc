// File modification times as nanoseconds since the Unix epoch (macOS and Linux name the stat
// field differently). A pure function: safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace orvel::platform {

// Whole seconds × 1,000,000,000 plus the nanoseconds; 0 for a time before 1970-01-01T00:00:00Z,
// the largest value for a time beyond what 64 bits hold.
std::int64_t mtime_ns(const struct stat& st);

}  // namespace orvel::platform
