#include "orvel_launcher/game/channel_switch.h"

namespace orvel_launcher::launcher {

ChannelSwitch::ChannelSwitch(std::string channel, std::chrono::steady_clock::time_point deadline)
    : channel_(std::move(channel)), deadline_(deadline) {}

void ChannelSwitch::end(End why) {
  std::lock_guard lock(mutex_);
  end_locked(why);
}

void ChannelSwitch::end_locked(End why) {
  if (ended_ != End::None) return;
  // The reason first: whoever sees the flag raised also sees why.
  ended_ = why;
  flag_.raise();
  changed_.notify_all();
}

ChannelSwitch::End ChannelSwitch::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void ChannelSwitch::watch(const ports::Clock& clock, const orvel_core::CancelFlag& stop) {
  std::unique_lock lock(mutex_);
  while (!finished_ && ended_ == End::None) {
    if (stop.is_raised()) {
      end_locked(End::Stopped);
    } else if (clock.now() >= deadline_) {
      end_locked(End::TimedOut);
    } else {
      // Real time between looks; the deadline itself is read on the launcher's clock.
      changed_.wait_for(lock, orvel_core::remote::kCancelSlice,
                        [&] { return finished_ || ended_ != End::None; });
    }
  }
}

void ChannelSwitch::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

}  // namespace orvel_launcher::launcher
