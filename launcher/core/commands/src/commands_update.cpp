// launcher_check_update, launcher_install_update.
#include "orvel_launcher/commands/commands_update.h"

#include <utility>

#include "orvel/json.h"
#include "orvel/log.h"

namespace orvel_launcher::commands {

namespace json = orvel_core::json;

SelfUpdate::SelfUpdate(app_config::AppConfig config, std::filesystem::path app_folder,
                       updater::Tuning tuning)
    : config_(std::move(config)), app_folder_(std::move(app_folder)), tuning_(std::move(tuning)) {}

void SelfUpdate::stop() {
  // The flag is raised under the mutex that hand_over holds while it tests the flag and stores the
  // request. Once this returns, no further restart request can be stored.
  std::lock_guard lock(mutex_);
  cancel_.raise();
}

bool SelfUpdate::hand_over(updater::RestartRequest request) {
  std::lock_guard lock(mutex_);
  // After a stop the request is dropped and the caller told so; one stored before the stop stays
  // for take_restart.
  if (cancel_.is_raised()) return false;
  restart_.emplace(std::move(request));
  return true;
}

std::optional<updater::RestartRequest> SelfUpdate::take_restart() {
  std::lock_guard lock(mutex_);
  // The exchange empties the member, so a request is given out once; moving from the optional
  // alone would leave it engaged.
  return std::exchange(restart_, std::nullopt);
}

void register_update_commands(Registry& registry, std::shared_ptr<const Context> ctx,
                              std::shared_ptr<SelfUpdate> update) {
  registry.add("launcher_check_update", Runs::InBackground, [update](const Call&) {
    return as_json(
        updater::check_for_update(update->config(), update->cancel_flag(), update->tuning()));
  });
  // Registered as withholding because an installed update ends without an answer: the handler
  // returns nullopt then, and an Answer in the other cases.
  registry.add_withholding(
      "launcher_install_update", Runs::InBackground,
      [ctx, update](const Call&) -> std::optional<Answer> {
        ports::AppPort& app = *ctx->ports.app;
        const auto on_progress = [&app](const updater::UpdateProgress& progress) {
          (void)app.emit(ports::EventTarget::all(), kUpdateProgressEvent,
                         json::to_json(progress));  // a page that misses one sees the next
        };
        auto installed =
            updater::install_update(update->config(), update->app_folder(), on_progress,
                                    update->cancel_flag(), update->tuning());
        if (!installed) return std::unexpected(std::move(installed.error()));
        // Success with an empty optional inside means that there is no restart to hand over, and
        // the page gets null.
        if (!*installed) return std::string(kNull);
        // Read before the request is moved away in the next step, since the log line still needs
        // the path.
        const auto executable = (*installed)->executable();
        if (update->hand_over(std::move(**installed))) {
          orvel_core::log::info(updater::text::kLogTarget, text::kRestarting, executable.string());
          // The exit comes after the request is stored, so that it is there to be taken when the
          // app ends.
          app.exit(0);
        } else {
          orvel_core::log::warn(updater::text::kLogTarget, text::kInstalledWhileQuitting);
        }
        return std::nullopt;
      });
}

}  // namespace orvel_launcher::commands
