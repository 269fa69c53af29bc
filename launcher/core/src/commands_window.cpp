// quit_app, win_close, win_minimize, open_url, reveal_file, open_logs_folder,
// open_install_folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "orvel/fsutil.h"
#include "orvel_launcher/commands_app.h"
#include "orvel_launcher/commands_args.h"
#include "orvel_launcher/report_files.h"

namespace orvel_launcher::commands {

namespace fs = std::filesystem;

// The reports folder is in the list in every case; the desktop and the downloads folder join it
// when the user has them, so the list holds one to three folders.
std::vector<fs::path> report_archive_folders(const main::Paths& paths, const UserFolders& user) {
  std::vector<fs::path> folders = {reports_dir(paths)};
  for (const auto& folder : {user.desktop, user.downloads}) {
    if (folder) folders.push_back(*folder);
  }
  return folders;
}

// Gives back the resolved path of a report archive, or the same kNotAReport text whichever check
// fails. The name and the form of the path are checked first, without touching the disk; then the
// file itself, then the folder it lies in.
std::expected<fs::path, std::string> reveal_target(std::string_view path,
                                                   std::span<const fs::path> folders) {
  const auto refused = std::unexpected(std::string(text::kNotAReport));
  const fs::path given(path);
  if (!given.is_absolute() || !report::is_zip(given.filename().native())) return refused;
  // A path such as /home/u/Downloads/../x.zip is refused by its parts instead of being worked out,
  // even if it would end in a permitted folder.
  for (const fs::path& part : given) {
    if (part == "." || part == "..") return refused;
  }
  std::error_code ec;
  // The archive itself must not be a link: only the folders it lies in are resolved.
  if (!fs::is_regular_file(fs::symlink_status(given, ec))) return refused;
  // Links in the parent folders are resolved here, and the permitted folders are resolved the same
  // way below. A Downloads folder that is itself a link to another disk therefore still matches.
  const fs::path resolved = fs::canonical(given, ec);
  if (ec) return refused;
  const bool inside = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
    // Each folder has its own error code: one that does not exist just fails to match, and the
    // others are still tried.
    std::error_code folder_ec;
    const fs::path canonical_folder = fs::canonical(folder, folder_ec);
    // The parent must equal the folder, so r.zip directly in Downloads passes while
    // Downloads/old/r.zip does not.
    return !folder_ec && resolved.parent_path() == canonical_folder;
  });
  if (!inside) return refused;
  // The caller gets the resolved path, not the given one, so the path that is shown is the one the
  // folder check was made on.
  return resolved;
}

void register_window_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("quit_app", Runs::AtOnce, [ctx](const Call&) -> Answer {
    ctx->ports.app->exit(0);
    return std::string(kNull);
  });
  // The setting decides between two ends: without close_to_tray the app exits with code 0, with it
  // the main window is hidden and the app runs on. If there is no main window to hide, nothing
  // happens and the answer is still null.
  registry.add("win_close", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    const bool close_to_tray =
        (*l)->read_settings([](const settings::Settings& s) { return s.close_to_tray; });
    if (!close_to_tray) {
      ctx->ports.app->exit(0);
    } else if (ctx->ports.app->has_window(ports::kMainWindow)) {
      (void)ctx->ports.app->hide_window(ports::kMainWindow);  // a failure leaves it shown
    }
    return std::string(kNull);
  });
  registry.add("win_minimize", Runs::AtOnce, [ctx](const Call&) -> Answer {
    // A missing window or a failed minimize is not reported; the page gets null either way.
    if (ctx->ports.app->has_window(ports::kMainWindow))
      (void)ctx->ports.app->minimize_window(ports::kMainWindow);
    return std::string(kNull);
  });
  registry.add("open_url", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto url = arg<std::string>(call, "url");
    if (!url) return std::unexpected(url.error());
    if (!url->starts_with("https://") && !url->starts_with("http://"))
      return std::unexpected(std::string(text::kOnlyWebLinks));
    return through_port(ctx->ports.opener, "opener", call,
                        [&](ports::Opener& o) { return o.open(*url); });
  });
  registry.add("reveal_file", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto paths = need_paths(*ctx, call);
    if (!paths) return std::unexpected(paths.error());
    auto path = arg<std::string>(call, "path");
    if (!path) return std::unexpected(path.error());
    const auto folders = report_archive_folders(*paths, UserFolders::from_home());
    // The path comes from the page, so it goes through reveal_target first, and the opener is
    // handed the resolved result.
    auto target = reveal_target(*path, folders);
    if (!target) return std::unexpected(target.error());
    return through_port(ctx->ports.opener, "opener", call,
                        [&](ports::Opener& o) { return o.reveal(*target); });
  });
  registry.add("open_logs_folder", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto paths = need_paths(*ctx, call);
    if (!paths) return std::unexpected(paths.error());
    (void)orvel_core::fsutil::create_folders(paths->logs_dir);  // opening then tells
    return through_port(ctx->ports.opener, "opener", call,
                        [&](ports::Opener& o) { return o.open(paths->logs_dir.native()); });
  });
  registry.add("open_install_folder", Runs::InBackground, [ctx](const Call& call) -> Answer {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      const auto folder = l->install_dir(game);
      // No install folder for the game gives the kNotInstalled text, and the opener is not called.
      if (!folder) return std::unexpected(std::string(text::kNotInstalled));
      return through_port(ctx->ports.opener, "opener", call,
                          [&](ports::Opener& o) { return o.open(*folder); });
    });
  });
}

}  // namespace orvel_launcher::commands
