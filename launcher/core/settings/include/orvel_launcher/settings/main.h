// Start-up rules of the program entry, as library functions the Qt entry calls: where the
// launcher configuration comes from, how a bad one ends the process, and where the data and log
// folders are.
//
// Order at start-up: `config_source` → `load_config` (on failure `report_start_failure` and
// return its status) → `resolve_paths` → the application → `open_folders` (it creates the data
// folder before anything else makes a folder in it, so that its 0700 holds on a fresh start) →
// logging (logging.h) → `launcher::Launcher::create`.
//
// Pure functions apart from the reads and the folder creation they name; safe from any thread.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/platform/app_folders.h"
#include "orvel_launcher/settings/config.h"

namespace orvel_launcher::main {

// Fixed texts of the start-up.
namespace text {
inline constexpr std::string_view kCannotStart = "Orvel Launcher cannot start: {}";
inline constexpr std::string_view kReading = "reading {}: {}";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kNoDataFolder = "no data folder for {}: HOME is not set";
}  // namespace text

inline constexpr std::string_view kConfigOption = "--config";
inline constexpr std::string_view kMinimizedOption = "--minimized";
inline constexpr const char* kConfigEnv = "ORVEL_LAUNCHER_CONFIG";
inline constexpr const char* kDataDirEnv = "ORVEL_LAUNCHER_DATA_DIR";
// The most a configuration file may hold: far beyond any real one, and a named device that never
// ends (/dev/zero) fails before it fills the memory.
inline constexpr std::size_t kConfigLimit = 1024 * 1024;

// The exit status after a configuration failure. Deliberately 0: a start at login that failed
// must not be restarted in a loop by the system.
inline constexpr int kConfigFailureStatus = 0;

// The configuration file to read, or none for the built-in text.
using ConfigSource = std::optional<std::string>;

// The source by the start-up rules: `env_value` (the value of ORVEL_LAUNCHER_CONFIG, null when
// unset) names a file when it is valid UTF-8, an empty value included; then every argument that
// is exactly "--config" takes the next argument as the path, whatever it is, and that value is
// never read as an option; a "--config" in last place selects the built-in text. The last one
// wins. `args` starts with the program's own path.
ConfigSource config_source(std::span<const std::string> args, const char* env_value);

// The same with the process's environment.
ConfigSource config_source(std::span<const std::string> args);

// The configuration text: the built-in one, or all that the named file gives, which must be
// UTF-8. The file may be of any kind but a folder: a pipe (`--config <(…)`,
// ORVEL_LAUNCHER_CONFIG=/dev/stdin) is read until its writer closes it; more than
// `kConfigLimit` bytes fail.
// Failure: "reading {}: {}" with the path unchanged and the system's error text.
std::expected<std::string, std::string> config_text(const ConfigSource& source);

// `config_text` then `config::read`: the validated configuration or the error text that start-up
// prints.
std::expected<config::LauncherConfig, std::string> load_config(const ConfigSource& source);

// "Orvel Launcher cannot start: {}" and a line feed.
std::string failure_line(std::string_view error);

// Writes `failure_line` to `err` (standard error at start-up) and returns the process's exit
// status, `kConfigFailureStatus`.
int report_start_failure(std::FILE* err, std::string_view error);

// The data folder and the logs folder.
struct Paths {
  std::filesystem::path data_dir;
  std::filesystem::path logs_dir;
  friend bool operator==(const Paths&, const Paths&) = default;
};

// `data_dir_env` (ORVEL_LAUNCHER_DATA_DIR's raw bytes, null when unset) when it is not empty, with
// its "logs" folder; otherwise the platform's folders for the application (`platform`).
// Failure: "no data folder for {}: HOME is not set" with `app_id` when neither is known.
std::expected<Paths, std::string> resolve_paths(
    const char* data_dir_env, std::string_view app_id,
    const std::optional<orvel::platform::AppFolders>& platform);

// The same with the process's environment.
std::expected<Paths, std::string> resolve_paths(std::string_view app_id);

// Creates the data folder, readable by the user only (0700), with its missing parents (those
// with the usual permission bits). A folder that exists already is left as it is.
// Errors: `Io` "create folder" naming the folder that could not be made.
orvel_core::Status create_data_dir(const std::filesystem::path& data_dir);

// The doors to the launcher's own folders, each opened once at start-up: everything the launcher
// keeps there (settings, tickets, the content cache, reports, the log, the instance lock) is
// reached through them, and no link below either root is ever followed (fsutil.h). Shared by
// every thread; a thread that walks folders takes its own `clone`.
struct Folders {
  std::shared_ptr<const orvel_core::fsutil::Tree> data;
  std::shared_ptr<const orvel_core::fsutil::Tree> logs;
};

// Creates the data folder (`create_data_dir`) and opens it. The log folder, when it lies inside
// the data folder (on Linux always: its "logs"), is reached through the data folder's door and
// made there; otherwise it is created and opened from its own path. Errors: `create_data_dir`'s;
// "open" naming a root; the door's for the log folder ("open" with ENOTDIR naming a link that
// stands in its place, "create folder" naming a file there).
orvel_core::Result<Folders> open_folders(const Paths& paths);

}  // namespace orvel_launcher::main
