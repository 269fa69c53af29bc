// The one-line progress display of orvel-install on a terminal: the phase, the percentage, the
// speed and the time left, e.g. "downloading  42.0%  3.4 MiB/s  1:05 left". Pure text functions,
// safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "orvel/progress.h"

namespace orvel_tools::progress_line {

// A byte rate in binary units with one decimal ("512 B/s", "3.4 MiB/s").
inline std::string speed(double bytes_per_second) {
  static constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  if (bytes_per_second < 1024) return fmt::format("{:.0f} B/s", bytes_per_second);
  std::size_t unit = 0;
  while (bytes_per_second >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes_per_second /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", bytes_per_second, kUnits[unit]);
}

// Whole seconds as "m:ss", or "h:mm:ss" from an hour on.
inline std::string duration(std::uint64_t seconds) {
  if (seconds >= 3600) {
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  }
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// The line for one snapshot, without a line end; the speed and the time left only once known.
inline std::string render(const orvel_core::progress::Progress& p) {
  std::string line =
      fmt::format("{:<12}{:5.1f}%", orvel_core::progress::phase_word(p.phase), p.percent);
  if (p.bytes_per_second > 0) line += "  " + speed(p.bytes_per_second);
  if (p.eta_seconds) line += "  " + duration(*p.eta_seconds) + " left";
  return line;
}

}  // namespace orvel_tools::progress_line
