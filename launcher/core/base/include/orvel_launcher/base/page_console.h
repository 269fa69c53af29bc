// How many of a page's console messages reach the log. A page that floods its console (a loop that
// warns, a fault repeated every frame) would fill the log's file and push out the launcher's own
// lines that a later problem report needs. Each page has one `Limit`: a burst of `kBurst` lines
// passes at once, then one line a second; a message without room is left out and counted, and the
// count is told once there is room again, with the next message that gets through or, when none
// comes, in a line of its own that takes its room like a message. So a page puts at most `kBurst`
// lines in the log at once and one a second after that, each with at most one line before it that
// tells a count.
//
// The shell keeps one per page and gives it the time of each message on a monotonic clock; the
// class reads no clock. One thread at a time (the page's, the GUI thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvel_launcher::page_console {

inline constexpr std::size_t kBurst = 20;
inline constexpr std::chrono::steady_clock::duration kInterval = std::chrono::seconds(1);
// The line that tells the count: the window's label, then the count.
inline constexpr std::string_view kLeftOut =
    "page of the window {}: {} more console messages were left out of the log";

class Limit {
 public:
  using Clock = std::chrono::steady_clock;

  struct Turn {
    bool log;                // the message has room
    std::uint64_t left_out;  // messages left out before it, to be told first (0 when not logged)
  };

  // A message that came at `now`: logged, with the count of those left out since the last line
  // that told one, or left out and counted.
  Turn message(Clock::time_point now);

  // The count of messages left out and not yet told, when the line that tells it has room at
  // `now`: the room is taken and the count starts again from 0. 0 when none waits or there is no
  // room yet (the count waits on).
  std::uint64_t tell_left_out(Clock::time_point now);

  // Messages left out and not yet told.
  std::uint64_t left_out() const { return left_out_; }

  // The earliest time a line has room: a time already past while there is room now.
  Clock::time_point next_room() const;

 private:
  // Gives back the room that the time since the last refill earned, up to `kBurst`.
  void refill(Clock::time_point now);

  std::size_t room_ = kBurst;
  Clock::time_point refilled_{};  // the time `room_` was last counted from
  std::uint64_t left_out_ = 0;
};

}  // namespace orvel_launcher::page_console
