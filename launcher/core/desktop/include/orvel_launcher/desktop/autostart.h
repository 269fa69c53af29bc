// Start at login as plain files: the `Autostart` port the shell hands to the commands.
//
// Linux: an XDG autostart entry "$XDG_CONFIG_HOME/autostart/<app id>.desktop" (XDG_CONFIG_HOME
// when it is an absolute path, else "$HOME/.config") that runs the launcher with "--minimized"
// and shows the launcher's icon.
// macOS: a launch agent "$HOME/Library/LaunchAgents/<app id>.plist" with the same program
// arguments, run at load. Enabling writes the file crash-safely (replacing an older one, so a
// moved launcher is found again); disabling deletes it.
//
// Safe from any thread; two threads must not enable the same entry at once (the commands run
// on one thread).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::autostart {

namespace text {
inline constexpr std::string_view kNoFolder = "no autostart folder: HOME is not set";
}  // namespace text

// The desktop entry that starts `program` with "--minimized", named `name`, with the icon
// `app_id`: the icon-theme name under which `cmake --install` puts the launcher's icon beside its
// menu entry, which names the same program. The program is quoted and escaped as the
// desktop-entry format asks, so any path survives.
std::string desktop_entry(std::string_view app_id, std::string_view name,
                          const std::filesystem::path& program);

// The launch agent `app_id` that starts `program` with "--minimized" at login.
std::string launch_agent(std::string_view app_id, const std::filesystem::path& program);

// Where the Linux entry of `app_id` goes, from the given environment values (null or empty:
// unset); "no autostart folder: HOME is not set" when neither gives an absolute folder.
std::expected<std::filesystem::path, std::string> xdg_entry_path(std::string_view app_id,
                                                                 const char* home,
                                                                 const char* xdg_config_home);

// Start at login as one file: `enable` writes `text` to `file`, `disable` deletes it. Errors are
// the display texts of the file operations.
class FileAutostart final : public ports::Autostart {
 public:
  FileAutostart(std::filesystem::path file, std::string text)
      : file_(std::move(file)), text_(std::move(text)) {}

  [[nodiscard]] ports::PortResult enable() override;
  [[nodiscard]] ports::PortResult disable() override;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::string text_;
};

// The platform's start at login for the launcher `program` (identifier `app_id`, display name
// `name`), from the process environment. Fails when HOME (and, on Linux, XDG_CONFIG_HOME) give
// no folder.
std::expected<std::shared_ptr<ports::Autostart>, std::string> for_platform(
    std::string_view app_id, std::string_view name, const std::filesystem::path& program);

}  // namespace orvel_launcher::autostart
