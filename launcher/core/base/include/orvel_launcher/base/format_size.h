// Byte counts as the launcher shows them to users: folder checks, disk-space errors and job logs
// all write sizes this one way. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvel_launcher::launcher {

// "{} B" below 1024; otherwise one decimal place and the largest of KB, MB, GB, TB (factor 1024)
// that keeps the value below 1024, TB being the last: 1536 → "1.5 KB", 1024^5 → "1024.0 TB".
std::string format_size(std::uint64_t bytes);

}  // namespace orvel_launcher::launcher
