/*
 * Turns the packaged application's configuration file into a checked `AppConfig`. `load` reads the
 * file from the application folder and passes its bytes to `parse`, with the path for use in
 * messages; `parse` decodes the JSON through the `Record` below, then tests the version and the
 * executable name. Both return failures as text.
 */
#include "orvel_launcher/settings/app_config.h"

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel_launcher/base/semver.h"

namespace orvel_core::json {
template <>
struct Record<orvel_launcher::app_config::AppConfig> {
  using C = orvel_launcher::app_config::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  // `installed` and `plugins` may be missing from the file and then keep their defaults.
  static constexpr auto fields = std::make_tuple(
      field("productName", &C::product_name), field("executableName", &C::executable_name),
      field("packageName", &C::package_name), field("version", &C::version),
      field("identifier", &C::identifier), defaulted("installed", &C::installed),
      defaulted("plugins", &C::plugins));
};
}  // namespace orvel_core::json

namespace orvel_launcher::app_config {

std::expected<AppConfig, std::string> parse(std::string_view text, std::string_view where) {
  auto config = orvel_core::json::from_json<AppConfig>(text);
  if (!config) return std::unexpected(fmt::format(text::kInvalid, where, config.error()));
  if (!semver::parse(config->version)) {
    return std::unexpected(fmt::format(text::kBadVersion, config->version));
  }
  // The name must be a single path component: "bin/app", ".." and a name holding a NUL byte are
  // refused, "my app" passes.
  const std::string_view exe = config->executable_name;
  if (exe.empty() || exe == "." || exe == ".." || exe.find('/') != std::string_view::npos ||
      exe.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format(text::kBadExecutable, exe));
  }
  return config;
}

std::expected<AppConfig, std::string> load(const std::filesystem::path& app_folder) {
  const auto path = app_folder / kFileName;
  auto bytes = orvel_core::fsutil::read_file(path, kFileLimit);
  if (!bytes) {
    // The message already carries the path, so an `Io` error adds only the system's words.
    const auto* io = bytes.error().as<orvel_core::error::Io>();
    return std::unexpected(fmt::format(text::kUnreadable, path.string(),
                                       io ? io->source.display() : bytes.error().message()));
  }
  return parse(*bytes, path.string());
}

}  // namespace orvel_launcher::app_config
