// The packaged application configuration: the launcher's identity, its version and the settings
// of its own update feed, as the build wrote them into the file "app.json" inside the
// application folder. Set when the launcher is built and installed; nothing changes it at run
// time. It is a different thing from the launcher configuration (content servers, keys, games).
//
// The application shell reads it once at start (`load` with the folder of its own executable)
// and hands it to whoever needs the product name, the version, the identifier or the update
// settings. Pure reading; safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvel/json.h"

namespace orvel_launcher::app_config {

// The file's name inside the application folder.
inline constexpr std::string_view kFileName = "app.json";
// The most the file can hold: the build writes a few hundred bytes; a launcher configuration is
// held to the same 1 MiB.
inline constexpr std::size_t kFileLimit = 1024 * 1024;

// Fixed texts of this module.
namespace text {
inline constexpr std::string_view kUnreadable =
    "could not read the application configuration {}: {}";
inline constexpr std::string_view kInvalid = "the application configuration {} is not valid: {}";
inline constexpr std::string_view kBadVersion =
    "the application version '{}' is not a semantic version";
inline constexpr std::string_view kBadExecutable =
    "the executable name '{}' is not a plain file name";
}  // namespace text

struct AppConfig {
  std::string product_name;     // "productName": display name, tooltip, window title
  std::string executable_name;  // "executableName": the executable's file name in the folder
  std::string package_name;     // "packageName"
  std::string version;          // "version": a semantic version, checked by the reader
  std::string identifier;       // "identifier": reverse-DNS name; names the data and log folders
  // "installed": true only in the copy `cmake --install` lays out. A launcher run from its build
  // tree has false and refuses to update itself.
  bool installed = false;
  // "plugins": the plug-in settings as written; the self-update reads its entry "updater"
  // ({"endpoints": [...], "pubkey": "...", "caBundle": "..."}) leniently from here.
  orvel_core::json::Value plugins;
};

// The configuration in `text`. Required keys: productName, executableName, packageName, version,
// identifier; optional: installed (false), plugins (null); other keys are ignored. Fails with
// `kInvalid` (the JSON reader's message, `where` naming the source), `kBadVersion` or
// `kBadExecutable`.
std::expected<AppConfig, std::string> parse(std::string_view text, std::string_view where);

// The file `kFileName` in `app_folder`. Fails with `kUnreadable` (also for a file larger than
// `kFileLimit`, with `fsutil::kTooLarge`) or as `parse`.
std::expected<AppConfig, std::string> load(const std::filesystem::path& app_folder);

}  // namespace orvel_launcher::app_config
