// The install folder of a game: proposing, checking and choosing one, and removing the
// installation from it.
#include <cstdlib>

#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel_launcher/game/folder_guard.h"
#include "orvel_launcher/game/launcher.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_core::install::Installation;

// The game runs from this launcher: a copy started here, or an extra window.
bool game_runs_here(const Launcher& l, std::string_view id) {
  return l.is_busy(id) ||
         l.runtime().read(id, [](const GameRuntime* r) { return r && !r->extra_windows.empty(); });
}

// The installed build's executable runs, started here or elsewhere.
bool installed_exe_runs(const Installation& installation) {
  const auto manifest = installation.read_manifest();
  return manifest && *manifest &&
         orvel_core::fsutil::is_in_use(
             orvel_core::paths::to_native(installation.root(), (*manifest)->launch.exe));
}

}  // namespace

std::expected<std::string, std::string> Launcher::suggest_install_dir(std::string_view id) const {
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  // A player who reinstalls expects the game back where it was.
  if (auto was = runtime_.read(
          id, [](const GameRuntime* r) { return r ? r->uninstalled_from : std::nullopt; }))
    return std::move(*was);
  const char* home = std::getenv("HOME");
  return suggested_install_dir(home ? std::optional<std::string_view>(home) : std::nullopt);
}

std::expected<FolderCheck, std::string> Launcher::check_install_dir(std::string_view id,
                                                                    std::string_view path,
                                                                    const FolderAsk& ask) const {
  auto checked = check_folder_within(
      folder_threads_, {.limit = ask.limit, .ends = {ask.superseded, threads_.stop_flag()}}, path,
      install_bytes(id), launch_exe(id), FolderProbe::system(check_turns_));
  if (checked) return std::move(*checked);
  if (ask.superseded.is_raised()) return std::unexpected(std::string(text::kCheckSuperseded));
  return std::unexpected(std::string(kShuttingDown));
}

std::expected<orvel_core::Result<FolderLock>, std::string> Launcher::lock_folder(
    const fs::path& root, const orvel_core::CancelFlag& cancel) const {
  return on_folder<orvel_core::Result<FolderLock>>(
      [root](const orvel_core::CancelFlag&) { return FolderLock::take(root); }, cancel);
}

std::expected<GameView, std::string> Launcher::choose_install_dir(std::string_view id,
                                                                  std::string_view path,
                                                                  bool start) {
  auto check = check_install_dir(id, path);
  if (!check) return std::unexpected(std::move(check.error()));
  if (check->problem) return std::unexpected(std::move(*check->problem));
  if (auto picked = pick_install_dir(id, check->path); !picked)
    return std::unexpected(std::move(picked.error()));
  refresh(id);
  if (start) {
    const JobKind kind = view(id).installed ? JobKind::Update : JobKind::Install;
    if (auto started = start_job(id, kind); !started) return std::unexpected(started.error());
  }
  return view(id);
}

std::expected<void, std::string> Launcher::move_install(std::string_view id,
                                                        std::string_view path) {
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  const Choice choice = choice_of(id);
  const bool installed =
      runtime_.read(id, [](const GameRuntime* r) { return r && r->installed.has_value(); });
  if (!choice.install_dir || !installed) return std::unexpected(std::string(text::kMoveNothing));
  // The folder moved from is emptied at the end: a game that runs from it keeps its files. It
  // is looked at only so long: one on a mount that stopped answering refuses with its sentence.
  const auto exe_runs = on_folder<bool>(
      [dir = fs::path(*choice.install_dir)](const orvel_core::CancelFlag&) {
        return installed_exe_runs(Installation(dir));
      },
      threads_.stop_flag());
  if (!exe_runs) return std::unexpected(exe_runs.error());
  if (*exe_runs || game_runs_here(*this, id)) return std::unexpected(std::string(text::kMoveBusy));
  auto check = check_install_dir(id, path);
  if (!check) return std::unexpected(std::move(check.error()));
  if (check->problem) return std::unexpected(std::move(*check->problem));
  if (same_folder(*choice.install_dir, check->path))
    return std::unexpected(std::string(text::kMoveSameFolder));
  if (auto picked = pick_install_dir(id, check->path, *choice.install_dir); !picked)
    return std::unexpected(std::move(picked.error()));
  if (auto started = start_job(id, JobKind::Move); !started) {
    refresh(id);
    return std::unexpected(std::move(started.error()));
  }
  return {};
}

std::expected<Uninstalled, std::string> Launcher::uninstall(std::string_view id) {
  const std::string busy(text::kUninstallBusy);
  if (is_busy(id)) return std::unexpected(busy);
  const Choice choice = choice_of(id);
  // Held from before the removal until the folder is forgotten: meanwhile it cannot be picked,
  // so no pick lands between the two to be undone.
  std::optional<FolderClaims::Claim> removal;
  std::vector<std::string> left;
  const orvel_core::CancelFlag& stop = threads_.stop_flag();
  // Each step that looks at the folder first waits for it only so long: one on a mount that
  // stopped answering is left to its thread, and the removal is refused with its sentence.
  const auto there = [&]() -> std::expected<bool, std::string> {
    if (!choice.install_dir) return false;
    return on_folder<bool>(
        [dir = fs::path(*choice.install_dir)](const orvel_core::CancelFlag&) {
          std::error_code ec;
          return fs::exists(fs::symlink_status(dir, ec));
        },
        stop);
  }();
  if (!there) return std::unexpected(there.error());
  if (*there) {
    const fs::path dir(*choice.install_dir);
    // The folder is held for the whole removal: a job of this launcher cannot claim it, one of
    // another launcher cannot take its lock file, so nothing is written into it meanwhile.
    auto claim = folder_claims_.claim_for_removal(dir, stop);
    if (!claim) {
      return std::unexpected(
          claim.error() == FolderClaims::Refusal::Cancelled ? std::string(kShuttingDown) : busy);
    }
    removal.emplace(std::move(*claim));
    auto lock = lock_folder(dir, stop);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (!*lock) return std::unexpected(UiError::from_core(lock->error()).message);
    const Installation installation = (*lock)->installation();
    // Checked again while the folder is held: a job marked since waits for the folder and has
    // it next, so the game stays for it. One marked from here on waits for the removal and then
    // works on the folder only while it is still the chosen one.
    const auto exe_runs = on_folder<bool>(
        [installation](const orvel_core::CancelFlag&) { return installed_exe_runs(installation); },
        stop);
    if (!exe_runs) return std::unexpected(exe_runs.error());
    if (*exe_runs || game_runs_here(*this, id)) return std::unexpected(busy);
    auto removed = installation.uninstall();
    if (!removed) return std::unexpected(removed.error().message());
    for (const auto& mount : *removed) {
      left.push_back(orvel_core::error::utf8_lossy(mount.native()));
      orvel_core::log::warn(text::kLogTarget, orvel_core::fsutil::kLeftMounted, left.back());
    }
  }
  // The folder forgotten only while nothing was written of it since the choice was read,
  // whatever else changed meanwhile: a folder picked since stays chosen (the removed one too, when
  // it was picked again before the removal held it), and so does the record of a job started on
  // it.
  auto forgotten =
      write_folders(id, {.chosen = InstallDirWrite{std::nullopt, choice.install_dir_generation},
                         .record = [&](GameRuntime& r) {
                           if (choice.install_dir) r.uninstalled_from = choice.install_dir;
                           r.installed.reset();
                           r.download_estimate.reset();
                           r.progress.reset();
                           r.paused_kind.reset();
                           r.job_error.reset();
                         }});
  removal.reset();
  // The files are gone, but the settings still name the folder: told, and the refresh shows the
  // folder as it is now.
  if (!forgotten) {
    refresh(id);
    return std::unexpected(std::move(forgotten.error()));
  }
  refresh(id);
  return Uninstalled{view(id), std::move(left)};
}

}  // namespace orvel_launcher::launcher
