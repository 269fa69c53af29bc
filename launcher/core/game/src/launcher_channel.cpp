// Channel and build choice: which channel a game follows, whether it is a QA channel read from
// its hidden folder, whether a build is pinned and, when one is, which build that is.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "not_found_watch.h"
#include "orvel/error.h"
#include "orvel/log.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/settings/qa_secrets.h"

namespace orvel_launcher::launcher {
namespace {

namespace model = orvel_core::model;

}  // namespace

std::string default_channel(std::span<const config::GameConfig> games, std::string_view id) {
  const auto game = require_game(games, id);
  return game ? (*game)->default_channel : std::string(config::kDefaultChannel);
}

Launcher::Choice Launcher::choice_of(std::string_view id) const {
  std::lock_guard lock(settings_mutex_);
  return choice_locked(id);
}

Launcher::Choice Launcher::choice_locked(std::string_view id) const {
  Choice choice;
  std::optional<std::string> chosen;
  if (const auto it = generations_.find(id); it != generations_.end()) {
    choice.generation = it->second.choice;
    choice.install_dir_generation = it->second.install_dir;
    if (it->second.switching) choice.switching = it->second.switching->channel();
  }
  if (const auto it = user_settings_.games.find(std::string(id));
      it != user_settings_.games.end()) {
    chosen = it->second.channel;
    choice.pinned_build = it->second.pinned_build;
    choice.install_dir = it->second.install_dir;
  }
  const std::string standard = default_channel(config_.games, id);
  choice.channel = chosen ? std::move(*chosen) : standard;
  if (choice.channel == standard) choice.pinned_build.reset();
  return choice;
}

std::string Launcher::channel_of(std::string_view id) const {
  return choice_of(id).channel;
}

orvel_core::Result<std::optional<std::string>> Launcher::channel_secret(
    std::string_view id, std::string_view channel) const {
  if (channel == default_channel(config_.games, id)) return std::nullopt;
  return qa_secrets::lookup(*data_, id, channel);
}

std::optional<std::string> Launcher::pinned_build(std::string_view id) const {
  return choice_of(id).pinned_build;
}

bool Launcher::channel_missing(std::string_view id, std::string_view channel,
                               const orvel_core::CancelFlag& cancel) const {
  const auto secret = channel_secret(id, channel);
  // Unknown whether it is a QA channel: the refresh after the switch says why.
  if (!secret) return false;
  // Only whether the document is there: the refresh that follows a switch checks its sequence.
  // The document remote answers 404 only when every mirror did.
  const auto read = client_.fetch_channel(
      id, channel, *secret ? std::optional<std::string_view>(**secret) : std::nullopt, 0, cancel);
  if (read) return false;
  const auto* status = read.error().as<orvel_core::error::HttpStatus>();
  return status != nullptr && status->status == 404;
}

std::optional<std::string_view> Launcher::switch_refusal(std::string_view id) const {
  return runtime_.read(id, [](const GameRuntime* r) -> std::optional<std::string_view> {
    if (r == nullptr) return std::nullopt;
    // As the page shows the game: the QA tools hold back the same switches for the same reason.
    const auto state = choose_state(*r);
    if (std::holds_alternative<GameState::Playing>(state.value)) return text::kSwitchAfterGame;
    if (std::holds_alternative<GameState::Working>(state.value) ||
        std::holds_alternative<GameState::Paused>(state.value))
      return text::kSwitchAfterJob;
    return std::nullopt;
  });
}

std::expected<std::shared_ptr<ChannelSwitch>, std::string> Launcher::begin_switch(
    std::string_view id, std::string channel) {
  auto running = std::make_shared<ChannelSwitch>(std::move(channel), clock().now() + kSwitchLimit);
  // The watch holds the switch, never the launcher: it ends with the switch or the stop flag.
  auto watching =
      threads_.start(fmt::format("switch-{}", id),
                     [running, clock = ports_.clock](const orvel_core::CancelFlag& stop) {
                       running->watch(*clock, stop);
                     });
  if (!watching) return std::unexpected(std::move(watching.error()));
  std::optional<std::string_view> refused;
  {
    std::lock_guard lock(settings_mutex_);
    refused = switch_refusal(id);
    if (!refused) {
      Generations& generations = generations_of(id);
      if (generations.switching) generations.switching->end(ChannelSwitch::End::Superseded);
      generations.switching = running;
    }
  }
  if (refused) {
    running->finish();
    return std::unexpected(std::string(*refused));
  }
  return running;
}

std::optional<std::string> Launcher::decide_switch(std::string_view id,
                                                   const std::shared_ptr<ChannelSwitch>& running) {
  Generations& generations = generations_of(id);
  const bool registered = generations.switching == running;
  if (registered) generations.switching.reset();
  switch (running->ended()) {
    case ChannelSwitch::End::Cancelled:
      return std::string(text::kSwitchCancelled);
    case ChannelSwitch::End::Superseded:
      return std::string(text::kSwitchSuperseded);
    case ChannelSwitch::End::Stopped:
      return std::string(kShuttingDown);
    case ChannelSwitch::End::None:
    case ChannelSwitch::End::TimedOut:
      break;
  }
  if (!registered) return std::string(text::kSwitchSuperseded);
  // The watch sees the stop flag within a slice; a quit raised before that stores nothing either.
  if (threads_.stop_flag().is_raised()) return std::string(kShuttingDown);
  if (const auto refused = switch_refusal(id)) return std::string(*refused);
  return std::nullopt;
}

bool Launcher::drop_switch(std::string_view id, const std::shared_ptr<ChannelSwitch>& running) {
  std::lock_guard lock(settings_mutex_);
  Generations& generations = generations_of(id);
  if (generations.switching != running) return false;
  generations.switching.reset();
  return true;
}

void Launcher::cancel_switch(std::string_view id) {
  {
    std::lock_guard lock(settings_mutex_);
    const auto it = generations_.find(id);
    if (it == generations_.end() || !it->second.switching) return;
    it->second.switching->end(ChannelSwitch::End::Cancelled);
    it->second.switching.reset();
  }
  tray::refresh(*this, id);
}

std::expected<bool, std::string> Launcher::change_choice(
    std::string_view id, const std::function<bool(settings::GameSettings&)>& change,
    std::optional<std::uint64_t> only_at, const std::function<void(GameRuntime&)>& record) {
  auto changed = change_game_settings(id, only_at, true, change, record);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return changed->has_value();
}

std::expected<bool, std::string> Launcher::change_settings_at(
    std::string_view id, std::uint64_t generation,
    const std::function<bool(settings::GameSettings&)>& change) {
  auto changed = change_game_settings(id, generation, false, change);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return changed->has_value();
}

orvel_core::Result<std::optional<Launcher::PickedBuild>> Launcher::picked_build(
    std::string_view id, const Choice& choice, const std::optional<std::string>& secret,
    const model::ChannelDoc& document, const orvel_core::CancelFlag& cancel,
    const model::HistoryDoc* read) {
  if (!secret) return std::nullopt;
  const auto& pin = choice.pinned_build;
  if (!pin || *pin == document.build.build_id) return std::nullopt;
  const std::string& channel = choice.channel;

  std::optional<model::HistoryDoc> fetched;
  if (read == nullptr) {
    auto watch = std::make_shared<NotFoundWatch>(client_.remote);
    const orvel_core::engine::Client watched{client_.platform, watch, client_.keys};
    auto history = watched.fetch_history(id, channel, *secret, cancel);
    if (!history) return std::unexpected(std::move(history.error()));
    // A mirror that has not synced the history yet must not cost the user the pin.
    if (auto missing = watch->not_found()) return std::unexpected(std::move(*missing));
    fetched = std::move(*history);
    read = &*fetched;
  }

  const auto entry = std::find_if(read->entries.begin(), read->entries.end(),
                                  [&](const model::HistoryEntry& e) { return e.build_id == *pin; });
  std::optional<model::ChannelBuild> build;
  if (entry != read->entries.end()) build = entry->build_ref();
  if (!build) {
    // Only while the choice this pin came from is current: a channel or pin chosen since stays.
    // And only from a document no older than any read of the channel so far: a history that lags
    // behind a newer document (whose read may have pinned this very build) proves nothing gone.
    const std::string label = settings::seen_seq_label(id, channel, true);
    const auto cleared =
        change_settings_at(id, choice.generation, [&](settings::GameSettings& game) {
          if (game.pinned_build != pin) return false;
          // `change` runs under the settings lock, so this is the newest sequence number seen.
          const auto seen = user_settings_.seen_seq.find(label);
          if (seen != user_settings_.seen_seq.end() && seen->second > document.seq) return false;
          game.pinned_build.reset();
          return true;
        });
    // Not stored (the save logged why): the pin stays as the file holds it, and the next refresh
    // clears it again. This one shows the channel's newest build either way.
    if (cleared && *cleared)
      orvel_core::log::info(text::kLogTarget, text::kPickGone, *pin, channel);
    return std::nullopt;
  }

  auto manifest = runtime_.read(id, [&](const GameRuntime* r) {
    std::optional<orvel_core::engine::FetchedManifest> cached;
    if (r && r->cached_manifest && r->cached_manifest->manifest &&
        r->cached_manifest->manifest->build_id == *pin) {
      cached = r->cached_manifest;
    }
    return cached;
  });
  if (!manifest) {
    auto fetched = client_.fetch_manifest(id, *build, cancel);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    manifest = std::move(*fetched);
  }

  build->total_size = manifest->manifest->total_size;
  build->stored_size = 0;
  for (const auto& chunk : manifest->manifest->chunks)
    build->stored_size += chunk.stored;
  PickedBuild picked{document, std::move(*manifest)};
  picked.document.build = std::move(*build);
  picked.document.required = true;
  return picked;
}

}  // namespace orvel_launcher::launcher
