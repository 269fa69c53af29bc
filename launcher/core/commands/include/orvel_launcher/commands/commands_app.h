// The pages' commands about the launcher itself and the machine it runs on:
//
//   environment  bootstrap, list_drives, open_applications, create_desktop_shortcut
//   window       quit_app, win_close, win_minimize, open_url, reveal_file, open_logs_folder,
//                open_install_folder
//   settings     update_settings, complete_setup, read_settings_again
//
// The window, opener and start-at-login work goes through the context's ports. What the opener
// may be given is narrowed to what the pages need: web links (`open_url`), the launcher's
// install and logs folders, and report archives the launcher made (`reveal_file`,
// `reveal_target`).
//
// Every command answers at once on the calling thread, except those that hand something to the
// opener (`open_url`, `reveal_file`, `open_logs_folder`, `open_install_folder`): the opener waits
// for the hand-over, so they run on the background pool and answer from there.
//
// Threads: the commands are safe from any thread; each takes the `Launcher`'s settings lock only
// while copying or changing the settings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_context.h"
#include "orvel_launcher/commands/report_commands.h"
#include "orvel_launcher/settings/main.h"

namespace orvel_launcher::commands {

namespace text {
inline constexpr std::string_view kNoShortcuts = "Desktop shortcuts are only made on Windows.";
inline constexpr std::string_view kOnlyWebLinks = "Only web links can be opened.";
inline constexpr std::string_view kNotInstalled = "The game is not installed.";
inline constexpr std::string_view kNotAReport =
    "Only problem-report archives the launcher made can be shown.";
inline constexpr std::string_view kBadOnGameStart = "onGameStart must be tray, close or keep";
inline constexpr std::string_view kAutostartFailed = "could not change start-with-Windows: {}";
// A settings save that failed after the start at login changed, whose undoing failed too: the
// save's error, the undoing's, and what is true now.
inline constexpr std::string_view kAutostartLeftOn =
    "{}. Start at login could not be undone either ({}): the launcher will start at login, but "
    "its settings say it won’t.";
inline constexpr std::string_view kAutostartLeftOff =
    "{}. Start at login could not be undone either ({}): the launcher won’t start at login, but "
    "its settings say it will.";
}  // namespace text

// The platform word the pages receive.
inline constexpr std::string_view kPlatformWord = "macos";
inline constexpr std::string_view kFlavor = "live";
inline constexpr std::string_view kApplicationsFolder = "/Applications";

void register_environment_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_window_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_settings_commands(Registry& registry, std::shared_ptr<const Context> ctx);

// One drive of `list_drives`.
struct Drive {
  std::string root;
  std::string label;
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const Drive&, const Drive&) = default;
};

// The drives among `roots` whose file system can be queried, in order; each one's label is the
// name of the first entry of `volumes` that resolves to the same folder as the root, else "".
std::vector<Drive> list_drives(std::span<const std::filesystem::path> roots,
                               const std::filesystem::path& volumes);
// `list_drives` as JSON: [{"root","label","freeBytes","totalBytes"}, …].
std::string drives_json(const std::vector<Drive>& drives);

// Doors to where report archives the launcher made may lie: the reports folder (through the data
// folder's door, none when a link stands in its place), and the folders an unsent report is left
// in (those that can be opened).
std::vector<orvel_core::fsutil::Tree> report_archive_folders(const main::Folders& doors,
                                                             const UserFolders& user);

// The path of `path` as the door of its folder shows it, when it names a report archive the
// launcher made: an absolute path without "." or ".." parts naming a regular file (not a link)
// whose name ends in ".zip" and whose folder is one of `folders` (the same folder, however its
// path reaches it). Otherwise the text `kNotAReport`.
std::expected<std::filesystem::path, std::string> reveal_target(
    std::string_view path, std::span<orvel_core::fsutil::Tree> folders);

// Registers (`on`) or removes the start at login through the context's `Autostart` port. A
// failure (no port included) is logged as the warning "could not change start-with-Windows: {}"
// and answered with that text: the setting must then not be stored as changed.
[[nodiscard]] std::expected<void, std::string> set_autostart(const Context& ctx, bool on);

}  // namespace orvel_launcher::commands
