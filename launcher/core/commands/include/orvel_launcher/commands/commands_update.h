// The launcher's two self-update commands, and how a finished installation reaches the shell:
//
//   launcher_check_update    (no arguments)  → {"version","notes"} of a newer launcher, or null
//   launcher_install_update  (no arguments)  → null when no newer launcher is offered, or the
//                                              error text; after an installation no answer
//
// Both run on the background pool (the feed and the download wait on the network). While the
// install downloads, each received piece is sent to every page as the event
// "launcher-update-progress" with {"downloaded","total"}; an event that cannot be sent is ignored.
// When the new launcher is in place, the command hands its `RestartRequest` to `SelfUpdate`, asks
// the application to end as "Quit" does (`AppPort::exit(0)`) and withholds its answer.
//
// How the shell plugs in: it builds one `SelfUpdate` from the packaged configuration and the
// application folder, registers the commands with it, calls `stop()` as soon as the application
// begins to quit (a running download then ends at once and is answered with its text), and at the
// very end of `main`, once the event loop, the dispatcher and the launcher's threads are gone,
// starts the new launcher when `take_restart()` gives a request:
//     execv(request->executable().c_str(), argv);  // same arguments; the lock closes on exec
//
// Threads: `SelfUpdate` is safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "orvel/cancel.h"
#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_context.h"
#include "orvel_launcher/self_update/updater.h"
#include "orvel_launcher/settings/app_config.h"

namespace orvel_launcher::commands {

inline constexpr std::string_view kUpdateProgressEvent = "launcher-update-progress";

namespace text {
inline constexpr std::string_view kRestarting = "restarting into the new launcher {}";
inline constexpr std::string_view kInstalledWhileQuitting =
    "the new launcher is installed; it starts the next time, as the launcher is quitting";
}  // namespace text

// The self-update's state between the commands and the shell.
class SelfUpdate {
 public:
  // `config` and `app_folder` (the folder of the running executable) as the shell read them at
  // start; `tuning` as the updater takes it (tests shorten its limits).
  SelfUpdate(app_config::AppConfig config, std::filesystem::path app_folder,
             updater::Tuning tuning = {});

  const app_config::AppConfig& config() const { return config_; }
  const std::filesystem::path& app_folder() const { return app_folder_; }
  const updater::Tuning& tuning() const { return tuning_; }
  // Raised by `stop`; a running installation reads it.
  const orvel_core::CancelFlag& cancel_flag() const { return cancel_; }

  // The application is quitting: a running download stops, and a later `hand_over` is refused.
  void stop();
  // Keeps `request` for the shell. False once `stop` was called: the request is dropped, and the
  // new launcher, already in place, starts the next time the user starts the launcher.
  bool hand_over(updater::RestartRequest request);
  // The kept request, once; none when no installation finished.
  std::optional<updater::RestartRequest> take_restart();

 private:
  const app_config::AppConfig config_;
  const std::filesystem::path app_folder_;
  const updater::Tuning tuning_;
  orvel_core::CancelFlag cancel_;
  std::mutex mutex_;
  std::optional<updater::RestartRequest> restart_;
};

// Adds `launcher_check_update` and `launcher_install_update` (background) over `update`; the
// install's events and its end go through the context's `AppPort`.
void register_update_commands(Registry& registry, std::shared_ptr<const Context> ctx,
                              std::shared_ptr<SelfUpdate> update);

}  // namespace orvel_launcher::commands
