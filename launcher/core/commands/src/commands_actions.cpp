// play, play_another, set_channel, cancel_channel_switch, uninstall_game, move_install.
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/commands/commands_game.h"

namespace orvel_launcher::commands {

// Each handler keeps its own reference to `ctx`, so the context lives as long as the command table
// that a running job holds. A failed argument is returned before the launcher's method is called,
// so a bad call changes nothing.
void register_action_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("play", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call,
                     [&](auto l, const std::string& game) { return as_json(l->play(game)); });
  });
  registry.add("play_another", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) {
      return as_json(l->play_another(game));
    });
  });
  registry.add("set_channel", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto channel = arg<std::optional<std::string>>(call, "channel");
      if (!channel) return std::unexpected(std::move(channel.error()));
      return as_json(l->set_channel(game, *channel));
    });
  });
  // Runs on the calling thread, so a cancel needs no pool worker and cannot wait in the queue
  // behind running jobs.
  registry.add("cancel_channel_switch", Runs::AtOnce, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      l->cancel_switch(game);
      return std::string(kNull);
    });
  });
  registry.add("uninstall_game", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call,
                     [&](auto l, const std::string& game) { return as_json(l->uninstall(game)); });
  });
  registry.add("move_install", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto path = arg<std::string>(call, "path");
      if (!path) return std::unexpected(std::move(path.error()));
      // The length limit is checked before the path reaches `move_install`; a path over it is
      // answered with the error of `within`.
      if (auto ok = within(call, "path", "path", *path, kMaxPathBytes); !ok)
        return std::unexpected(std::move(ok.error()));
      auto moved = l->move_install(game, *path);
      if (!moved) return std::unexpected(std::move(moved.error()));
      return move_outcome_json(MoveOutcome::Started);
    });
  });
}

std::string move_outcome_json(MoveOutcome outcome) {
  // Indexed by the enumerator's number, so the words must stand in the order of `MoveOutcome`:
  // number 1 gives {"kind":"started"}. A new enumerator needs its word here, or the index runs
  // past the array.
  static constexpr std::string_view kWords[] = {"moved", "started", "unchanged"};
  // The word goes in without JSON escaping, so it must hold no quote or backslash.
  return R"({"kind":")" + std::string(kWords[static_cast<int>(outcome)]) + R"("})";
}

}  // namespace orvel_launcher::commands
