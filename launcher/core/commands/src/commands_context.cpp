/*
 * Fetches what a command needs from the shared context, or an error text naming the missing part
 * and the command, which a handler can return as its answer. The launcher comes as a shared
 * pointer, which keeps it alive meanwhile; paths and folders are copies.
 */
#include "orvel_launcher/commands/commands_context.h"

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

std::expected<main::Folders, std::string> need_folders(const Context& ctx, const Call& call) {
  if (!ctx.folders) return std::unexpected(fmt::format(text::kNoState, "folders", call.command));
  return *ctx.folders;
}

}  // namespace orvel_launcher::commands
