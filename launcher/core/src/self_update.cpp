/*
 * Holds at most one pending restart request under a mutex, and replaces the running process with
 * the requested executable.
 */
#include "orvel_launcher/self_update.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/std.h>

namespace orvel_launcher::self_update {

void SelfUpdate::restart(updater::RestartRequest request, ports::AppPort& app) {
  {
    std::lock_guard lock(mutex_);
    // The first request wins; later ones are dropped until take_restart empties the slot.
    if (!restart_) restart_.emplace(std::move(request));
  }
  // Called with the mutex released, so code run by the exit can call take_restart.
  app.exit(0);
}

std::optional<updater::RestartRequest> SelfUpdate::take_restart() {
  std::lock_guard lock(mutex_);
  return std::exchange(restart_, std::nullopt);
}

std::string exec_new_launcher(const updater::RestartRequest& request, char** argv) {
  ::execv(request.executable().c_str(), argv);
  // Reached only when execv fails, since it does not return on success.
  return fmt::format(kExecFailed, request.executable(), std::strerror(errno));
}

}  // namespace orvel_launcher::self_update
