// Writes the seed inputs of the fuzz targets that read what the launcher itself writes or
// embeds, made by the launcher's own code: page paths from the embedded pages, the media
// fixture's names, a saved tickets.json and settings file, the built-in configuration, the
// report service's replies and signed news and launcher content.
//
//   fuzz_seeds OUT_DIR APP_JSON
//
// writes OUT_DIR/TARGET/* for each of those targets; APP_JSON is an application configuration
// the build wrote. The update feed's, the signatures' and the update archive's seeds come from
// a published update (bench/fuzz makes one).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../fuzz_media.h"
#include "../fuzz_tickets.h"
#include "orvel/json.h"
#include "orvel/model_documents.h"
#include "orvel_launcher/pages.h"
#include "orvel_launcher/reports/tickets.h"
#include "orvel_launcher/settings/config.h"
#include "orvel_launcher/settings/settings.h"

namespace fs = std::filesystem;
namespace json = orvel_core::json;
namespace model = orvel_core::model;
namespace tickets = orvel_launcher::tickets;

namespace {

class Seeds {
 public:
  Seeds(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }
  void add(std::string_view bytes) {
    std::ofstream(dir_ / ("seed-" + std::to_string(++count_)), std::ios::binary) << bytes;
  }

 private:
  fs::path dir_;
  int count_ = 0;
};

std::string byte(int b) {
  return std::string(1, static_cast<char>(b));
}

tickets::Store saved_tickets() {
  tickets::Store store;
  const tickets::Ticket open = orvel_fuzz::open_ticket();
  tickets::Ticket fixed = open;
  fixed.id = "r-2";
  fixed.status = "fixed";
  fixed.fixed_in = "1.4.2";
  fixed.created_at = "2026-01-01T10:00:00Z";
  fixed.updated_at = "2026-01-05T10:00:00Z";
  fixed.messages.clear();
  fixed.unread = false;
  store.tickets = {open, fixed};
  store.keys = {{"r-1", "k1"}, {"r-2", "k2"}, {"gone", "k3"}};
  return store;
}

std::string status_reply(const tickets::Ticket& t) {
  return "{\"error\":false,\"status\":" + json::to_json(t.status) +
         ",\"fixedIn\":" + json::to_json(t.fixed_in) +
         ",\"updatedAt\":" + json::to_json(t.updated_at) +
         ",\"messages\":" + tickets::write_messages(t.messages) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const fs::path out = argv[1];
  std::ifstream app_json_file(argv[2], std::ios::binary);
  const std::string app_json{std::istreambuf_iterator<char>(app_json_file), {}};

  Seeds pages(out / "pages_serve");
  for (const auto& asset : orvel_launcher::pages::packaged_assets().assets)
    pages.add(asset.path);
  pages.add("/");

  Seeds media(out / "media_serve");
  namespace m = orvel_fuzz::media;
  for (const std::string& name :
       {m::picture(), m::link_outside(), m::link_inside(), m::fifo(), m::folder()})
    media.add("/" + name);

  const tickets::Store store = saved_tickets();
  Seeds saved(out / "tickets_store");
  saved.add(store.to_file_text());

  Seeds settings(out / "settings_file");
  orvel_launcher::settings::Settings chosen;
  chosen.setup_done = true;
  auto& game = chosen.game("dayhaven");
  game.install_dir = "/home/player/Games/Dayhaven";
  game.channel = "qa";
  game.pinned_build = "b-17";
  chosen.download_limit_kbps = 2048;
  chosen.seen_seq[orvel_launcher::settings::seen_seq_label("dayhaven", "qa", true)] = 42;
  for (const auto& s : {orvel_launcher::settings::Settings{}, chosen}) {
    settings.add(s.to_file_text());
    settings.add(s.to_json());
  }

  Seeds configs(out / "launcher_config");
  configs.add(orvel_launcher::config::builtin_text());
  configs.add(app_json);

  // Status (two bytes, little-endian), cut-off flag, body.
  Seeds replies(out / "report_replies");
  const std::string ok = byte(200) + byte(0) + byte(0);
  replies.add(ok + "{\"error\":false,\"reportId\":\"r-7\",\"key\":\"k7\"}");
  for (const auto& t : store.tickets)
    replies.add(ok + status_reply(t));
  replies.add(byte(404 & 255) + byte(404 >> 8) + byte(0) + "{\"error\":true}");
  replies.add(byte(500 & 255) + byte(500 >> 8) + byte(0) +
              "{\"error\":true,\"message\":\"Try later\"}");

  // Mode byte (even: news, odd: launcher content), then the document.
  Seeds documents(out / "news_content");
  const std::string media_path = "resource/dayhaven/media/" + m::picture();
  model::NewsDoc news{1, "dayhaven", "2026-03-01", {}};
  news.items.push_back({"n1", "patch", "Caf\u00e9", "s", "2026-03-01", media_path,
                        "https://example.org/n1", true, std::nullopt, "2026-04-01T00:00:00Z"});
  news.items.push_back({"n2", "event", "Later", "t", "2026-03-02", "../x.png", "ftp://x", false,
                        "2027-01-01T00:00:00Z", std::nullopt});
  documents.add(byte(0) + json::to_json(news));
  model::LauncherContent look;
  look.schema = 1;
  look.game_id = "dayhaven";
  look.updated_at = "2026-03-01";
  look.name = "Dayhaven";
  look.key_art = media_path;
  look.key_art_focus = "left top";
  look.logo = "resource/dayhaven/media/" + m::link_outside();
  look.rail_icon = "resource/other/media/" + m::picture();
  look.accent = "#A0B1C2";
  look.links = {{"discord", "https://d.example"}, {"website", "ftp://x"}};
  documents.add(byte(1) + json::to_json(look));
  return 0;
}
