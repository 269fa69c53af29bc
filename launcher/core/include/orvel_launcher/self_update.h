// What the launcher's own update needs from the running application, shared by the shell and the
// commands `launcher_check_update` and `launcher_install_update`:
//
//   config(), app_folder()  the packaged application configuration and the folder it was read
//                           from, the inputs of `updater::check_for_update` / `install_update`
//   cancel()                raised when the application starts to quit: a running download stops
//   restart(request, app)   after a successful installation the command hands its
//                           `RestartRequest` over and never answers; the application quits as
//                           "Quit" does (`app.exit(0)`)
//   take_restart()          `main`, once the event loop has ended and everything is stopped,
//                           takes the request back and replaces the process with the new launcher
//                           (`exec_new_launcher`), with the same arguments
//
// The download's progress reaches every window as "launcher-update-progress" through the
// application port's `emit`; nothing here is needed for it.
//
// Threads: every member is safe from any thread and none waits on the GUI thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "orvel/cancel.h"
#include "orvel_launcher/app_config.h"
#include "orvel_launcher/ports.h"
#include "orvel_launcher/updater.h"

namespace orvel_launcher::self_update {

inline constexpr std::string_view kProgressEvent = "launcher-update-progress";
inline constexpr std::string_view kExecFailed = "could not start the new launcher {}: {}";

class SelfUpdate {
 public:
  SelfUpdate(app_config::AppConfig config, std::filesystem::path app_folder)
      : config_(std::move(config)), app_folder_(std::move(app_folder)) {}

  const app_config::AppConfig& config() const { return config_; }
  const std::filesystem::path& app_folder() const { return app_folder_; }
  const orvel_core::CancelFlag& cancel() const { return cancel_; }

  // Keeps `request` for the end of the process and asks `app` to end with status 0. Only the
  // first request counts (the installation lock it holds keeps a second one from being made).
  void restart(updater::RestartRequest request, ports::AppPort& app);

  // The kept request, once; none when no update asked for a restart.
  std::optional<updater::RestartRequest> take_restart();

 private:
  const app_config::AppConfig config_;
  const std::filesystem::path app_folder_;
  const orvel_core::CancelFlag cancel_;
  std::mutex mutex_;
  std::optional<updater::RestartRequest> restart_;  // under mutex_
};

// Replaces this process with `request.executable()`, handing it `argv` (argv[0] included, a
// null-terminated list). Returns only when that fails, with `kExecFailed`'s text. The
// installation lock ends with the replaced process (its descriptor is close-on-exec).
std::string exec_new_launcher(const updater::RestartRequest& request, char** argv);

}  // namespace orvel_launcher::self_update
