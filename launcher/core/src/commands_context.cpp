/*
 * Gives command handlers the parts of the `Context` that may be absent, or an error naming the
 * part and the command. The shared pointer returned keeps the launcher alive while a handler uses
 * it.
 */
#include "orvel_launcher/commands_context.h"

namespace orvel_launcher::commands {

std::expected<std::shared_ptr<launcher::Launcher>, std::string> need_launcher(const Context& ctx,
                                                                              const Call& call) {
  if (!ctx.launcher) return std::unexpected(fmt::format(text::kNoState, "l", call.command));
  return ctx.launcher;
}

std::expected<main::Paths, std::string> need_paths(const Context& ctx, const Call& call) {
  if (!ctx.paths) return std::unexpected(fmt::format(text::kNoState, "paths", call.command));
  return *ctx.paths;
}

}  // namespace orvel_launcher::commands
