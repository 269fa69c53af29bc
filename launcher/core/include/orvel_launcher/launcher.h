// The launcher core's one shared state object.
//
// The set-up step builds one `Launcher` per process with `Launcher::create` from the ports, the
// launcher configuration and the data folder, and every command, launcher thread (jobs, the
// maintenance thread, content checks, game watchers) and window or menu-bar handler reaches the
// launcher core through a `std::shared_ptr<Launcher>`. It owns the configuration, the user's
// settings, the document client and the job remote with the shared download limiter, one runtime
// record per game, the cached launcher looks, the flag for a main window hidden while the game
// runs and the manifests fetched for QA switch estimates. Nothing of it is rebuilt while the
// process runs: a changed configuration needs a restart.
//
// Locks. Four, each guarding only its own field: the settings lock, the runtime-table lock (inside
// `RuntimeTable`), the `main_hidden` lock and the `estimate_manifests` lock. They are taken one
// after the other, never two at once, so no order is needed; the one exception is the game view,
// which reads the content cache (its own locks) while it holds the runtime-table lock. The
// settings lock is held across the save of settings.json, so saves never interleave and the file
// always shows the settings of one moment; the other three are held for memory work only. No lock
// is held across a network request, a job, the install engine, a process start, a port call or
// the menu-bar refresh.
//
// How the rest of the launcher core joins this class. Each further share is one source file of
// its own that defines the members declared in its section below (the section is added with the
// file), reading the fields through the accessors here and changing settings only through
// `change_settings`:
//   launcher_channel.cpp  channel and build choice: default_channel, channel_of, channel_secret,
//                         pinned_build, picked_build
//   launcher_refresh.cpp  refresh of a game, its content check and the thread "content-{id}"
//   launcher_view.cpp     GameView and GameState with their JSON writers, view
//   launcher_jobs.cpp     start_job, stop_job, resume_job, the thread "job-{id}", on_progress
//   launcher_play.cpp     play, prepare_play, open_app_bundle, play_another and the game watchers
//   launcher_folders.cpp  the install-folder check, suggest/check/choose_install_dir, uninstall
//   launcher_news.cpp     news, history, QA builds and switch estimates, set_pinned_build,
//                         set_channel
// A share that needs a further framework service adds a port to `ports::Ports` (ports.h).
//
// Threads: every member is safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvel/engine.h"
#include "orvel/model.h"
#include "orvel/rate_limiter.h"
#include "orvel/remote.h"
#include "orvel_launcher/config.h"
#include "orvel_launcher/content_cache.h"
#include "orvel_launcher/page_values.h"
#include "orvel_launcher/ports.h"
#include "orvel_launcher/runtime.h"
#include "orvel_launcher/settings.h"

namespace orvel_launcher::launcher {

// Fixed texts and the log target of the launcher core.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::launcher";
inline constexpr std::string_view kUnknownGame = "unknown game '{}'";
}  // namespace text

// The platform name of every channel, history and manifest path.
inline constexpr std::string_view kPlatform = "macos-arm64";
// Attempts per request: the job remote retries hard, the document remote gives up sooner.
inline constexpr std::uint32_t kJobAttempts = 6;
inline constexpr std::uint32_t kDocumentAttempts = 2;
// The switch-estimate manifests are dropped all at once when this many are kept.
inline constexpr std::size_t kEstimateManifestLimit = 8;

// The first configured game whose id equals `id` byte for byte (never null), or
// "unknown game '{}'" with the id. Takes no lock.
std::expected<const config::GameConfig*, std::string> require_game(
    std::span<const config::GameConfig> games, std::string_view id);

class Launcher : public std::enable_shared_from_this<Launcher> {
 public:
  using Manifest = orvel_core::model::Manifest;

  // Builds the launcher core, reading only local files and contacting no server: the settings
  // from `<data_dir>/settings.json` (missing: defaults, silently; damaged: defaults and a warning,
  // the file left alone), the download limiter at `downloadLimitKbps` × 1024 bytes per second
  // (saturating), the job remote (6 attempts, the shared limiter) and the document remote (2
  // attempts, a limiter of its own that never limits) over the `cdn` entries joined with ",",
  // the key ring of `trustedKeys`, one runtime record per configured game id, the document client
  // and the cached looks of `<data_dir>/content`. `ports.app` and `ports.tray` must be set.
  // Fails with the display text of the first core error among the two remotes and the key ring
  // (for example "invalid data: mirrors must all be http(s) URLs"); nothing is left behind then.
  static std::expected<std::shared_ptr<Launcher>, std::string> create(
      ports::Ports ports, config::LauncherConfig config, const std::filesystem::path& data_dir);

  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // ---- What never changes after construction.
  const ports::Ports& ports() const { return ports_; }
  ports::AppPort& app() const { return *ports_.app; }
  ports::TrayPort& tray() const { return *ports_.tray; }
  const ports::Clock& clock() const { return *ports_.clock; }
  const config::LauncherConfig& config() const { return config_; }
  content::ContentCache& content_cache() const { return content_cache_; }
  // Documents and manifests; never rate-limited.
  const orvel_core::engine::Client& client() const { return client_; }
  const std::filesystem::path& settings_path() const { return settings_path_; }
  // Chunk downloads of jobs, metered by `limiter`.
  const std::shared_ptr<orvel_core::remote::Remote>& job_remote() const { return job_remote_; }
  const std::shared_ptr<orvel_core::remote::RateLimiter>& limiter() const { return limiter_; }

  // ---- Settings (the settings lock).

  // A copy of all settings.
  settings::Settings settings() const;
  // Runs `f(const Settings&)` under the settings lock and returns its result: for the few values a
  // caller needs without copying everything. `f` does memory work only.
  template <class F>
  auto read_settings(F&& f) const {
    std::lock_guard lock(settings_mutex_);
    return std::forward<F>(f)(std::as_const(user_settings_));
  }
  // The one way settings change: under the settings lock `change` edits them, settings.json is
  // saved (a failure is logged and the change stays in memory) and the limiter's rate is set
  // again from `downloadLimitKbps`, changed or not. Returns a copy taken before the lock is
  // released. `change` does memory work only.
  settings::Settings change_settings(const std::function<void(settings::Settings&)>& change);

  // The game's install folder from the settings, or none.
  std::optional<std::string> install_dir(std::string_view id) const;

  // ---- Runtime records (the runtime-table lock).
  RuntimeTable& runtime() const { return runtime_; }

  // `totalSize` of the build of the game's `channel_doc`; 0 without a record or a document.
  std::uint64_t install_bytes(std::string_view id) const;
  // A job runs, or a game started by the launcher runs; false without a record.
  bool is_busy(std::string_view id) const;
  // `launch.exe` of the game's `cached_manifest`; none without a record or a manifest.
  std::optional<std::string> launch_exe(std::string_view id) const;

  // ---- The main window hidden while a game runs (its own lock).
  void set_main_hidden(bool hidden);
  // The flag's value; it is false afterwards.
  bool take_main_hidden();

  // ---- Manifests of QA switch estimates (their own lock).
  std::shared_ptr<const Manifest> estimate_manifest(std::string_view build_id) const;
  // Keeps `manifest` under `build_id`, first dropping every kept manifest when there are
  // `kEstimateManifestLimit` or more.
  void keep_estimate_manifest(std::string build_id, std::shared_ptr<const Manifest> manifest);

 private:
  Launcher(ports::Ports ports, config::LauncherConfig config, orvel_core::engine::Client client,
           std::filesystem::path settings_path,
           std::shared_ptr<orvel_core::remote::Remote> job_remote,
           std::shared_ptr<orvel_core::remote::RateLimiter> limiter, settings::Settings settings,
           content::ContentCache::Looks looks, const std::filesystem::path& data_dir);

  const ports::Ports ports_;
  const config::LauncherConfig config_;
  mutable content::ContentCache content_cache_;
  const orvel_core::engine::Client client_;
  const std::filesystem::path settings_path_;
  const std::shared_ptr<orvel_core::remote::Remote> job_remote_;
  const std::shared_ptr<orvel_core::remote::RateLimiter> limiter_;

  mutable std::mutex settings_mutex_;
  settings::Settings user_settings_;  // under settings_mutex_

  mutable RuntimeTable runtime_;

  std::mutex main_hidden_mutex_;
  bool main_hidden_ = false;  // under main_hidden_mutex_

  mutable std::mutex estimate_mutex_;
  std::map<std::string, std::shared_ptr<const Manifest>, std::less<>>
      estimate_manifests_;  // under estimate_mutex_
};

}  // namespace orvel_launcher::launcher
