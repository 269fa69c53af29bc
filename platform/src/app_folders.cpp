/*
 * Builds both folders by joining path text alone; the overload that reads the environment passes
 * the raw values to the other, which checks them and picks the base.
 */
#include "orvel/platform/app_folders.h"

#include <cstdlib>

namespace orvel::platform {
namespace {

std::optional<std::filesystem::path> absolute_value(const char* value) {
  // An empty string fails here like a relative path, its first character being the terminating
  // NUL.
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<AppFolders> app_folders(std::string_view app_id, const char* home,
                                      const char* xdg_data_home) {
  const auto home_path = absolute_value(home);
#ifdef __APPLE__
  (void)xdg_data_home;
  if (!home_path) return std::nullopt;
  const auto library = *home_path / "Library";
  return AppFolders{library / "Application Support" / app_id, library / "Logs" / app_id};
#else
  auto base = absolute_value(xdg_data_home);
  // A relative XDG_DATA_HOME counts as unset: "data" with home "/home/u" gives
  // "/home/u/.local/share".
  if (!base && home_path) base = *home_path / ".local" / "share";
  if (!base) return std::nullopt;
  const auto data = *base / app_id;
  return AppFolders{data, data / "logs"};
#endif
}

std::optional<AppFolders> app_folders(std::string_view app_id) {
  return app_folders(app_id, std::getenv("HOME"), std::getenv("XDG_DATA_HOME"));
}

}  // namespace orvel::platform
