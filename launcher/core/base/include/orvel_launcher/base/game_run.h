// One run of the game started by play, as the runtime record keeps the last one and a problem
// report tells of it. It lives below both so that a report reads a run without reaching up into
// the launcher core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvel_launcher::launcher {

// The last run of the game started by play. `seconds` is absent exactly while the run lasts.
struct GameRun {
  std::string started_at;  // RFC 3339
  std::optional<std::string> ended_at;
  std::optional<std::uint64_t> seconds;   // whole seconds on the monotonic clock
  std::optional<std::int32_t> exit_code;  // absent after a signal or an unknown status
  friend bool operator==(const GameRun&, const GameRun&) = default;
};

}  // namespace orvel_launcher::launcher
