/*
 * Settles what the launcher needs before it can run: the configuration, and the data and log
 * folders. `config_source` picks where the configuration comes from and `load_config` reads and
 * checks it; `resolve_paths` names the two folders and `open_folders` creates and opens them.
 * Start failures that are plain text can go through `report_start_failure`, which prints one line
 * and returns the status.
 */
#include "orvel_launcher/settings/main.h"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"

namespace orvel_launcher::main {

ConfigSource config_source(std::span<const std::string> args, const char* env_value) {
  ConfigSource source;
  // A value that is not UTF-8 counts as unset, which leaves the built-in configuration unless an
  // option names a file.
  if (env_value != nullptr && orvel_core::error::is_utf8(env_value))
    source = std::string(env_value);
  // The last option wins, and any option overrides the environment value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kConfigOption) continue;
    // An option with nothing after it drops every earlier choice, the environment's included, and
    // so selects the built-in configuration.
    if (i + 1 == args.size()) {
      source.reset();
    } else {
      // Stepping over the value keeps it from being read as an option itself.
      source = args[++i];
    }
  }
  return source;
}

ConfigSource config_source(std::span<const std::string> args) {
  return config_source(args, std::getenv(kConfigEnv));
}

std::expected<std::string, std::string> config_text(const ConfigSource& source) {
  if (!source) return std::string(config::builtin_text());
  // The user's own path: a pipe (`--config <(…)`) is as good as a file.
  auto bytes = orvel_core::fsutil::read_named_file(*source, kConfigLimit);
  if (!bytes) {
    const auto* io = bytes.error().as<orvel_core::error::Io>();
    return std::unexpected(
        fmt::format(text::kReading, *source, io ? io->source.display() : bytes.error().message()));
  }
  if (!orvel_core::error::is_utf8(*bytes))
    return std::unexpected(fmt::format(text::kReading, *source, text::kNotUtf8));
  return std::move(*bytes);
}

std::expected<config::LauncherConfig, std::string> load_config(const ConfigSource& source) {
  auto text = config_text(source);
  if (!text) return std::unexpected(std::move(text.error()));
  return config::read(*text);
}

std::string failure_line(std::string_view error) {
  return fmt::format(text::kCannotStart, error) + "\n";
}

int report_start_failure(std::FILE* err, std::string_view error) {
  const std::string line = failure_line(error);
  std::fwrite(line.data(), 1, line.size(), err);
  std::fflush(err);
  return kConfigFailureStatus;
}

std::expected<Paths, std::string> resolve_paths(
    const char* data_dir_env, std::string_view app_id,
    const std::optional<orvel::platform::AppFolders>& platform) {
  // An empty variable counts as unset. Otherwise it decides both folders: "/tmp/x" gives "/tmp/x"
  // and "/tmp/x/logs", and `platform` is not looked at.
  if (data_dir_env != nullptr && *data_dir_env != '\0') {
    std::filesystem::path data(data_dir_env);
    auto logs = data / "logs";
    return Paths{std::move(data), std::move(logs)};
  }
  if (!platform) return std::unexpected(fmt::format(text::kNoDataFolder, app_id));
  return Paths{platform->data, platform->logs};
}

std::expected<Paths, std::string> resolve_paths(std::string_view app_id) {
  return resolve_paths(std::getenv(kDataDirEnv), app_id, orvel::platform::app_folders(app_id));
}

orvel_core::Status create_data_dir(const std::filesystem::path& data_dir) {
  using orvel_core::error::Error;
  using orvel_core::error::IoOp;
  // A plain relative name has an empty parent and "/" is its own parent; neither has a parent to
  // create.
  if (const auto parent = data_dir.parent_path(); !parent.empty() && parent != data_dir) {
    if (auto made = orvel_core::fsutil::create_folders(parent); !made) return made;
  }
  // Made apart from its parents so that this folder gets the owner-only mode. The call returns the
  // error number itself, 0 for success.
  const int rc = orvel::platform::make_folder(data_dir.c_str(), 0700);
  if (rc == 0) return {};
  std::error_code ec;
  // A folder that already exists is success; a file of that name is still reported as `EEXIST`.
  if (rc == EEXIST && std::filesystem::is_directory(data_dir, ec)) return {};
  return std::unexpected(
      Error::io(IoOp::CreateFolder, data_dir, orvel_core::error::SystemError::from_errno(rc)));
}

orvel_core::Result<Folders> open_folders(const Paths& paths) {
  using orvel_core::error::IoOp;
  using orvel_core::fsutil::Tree;
  if (auto made = create_data_dir(paths.data_dir); !made) return std::unexpected(made.error());
  auto data = Tree::open(paths.data_dir, IoOp::Open);
  if (!data) return std::unexpected(std::move(data.error()));
  // Compares the paths as text, without touching the disk. With data in "/d", logs in "/d/logs"
  // give "logs" and are opened through the data folder's tree; "/var/log" gives "../var/log" and
  // the data folder itself gives ".", so both are opened on their own. An empty result means the
  // paths cannot be related.
  const std::filesystem::path inside = paths.logs_dir.lexically_relative(paths.data_dir);
  const bool below = !inside.empty() && *inside.begin() != ".." && inside != ".";
  auto logs = below ? data->subtree(inside.generic_string(), true)
                    : Tree::open_creating(paths.logs_dir, IoOp::Open);
  if (!logs) return std::unexpected(std::move(logs.error()));
  return Folders{std::make_shared<const Tree>(std::move(*data)),
                 std::make_shared<const Tree>(std::move(*logs))};
}

}  // namespace orvel_launcher::main
