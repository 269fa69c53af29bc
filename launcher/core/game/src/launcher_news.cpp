// What the pages read of a game's channel besides its state: news, the channel's history, the
// channel choice, and the QA builds with their pin and switch estimates.
#include <algorithm>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel/planner.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/game/tray.h"

namespace orvel_launcher::launcher {
namespace {

namespace model = orvel_core::model;

// A build id as the pages send it: none when blank, else exactly as given.
std::optional<std::string> given_build(const std::optional<std::string>& build_id) {
  if (!build_id || orvel_core::fsutil::trim_unicode_space(*build_id).empty()) return std::nullopt;
  return build_id;
}

std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// Finishes a channel switch when its job returns, so that its watch ends.
struct FinishOnExit {
  explicit FinishOnExit(ChannelSwitch& r) : running(r) {}
  ChannelSwitch& running;
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  ~FinishOnExit() { running.finish(); }
};

}  // namespace

std::expected<std::vector<NewsEntry>, std::string> Launcher::news(std::string_view id) const {
  // The id becomes part of a server path.
  if (auto ok = orvel_core::layout::validate_id(orvel_core::layout::kGameIdLabel, id); !ok)
    return std::unexpected(ok.error().message());
  auto doc = client_.fetch_news(id, threads_.stop_flag());
  if (!doc) return std::unexpected(doc.error().message());
  auto entries = news_entries(*doc, news_image_base(config_.cdn), clock().wall_now());
  runtime_.update(id, [&](GameRuntime& r) { r.news_given = entries; });
  return entries;
}

bool Launcher::news_read_due(std::string_view id) {
  const auto now = clock().now();
  return runtime_.update(id, [&](GameRuntime& r) {
    if (r.news_read_at && now - *r.news_read_at < kNewsReadSpacing) return false;
    r.news_read_at = now;
    return true;
  });
}

void Launcher::pass_on_news(std::string_view id, const orvel_core::CancelFlag& cancel) {
  if (auto ok = orvel_core::layout::validate_id(orvel_core::layout::kGameIdLabel, id); !ok) return;
  auto doc = client_.fetch_news(id, cancel);
  if (!doc) {
    orvel_core::log::warn(text::kLogTarget, text::kNewsFailed, id, doc.error());
    return;
  }
  auto entries = news_entries(*doc, news_image_base(config_.cdn), clock().wall_now());
  const bool changed = runtime_.update(id, [&](GameRuntime& r) {
    if (r.news_given == entries) return false;
    r.news_given = entries;
    return true;
  });
  if (!changed) return;
  (void)app().emit(
      ports::EventTarget::all(), kNewsChangedEvent,
      fmt::format(R"({{"gameId":{},"news":{}}})", orvel_core::json::to_json(std::string(id)),
                  orvel_core::json::to_json(entries)));
}

std::expected<model::HistoryDoc, std::string> Launcher::history(std::string_view id) const {
  const std::string channel = channel_of(id);
  const auto secret = channel_secret(id, channel);
  if (!secret) return std::unexpected(secret.error().message());
  auto doc = client_.fetch_history(id, channel, as_view(*secret), threads_.stop_flag());
  if (!doc) return std::unexpected(doc.error().message());
  return std::move(*doc);
}

std::expected<std::vector<QaBuild>, std::string> Launcher::qa_builds(std::string_view id) const {
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  const std::string channel = channel_of(id);
  const auto secret = channel_secret(id, channel);
  if (!secret) return std::unexpected(secret.error().message());
  if (!*secret) return std::vector<QaBuild>{};
  struct Marks {
    std::optional<model::HistoryDoc> history;
    std::optional<std::string> newest;
    std::optional<std::string> installed;
  };
  Marks marks = runtime_.read(id, [&](const GameRuntime* r) {
    Marks m;
    if (r == nullptr) return m;
    if (r->channel_history && r->channel_history->channel == channel)
      m.history = r->channel_history;
    if (r->channel_newest) m.newest = r->channel_newest->build_id;
    if (r->installed) m.installed = r->installed->build_id;
    return m;
  });
  // Before the game's first check of this channel there is no list of its own yet.
  if (!marks.history) {
    auto read = client_.fetch_history(id, channel, **secret, threads_.stop_flag());
    if (!read) return std::unexpected(read.error().message());
    marks.history = std::move(*read);
  }
  const auto& history = marks.history;
  std::vector<QaBuild> builds;
  for (const auto& e : history->entries) {
    if (!e.manifest) continue;
    builds.push_back({e.build_id, e.version, e.title, e.date, e.markdown,
                      e.build_id == marks.newest, e.build_id == marks.installed});
  }
  return builds;
}

std::expected<SwitchEstimate, std::string> Launcher::qa_switch_estimate(
    std::string_view id, const std::optional<std::string>& build_id) {
  const auto wanted = given_build(build_id);
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  const std::string channel = channel_of(id);
  const auto secret = channel_secret(id, channel);
  if (!secret) return std::unexpected(secret.error().message());
  if (!*secret) return std::unexpected(std::string(text::kSwitchQaFirst));

  model::ChannelBuild target;
  if (!wanted) {
    auto doc = client_.fetch_channel(id, channel, **secret, 0, threads_.stop_flag());
    if (!doc) return std::unexpected(doc.error().message());
    target = std::move(doc->build);
  } else {
    auto history = client_.fetch_history(id, channel, **secret, threads_.stop_flag());
    if (!history) return std::unexpected(history.error().message());
    const auto entry =
        std::find_if(history->entries.begin(), history->entries.end(),
                     [&](const model::HistoryEntry& e) { return e.build_id == *wanted; });
    auto build = entry == history->entries.end() ? std::nullopt : entry->build_ref();
    if (!build) return std::unexpected(std::string(text::kEstimateGone));
    target = std::move(*build);
  }

  auto manifest = estimate_manifest(target.build_id);
  if (!manifest) {
    auto fetched = client_.fetch_manifest(id, target, threads_.stop_flag());
    if (!fetched) return std::unexpected(fetched.error().message());
    manifest = fetched->manifest;
    keep_estimate_manifest(target.build_id, manifest);
  }

  std::optional<model::Manifest> installed;
  if (const auto dir = install_dir(id)) {
    if (auto read = orvel_core::install::Installation(*dir).read_manifest(); read && *read)
      installed = std::move(**read);
  }
  SwitchEstimate estimate;
  estimate.install_bytes = manifest->total_size;
  if (installed && installed->build_id == manifest->build_id) {
    estimate.installed = true;
  } else {
    // Without an installed manifest this is every chunk's stored size.
    estimate.download_bytes =
        orvel_core::planner::estimate(installed ? &*installed : nullptr, *manifest).download_bytes;
  }
  return estimate;
}

std::expected<GameView, std::string> Launcher::set_pinned_build(
    std::string_view id, const std::optional<std::string>& build_id) {
  const auto wanted = given_build(build_id);
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  if (const auto refused = switch_refusal(id)) return std::unexpected(std::string(*refused));
  // A build is pinned only on the channel it was checked on.
  std::optional<std::uint64_t> checked_at;
  if (wanted) {
    const Choice choice = choice_of(id);
    const auto secret = channel_secret(id, choice.channel);
    if (!secret) return std::unexpected(secret.error().message());
    if (!*secret) return std::unexpected(std::string(text::kPickQaFirst));
    auto history = client_.fetch_history(id, choice.channel, **secret, threads_.stop_flag());
    if (!history) return std::unexpected(history.error().message());
    const bool offered = std::any_of(
        history->entries.begin(), history->entries.end(),
        [&](const model::HistoryEntry& e) { return e.build_id == *wanted && e.manifest; });
    if (!offered) return std::unexpected(std::string(text::kPinGone));
    checked_at = choice.generation;
  }
  std::optional<std::string_view> refused;
  auto pinned = change_choice(
      id,
      [&](settings::GameSettings& game) {
        // A job or the game may have started while the build was checked.
        refused = switch_refusal(id);
        if (refused) return false;
        game.pinned_build = wanted;
        return true;
      },
      checked_at);
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  if (!*pinned) return std::unexpected(std::string(refused.value_or(text::kChoiceChanged)));
  refresh(id);
  return view(id);
}

std::expected<GameView, std::string> Launcher::set_channel(
    std::string_view id, const std::optional<std::string>& channel) {
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  std::optional<std::string> choice;
  if (channel) {
    std::string name(orvel_core::fsutil::trim_unicode_space(*channel));
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (!name.empty() && name != default_channel(config_.games, id)) choice = std::move(name);
  }
  // The name becomes part of server paths and of the secrets file's keys.
  if (choice) {
    if (auto ok = orvel_core::layout::validate_id(orvel_core::layout::kChannelLabel, *choice); !ok)
      return std::unexpected(ok.error().message());
  }
  auto begun = begin_switch(id, choice.value_or(default_channel(config_.games, id)));
  if (!begun) return std::unexpected(std::move(begun.error()));
  const std::shared_ptr<ChannelSwitch> running = std::move(*begun);
  // Its watch ends with the switch, whichever way the switch ends.
  const FinishOnExit finish{*running};

  if (choice) {
    // The pages show the switch in progress while it checks, after a reload too.
    tray::refresh(*this, id);
    // On a channel without a build the game has nothing to install or play, and the player would
    // have to find the way back alone. The default channel is always a way back.
    std::optional<std::string> refused;
    if (channel_missing(id, *choice, running->flag())) {
      refused = std::string(text::kNotPublished);
    } else if (const auto end = running->ended();
               end != ChannelSwitch::End::None && end != ChannelSwitch::End::TimedOut) {
      // Cut short by the user, a later choice or quit: it decides nothing. One that ran out of
      // time is a failed check, which may pass.
      std::lock_guard lock(settings_mutex_);
      refused = decide_switch(id, running);
    }
    if (refused) {
      if (drop_switch(id, running)) tray::refresh(*this, id);
      return std::unexpected(std::move(*refused));
    }
  }

  std::optional<std::string> refused;
  std::uint64_t generation = 0;
  auto chosen = change_choice(
      id,
      [&](settings::GameSettings& game) {
        // Under the settings lock, where every choice of what the game follows and every job's
        // start is decided: whatever of those came first is seen here, and whatever comes later
        // sees this choice.
        refused = decide_switch(id, running);
        if (refused) return false;
        game.channel = choice;
        game.pinned_build.reset();
        return true;
      },
      std::nullopt,
      [&](GameRuntime& r) {
        // What the channel before showed says nothing of this one: until its refresh stores,
        // the game is being checked.
        r.channel_doc.reset();
        r.channel_newest.reset();
        r.channel_history.reset();
        r.download_estimate.reset();
        r.check_error.reset();
        generation = r.choice_generation;
      });
  if (!chosen || !*chosen) {
    // A switch that decided gave up its place then; one whose settings could not even be read
    // never decided, and gives it up here. The pages learn that it is over.
    (void)drop_switch(id, running);
    tray::refresh(*this, id);
    return std::unexpected(!chosen ? std::move(chosen.error()) : std::move(*refused));
  }
  refresh(id, running->flag());
  if (running->ended() == ChannelSwitch::End::TimedOut) {
    const bool unanswered = runtime_.update_existing(id, [&](GameRuntime* r) {
      // Only this choice's record, and only when its refresh stored nothing of it.
      if (r == nullptr || r->choice_generation != generation || r->channel_doc || r->check_error)
        return false;
      r->check_error = UiError{"network", std::string(text::kSwitchUnanswered), true, true};
      return true;
    });
    if (unanswered) tray::refresh(*this, id);
  }
  return view(id);
}

}  // namespace orvel_launcher::launcher
