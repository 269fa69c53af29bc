// quit_app, win_close, win_minimize, open_url, reveal_file, open_logs_folder,
// open_install_folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "orvel/fsutil.h"
#include "orvel_launcher/commands/commands_app.h"
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/reports/report_files.h"

namespace orvel_launcher::commands {

namespace fs = std::filesystem;
namespace fsutil = orvel_core::fsutil;
using orvel_core::error::IoOp;

// Opens the folders in which a report archive may be revealed. One that is not set or cannot be
// opened is left out, so the list may be shorter than three or empty, and an empty list makes
// reveal_target refuse every path.
std::vector<fsutil::Tree> report_archive_folders(const main::Folders& doors,
                                                 const UserFolders& user) {
  std::vector<fsutil::Tree> folders;
  // The reports folder through the data folder's door: a link in its place is none of it.
  if (auto data = doors.data->clone()) {
    if (auto reports = data->subtree(kReportsFolder)) folders.push_back(std::move(*reports));
  }
  for (const auto& folder : {user.desktop, user.downloads}) {
    if (!folder) continue;
    if (auto tree = fsutil::Tree::open(*folder, IoOp::Open)) folders.push_back(std::move(*tree));
  }
  return folders;
}

// Goes from the text to the disk: first the form of the path, then the identity of its folder,
// then the entry in it. For /home/u/Downloads/r.zip the folder /home/u/Downloads is opened and
// compared with the allowed ones, and r.zip is looked up in the one that matched. Every refusal
// gives the same message, so the page does not learn which step failed.
std::expected<fs::path, std::string> reveal_target(std::string_view path,
                                                   std::span<fsutil::Tree> folders) {
  const auto refused = std::unexpected(std::string(text::kNotAReport));
  const fs::path given(path);
  // A relative path would depend on the working folder of the process, so it is refused before
  // anything is opened.
  if (!given.is_absolute() || !report::is_zip(given.filename().native())) return refused;
  // Checked on the parts as written, without resolving them: /a/b/../r.zip is refused even where
  // /a/r.zip would be accepted.
  for (const fs::path& part : given) {
    if (part == "." || part == "..") return refused;
  }
  // The folder named is the one it leads to (links at it and above are the user's set-up), and
  // it must be one of `folders` itself: the same folder on the same device.
  auto named = fsutil::Tree::open(given.parent_path(), IoOp::Open);
  if (!named) return refused;
  // An inode number is unique only within its file system, so the device goes with it. Asking the
  // open descriptor rather than the path ties the answer to the folder that was really opened.
  const auto identity = [](const fsutil::Tree& tree) -> std::optional<std::pair<dev_t, ino_t>> {
    struct stat st {};
    if (::fstat(tree.root_fd(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
  };
  const auto wanted = identity(*named);
  const auto folder = std::find_if(folders.begin(), folders.end(), [&](const fsutil::Tree& f) {
    // The test of wanted is needed: two failed fstat calls both give nullopt, and two empty
    // optionals compare equal, which would count as a match.
    return wanted && identity(f) == wanted;
  });
  if (folder == folders.end()) return refused;
  // The archive itself must be a regular file, not a link.
  const std::string name = given.filename().native();
  const auto st = folder->status(name);
  // The status can fail, or succeed with no entry of that name; both are ruled out before the mode
  // is read.
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return refused;
  // The path comes from the matched folder and the bare name, not from the text the page sent, so
  // it may be spelled differently when that text went through a link.
  return folder->shown(name);
}

void register_window_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("quit_app", Runs::AtOnce, [ctx](const Call&) -> Answer {
    ctx->ports.app->exit(0);
    return std::string(kNull);
  });
  registry.add("win_close", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    // The setting is read at each close, so a change of it counts from the next one. Without
    // close_to_tray, closing the window ends the whole app, just as quit_app does.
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
    // With no main window there is nothing to minimize, and the page gets the same null answer.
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
    auto doors = need_folders(*ctx, call);
    if (!doors) return std::unexpected(doors.error());
    auto path = arg<std::string>(call, "path");
    if (!path) return std::unexpected(path.error());
    // Opened anew for each call, so a folder made or replaced since the last one is taken as it is
    // now. The vector must outlive reveal_target, which only gets a span of it.
    auto folders = report_archive_folders(*doors, UserFolders::from_home());
    auto target = reveal_target(*path, folders);
    if (!target) return std::unexpected(target.error());
    return through_port(ctx->ports.opener, "opener", call,
                        [&](ports::Opener& o) { return o.reveal(*target); });
  });
  registry.add("open_logs_folder", Runs::InBackground, [ctx](const Call& call) -> Answer {
    auto paths = need_paths(*ctx, call);
    if (!paths) return std::unexpected(paths.error());
    // Made when the launcher started; one removed since makes the opener tell.
    return through_port(ctx->ports.opener, "opener", call,
                        [&](ports::Opener& o) { return o.open(paths->logs_dir.native()); });
  });
  registry.add("open_install_folder", Runs::InBackground, [ctx](const Call& call) -> Answer {
    return with_game(*ctx, call, [&](auto l, const std::string& game) -> Answer {
      // Empty when the launcher has no install folder for the game; the opener is not asked then.
      const auto folder = l->install_dir(game);
      if (!folder) return std::unexpected(std::string(text::kNotInstalled));
      return through_port(ctx->ports.opener, "opener", call,
                          [&](ports::Opener& o) { return o.open(*folder); });
    });
  });
}

}  // namespace orvel_launcher::commands
