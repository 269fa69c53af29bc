// start_install, start_update, start_repair, pause_job, resume_job, cancel_job, dismiss_error,
// refresh_game.
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/commands/commands_game.h"
#include "orvel_launcher/game/tray.h"

namespace orvel_launcher::commands {

void register_job_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  using launcher::JobKind;
  using launcher::StopMode;
  for (const auto& [name, kind] :
       {std::pair{"start_install", JobKind::Install}, std::pair{"start_update", JobKind::Update},
        std::pair{"start_repair", JobKind::Repair}}) {
    // The kind is captured by value, because the pair it comes from is gone once this statement
    // ends, long before a page calls the command.
    registry.add(name, Runs::AtOnce, [ctx, kind](const Call& call) {
      return with_game(*ctx, call, [&](auto l, const std::string& game) {
        return as_json(l->start_job(game, kind));
      });
    });
  }
  for (const auto& [name, mode] :
       {std::pair{"pause_job", StopMode::Pause}, std::pair{"cancel_job", StopMode::Cancel}}) {
    registry.add(name, Runs::AtOnce, [ctx, mode](const Call& call) {
      return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
        // Pausing and cancelling differ only in the mode passed on. Nothing comes back from the
        // launcher here, so the page gets the null answer in both cases.
        l->stop_job(game, mode);
        return std::string(kNull);
      });
    });
  }
  registry.add("resume_job", Runs::AtOnce, [ctx](const Call& call) {
    return with_game(*ctx, call,
                     [&](auto l, const std::string& game) { return as_json(l->resume_job(game)); });
  });
  registry.add("dismiss_error", Runs::AtOnce, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      // The callback can be handed a null pointer, so a game with no runtime entry has nothing to
      // clear and the command still succeeds.
      l->runtime().update_existing(game, [](launcher::GameRuntime* r) {
        if (r) r->job_error.reset();
      });
      // Comes after the error is cleared, so that the tray is refreshed from the state without it.
      tray::refresh(*l, game);
      return std::string(kNull);
    });
  });
}

void register_state_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("refresh_game", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      // The answer is the view taken with the refresh, so the call lasts as long as the refresh
      // does and runs in the background, unlike the job commands.
      return l->refresh_and_view(game).to_json();
    });
  });
}

}  // namespace orvel_launcher::commands
