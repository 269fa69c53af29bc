// suggest_install_dir, check_install_dir, pick_folder, choose_install_dir.
#include <cstdlib>

#include "orvel/error.h"
#include "orvel_launcher/commands_args.h"
#include "orvel_launcher/commands_game.h"
#include "orvel_launcher/folder_check.h"

namespace orvel_launcher::commands {

// Each handler holds its own share of `ctx`, so the context lives as long as any registered
// handler does. The handlers check their arguments first and call the launcher or the dialogs only
// when these are in order.
void register_folder_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("suggest_install_dir", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto folder = l->suggest_install_dir(game);
      if (!folder) return std::unexpected(std::move(folder.error()));
      return json_string(*folder);
    });
  });
  registry.add("check_install_dir", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto path = arg<std::string>(call, "path");
      if (!path) return std::unexpected(std::move(path.error()));
      // The length is tested before the launcher sees the path, so an oversized one never reaches
      // the folder check.
      if (auto ok = within(call, "path", "path", *path, kMaxPathBytes); !ok)
        return std::unexpected(std::move(ok.error()));
      // The outcome of the check is itself the answer: an unsuitable folder is reported inside the
      // JSON, not as a failed command.
      return orvel_core::json::to_json(l->check_install_dir(game, *path));
    });
  });
  registry.add("pick_folder", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto dialogs = need_port(ctx->ports.dialogs, "folder picker", call);
    if (!dialogs) return std::unexpected(dialogs.error());
    // Two layers: the outer one fails when the argument is malformed, the inner one is empty when
    // the page sent no title. `start` below works the same way.
    auto title = arg<std::optional<std::string>>(call, "title");
    if (!title) return std::unexpected(title.error());
    // The folder the page has (the one typed so far): the picker opens there or near it, not in
    // the launcher's working folder.
    auto start = arg<std::optional<std::string>>(call, "start");
    if (!start) return std::unexpected(start.error());
    if (*start) {
      if (auto ok = within(call, "start", "start", **start, kMaxPathBytes); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    const char* home = std::getenv("HOME");
    // `start->` reaches the inner optional, so a missing start becomes an empty text; an unset
    // HOME is passed on as none.
    const auto opens_at = launcher::picker_start(
        start->value_or(""), home ? std::optional<std::string_view>(home) : std::nullopt);
    const auto folder = (*dialogs)->pick_folder(*title, opens_at);
    // No folder chosen is a normal answer, not an error.
    if (!folder) return std::string(kNull);
    // A folder name may hold any bytes but JSON text must be UTF-8, so invalid bytes are replaced.
    return json_string(orvel_core::error::utf8_lossy(folder->native()));
  });
  registry.add("choose_install_dir", Runs::InBackground, [ctx](const Call& call) {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      auto in = args<std::string, bool>(call, {"path", "start"});
      if (!in) return std::unexpected(std::move(in.error()));
      // Here `start` is a flag, unlike the folder of the same name in `pick_folder`.
      const auto& [path, start] = *in;
      if (auto ok = within(call, "path", "path", path, kMaxPathBytes); !ok)
        return std::unexpected(std::move(ok.error()));
      return as_json(l->choose_install_dir(game, path, start));
    });
  });
}

}  // namespace orvel_launcher::commands
