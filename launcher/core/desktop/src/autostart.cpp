/*
 * Turns start at login on or off by writing or removing one file: a launch agent on macOS, an XDG
 * autostart entry elsewhere. `for_platform` picks the path and builds the whole text up front, so
 * `enable` and `disable` only write or delete that file. Both texts start the program with the
 * minimized option. The identifier, name and path may hold characters a format reserves, so they
 * pass through that format's escaping helper first.
 */
#include "orvel_launcher/desktop/autostart.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel_launcher/settings/app_config.h"
#include "orvel_launcher/settings/main.h"

namespace orvel_launcher::autostart {

namespace fs = std::filesystem;

namespace {

// The most an entry holds. The launcher never reads it back; its texts are the identifier and
// the name from app.json (at most `app_config::kFileLimit` together) and the program's path (at
// most PATH_MAX), none more than six times as long once escaped, around a few hundred bytes of
// its own.
constexpr std::size_t kEntryLimit = 6 * (app_config::kFileLimit + PATH_MAX) + 1024;

// A key-file string value: backslashes and control characters escaped.
std::string key_file_value(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument of an Exec line: quoted when it holds a reserved character, "%" doubled.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string plain;
  for (const char c : arg) {
    // A lone "%" would start a field code in an Exec line, so 50% becomes 50%%.
    if (c == '%') plain += '%';
    plain += c;
  }
  // The search runs after the doubling, which adds no reserved character. An empty argument is
  // still quoted, as "", so that it keeps its place on the line.
  if (plain.find_first_of(kReserved) == std::string::npos && !plain.empty()) return plain;
  std::string quoted = "\"";
  for (const char c : plain) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Reads the source once, character by character, so the ampersand of an entity just added is never
// escaped again.
std::string xml_text(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_entry(std::string_view app_id, std::string_view name, const fs::path& program) {
  // Two layers, in this order: `exec_argument` quotes for the command line, then `key_file_value`
  // escapes the result as a string value, which a reader undoes first. The path /opt/a$b becomes
  // "/opt/a\$b" and is stored as "/opt/a\\$b".
  const std::string exec =
      exec_argument(program.native()) + " " + exec_argument(orvel_launcher::main::kMinimizedOption);
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nIcon={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      key_file_value(name), key_file_value(exec), key_file_value(app_id));
}

std::string launch_agent(std::string_view app_id, const fs::path& program) {
  // Each argument is an array element of its own, so a space in the path needs no quoting, only
  // XML escaping. The option goes in unescaped and must therefore hold no character that XML
  // reserves.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "  <key>Label</key>\n  <string>{}</string>\n"
      "  <key>ProgramArguments</key>\n  <array>\n    <string>{}</string>\n"
      "    <string>{}</string>\n  </array>\n"
      "  <key>RunAtLoad</key>\n  <true/>\n"
      "</dict>\n</plist>\n",
      xml_text(app_id), xml_text(program.native()), main::kMinimizedOption);
}

std::expected<fs::path, std::string> xdg_entry_path(std::string_view app_id, const char* home,
                                                    const char* xdg_config_home) {
  fs::path config;
  // An unset, empty or relative XDG_CONFIG_HOME is ignored: with home /home/u and the value
  // "conf", the entry lands in /home/u/.config/autostart.
  if (xdg_config_home && *xdg_config_home && fs::path(xdg_config_home).is_absolute()) {
    config = xdg_config_home;
  } else if (home && *home) {
    config = fs::path(home) / ".config";
  } else {
    return std::unexpected(std::string(text::kNoFolder));
  }
  return config / "autostart" / fmt::format("{}.desktop", app_id);
}

ports::PortResult FileAutostart::enable() {
  // The write is atomic, so a login meanwhile doesn't read a half-written entry.
  if (auto written = orvel_core::fsutil::write_atomic(file_, kEntryLimit, text_); !written)
    return std::unexpected(written.error().message());
  return {};
}

ports::PortResult FileAutostart::disable() {
  if (auto removed = orvel_core::fsutil::remove_file(file_); !removed)
    return std::unexpected(removed.error().message());
  return {};
}

std::expected<std::shared_ptr<ports::Autostart>, std::string> for_platform(
    std::string_view app_id, std::string_view name, const fs::path& program) {
  const char* home = std::getenv("HOME");
#if defined(__APPLE__)
  (void)name;
  if (!home || !*home) return std::unexpected(std::string(text::kNoFolder));
  return std::make_shared<FileAutostart>(
      fs::path(home) / "Library" / "LaunchAgents" / fmt::format("{}.plist", app_id),
      launch_agent(app_id, program));
#else
  auto file = xdg_entry_path(app_id, home, std::getenv("XDG_CONFIG_HOME"));
  if (!file) return std::unexpected(file.error());
  return std::make_shared<FileAutostart>(std::move(*file), desktop_entry(app_id, name, program));
#endif
}

}  // namespace orvel_launcher::autostart
