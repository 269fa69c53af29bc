// A switch of a game's channel while it runs: the channel it switches to, the flag its reads end
// on, and why that flag was raised.
//
// `Launcher::set_channel` makes one per switch and registers it as the game's switch in progress
// until it decides (the view shows its channel meanwhile). Whatever ends it raises its flag with
// the reason: the user's cancel, a later choice of the channel or the pin, quit, or its time
// limit. The first two and quit store nothing; at the time limit a check that did not answer
// counts as a failure that may pass. Its watch runs on a thread of the launcher's own and raises
// the flag at the time limit or when the launcher stops, so that no read of the switch outlasts
// either.
//
// Safe for concurrent use by several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "orvel/cancel.h"
#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::launcher {

// The longest a channel switch runs, its check of the channel and the refresh after it together.
inline constexpr std::chrono::seconds kSwitchLimit{15};

class ChannelSwitch {
 public:
  // Why the switch's flag was raised.
  enum class End : std::uint8_t { None, Cancelled, Superseded, Stopped, TimedOut };

  // A switch to `channel` whose time limit is `deadline` on the launcher's clock.
  ChannelSwitch(std::string channel, std::chrono::steady_clock::time_point deadline);
  ChannelSwitch(const ChannelSwitch&) = delete;
  ChannelSwitch& operator=(const ChannelSwitch&) = delete;

  const std::string& channel() const { return channel_; }
  // The flag the switch's reads end on.
  const orvel_core::CancelFlag& flag() const { return flag_; }

  // Raises the flag for `why`, unless it was raised already: the first reason stays.
  void end(End why);
  // Why the flag was raised; `None` while it is not.
  End ended() const;

  // The watch: until `finish` or the flag is raised, raises it for `TimedOut` once `clock` reads
  // the deadline, and for `Stopped` once `stop` is raised. It looks at both at least every
  // `kCancelSlice` and returns as soon as the switch is finished or ended.
  void watch(const ports::Clock& clock, const orvel_core::CancelFlag& stop);
  // The switch is over: the watch returns.
  void finish();

 private:
  void end_locked(End why);

  const std::string channel_;
  const std::chrono::steady_clock::time_point deadline_;
  const orvel_core::CancelFlag flag_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  End ended_ = End::None;  // under mutex_
  bool finished_ = false;  // under mutex_
};

}  // namespace orvel_launcher::launcher
