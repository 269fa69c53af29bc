// Channel and build choice: which channel a game follows, whether it is a QA channel read from
// its hidden folder, whether a build is pinned and, when one is, which build that is.
#include <algorithm>
#include <mutex>

#include "orvel/error.h"
#include "orvel/log.h"
#include "orvel_launcher/launcher.h"
#include "orvel_launcher/qa_secrets.h"

namespace orvel_launcher::launcher {
namespace {

namespace model = orvel_core::model;
namespace remote = orvel_core::remote;

// Forwards to a remote and keeps the error of a request the server did not have (HTTP 404). The
// document client answers a missing history as an empty one; this tells the two apart.
class NotFoundWatch final : public remote::Remote {
 public:
  explicit NotFoundWatch(std::shared_ptr<remote::Remote> inner) : inner_(std::move(inner)) {}

  orvel_core::Result<std::vector<std::uint8_t>> get(std::string_view path, bool fresh,
                                                    const orvel_core::CancelFlag& cancel,
                                                    const remote::OnBytes& on_bytes) override {
    auto bytes = inner_->get(path, fresh, cancel, on_bytes);
    if (!bytes) {
      const auto* status = bytes.error().as<orvel_core::error::HttpStatus>();
      if (status != nullptr && status->status == 404) {
        std::lock_guard lock(mutex_);
        not_found_ = bytes.error();
      }
    }
    return bytes;
  }
  std::string describe() const override { return inner_->describe(); }

  std::optional<orvel_core::Error> not_found() const {
    std::lock_guard lock(mutex_);
    return not_found_;
  }

 private:
  const std::shared_ptr<remote::Remote> inner_;
  mutable std::mutex mutex_;
  std::optional<orvel_core::Error> not_found_;  // under mutex_
};

}  // namespace

std::string default_channel(std::span<const config::GameConfig> games, std::string_view id) {
  const auto game = require_game(games, id);
  return game ? (*game)->default_channel : std::string(config::kDefaultChannel);
}

std::filesystem::path Launcher::qa_secrets_path() const {
  // The settings file lies directly in the data folder.
  return settings_path_.parent_path() / qa_secrets::kFileName;
}

std::string Launcher::channel_of(std::string_view id) const {
  auto chosen = read_settings([&](const settings::Settings& s) -> std::optional<std::string> {
    const auto it = s.games.find(std::string(id));
    return it == s.games.end() ? std::nullopt : it->second.channel;
  });
  return chosen ? std::move(*chosen) : default_channel(config_.games, id);
}

std::optional<std::string> Launcher::channel_secret(std::string_view id,
                                                    std::string_view channel) const {
  if (channel == default_channel(config_.games, id)) return std::nullopt;
  return qa_secrets::lookup(qa_secrets_path(), id, channel);
}

std::optional<std::string> Launcher::pinned_build(std::string_view id,
                                                  std::string_view channel) const {
  if (channel == default_channel(config_.games, id)) return std::nullopt;
  return read_settings([&](const settings::Settings& s) -> std::optional<std::string> {
    const auto it = s.games.find(std::string(id));
    return it == s.games.end() ? std::nullopt : it->second.pinned_build;
  });
}

void Launcher::change_choice(std::string_view id,
                             const std::function<void(settings::GameSettings&)>& change) {
  // The settings first: a refresh that reads the generation before the raise then reads the
  // choice either before the change too or gives up when it stores.
  change_settings([&](settings::Settings& s) { change(s.game(id)); });
  runtime_.update_existing(id, [](GameRuntime* r) {
    if (!r) return;
    r->cached_manifest.reset();
    ++r->choice_generation;
  });
}

orvel_core::Result<std::optional<Launcher::PickedBuild>> Launcher::picked_build(
    std::string_view id, std::string_view channel, const std::optional<std::string>& secret,
    const model::ChannelDoc& document, const orvel_core::CancelFlag& cancel) {
  if (!secret) return std::nullopt;
  const auto pin = pinned_build(id, channel);
  if (!pin || *pin == document.build.build_id) return std::nullopt;

  auto watch = std::make_shared<NotFoundWatch>(client_.remote);
  const orvel_core::engine::Client watched{client_.platform, watch, client_.keys};
  auto history = watched.fetch_history(id, channel, *secret, cancel);
  if (!history) return std::unexpected(std::move(history.error()));
  // A mirror that has not synced the history yet must not cost the user the pin.
  if (auto missing = watch->not_found()) return std::unexpected(std::move(*missing));

  const auto entry = std::find_if(history->entries.begin(), history->entries.end(),
                                  [&](const model::HistoryEntry& e) { return e.build_id == *pin; });
  std::optional<model::ChannelBuild> build;
  if (entry != history->entries.end()) build = entry->build_ref();
  if (!build) {
    orvel_core::log::info(text::kLogTarget, text::kPickGone, *pin, channel);
    // Only the pin found gone: one the user picked meanwhile stays.
    change_settings([&](settings::Settings& s) {
      auto& game = s.game(id);
      if (game.pinned_build == pin) game.pinned_build.reset();
    });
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
