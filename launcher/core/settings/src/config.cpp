/*
 * Decodes the launcher configuration and refuses one that lacks entries: `read` runs `parse`, then
 * `check`, so only `read` gives a checked result.
 */
#include "orvel_launcher/settings/config.h"

#include <fmt/format.h>

namespace orvel_launcher::config {

std::expected<LauncherConfig, std::string> parse(std::string_view text) {
  return orvel_core::json::from_json<LauncherConfig>(text);
}

std::expected<void, std::string> check(const LauncherConfig& config) {
  // One empty list is enough to refuse: games and keys without a `cdn` entry still fail.
  if (config.cdn.empty() || config.trusted_keys.empty() || config.games.empty())
    return std::unexpected(std::string(text::kNeedsEntries));
  return {};
}

std::expected<LauncherConfig, std::string> read(std::string_view text) {
  auto config = parse(text);
  if (!config) return std::unexpected(fmt::format(text::kParse, config.error()));
  if (auto checked = check(*config); !checked) return std::unexpected(checked.error());
  return config;
}

}  // namespace orvel_launcher::config
