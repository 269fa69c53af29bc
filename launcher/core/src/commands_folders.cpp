// suggest_install_dir, check_install_dir, pick_folder, choose_install_dir.
#include "orvel/error.h"
#include "orvel_launcher/commands_args.h"
#include "orvel_launcher/commands_game.h"

namespace orvel_launcher::commands {

void register_folder_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("pick_folder", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto dialogs = need_port(ctx->ports.dialogs, "folder picker", call);
    if (!dialogs) return std::unexpected(dialogs.error());
    auto title = arg<std::optional<std::string>>(call, "title");
    if (!title) return std::unexpected(title.error());
    const auto folder = (*dialogs)->pick_folder(*title);
    if (!folder) return std::string(kNull);
    return json_string(orvel_core::error::utf8_lossy(folder->native()));
  });
}

}  // namespace orvel_launcher::commands
