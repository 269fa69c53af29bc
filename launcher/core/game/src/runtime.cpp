#include "orvel_launcher/game/runtime.h"

#include <algorithm>
#include <utility>

namespace orvel_launcher::launcher {

bool JobControl::wait_to_retry(const orvel_core::remote::Clock& clock,
                               std::chrono::steady_clock::time_point deadline,
                               const orvel_core::CancelFlag& cancel) {
  {
    std::lock_guard lock(mutex_);
    retry_now_ = false;
  }
  // Slices on the launcher's clock, as every wait of the engine sleeps, so a raised flag or a
  // call to try now is seen within one.
  while (!cancel.is_raised()) {
    {
      std::lock_guard lock(mutex_);
      if (std::exchange(retry_now_, false)) return true;
    }
    const auto now = clock.now();
    if (now >= deadline) return true;
    clock.sleep_for(std::min<std::chrono::steady_clock::duration>(orvel_core::remote::kCancelSlice,
                                                                  deadline - now));
  }
  return false;
}

std::vector<std::string> RuntimeTable::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const auto& [id, record] : records_)
    out.push_back(id);
  return out;
}

}  // namespace orvel_launcher::launcher
