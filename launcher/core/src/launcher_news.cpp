// What the pages read of a game's channel besides its state: news, the channel's history, the
// channel choice, and the QA builds with their pin and switch estimates.
#include <algorithm>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel/planner.h"
#include "orvel_launcher/launcher.h"

namespace orvel_launcher::launcher {
namespace {

namespace model = orvel_core::model;

// A build id as the pages send it: none when blank, else exactly as given.
std::optional<std::string> given_build(const std::optional<std::string>& build_id) {
  // A string of spaces gives none, while " b1 " keeps its spaces and so does not match a history
  // entry "b1".
  if (!build_id || orvel_core::fsutil::trim_unicode_space(*build_id).empty()) return std::nullopt;
  return build_id;
}

// The view points into s, so the string must outlive the result; history keeps its secret in a
// local for that reason.
std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

std::expected<std::vector<NewsEntry>, std::string> Launcher::news(std::string_view id) const {
  // The id becomes part of a server path.
  if (auto ok = orvel_core::layout::validate_id(orvel_core::layout::kGameIdLabel, id); !ok)
    return std::unexpected(ok.error().message());
  auto doc = client_.fetch_news(id, threads_.stop_flag());
  if (!doc) return std::unexpected(doc.error().message());
  auto entries = news_entries(*doc, news_image_base(config_.cdn), clock().wall_now());
  // Remembers what the pages were given, so pass_on_news sends an event only for entries that
  // differ from these.
  runtime_.update(id, [&](GameRuntime& r) { r.news_given = entries; });
  return entries;
}

// The check and the new time are one update, so two callers at the same moment do not both get
// true. The time is set before the news are read, so a read that then fails also uses up its turn.
// The first call for a game is due at once.
bool Launcher::news_read_due(std::string_view id) {
  const auto now = clock().now();
  return runtime_.update(id, [&](GameRuntime& r) {
    if (r.news_read_at && now - *r.news_read_at < kNewsReadSpacing) return false;
    r.news_read_at = now;
    return true;
  });
}

// The background counterpart of news: it fetches the same entries but hands them to the pages as
// an event, and only when they changed. A bad id ends it silently and a failed fetch leaves a
// warning; in both cases the remembered entries stay.
void Launcher::pass_on_news(std::string_view id, const orvel_core::CancelFlag& cancel) {
  if (auto ok = orvel_core::layout::validate_id(orvel_core::layout::kGameIdLabel, id); !ok) return;
  auto doc = client_.fetch_news(id, cancel);
  if (!doc) {
    orvel_core::log::warn(text::kLogTarget, text::kNewsFailed, id, doc.error());
    return;
  }
  auto entries = news_entries(*doc, news_image_base(config_.cdn), clock().wall_now());
  // Comparing and storing in one update means that two runs with the same new entries lead to one
  // event. The event itself is sent after the update has returned.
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
  // On the default channel there is no secret, and the history is fetched without one. Otherwise a
  // secret found for the channel goes along with the request.
  const auto secret = channel_secret(id, channel);
  auto doc = client_.fetch_history(id, channel, as_view(secret), threads_.stop_flag());
  if (!doc) return std::unexpected(doc.error().message());
  return std::move(*doc);
}

// Lists the builds a tester can pick, with marks for the newest and the installed one. An unknown
// game is an error, but a channel without a secret gives an empty list, so a page can ask on any
// channel.
std::expected<std::vector<QaBuild>, std::string> Launcher::qa_builds(std::string_view id) const {
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  const std::string channel = channel_of(id);
  const auto secret = channel_secret(id, channel);
  if (!secret) return std::vector<QaBuild>{};
  auto history = client_.fetch_history(id, channel, *secret, threads_.stop_flag());
  if (!history) return std::unexpected(history.error().message());
  struct Marks {
    std::optional<std::string> newest;
    std::optional<std::string> installed;
  };
  // Both ids are copied in one read, so they belong to the same moment, and the list is built
  // after the read has ended. An id that is not known stays empty and equals no entry, which
  // leaves that mark off.
  const Marks marks = runtime_.read(id, [](const GameRuntime* r) {
    Marks m;
    if (r && r->channel_newest) m.newest = r->channel_newest->build_id;
    if (r && r->installed) m.installed = r->installed->build_id;
    return m;
  });
  std::vector<QaBuild> builds;
  for (const auto& e : history->entries) {
    // Entries without a manifest are left out; set_pinned_build would refuse them as well.
    if (!e.manifest) continue;
    builds.push_back({e.build_id, e.version, e.title, e.date, e.markdown,
                      e.build_id == marks.newest, e.build_id == marks.installed});
  }
  return builds;
}

// Works out what a switch would cost without changing the choice or the pin. A blank build id
// means the newest build of the channel; any other is looked up in the history. The target's
// manifest is then compared with the installed one.
std::expected<SwitchEstimate, std::string> Launcher::qa_switch_estimate(
    std::string_view id, const std::optional<std::string>& build_id) {
  const auto wanted = given_build(build_id);
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  const std::string channel = channel_of(id);
  const auto secret = channel_secret(id, channel);
  if (!secret) return std::unexpected(std::string(text::kSwitchQaFirst));

  model::ChannelBuild target;
  if (!wanted) {
    auto doc = client_.fetch_channel(id, channel, *secret, 0, threads_.stop_flag());
    if (!doc) return std::unexpected(doc.error().message());
    target = std::move(doc->build);
  } else {
    auto history = client_.fetch_history(id, channel, *secret, threads_.stop_flag());
    if (!history) return std::unexpected(history.error().message());
    const auto entry =
        std::find_if(history->entries.begin(), history->entries.end(),
                     [&](const model::HistoryEntry& e) { return e.build_id == *wanted; });
    // A build missing from the history and an entry that yields no build reference end the same
    // way, as kEstimateGone.
    auto build = entry == history->entries.end() ? std::nullopt : entry->build_ref();
    if (!build) return std::unexpected(std::string(text::kEstimateGone));
    target = std::move(*build);
  }

  // Manifests are kept by build id, so asking again about the same build can skip the download.
  auto manifest = estimate_manifest(target.build_id);
  if (!manifest) {
    auto fetched = client_.fetch_manifest(id, target, threads_.stop_flag());
    if (!fetched) return std::unexpected(fetched.error().message());
    manifest = fetched->manifest;
    keep_estimate_manifest(target.build_id, manifest);
  }

  std::optional<model::Manifest> installed;
  if (const auto dir = install_dir(id)) {
    // The read has two layers: it can fail, or succeed and find no manifest. Both leave installed
    // empty, and the estimate then counts a full download instead of failing.
    if (auto read = orvel_core::install::Installation(*dir).read_manifest(); read && *read)
      installed = std::move(**read);
  }
  SwitchEstimate estimate;
  // This is the full size of the target build, set even when that build is already installed. In
  // that case the download size is not worked out and installed is set instead.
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

// Without a build the pin is cleared, which needs neither a secret nor a request to the server.
// With one, the current channel must have a secret and its history must list the build with a
// manifest.
std::expected<GameView, std::string> Launcher::set_pinned_build(
    std::string_view id, const std::optional<std::string>& build_id) {
  const auto wanted = given_build(build_id);
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  // A build is pinned only on the channel it was checked on.
  std::optional<std::uint64_t> checked_at;
  if (wanted) {
    // The generation is read along with the channel because fetching the history takes time. If it
    // is 4 here and the user switches channel meanwhile, change_choice raises it to 5, and a pin
    // checked on the old channel no longer fits.
    const Choice choice = choice_of(id);
    const auto secret = channel_secret(id, choice.channel);
    if (!secret) return std::unexpected(std::string(text::kPickQaFirst));
    auto history = client_.fetch_history(id, choice.channel, *secret, threads_.stop_flag());
    if (!history) return std::unexpected(history.error().message());
    const bool offered = std::any_of(
        history->entries.begin(), history->entries.end(),
        [&](const model::HistoryEntry& e) { return e.build_id == *wanted && e.manifest; });
    if (!offered) return std::unexpected(std::string(text::kPinGone));
    checked_at = choice.generation;
  }
  auto pinned = change_choice(
      id,
      [&](settings::GameSettings& game) {
        game.pinned_build = wanted;
        return true;
      },
      checked_at);
  if (!pinned) return std::unexpected(std::move(pinned.error()));
  // An error above means the change failed; false means it was not made because the choice had
  // moved on, and the page is told so with kChoiceChanged.
  if (!*pinned) return std::unexpected(std::string(text::kChoiceChanged));
  refresh(id);
  return view(id);
}

// No channel, a blank name and the name of the default channel all clear the choice. Another name
// must be a valid id and must be published before it is stored.
std::expected<GameView, std::string> Launcher::set_channel(
    std::string_view id, const std::optional<std::string>& channel) {
  if (auto game = require_game(config_.games, id); !game) return std::unexpected(game.error());
  std::optional<std::string> choice;
  if (channel) {
    std::string name(orvel_core::fsutil::trim_unicode_space(*channel));
    // Lowers ASCII letters only and does not depend on the locale: " QA-Test " becomes "qa-test"
    // after the trim. Other bytes stay as they are for validate_id to judge.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // The default is stored as no choice instead of by name, so channel_of falls back to
    // default_channel and follows the configuration if its default changes.
    if (!name.empty() && name != default_channel(config_.games, id)) choice = std::move(name);
  }
  // The name becomes part of server paths and of the secrets file's keys.
  if (choice) {
    if (auto ok = orvel_core::layout::validate_id(orvel_core::layout::kChannelLabel, *choice); !ok)
      return std::unexpected(ok.error().message());
    // On a channel without a build the game has nothing to install or play, and the player would
    // have to find the way back alone. The default channel is always a way back.
    if (channel_missing(id, *choice)) return std::unexpected(std::string(text::kNotPublished));
  }
  auto chosen = change_choice(id, [&](settings::GameSettings& game) {
    game.channel = choice;
    // A pin names a build from the history of the channel being left, so it goes in the same
    // change as the channel.
    game.pinned_build.reset();
    return true;
  });
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  refresh(id);
  return view(id);
}

}  // namespace orvel_launcher::launcher
