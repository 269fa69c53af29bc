// bootstrap, list_drives, open_applications, create_desktop_shortcut.
#include <sys/statvfs.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/json.h"
#include "orvel_launcher/commands/commands_app.h"
#include "orvel_launcher/commands/commands_args.h"

namespace orvel_launcher::commands {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

// Answers one drive for each root whose space can be queried, in the order of `roots`; a root that
// fails is left out rather than failing the list. The label is the name of the entry in `volumes`
// that resolves to the same folder as the root: with an entry "Disk" linking to "/", the root "/"
// is labelled "Disk".
std::vector<Drive> list_drives(std::span<const fs::path> roots, const fs::path& volumes) {
  std::vector<Drive> drives;
  // A folder that cannot be listed counts as empty: the drives are still answered, only no label
  // is found.
  const std::vector<std::string> mounted =
      orvel_core::fsutil::list_folder(volumes).value_or(std::vector<std::string>());
  for (const fs::path& root : roots) {
    struct statvfs free_query {};
    struct statvfs total_query {};
    if (::statvfs(root.c_str(), &free_query) != 0 || ::statvfs(root.c_str(), &total_query) != 0)
      continue;
    Drive drive;
    drive.root = orvel_core::error::utf8_lossy(root.native());
    // `f_bavail` counts the blocks an unprivileged process may use, in units of `f_frsize`.
    // Widening first keeps the product in 64 bits: 2,000,000 blocks of 4096 bytes are
    // 8,192,000,000 bytes, more than 32 bits hold.
    drive.free_bytes = std::uint64_t{free_query.f_bavail} * free_query.f_frsize;
    drive.total_bytes = std::uint64_t{total_query.f_blocks} * total_query.f_frsize;
    std::error_code ec;
    // On failure this path is empty and equals no resolved entry, so the drive goes without a
    // label.
    const fs::path canonical_root = fs::canonical(root, ec);
    for (const std::string& name : mounted) {
      std::error_code entry_ec;
      const fs::path entry = fs::canonical(volumes / name, entry_ec);
      // An entry that does not resolve, such as a dangling link, is skipped; the first match wins.
      if (!entry_ec && entry == canonical_root) {
        drive.label = orvel_core::error::utf8_lossy(name);
        break;
      }
    }
    drives.push_back(std::move(drive));
  }
  return drives;
}

std::string drives_json(const std::vector<Drive>& drives) {
  json::Writer w;
  w.begin_array();
  for (const Drive& d : drives) {
    w.begin_object();
    w.key("root");
    w.write_string(d.root);
    w.key("label");
    w.write_string(d.label);
    w.key("freeBytes");
    w.write_u64(d.free_bytes);
    w.key("totalBytes");
    w.write_u64(d.total_bytes);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

void register_environment_commands(Registry& registry, std::shared_ptr<const Context> ctx) {
  registry.add("bootstrap", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    auto l = need_launcher(*ctx, call);
    if (!l) return std::unexpected(l.error());
    // A copy, so `firstRun` and `settings` in the answer come from the same state even if the
    // settings change meanwhile.
    const settings::Settings settings = (*l)->settings();
    const auto& config = (*l)->config();
    json::Writer w;
    w.begin_object();
    w.key("launcherVersion");
    w.write_string(ctx->launcher_version);
    w.key("firstRun");
    w.write_bool(!settings.setup_done);
    w.key("games");
    w.begin_array();
    for (const auto& game : config.games)
      (*l)->view(game.id).serialize(w);
    w.end_array();
    w.key("settings");
    settings.serialize(w);
    // No key is written before this call, so `write_links` must write its own into the open
    // object.
    launcher::GameView::write_links(config.links, w);
    w.key("platform");
    w.write_string(kPlatformWord);
    // Neither a translocated copy nor an Intel Mac can happen here: nothing blocks the launcher.
    w.key("blocker");
    w.write_null();
    w.key("flavor");
    w.write_string(kFlavor);
    w.key("reportUpload");
    // The page learns only whether a report service is configured, not its value.
    w.write_bool(config.report_api.has_value());
    // Settings that could not be read are no settings to show: the pages say why instead.
    w.key("settingsError");
    if (const auto unread = (*l)->settings_unread()) {
      w.write_string(unread->sentence());
    } else {
      w.write_null();
    }
    w.end_object();
    return w.take();
  });
  registry.add("list_drives", Runs::AtOnce, [](const Call&) -> Answer {
    // One tree of folders: other volumes appear under the root.
    static const std::array<fs::path, 1> kRoots = {fs::path("/")};
    // With a single root the answer holds at most one drive, and is [] when "/" cannot be queried.
    return drives_json(list_drives(kRoots, "/Volumes"));
  });
  registry.add("open_applications", Runs::AtOnce, [ctx](const Call& call) -> Answer {
    return through_port(ctx->ports.opener, "opener", call,
                        [](ports::Opener& o) { return o.open(kApplicationsFolder); });
  });
  // Registered although it always fails, so the page gets this text instead of the one for an
  // unknown command.
  registry.add("create_desktop_shortcut", Runs::AtOnce, [](const Call&) -> Answer {
    return std::unexpected(std::string(text::kNoShortcuts));
  });
}

}  // namespace orvel_launcher::commands
