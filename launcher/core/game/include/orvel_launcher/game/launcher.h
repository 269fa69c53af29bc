// The launcher core: the `Launcher` (this file, its parts in launcher_*.cpp) and each game's life
// around it: the runtime record, the views the pages get, refresh and channel switches, jobs and
// the folders they work on, play, the menu-bar model and the start-up clean-up. It may use base,
// settings, reports and content, which reach it only through seams of their own (a report reads
// it through `ReportSource`).
//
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
// after the other, never two at once, with two exceptions: the game view reads the content cache
// (its own locks) while it holds the runtime-table lock, and a change of what a game follows
// (`change_choice`, `pick_install_dir`, `write_folders`) updates the game's record while it holds
// the settings lock, so the two change in one step, and `start_job` reads the choice and marks
// the job under one hold of it, so that a switch of the channel or the pin, decided under it too,
// either sees the job or is what the job installs. Nothing takes the settings lock while it holds
// the runtime-table lock. The settings lock is held across the save of settings.json, so saves
// never interleave and the file always shows the settings of one moment (and across the read of a
// settings.json that could not be read before, which decides what a change starts from); it is
// never held across a network request or a folder the user names. The other three are held
// for memory work only. No lock is held across a network request, a job, the install engine, a
// process start, a port call or the menu-bar refresh.
//
// Threads: every member is safe to call from any thread. Every thread the launcher core starts
// goes through `threads()` (thread_set.h), so quitting can stop and join it.
#pragma once

#include <atomic>
#include <chrono>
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
#include <variant>
#include <vector>

#include "orvel/engine.h"
#include "orvel/fsutil.h"
#include "orvel/model.h"
#include "orvel/rate_limiter.h"
#include "orvel/remote.h"
#include "orvel_launcher/base/ports.h"
#include "orvel_launcher/base/thread_set.h"
#include "orvel_launcher/content/content_cache.h"
#include "orvel_launcher/content/news.h"
#include "orvel_launcher/game/channel_switch.h"
#include "orvel_launcher/game/folder_check.h"
#include "orvel_launcher/game/folder_guard.h"
#include "orvel_launcher/game/game_view.h"
#include "orvel_launcher/game/page_values.h"
#include "orvel_launcher/game/runtime.h"
#include "orvel_launcher/game/tray.h"
#include "orvel_launcher/settings/config.h"
#include "orvel_launcher/settings/settings.h"

namespace orvel_launcher::launcher {

// Fixed texts and the log target of the launcher core.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::launcher";
inline constexpr std::string_view kUnknownGame = "unknown game '{}'";
// Channel and build choice.
inline constexpr std::string_view kPickGone =
    "the picked build {} is no longer on {}; following its newest build again";
// Refresh.
inline constexpr std::string_view kRecoverFailed =
    "could not finish an interrupted update of {}: {}";
inline constexpr std::string_view kCheckFailed = "checking {}/{} failed: {}";
inline constexpr std::string_view kHistoryFailed = "reading the build list of {}/{} failed: {}";
inline constexpr std::string_view kPickFailed =
    "could not read the picked build ({}); showing the channel's newest";
inline constexpr std::string_view kManifestFailed = "could not fetch the manifest of {}: {}";
inline constexpr std::string_view kNewsFailed = "could not read the news of {}: {}";
// Jobs.
inline constexpr std::string_view kNoInstallDir = "Choose an install folder first.";
inline constexpr std::string_view kJobRunning = "A download is already running.";
inline constexpr std::string_view kCloseGame = "Close the game before updating.";
inline constexpr std::string_view kUnknownGameNoId = "unknown game";
inline constexpr std::string_view kJobFailed = "{} of {} failed: {}";
inline constexpr std::string_view kJobFinished =
    "{} of {} finished: {} downloaded, {} reused, {} files rebuilt in {:.0f}s";
inline constexpr std::string_view kMoveCleanupFailed = "moved {}, but could not remove {}: {}";
inline constexpr std::string_view kMoveLeftBehind =
    "moved {}, but another install folder was chosen meanwhile; the moved copy stays in {}";
inline constexpr std::string_view kThreadFailed = "could not start the thread {}: {}";
inline constexpr std::string_view kJobWaits =
    "{} of {} lost its connection and tries again in {}s: {}";
inline constexpr std::string_view kJobReconnected = "{} of {} reaches its server again";
inline constexpr std::string_view kJobLetGo =
    "{} of {} not run: {} is no longer its install folder";
// What the pages show of that job: the job's kind ("install", "update"...) first.
inline constexpr std::string_view kJobLetGoShown =
    "The {} didn’t run: the game’s install folder changed while it waited. Start it again if you "
    "still want it.";
inline constexpr std::string_view kFolderUsedHere =
    "A download of another game is using this game folder right now. Try again when it has "
    "finished.";
inline constexpr std::string_view kMoveStaysPending = "the move of {} stays pending: {}";
// Starting the game.
inline constexpr std::string_view kNotInstalled = "not installed";
inline constexpr std::string_view kHostUnreachable =
    "host unreachable, launching the installed build";
inline constexpr std::string_view kInstallDamaged = "The install is damaged; run Verify & repair.";
inline constexpr std::string_view kFilesWrong = "{} files missing or wrong size, e.g. {}";
inline constexpr std::string_view kCouldNotStart = "Could not start the game: {}";
inline constexpr std::string_view kLaunched = "launched {} (pid {})";
inline constexpr std::string_view kGameExited = "game exited: {}";
inline constexpr std::string_view kTooManyWindows =
    "That’s as many game windows as the launcher opens.";
inline constexpr std::string_view kCouldNotStartAnother = "Could not start another game: {}";
inline constexpr std::string_view kLaunchedWindow = "launched game window {} (pid {})";
inline constexpr std::string_view kWindowExited = "game window {} exited: {}";
inline constexpr std::string_view kUnwatched =
    "could not watch the game {} ({}); it no longer counts as running";
// Install folders.
inline constexpr std::string_view kUninstallBusy =
    "Close the game and stop downloads before uninstalling.";
inline constexpr std::string_view kMoveBusy = "Close the game and stop downloads before moving it.";
inline constexpr std::string_view kMoveNothing = "Install the game before moving it.";
inline constexpr std::string_view kMoveSameFolder = "The game is in this folder already.";
inline constexpr std::string_view kFolderBeingEmptied =
    "The launcher is removing the game from this folder right now. Pick it again once that is "
    "done.";
inline constexpr std::string_view kFolderNoAnswer =
    "The game’s folder didn’t answer in time. If it’s on a network or removable drive, check "
    "that it’s connected, then try again.";
inline constexpr std::string_view kCheckSuperseded =
    "a newer check of the folder replaced this one";
inline constexpr std::string_view kMoveFromNoAnswer =
    "the folder {} moved from did not answer in time; the move of {} downloads what it would "
    "have copied from there";
// Channel, pinned build and QA builds.
inline constexpr std::string_view kPickQaFirst = "Pick the QA build first (Build: QA).";
inline constexpr std::string_view kPinGone = "That build is no longer available. Pick another one.";
inline constexpr std::string_view kChoiceChanged =
    "The game’s channel or build changed meanwhile. Pick the build again.";
inline constexpr std::string_view kSwitchQaFirst = "Switch to Build: QA first.";
// Why a switch of the channel or the pin is refused, as the QA tools say it before they ask.
inline constexpr std::string_view kSwitchAfterGame = "Close the game first.";
inline constexpr std::string_view kSwitchAfterJob =
    "Wait for the current download (or cancel it) first.";
// How a channel switch ends without storing anything besides a refusal.
inline constexpr std::string_view kSwitchCancelled = "The switch was cancelled.";
inline constexpr std::string_view kSwitchSuperseded =
    "Another channel or build was chosen meanwhile, so this switch was not made.";
// The check error of a channel switched to whose refresh did not finish within the switch's
// time limit.
inline constexpr std::string_view kSwitchUnanswered = "The download server did not answer in time.";
inline constexpr std::string_view kEstimateGone = "That build is no longer available.";
}  // namespace text

// The event a successful job sends to every page.
inline constexpr std::string_view kJobFinishedEvent = "job-finished";
// The event a refresh sends to every page when the game's news is not what the pages were last
// given: {gameId, news} with the news as `news` answers it.
inline constexpr std::string_view kNewsChangedEvent = "news-changed";
// A refresh reads a game's news for the pages at most this often.
inline constexpr std::chrono::seconds kNewsReadSpacing{60};
// The event a game started by play sends to every page when it ends: {gameId, seconds, exitCode}.
inline constexpr std::string_view kGameExitedEvent = "game-exited";
// The event a start from the menu bar that did not launch sends to every page: the outcome.
inline constexpr std::string_view kPlayOutcomeEvent = "play-outcome";
// The instance numbers of extra game windows, and the player log each one writes.
inline constexpr std::uint32_t kFirstExtraWindow = 2;
inline constexpr std::uint32_t kLastExtraWindow = 4;
inline constexpr std::string_view kExtraPlayerLog = "Player-{}.log";
// How long the maintenance thread sleeps between two passes over the games.
inline constexpr std::chrono::seconds kMaintenancePeriod{600};
// How long a job that lost its connection waits before it tries again (the pages count it down).
inline constexpr std::chrono::seconds kConnectionRetry{12};
// The most download connections a job opens.
inline constexpr std::uint64_t kMaxConnections = 32;

// The platform name of every channel, history and manifest path.
inline constexpr std::string_view kPlatform = "macos-arm64";
// Attempts per request: the job remote retries hard, the document remote gives up sooner (but
// asks every mirror before it answers that a document is missing: `NotFound::EveryMirror`).
inline constexpr std::uint32_t kJobAttempts = 6;
inline constexpr std::uint32_t kDocumentAttempts = 2;
// The switch-estimate manifests are dropped all at once when this many are kept.
inline constexpr std::size_t kEstimateManifestLimit = 8;

// The first configured game whose id equals `id` byte for byte (never null), or
// "unknown game '{}'" with the id. Takes no lock.
std::expected<const config::GameConfig*, std::string> require_game(
    std::span<const config::GameConfig> games, std::string_view id);

// The configured game's default channel; "live" for an id that is not configured.
std::string default_channel(std::span<const config::GameConfig> games, std::string_view id);

// Brings the main window back: unminimises, shows and focuses it when it exists; failures are
// ignored.
void show_main_window(ports::AppPort& app);

// The download workers of a job: `connections` clamped to 1..32, and with a download limit at
// most one per 256 KiB/s of it (at least one).
std::size_t download_workers(std::uint64_t connections, std::uint64_t download_limit_kbps);

// How a check of a proposed folder is waited for (`Launcher::check_install_dir`): `limit` for the
// folder to answer, and `superseded`, raised once whoever asked no longer needs the answer (the
// page asked again).
struct FolderAsk {
  std::chrono::milliseconds limit = kFolderAnswerLimit;
  orvel_core::CancelFlag superseded;
};

class Launcher : public std::enable_shared_from_this<Launcher> {
 public:
  using Manifest = orvel_core::model::Manifest;

  // Builds the launcher core, reading only local files and contacting no server: the settings
  // from settings.json in the data folder `data` (missing: defaults, silently; damaged: defaults
  // and a warning, the file left alone; could not be read: the defaults stand in, nothing is saved
  // until a read succeeds, see `settings_unread`), the download limiter at `downloadLimitKbps` ×
  // 1024 bytes per second (saturating), the job remote (6 attempts, the shared limiter) and the
  // document remote (2 attempts, a limiter of its own that never limits) over the `cdn` entries
  // joined with ",", the key ring of `trustedKeys`, one runtime record per configured game id, the
  // document client and the cached looks of its "content" folder. Everything it keeps in the data
  // folder is reached through `data`, the folder's door. `ports.app` and `ports.tray` must be set.
  // Fails with the display text of the first core error among the two remotes and the key ring
  // (for example "invalid data: mirrors must all be http(s) URLs"), or of a door that could not
  // be opened again; nothing is left behind then.
  static std::expected<std::shared_ptr<Launcher>, std::string> create(
      ports::Ports ports, config::LauncherConfig config,
      std::shared_ptr<const orvel_core::fsutil::Tree> data);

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
  // The data folder's door (read through it; a thread that walks folders takes a `clone`).
  const orvel_core::fsutil::Tree& data_folder() const { return *data_; }
  // settings.json as logs and errors show it.
  std::filesystem::path settings_path() const { return data_->shown(settings::kFileName); }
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
  // Why settings.json could not be read, while it could not: until a read succeeds the settings
  // are the defaults standing in, and every change is refused unsaved.
  std::optional<settings::ReadFailure> settings_unread() const;
  // Reads settings.json again when it could not be read before (the pages' "Try again"); answers
  // the settings, or why the read failed again. A read that succeeds makes them the settings and
  // moves every game's choice on, as a change of what it follows does.
  [[nodiscard]] std::expected<settings::Settings, settings::ReadFailure> read_settings_again();
  // The one way settings change: under the settings lock `change` edits them, settings.json is
  // saved and the limiter's rate is set again from `downloadLimitKbps`, changed or not. Returns a
  // copy taken before the lock is released. When the save fails, the settings in memory go back
  // to what they were (what the file still holds) and the answer is "could not save settings:
  // {}" with the write's error. While settings.json could not be read it is read again first;
  // when that fails too nothing changes and the answer is `ReadFailure::not_saved`. `change` does
  // memory work only.
  [[nodiscard]] std::expected<settings::Settings, std::string> change_settings(
      const std::function<void(settings::Settings&)>& change);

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

  // ---- Channel and build choice (launcher_channel.cpp).

  // What the game follows, read under one hold of the settings lock, with the generation of
  // that choice: every change of the channel, the pin or the install folder raises it (see
  // `change_choice`). A write decided from this read is made only while the generation is still
  // current, so it never lands over a newer choice. `install_dir_generation` counts the writes of
  // the install folder alone, the user's pick of the folder already chosen included: what work
  // writes of the folder it read is gated on it (see `write_folders`), so a change of the channel
  // or the pin meanwhile does not stop it, and a pick made meanwhile always stands.
  struct Choice {
    std::uint64_t generation = 0;
    std::uint64_t install_dir_generation = 0;
    std::string channel;                      // the stored choice, else the default channel
    std::optional<std::string> pinned_build;  // none on the default channel
    std::optional<std::string> install_dir;
    // The channel a switch in progress checks before it decides (`set_channel`).
    std::optional<std::string> switching;
  };
  Choice choice_of(std::string_view id) const;
  // The channel the game follows: its stored choice, else its default channel.
  std::string channel_of(std::string_view id) const;
  // The hidden-folder secret of `channel`: none for the game's default channel, else what
  // "qa-secrets.json" gives (qa_secrets.h), read now. A channel with a secret is a QA channel.
  // Errors: the secrets file could not be read (`Io` "read" naming it): then it is unknown
  // whether the channel is a QA channel, and nothing is read from either of its folders.
  orvel_core::Result<std::optional<std::string>> channel_secret(std::string_view id,
                                                                std::string_view channel) const;
  // The pinned build id; none on the game's default channel, whatever the settings hold.
  std::optional<std::string> pinned_build(std::string_view id) const;
  // Whether the content server says it has no document of `channel` for the game (HTTP 404 from
  // every mirror, or no such file in a local folder), read now with the channel's secret; the
  // read ends when `cancel` is raised. A read that fails otherwise, or is stopped, answers false:
  // the caller decides what a stopped one means.
  bool channel_missing(std::string_view id, std::string_view channel,
                       const orvel_core::CancelFlag& cancel) const;
  // Cancels the game's channel switch while it checks its channel: it stores nothing and answers
  // "The switch was cancelled.", and the pages are sent the view without it. Nothing happens
  // without one, or once it has decided. Takes the settings lock only; answers at once.
  void cancel_switch(std::string_view id);

  // The channel document with the pinned build in place of the channel's own (and `required`
  // set), with that build's manifest.
  struct PickedBuild {
    orvel_core::model::ChannelDoc document;
    orvel_core::engine::FetchedManifest manifest;
  };
  // Changes what the game follows (its channel or pin; its install folder only through the
  // user's pick and `write_folders`): under the settings lock
  // `change` edits the game's settings and answers whether it changed them; when it did, they are
  // saved as `change_settings` saves them, the choice's generation is raised and, still under the
  // settings lock, the record drops its cached manifest, takes the new generation and gets
  // `record` (when given), so that a refresh that read the choice before stores nothing over the
  // refresh that follows the change. A change decided from an earlier read checks in `change`
  // that what it read still holds (and answers false otherwise), or passes `only_at`: then
  // nothing changes unless the generation is still that one. A change stored here ends a channel
  // switch still checking its channel: this choice is newer. Answers whether it changed; a
  // failed save changes nothing (memory keeps what the file holds) and answers its error.
  // `change` and `record` do memory work only.
  [[nodiscard]] std::expected<bool, std::string> change_choice(
      std::string_view id, const std::function<bool(settings::GameSettings&)>& change,
      std::optional<std::uint64_t> only_at = std::nullopt,
      const std::function<void(GameRuntime&)>& record = {});
  // Edits the game's settings as `change_choice` does, only while the choice is still at
  // `generation`, and without raising it: for what a refresh or a job writes of the choice it
  // read (a QA channel's pin of its current build, a pin found gone), which changes nothing the
  // game follows. `change` answers whether it changed them (only then are they saved); it does
  // not run when the generation is another. Answers whether the settings changed, or the error
  // of a failed save (then nothing changed).
  [[nodiscard]] std::expected<bool, std::string> change_settings_at(
      std::string_view id, std::uint64_t generation,
      const std::function<bool(settings::GameSettings&)>& change);

  // Resolves the pin of `choice` against `document`, the document of its channel just read with
  // `secret`. None without a secret, without a pin, or when the pin is the document's own build.
  // Otherwise reads the channel's history: when a history document was received and lacks the
  // pinned build (or it has no manifest), answers none and, while `choice` is current and no
  // newer document of the channel was seen than `document` (its `seen_seq`), clears and saves the
  // pin and logs "the picked build {} is no longer on {}; following its newest build again";
  // when the server has no history document (404, for example a mirror that has not synced it
  // yet) the pin stays and the 404 is returned. Else the build with its sizes taken from its
  // manifest (the record's cached manifest when it is that build's, else fetched). `read`, when
  // given, is the history just received with `document`, and is not fetched again.
  // Errors: the fetch errors unchanged.
  orvel_core::Result<std::optional<PickedBuild>> picked_build(
      std::string_view id, const Choice& choice, const std::optional<std::string>& secret,
      const orvel_core::model::ChannelDoc& document, const orvel_core::CancelFlag& cancel,
      const orvel_core::model::HistoryDoc* read = nullptr);

  // ---- Refresh (launcher_refresh.cpp).

  // Brings the game's record up to date with its install folder and its channel (the installed
  // build, the channel's build and an update's estimate, a game running outside the launcher, a
  // job that can be resumed), finishing an interrupted update when nothing else holds the folder;
  // then `tray::refresh` and a check of the game's launcher content. Never fails; problems are
  // logged or stored as the record's `check_error`. An id that is not configured changes nothing.
  // Its requests end when the launcher stops (the thread set's stop flag).
  void refresh(std::string_view id);
  // The same, its requests ended by `cancel`; a refresh cancelled before its store changes
  // nothing. Background threads pass the thread set's stop flag.
  void refresh(std::string_view id, const orvel_core::CancelFlag& cancel);
  // `retry_now`, `refresh`, then `view`: the job of the command `refresh_game`.
  GameView refresh_and_view(std::string_view id);

  // ---- View (launcher_view.cpp).

  // The game's view from its configuration (a placeholder for an id that is not configured),
  // settings, record (a default one when it has none; nothing is inserted) and cached look, with
  // the channel of a switch in progress. Its `seq` is taken before anything is read and is
  // higher than that of every view begun before it: a view begun after a change (as the one
  // every change sends to the pages) outranks every view that may have missed the change. Reads
  // memory and tests that cached images exist; never fails.
  GameView view(std::string_view id) const;

  // ---- Jobs (launcher_jobs.cpp).

  // Starts an install, update, repair or move of the game on the thread "job-{id}". Refusals, in
  // this order: "unknown game '{}'", "Choose an install folder first.", "A download is already
  // running.", "Close the game before updating.". Otherwise marks the job in the record (clearing
  // `paused_kind` and `job_error`, and `progress` unless it is of a paused or failed job of this
  // kind, which goes on from there), calls `tray::refresh` and starts the thread. When the thread
  // cannot be started the job is unmarked again, `tray::refresh` runs and the system's error text
  // is returned. Two concurrent starts of one game: exactly one succeeds.
  //
  // The job: takes the folder, then fetches the channel and the manifest and runs the engine.
  // When that fails for a lost connection (`remote::is_connection_failure`) it waits, its
  // progress kept and the record's `retry_at` set, `kConnectionRetry` or until `retry_now`, and
  // tries again, as often as it takes; pause and cancel end the wait within `kCancelSlice`. Any
  // other failure ends it. A cancelled job that installed nothing leaves its folder as it found
  // it: no staging, no lock file, no state folder, and the folders it made gone (when empty).
  std::expected<void, std::string> start_job(std::string_view id, JobKind kind);
  // Pause or cancel; takes no lock but the runtime table's, so it answers at once whatever holds
  // the install folder. A running job gets the mode, then its flag raised; its thread records the
  // outcome (one still waiting for its folder while a refresh recovers it ends within
  // `kCancelSlice`, leaving the folder as it is). Without a job, cancel discards a paused job:
  // `paused_kind`, `progress` and `job_error` are cleared and `tray::refresh` runs here, and the
  // staging folder is removed on the thread "job-{id}" once no refresh recovers the folder any more
  // (a job that claimed the folder first keeps it), then `tray::refresh` runs again. Pause without
  // a job does nothing. Never fails.
  void stop_job(std::string_view id, StopMode mode);
  // Starts the paused kind, else the last started kind, else update when installed, install when
  // not. "unknown game" (no id) for a game without a record; else `start_job`'s refusals.
  std::expected<void, std::string> resume_job(std::string_view id);
  // A job of the game that waits for its connection tries again now; nothing else happens.
  void retry_now(std::string_view id);
  // The engine's progress callback of the game's job: stores in the game's existing record what
  // the job shows next (`progress::onward` of the stored snapshot and this one, so it never goes
  // back), then `tray::refresh`. The engine calls it at most every 100 ms and at each phase
  // change, so the pages get no more updates than that.
  void on_progress(std::string_view id, const orvel_core::progress::Progress& progress);

  // ---- Starting the game (launcher_play.cpp).

  // What starting the installed game runs.
  struct LaunchPlan {
    std::filesystem::path exe;  // absolute, inside the install folder
    std::filesystem::path install_dir;
    std::vector<std::string> args;  // the manifest's launch arguments
    // "-orvelLauncher", "-orvelBuild", the installed build id, "-orvelChannel", the channel.
    std::vector<std::string> launcher_args;
  };
  // Whether the installed game may start. busy while a job runs (checked before anything else);
  // then the game is refreshed and the answer is notInstalled, maintenance, updateRequired (only
  // a required update of another build), repairNeeded (files missing or of another size) or the
  // plan. A failed channel check that is offline (no connection, a server error) skips the
  // channel's checks with the warning "host unreachable, launching the installed build". Errors:
  // "not installed" (no install folder), "unknown game" (no record), the message of any other
  // failed channel check, an unreadable installed manifest's display text, "The install is
  // damaged; run Verify & repair." (no installed manifest).
  std::expected<std::variant<PlayOutcome, LaunchPlan>, std::string> prepare_play(
      std::string_view id);
  // Starts the installed game: alreadyRunning while a game started here runs or (right before
  // the start) while its executable runs; `prepare_play`'s outcome or error; "Could not start the
  // game: {}" when it cannot start (nothing recorded). On a start: the record shows it running
  // (`running_since`, a new `last_run`), the menu bar is refreshed, `onGameStart` is applied
  // ("keep": nothing; "close": the application exits with 0; else the main window is hidden until
  // the game ends) and the thread "game-{id}" watches it: when the game ends it completes
  // `last_run`, brings back a window it hid, refreshes the game and sends "game-exited". When
  // that thread cannot start, the game no longer counts as running and a hidden main window comes
  // back at once. Answers launched.
  std::expected<PlayOutcome, std::string> play(std::string_view id);
  // One more copy of the game, whether or not it runs already: `prepare_play`'s outcome or error;
  // "unknown game" without a record; "That’s as many game windows as the launcher opens." while
  // windows 2, 3 and 4 are open; else the lowest free number is taken, the game gets
  // "-orvelInstance" and the number (and "-logFile" with its own player log "Player-{n}.log" when
  // the game has a player-log folder, created here) after the launcher's arguments, and starts as
  // a new instance; "Could not start another game: {}" gives the number back. The thread
  // "window{n}-{id}" frees the number when the copy ends. Answers launched.
  std::expected<PlayOutcome, std::string> play_another(std::string_view id);
  // The menu bar's Play: `play` on the thread "menu-play". Launched: nothing more; otherwise the
  // main window is brought back and an outcome (not an error) is sent to every page as
  // "play-outcome". Fails only when the thread cannot start.
  std::expected<void, std::string> start_menu_play(std::string_view id);

  // ---- Install folders (launcher_folders.cpp).

  // The folder proposed for a game: the folder it was uninstalled from while this launcher runs,
  // else HOME (else "/Users/Shared") with "Library" and "Orvel". "unknown game '{}'" for a game
  // that is not configured.
  std::expected<std::string, std::string> suggest_install_dir(std::string_view id) const;
  // `check_folder` of `path` with the game's `install_bytes` and `launch_exe`, on a thread of
  // `folder_threads` (`check_folder_within`); changes nothing. It waits only for checks of
  // folders at, above or below it; one whose folder does not answer within `ask.limit` answers
  // for itself (`unanswered_check`: not usable, "This folder didn’t answer in time. …"). Errors:
  // "the launcher is shutting down" when the launcher's stop flag, and "a newer check of the
  // folder replaced this one" when `ask.superseded`, ended the wait first.
  std::expected<FolderCheck, std::string> check_install_dir(std::string_view id,
                                                            std::string_view path,
                                                            const FolderAsk& ask = {}) const;
  // Checks the folder (its problem is the error, the check's error too; nothing stored), stores
  // the trimmed path as the
  // game's install folder (the user's pick, `pick_install_dir`; while the game is being removed
  // from that folder it is refused with "The launcher is removing the game from this folder right
  // now. Pick it again once that is done." and nothing is stored), refreshes the game and, with
  // `start`, starts an update (a build is installed) or an install; a refused start is the error,
  // the folder stays stored. Answers the view taken last.
  std::expected<GameView, std::string> choose_install_dir(std::string_view id,
                                                          std::string_view path, bool start);
  // Moves the installed game to `path`: checks the folder as `choose_install_dir` does, stores it
  // as the install folder with the one it was in as the folder moved from (the user's pick), and
  // starts the move job, which takes the files from the old folder and empties it once the new
  // one is complete. Errors: "Close the game and stop downloads before moving it." while a job
  // or the game runs; "Install the game before moving it." without an installed build; "The
  // game is in this folder already."; the folder's problem; the pick's error (nothing stored);
  // a refused start (the move stays pending and the next job of the game finishes it).
  std::expected<void, std::string> move_install(std::string_view id, std::string_view path);
  // Removes the game's installation: "Close the game and stop downloads before uninstalling."
  // while a job runs, the game started here runs, an extra window is open or the executable runs;
  // "The game’s folder didn’t answer in time. …" when the folder does not answer a step before the
  // removal (whether it is there, its lock file, its manifest and executable) within
  // `kFolderAnswerLimit`, and "the launcher is shutting down" when the launcher stops meanwhile
  // (each step runs on a thread of `folder_threads`, so a mount that stopped answering holds no
  // thread of the caller; the removal itself runs on the caller's thread once the folder has
  // answered);
  // the page sentence of a held folder lock (`UiError::from_core`) while another launcher works
  // in the folder; the removal's display text when it fails; "the launcher is shutting down"
  // when the launcher stops while a refresh's recovery holds the folder (nothing else changes in
  // all these cases). Holds the folder (against jobs of this launcher and, through the lock file,
  // of others) for the whole removal, and against picks until it is forgotten. Then, unless an
  // install folder was written since the choice was read (a pick of any folder, this one
  // included), the game's install folder is cleared (its other settings stay) and its installed
  // build, estimate, progress, paused job and job error are forgotten; the refreshed view is
  // answered. Files that are not the game's stay where they are, and so does a mount point below
  // the folder with everything under it: the answer names each (`Uninstalled::left_in_place`),
  // and the log says "left {} in place: another disk is mounted there".
  std::expected<Uninstalled, std::string> uninstall(std::string_view id);

  // ---- News, history, channel and QA builds (launcher_news.cpp).
  //
  // Each reads the content server with the launcher's stop flag, so a read in flight ends when the
  // launcher stops; a failed read (a stopped one too) answers the core error's display text.

  // The game's news shown now, pinned items first (news.h); kept as what the pages were given.
  std::expected<std::vector<NewsEntry>, std::string> news(std::string_view id) const;
  // True at most once per `kNewsReadSpacing` per game (monotonic clock); the time is recorded
  // when it answers true.
  bool news_read_due(std::string_view id);
  // Reads the game's news with `cancel` and, when it is not what the pages were last given,
  // keeps it and sends "news-changed". A failed read is logged and changes nothing.
  void pass_on_news(std::string_view id, const orvel_core::CancelFlag& cancel);
  // The history of the game's channel, from its hidden folder on a QA channel.
  std::expected<orvel_core::model::HistoryDoc, std::string> history(std::string_view id) const;
  // The builds of the QA channel's history that can be installed, in its order, marked newest and
  // installed; empty without reading anything when the channel is not a QA channel. The history
  // is the one the game's last check read with the newest build (kept when a later check fails),
  // read now only before the first such check. "unknown game '{}'".
  std::expected<std::vector<QaBuild>, std::string> qa_builds(std::string_view id) const;
  // What switching to `build_id` (none or blank: the channel's current build) would download and
  // occupy. "unknown game '{}'", "Switch to Build: QA first.", "That build is no longer
  // available.". Keeps the target's manifest among the estimate manifests.
  std::expected<SwitchEstimate, std::string> qa_switch_estimate(
      std::string_view id, const std::optional<std::string>& build_id);
  // Pins `build_id` (none or blank: removes the pin, without reading anything). "unknown game
  // '{}'", the switch refusals of `set_channel` (a job or the game running, checked before the
  // read and again when the pin is stored), "Pick the QA build first (Build: QA).", "That build
  // is no longer available. Pick another one.", and "The game’s channel or build changed
  // meanwhile. Pick the build again." when another channel or pin was chosen while the build was
  // checked; then drops the cached manifest, refreshes and answers the view.
  std::expected<GameView, std::string> set_pinned_build(std::string_view id,
                                                        const std::optional<std::string>& build_id);
  // Follows `channel` (trimmed, lower-cased; none, empty or the default channel: the default),
  // as one decision. Refused before anything is stored: "unknown game '{}'", a name that is no
  // valid channel name, "Wait for the current download (or cancel it) first." while a job runs
  // or is paused and "Close the game first." while the game runs (the QA tools' own reasons,
  // checked when the switch starts and again when it is stored), and a channel other than the
  // default that has no build for the game (`channel_missing`, HTTP 404 from every mirror: "This
  // game is not available on this channel yet."). While that check runs the switch is the
  // game's switch in progress (the view's `switching`, sent to the pages); it stores nothing and
  // answers "The switch was cancelled." after `cancel_switch`, "Another channel or build was
  // chosen meanwhile, so this switch was not made." when a later switch or pin came first, and
  // "the launcher is shutting down" at quit. Else the choice is stored with the pin removed, the
  // cached manifest and the channel's last check dropped, the game refreshed and its view
  // answered. The check and the refresh together end within `kSwitchLimit` on the launcher's
  // clock: a check cut there counts as a failure that may pass, a refresh cut there leaves the
  // check error "The download server did not answer in time." (offline).
  std::expected<GameView, std::string> set_channel(std::string_view id,
                                                   const std::optional<std::string>& channel);

  // ---- Background threads (launcher_threads.cpp).

  // The owner of every thread the launcher starts; further shares start theirs here too.
  ThreadSet& threads() const { return threads_; }
  // Starts the maintenance thread: forever, every configured game that is not busy is refreshed,
  // then it sleeps `period`; the first pass runs at once. Fails with the thread's start error.
  std::expected<void, std::string> start_maintenance(
      std::chrono::steady_clock::duration period = kMaintenancePeriod);
  // Starts one pass over every configured game that is not busy (the menu bar's "check").
  std::expected<void, std::string> start_check_games();
  // For quit: raises the launcher's stop flag (its threads and the reads and posts of commands in
  // flight end on it) and asks every running job to pause (its staged data stays for the next
  // start); returns at once. No thread starts afterwards.
  void request_stop();
  // `request_stop`, then joins every thread of the launcher and leaves the threads of the
  // folders' work at once (`FolderThreads::leave`): nobody waits for those any more. Call it from
  // a thread that is not one of the launcher's.
  void stop_threads();
  // For quit: as `stop_threads`, but waits for the launcher's threads and then the folders'
  // only until `deadline`, and leaves those still running then (`ThreadSet::stop_and_join`).
  // Answers how many it left.
  std::size_t stop_threads(std::chrono::steady_clock::time_point deadline);

  // ---- For the menu bar and the job guards.
  tray::TrayState& tray_state() const { return tray_state_; }
  FolderClaims& folder_claims() const { return folder_claims_; }
  // Where work on a folder the user names runs (folder_threads.h).
  FolderThreads& folder_threads() const { return folder_threads_; }

 private:
  // What a job thread is given when its job starts.
  struct JobArgs {
    std::string id;
    JobKind kind;
    Choice choice;  // as the job started: what it installs, and where (`install_dir` is set)
    orvel_core::CancelFlag cancel;
    std::shared_ptr<JobControl> control;
  };
  // The body of the thread "job-{id}".
  void run_job_thread(const JobArgs& job, const orvel_core::CancelFlag& stop);
  // The folder a pending move comes from, read under the settings lock, with the generation of
  // that field (see `write_folders`).
  struct PendingMove {
    std::optional<std::string> from;
    std::uint64_t generation = 0;
  };
  PendingMove pending_move(std::string_view id) const;
  // One try of a job that holds its folder (`installation`, from its lock): the channel, the
  // build and its manifest, the engine. Errors: those of the fetches and of `engine::run_job`,
  // unchanged.
  orvel_core::Result<orvel_core::engine::JobSummary> try_job(
      const JobArgs& job, const PendingMove& move,
      const orvel_core::install::Installation& installation);
  // The wait of a job that lost its connection (`why`, logged once per loss), shown in its
  // record: true when it is to try again, false when it was paused or cancelled meanwhile.
  bool wait_for_connection(const JobArgs& job, const orvel_core::Error& why);
  // What a cancelled job that installed nothing made of `dir` goes (its staging is gone already):
  // the lock file, the state folder and the folders the record says it made, each when empty.
  // Failures are ignored. The caller holds the folder; `installation` is its lock's.
  void leave_as_found(std::string_view id, const std::filesystem::path& dir,
                      const orvel_core::install::Installation& installation);
  // The end of a finished move: removes the game from `move.from`, the folder moved from, while
  // the folder moved to is still the chosen one, and ends the move. Failures are logged.
  void empty_folder_moved_from(const JobArgs& job, const PendingMove& move);
  // The end of a cancelled move that discards what it staged: gives the folder moved from back
  // and ends the move (through `write_folders`). With `tidy` (the job holds the folder moved to,
  // against picks too) it then removes what the move made of that folder, unless it is the
  // chosen one.
  void undo_move(const JobArgs& job, const PendingMove& move, bool tidy);
  // Ends the game's pending move through `write_folders`; a failed save is logged ("the move of
  // {} stays pending: {}") and the next job of the game ends it.
  void end_move(std::string_view id, std::uint64_t generation);

  // The one way anything but the user's own pick (`pick_install_dir`) writes a game's
  // `install_dir` or `moving_from` (the settings reader fills both at start). Each field is
  // written only while its generation is still the one the work read when it began, so whatever
  // was written of it since (a pick of the very folder it names included) stays: a forget after
  // an uninstall, a folder given back after a cancelled move, the end of a move.
  struct InstallDirWrite {
    std::optional<std::string> folder;  // none: the game has no install folder any more
    std::uint64_t generation = 0;       // `Choice::install_dir_generation` as the work began
  };
  struct FolderWrite {
    // The install folder to store, while its generation is still the one given.
    std::optional<InstallDirWrite> chosen = std::nullopt;
    // Ends the pending move (`moving_from` cleared) while its generation is still this one
    // (`PendingMove::generation` as the work began).
    std::optional<std::uint64_t> end_move = std::nullopt;
    // Applied to the game's record when the install folder is written, as `change_choice`
    // applies its own.
    std::function<void(GameRuntime&)> record = {};
  };
  struct FoldersWritten {
    bool chosen = false;      // the install folder
    bool move_ended = false;  // `moving_from`
  };
  // Under the settings lock: writes what `write` asks for, where its gate holds, and raises the
  // generation of each field written; when something was, the settings are saved, and a written
  // install folder also raises the choice's generation and updates the record as
  // `change_choice` does. Answers what was written; when the save fails, nothing was (no
  // field, generation or record changed) and the answer is the save's error.
  [[nodiscard]] std::expected<FoldersWritten, std::string> write_folders(std::string_view id,
                                                                         const FolderWrite& write);
  // The user's pick: under the settings lock, unless the game is being removed from `folder`
  // (`FolderClaims::removing`), stores it as the game's install folder (and, for a move,
  // `moving_from` as the folder moved from), saves the settings, raises the generations of the
  // choice and of the install folder (and of the move) and updates the record as
  // `change_choice` does. A pick of the folder already chosen is a write too. Errors: "The
  // launcher is removing the game from this folder right now. Pick it again once that is done."
  // when refused; the save's error (nothing changed).
  [[nodiscard]] std::expected<void, std::string> pick_install_dir(
      std::string_view id, const std::string& folder,
      const std::optional<std::string>& moving_from = std::nullopt);
  // Under the settings lock: unless `only_at` is given and the game's choice generation is
  // another, `change` edits the game's settings (an entry added when it has none); when it
  // answers that it changed them, the settings are stored and, with `raise`, a channel switch
  // still checking ends, the generation is raised and the record updated as `change_choice`
  // says. Answers the generation after a
  // change, none when nothing changed; a failed save changes nothing and answers its error.
  [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> change_game_settings(
      std::string_view id, std::optional<std::uint64_t> only_at, bool raise,
      const std::function<bool(settings::GameSettings&)>& change,
      const std::function<void(GameRuntime&)>& record = {});
  // settings.json saved with `next`, which then become the settings, and the limiter's rate set
  // again; the settings lock is held. Errors: "could not save settings: {}", and the settings
  // and the limiter stay as the file still holds them; `ReadFailure::not_saved` while the file
  // could not be read (nothing is written over it).
  [[nodiscard]] std::expected<void, std::string> store_settings(settings::Settings next);
  // `work(given_up)` on a thread of `folder_threads_`, waited for at most `kFolderAnswerLimit` and
  // until `cancel` is raised: its result, else "The game’s folder didn’t answer in time. …" or,
  // cancelled, "the launcher is shutting down". `work` owns what it uses.
  template <class T, class F>
  std::expected<T, std::string> on_folder(F work, const orvel_core::CancelFlag& cancel) const {
    auto done = folder_threads_.run<T>(
        std::move(work), {.limit = kFolderAnswerLimit, .ends = {cancel, threads_.stop_flag()}});
    if (!done) {
      return std::unexpected(std::string(
          done.error() == Unanswered::TimedOut ? text::kFolderNoAnswer : kShuttingDown));
    }
    return std::move(*done);
  }
  // True when the system answers a status query of `folder` through `on_folder`.
  bool folder_answers(const std::filesystem::path& folder,
                      const orvel_core::CancelFlag& cancel) const;
  // The folder's lock file taken as `FolderLock::take` takes it, through `on_folder`: the
  // outer error is `on_folder`'s, the inner one the lock's.
  std::expected<orvel_core::Result<FolderLock>, std::string> lock_folder(
      const std::filesystem::path& root, const orvel_core::CancelFlag& cancel) const;
  // Before every change of the settings, the settings lock held: while settings.json could not be
  // read, reads it again; a read that succeeds makes it the settings (the limiter and every game's
  // choice move on, and a pass of `start_check_games` refreshes the games with them).
  // Errors: `ReadFailure::not_saved` of the read that failed again.
  [[nodiscard]] std::expected<void, std::string> settings_to_change();
  // `choice_of` with the settings lock held.
  Choice choice_locked(std::string_view id) const;
  // Why a switch of the channel or the pin is refused now: "Close the game first." while the
  // game is shown playing, "Wait for the current download (or cancel it) first." while it is
  // shown working or paused (the QA tools' own rule), else none. Takes the runtime-table lock.
  std::optional<std::string_view> switch_refusal(std::string_view id) const;
  // A channel switch to `channel` registered as the game's switch in progress, ending the one
  // before it, with its watch started on the thread "switch-{id}" (`ChannelSwitch::watch`).
  // Errors: `switch_refusal`'s, and the thread's start error (nothing registered then).
  std::expected<std::shared_ptr<ChannelSwitch>, std::string> begin_switch(std::string_view id,
                                                                          std::string channel);
  // With the settings lock held, when `running` has checked its channel and would store its
  // choice: unregisters it and answers why it does not stand (it was cancelled, or a later choice
  // came first; the launcher stops; `switch_refusal`), else none.
  std::optional<std::string> decide_switch(std::string_view id,
                                           const std::shared_ptr<ChannelSwitch>& running);
  // Unregisters `running` when it is still the game's switch in progress; answers whether it was.
  bool drop_switch(std::string_view id, const std::shared_ptr<ChannelSwitch>& running);
  // The staging folder of the game's cancelled paused job removed, as `stop_job` describes;
  // nothing is removed when `stop` is raised while a recovery holds the folder.
  void discard_staging(std::string_view id, const orvel_core::CancelFlag& stop);

  Launcher(ports::Ports ports, config::LauncherConfig config, orvel_core::engine::Client client,
           std::shared_ptr<const orvel_core::fsutil::Tree> data,
           orvel_core::fsutil::Tree settings_folder,
           std::shared_ptr<orvel_core::remote::Remote> job_remote,
           std::shared_ptr<orvel_core::remote::RateLimiter> limiter, settings::Settings settings,
           std::optional<settings::ReadFailure> unread, content::ContentCache::Stored looks);

  const ports::Ports ports_;
  const config::LauncherConfig config_;
  mutable content::ContentCache content_cache_;
  const orvel_core::engine::Client client_;
  const std::shared_ptr<const orvel_core::fsutil::Tree> data_;
  const std::shared_ptr<orvel_core::remote::Remote> job_remote_;
  const std::shared_ptr<orvel_core::remote::RateLimiter> limiter_;

  mutable std::mutex settings_mutex_;
  settings::Settings user_settings_;  // under settings_mutex_
  // Why settings.json could not be read; `user_settings_` are the defaults meanwhile. Under
  // settings_mutex_.
  std::optional<settings::ReadFailure> settings_unread_;
  orvel_core::fsutil::Tree settings_folder_;  // under settings_mutex_: where settings.json is saved
  // Per game id; see `Choice`, `PendingMove` and `write_folders`. Kept in memory only, under
  // settings_mutex_.
  struct Generations {
    std::uint64_t choice = 0;
    std::uint64_t install_dir = 0;
    std::uint64_t moving_from = 0;
    // The channel switch in progress, until it decides or ends (see `set_channel`).
    std::shared_ptr<ChannelSwitch> switching;
  };
  std::map<std::string, Generations, std::less<>> generations_;
  // The game's generations, added at 0 when it has none; the settings lock is held.
  Generations& generations_of(std::string_view id);
  // After a change of what the game follows, the settings lock held: raises the choice's
  // generation and updates the record as `change_choice` says.
  void choice_changed(std::string_view id, Generations& generations,
                      const std::function<void(GameRuntime&)>& record);

  mutable RuntimeTable runtime_;

  std::mutex main_hidden_mutex_;
  bool main_hidden_ = false;  // under main_hidden_mutex_

  mutable std::mutex estimate_mutex_;
  std::map<std::string, std::shared_ptr<const Manifest>, std::less<>>
      estimate_manifests_;  // under estimate_mutex_

  // Views made so far: each view's `seq`.
  mutable std::atomic<std::uint64_t> views_made_{0};

  mutable tray::TrayState tray_state_;
  mutable FolderClaims folder_claims_;
  // The write tests of the folders checked; shared with the checks, which may outlive the launcher.
  const std::shared_ptr<FolderTurns> check_turns_ = std::make_shared<FolderTurns>();
  mutable FolderThreads folder_threads_;
  // Last, so it is destroyed (stopping and joining its threads) before everything they use.
  mutable ThreadSet threads_;
};

}  // namespace orvel_launcher::launcher
