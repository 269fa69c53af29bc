// The per-user folders an application keeps its data and its logs in, by the platform's
// convention for the application's identifier (a reverse-DNS name).
//
// macOS: "<home>/Library/Application Support/<id>" and "<home>/Library/Logs/<id>".
// Linux: "$XDG_DATA_HOME/<id>" (when that is an absolute path, else "<home>/.local/share/<id>")
// and its "logs" folder. Nothing is created. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvel::platform {

struct AppFolders {
  std::filesystem::path data;
  std::filesystem::path logs;
};

// The folders for `app_id` from the given environment values (null or empty: unset). None when
// neither gives an absolute base folder.
std::optional<AppFolders> app_folders(std::string_view app_id, const char* home,
                                      const char* xdg_data_home);

// The same from the process environment (HOME, XDG_DATA_HOME).
std::optional<AppFolders> app_folders(std::string_view app_id);

}  // namespace orvel::platform
