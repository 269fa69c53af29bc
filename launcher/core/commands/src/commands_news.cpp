// get_news, get_history, qa_builds, qa_switch_estimate, set_pinned_build.
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/commands/commands_game.h"

namespace orvel_launcher::commands {

void register_news_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("get_news", Runs::InBackground, [ctx](const Call& call) {
    // The launcher's result goes through as_json, which makes either the answer or the error of
    // it; the history and the list of builds below take the same path.
    return with_game(*ctx, call,
                     [&](auto l, const std::string& game) { return as_json(l->news(game)); });
  });
  registry.add("get_history", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call,
                     [&](auto l, const std::string& game) { return as_json(l->history(game)); });
  });
  registry.add("qa_builds", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call,
                     [&](auto l, const std::string& game) { return as_json(l->qa_builds(game)); });
  });
  registry.add("qa_switch_estimate", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      // The build id may be left out: that is no error, and the launcher is then handed an empty
      // optional. Only an argument that cannot be read as a string ends the call here.
      auto build = arg<std::optional<std::string>>(call, "buildId");
      if (!build) return std::unexpected(std::move(build.error()));
      return as_json(l->qa_switch_estimate(game, *build));
    });
  });
  registry.add("set_pinned_build", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto build = arg<std::optional<std::string>>(call, "buildId");
      if (!build) return std::unexpected(std::move(build.error()));
      // The optional is passed on as it is, so a call without a build id still reaches the
      // launcher instead of being refused.
      return as_json(l->set_pinned_build(game, *build));
    });
  });
}

}  // namespace orvel_launcher::commands
