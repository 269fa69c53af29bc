// The game view: what the pages, the menu bar and problem reports show about one game.
#include <algorithm>
#include <cctype>

#include "orvel_launcher/game/launcher.h"

namespace orvel_launcher::launcher {
namespace {

bool has_text(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) == 0; });
}

}  // namespace

GameView Launcher::view(std::string_view id) const {
  const auto game = require_game(config_.games, id);
  config::GameConfig placeholder;
  placeholder.id = std::string(id);
  placeholder.name = std::string(id);
  const config::GameConfig& cfg = game ? **game : placeholder;

  GameView v;
  // Before anything is read: a view that begins after a change outranks one that may have begun
  // before it.
  v.seq = views_made_.fetch_add(1) + 1;
  v.id = std::string(id);
  Choice choice = choice_of(id);
  v.switching = std::move(choice.switching);
  v.install_dir = std::move(choice.install_dir);
  v.channel = std::move(choice.channel);
  const auto& pin = choice.pinned_build;

  runtime_.read(id, [&](const GameRuntime* found) {
    const GameRuntime fallback;
    const GameRuntime& r = found ? *found : fallback;
    // A check that failed (none is held) leaves the pin as stored: it is still what the game
    // follows. One whose document is another build has dropped it.
    if (pin && (!r.channel_doc || r.channel_doc->build.build_id == *pin)) v.pinned_build = pin;
    if (v.pinned_build && r.channel_newest && r.channel_newest->build_id != *v.pinned_build) {
      const auto& newest = *r.channel_newest;
      v.qa_newer = BuildLabel{newest.build_id, newest.version, newest.title, newest.released_at};
    }
    v.installed = r.installed;
    if (r.channel_doc) {
      const auto& doc = *r.channel_doc;
      const auto& b = doc.build;
      v.latest =
          LatestBuild{b.build_id,
                      b.version,
                      b.title,
                      b.released_at,
                      doc.required,
                      b.total_size,
                      r.installed && r.download_estimate ? *r.download_estimate : b.stored_size};
      v.maintenance = doc.maintenance;
      v.notice = doc.notice;
    }
    v.state = choose_state(r);
    v.extra_games = r.extra_windows.size();

    // The look is read while the record is held, so the view shows one moment of both.
    const auto look = content_cache_.look(id);
    v.name = look && has_text(look->name) ? look->name : cfg.name;
    if (look && look->hide_tagline) {
      v.tagline.clear();
    } else {
      v.tagline = look && has_text(look->tagline) ? look->tagline : cfg.tagline;
    }
    const auto add_links = [&](const std::map<std::string, std::string>& links) {
      for (const auto& [name, url] : links)
        v.links.insert_or_assign(name, url);
    };
    if (game) {
      add_links(config_.links);
      add_links(cfg.links);
    }
    if (look) {
      add_links(look->links);
      v.content = ViewContent{look->studio,
                              look->hide_studio,
                              look->hide_tagline,
                              content_cache_.media_url(id, look->key_art),
                              look->key_art_focus,
                              content_cache_.media_url(id, look->logo),
                              content_cache_.media_url(id, look->rail_icon),
                              content_cache_.media_url(id, look->setup_art),
                              look->welcome_title,
                              look->welcome_body,
                              look->accent};
    }
    std::erase_if(v.links, [](const auto& link) { return link.second.empty(); });
  });
  return v;
}

}  // namespace orvel_launcher::launcher
