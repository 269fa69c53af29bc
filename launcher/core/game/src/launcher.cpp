// The shared state object itself: creation, the accessors and the settings change.
//
// The rest of the launcher core joins this class one share at a time: each share is a source
// file of its own that defines the members declared in its section of launcher.h, reads the
// fields through the accessors and changes settings only through `change_settings` (what a game
// follows through `change_choice` and `change_settings_at`, and its folders only through the
// user's pick `pick_install_dir` and `write_folders`, both here):
//   launcher_channel.cpp  channel and build choice: default_channel, choice_of, channel_of,
//                         channel_secret, pinned_build, change_choice, picked_build
//   launcher_refresh.cpp  refresh of a game, its content check and the thread "content-{id}"
//   launcher_view.cpp     GameView and GameState with their JSON writers, view
//   launcher_jobs.cpp     start_job, stop_job, resume_job, the thread "job-{id}", on_progress
//   launcher_threads.cpp  the maintenance thread, the menu bar's check pass, stop_threads
//   launcher_play.cpp     play, prepare_play, open_app_bundle, play_another and the game watchers
//   launcher_folders.cpp  the install-folder check, suggest/check/choose_install_dir, uninstall
//   launcher_news.cpp     news, history, QA builds and switch estimates, set_pinned_build,
//                         set_channel
// A share that needs a further framework service adds a port to `ports::Ports` (ports.h). Every
// change of a game's record ends in `tray::refresh` (tray.h), called with no lock held.
#include "orvel_launcher/game/launcher.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "orvel_launcher/game/leftovers.h"

namespace orvel_launcher::launcher {

namespace remote = orvel_core::remote;

std::expected<const config::GameConfig*, std::string> require_game(
    std::span<const config::GameConfig> games, std::string_view id) {
  for (const config::GameConfig& game : games) {
    if (game.id == id) return &game;
  }
  return std::unexpected(fmt::format(text::kUnknownGame, id));
}

std::expected<std::shared_ptr<Launcher>, std::string> Launcher::create(
    ports::Ports ports, config::LauncherConfig config,
    std::shared_ptr<const orvel_core::fsutil::Tree> data) {
  // Settings that cannot be read are no settings: the defaults stand in, and nothing is saved
  // over the file until a later read succeeds (`settings_to_change`).
  auto loaded = settings::load(*data);
  std::optional<settings::ReadFailure> unread;
  if (!loaded) unread = std::move(loaded.error());
  settings::Settings user_settings = loaded ? std::move(*loaded) : settings::Settings{};
  auto settings_folder = data->clone();
  if (!settings_folder) return std::unexpected(settings_folder.error().message());

  auto limiter = std::make_shared<remote::RateLimiter>(
      remote::rate_from_kib_per_second(user_settings.download_limit_kbps), ports.clock);
  const std::string location = fmt::format("{}", fmt::join(config.cdn, ","));
  auto job_remote = remote::open_with_attempts(location, limiter, kJobAttempts);
  if (!job_remote) return std::unexpected(job_remote.error().message());
  auto document_remote =
      remote::open_with_attempts(location, std::make_shared<remote::RateLimiter>(0, ports.clock),
                                 kDocumentAttempts, remote::NotFound::EveryMirror);
  if (!document_remote) return std::unexpected(document_remote.error().message());

  std::vector<orvel_core::signing::KeyText> keys;
  keys.reserve(config.trusted_keys.size());
  for (const auto& key : config.trusted_keys)
    keys.push_back({key.kid, key.public_key});
  auto key_ring = orvel_core::signing::KeyRing::create(keys);
  if (!key_ring) return std::unexpected(key_ring.error().message());

  orvel_core::engine::Client client{std::string(kPlatform), std::move(*document_remote),
                                    std::move(*key_ring)};
  std::vector<std::string> ids;
  ids.reserve(config.games.size());
  for (const auto& game : config.games)
    ids.push_back(game.id);
  // Before this run saves anything: what an earlier one's saves left goes.
  (void)leftovers::remove_from_data_folder(*settings_folder, ids);
  auto looks = content::ContentCache::load_looks(client, ids, *data);

  std::shared_ptr<Launcher> launcher(
      new Launcher(std::move(ports), std::move(config), std::move(client), std::move(data),
                   std::move(*settings_folder), std::move(*job_remote), std::move(limiter),
                   std::move(user_settings), std::move(unread), std::move(looks)));
  for (const auto& id : ids)
    launcher->runtime_.update(id, [](GameRuntime&) {});
  return launcher;
}

Launcher::Launcher(ports::Ports ports, config::LauncherConfig config,
                   orvel_core::engine::Client client,
                   std::shared_ptr<const orvel_core::fsutil::Tree> data,
                   orvel_core::fsutil::Tree settings_folder,
                   std::shared_ptr<remote::Remote> job_remote,
                   std::shared_ptr<remote::RateLimiter> limiter, settings::Settings settings,
                   std::optional<settings::ReadFailure> unread, content::ContentCache::Stored looks)
    : ports_(std::move(ports)),
      config_(std::move(config)),
      content_cache_(data, std::move(looks), ports_.clock),
      client_(std::move(client)),
      data_(std::move(data)),
      job_remote_(std::move(job_remote)),
      limiter_(std::move(limiter)),
      user_settings_(std::move(settings)),
      settings_unread_(std::move(unread)),
      settings_folder_(std::move(settings_folder)) {}

settings::Settings Launcher::settings() const {
  std::lock_guard lock(settings_mutex_);
  return user_settings_;
}

std::optional<settings::ReadFailure> Launcher::settings_unread() const {
  std::lock_guard lock(settings_mutex_);
  return settings_unread_;
}

std::expected<settings::Settings, settings::ReadFailure> Launcher::read_settings_again() {
  std::lock_guard lock(settings_mutex_);
  if (auto read = settings_to_change(); !read) return std::unexpected(*settings_unread_);
  return user_settings_;
}

std::expected<void, std::string> Launcher::settings_to_change() {
  if (!settings_unread_) return {};
  auto loaded = settings::load(settings_folder_);
  if (!loaded) {
    settings_unread_ = std::move(loaded.error());
    return std::unexpected(settings_unread_->not_saved());
  }
  user_settings_ = std::move(*loaded);
  settings_unread_.reset();
  limiter_->set_rate(remote::rate_from_kib_per_second(user_settings_.download_limit_kbps));
  // What was read or decided from the stand-in defaults (a refresh, a job's choice) is of another
  // choice now: the generations move on, as after any change of what a game follows, and every
  // game is looked at again with what the file holds (the pages get the views). The pass waits
  // for this lock to be let go; one that cannot start (the launcher stops) is not needed.
  for (const auto& game : config_.games)
    choice_changed(game.id, generations_of(game.id), {});
  (void)start_check_games();
  return {};
}

std::expected<settings::Settings, std::string> Launcher::change_settings(
    const std::function<void(settings::Settings&)>& change) {
  std::lock_guard lock(settings_mutex_);
  if (auto read = settings_to_change(); !read) return std::unexpected(std::move(read.error()));
  settings::Settings next = user_settings_;
  change(next);
  if (auto stored = store_settings(std::move(next)); !stored)
    return std::unexpected(std::move(stored.error()));
  return user_settings_;
}

Launcher::Generations& Launcher::generations_of(std::string_view id) {
  auto it = generations_.find(id);
  if (it == generations_.end()) it = generations_.emplace(std::string(id), Generations{}).first;
  return it->second;
}

void Launcher::choice_changed(std::string_view id, Generations& generations,
                              const std::function<void(GameRuntime&)>& record) {
  const std::uint64_t generation = ++generations.choice;
  // Under the settings lock: whatever reads the new choice afterwards (a job starting on it, its
  // refresh) finds the record changed already, and nothing here overwrites what it writes.
  runtime_.update_existing(id, [&](GameRuntime* r) {
    if (!r) return;
    r->cached_manifest.reset();
    r->choice_generation = std::max(r->choice_generation, generation);
    if (record) record(*r);
  });
}

// Each writer below edits a copy of the settings, which become the settings only once
// settings.json holds them: what is in memory is always what the file holds, and no generation or
// record moves for a change that was not stored.
std::expected<std::optional<std::uint64_t>, std::string> Launcher::change_game_settings(
    std::string_view id, std::optional<std::uint64_t> only_at, bool raise,
    const std::function<bool(settings::GameSettings&)>& change,
    const std::function<void(GameRuntime&)>& record) {
  std::lock_guard lock(settings_mutex_);
  if (auto read = settings_to_change(); !read) return std::unexpected(std::move(read.error()));
  Generations& generations = generations_of(id);
  if (only_at && *only_at != generations.choice) return std::nullopt;
  settings::Settings next = user_settings_;
  if (!change(next.game(id))) return std::nullopt;
  if (auto stored = store_settings(std::move(next)); !stored)
    return std::unexpected(std::move(stored.error()));
  if (raise) {
    // A choice stored now is newer than a switch still checking its channel, which then stores
    // nothing. A switch's own choice has left its place first (`decide_switch`).
    if (generations.switching) {
      generations.switching->end(ChannelSwitch::End::Superseded);
      generations.switching.reset();
    }
    choice_changed(id, generations, record);
  }
  return generations.choice;
}

std::expected<Launcher::FoldersWritten, std::string> Launcher::write_folders(
    std::string_view id, const FolderWrite& write) {
  std::lock_guard lock(settings_mutex_);
  if (auto read = settings_to_change(); !read) return std::unexpected(std::move(read.error()));
  Generations& generations = generations_of(id);
  FoldersWritten written;
  written.chosen = write.chosen && write.chosen->generation == generations.install_dir;
  written.move_ended = write.end_move && *write.end_move == generations.moving_from;
  if (!written.chosen && !written.move_ended) return written;
  settings::Settings next = user_settings_;
  settings::GameSettings& game = next.game(id);
  if (written.chosen) game.install_dir = write.chosen->folder;
  if (written.move_ended) game.moving_from.reset();
  if (auto stored = store_settings(std::move(next)); !stored)
    return std::unexpected(std::move(stored.error()));
  if (written.chosen) ++generations.install_dir;
  if (written.move_ended) ++generations.moving_from;
  if (written.chosen) choice_changed(id, generations, write.record);
  return written;
}

std::expected<void, std::string> Launcher::pick_install_dir(
    std::string_view id, const std::string& folder, const std::optional<std::string>& moving_from) {
  std::lock_guard lock(settings_mutex_);
  // Whoever removes the game from a folder claims it before it reads which folder is chosen and
  // holds it until it has written what it writes of the choice, and this looks at the claims
  // under the settings lock: a folder is either picked before the removal looks (which then
  // leaves it alone, and leaves it chosen) or refused until the removal is over.
  if (folder_claims_.removing(folder))
    return std::unexpected(std::string(text::kFolderBeingEmptied));
  if (auto read = settings_to_change(); !read) return std::unexpected(std::move(read.error()));
  settings::Settings next = user_settings_;
  next.game(id).install_dir = folder;
  if (moving_from) next.game(id).moving_from = moving_from;
  if (auto stored = store_settings(std::move(next)); !stored)
    return std::unexpected(std::move(stored.error()));
  Generations& generations = generations_of(id);
  ++generations.install_dir;
  if (moving_from) ++generations.moving_from;
  choice_changed(id, generations, {});
  return {};
}

std::expected<void, std::string> Launcher::store_settings(settings::Settings next) {
  // The file's own content is unknown: whatever is saved now would replace it.
  if (settings_unread_) {
    return std::unexpected(settings_unread_->not_saved());
  }
  if (auto saved = next.save(settings_folder_); !saved)
    return std::unexpected(fmt::format(settings::text::kCannotSave, saved.error()));
  user_settings_ = std::move(next);
  limiter_->set_rate(remote::rate_from_kib_per_second(user_settings_.download_limit_kbps));
  return {};
}

std::optional<std::string> Launcher::install_dir(std::string_view id) const {
  return read_settings([&](const settings::Settings& s) -> std::optional<std::string> {
    const auto it = s.games.find(std::string(id));
    return it == s.games.end() ? std::nullopt : it->second.install_dir;
  });
}

std::uint64_t Launcher::install_bytes(std::string_view id) const {
  return runtime_.read(id, [](const GameRuntime* r) -> std::uint64_t {
    return r && r->channel_doc ? r->channel_doc->build.total_size : 0;
  });
}

bool Launcher::is_busy(std::string_view id) const {
  return runtime_.read(id, [](const GameRuntime* r) { return r && (r->job || r->running_since); });
}

std::optional<std::string> Launcher::launch_exe(std::string_view id) const {
  return runtime_.read(id, [](const GameRuntime* r) -> std::optional<std::string> {
    if (!r || !r->cached_manifest || !r->cached_manifest->manifest) return std::nullopt;
    return r->cached_manifest->manifest->launch.exe;
  });
}

void Launcher::set_main_hidden(bool hidden) {
  std::lock_guard lock(main_hidden_mutex_);
  main_hidden_ = hidden;
}

bool Launcher::take_main_hidden() {
  std::lock_guard lock(main_hidden_mutex_);
  return std::exchange(main_hidden_, false);
}

std::shared_ptr<const Launcher::Manifest> Launcher::estimate_manifest(
    std::string_view build_id) const {
  std::lock_guard lock(estimate_mutex_);
  const auto it = estimate_manifests_.find(build_id);
  return it == estimate_manifests_.end() ? nullptr : it->second;
}

void Launcher::keep_estimate_manifest(std::string build_id,
                                      std::shared_ptr<const Manifest> manifest) {
  std::lock_guard lock(estimate_mutex_);
  if (estimate_manifests_.size() >= kEstimateManifestLimit) estimate_manifests_.clear();
  estimate_manifests_.insert_or_assign(std::move(build_id), std::move(manifest));
}

}  // namespace orvel_launcher::launcher
