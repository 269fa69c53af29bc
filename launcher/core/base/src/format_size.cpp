/*
 * Turns a byte count into short readable text, in steps of 1024 with one decimal.
 */
#include "orvel_launcher/base/format_size.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace orvel_launcher::launcher {

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // 1536 bytes give "1.5 KB"; the last unit takes whatever is left, so 5000 TB stays "5000.0 TB".
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace orvel_launcher::launcher
