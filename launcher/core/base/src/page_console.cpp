/*
 * Rations messages with a token bucket: a message let through costs one room, elapsed time earns
 * rooms back up to `kBurst`, and refused messages are counted until the next one let through or
 * `tell_left_out` hands over the count.
 */
#include "orvel_launcher/base/page_console.h"

#include <algorithm>
#include <utility>

namespace orvel_launcher::page_console {

void Limit::refill(Clock::time_point now) {
  if (room_ == kBurst || now < refilled_) {
    // A full burst earns nothing while it waits: the next interval counts from its first use.
    if (room_ == kBurst) refilled_ = std::max(refilled_, now);
    return;
  }
  const auto earned = static_cast<std::size_t>((now - refilled_) / kInterval);
  if (earned == 0) return;
  room_ = std::min(kBurst, room_ + earned);
  // Below a full burst the unfinished interval is kept: after 2.5 intervals two are credited and
  // the half still counts.
  refilled_ = room_ == kBurst ? now : refilled_ + kInterval * static_cast<Clock::rep>(earned);
}

Limit::Turn Limit::message(Clock::time_point now) {
  refill(now);
  if (room_ == 0) {
    ++left_out_;
    return {false, 0};
  }
  --room_;
  return {true, std::exchange(left_out_, 0)};
}

std::uint64_t Limit::tell_left_out(Clock::time_point now) {
  if (left_out_ == 0) return 0;
  refill(now);
  if (room_ == 0) return 0;
  --room_;
  return std::exchange(left_out_, 0);
}

Limit::Clock::time_point Limit::next_room() const {
  return room_ > 0 ? refilled_ : refilled_ + kInterval;
}

}  // namespace orvel_launcher::page_console
