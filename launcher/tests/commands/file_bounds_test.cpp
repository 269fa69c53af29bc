// The launcher's own files past the most they can hold: read as damaged files of their kind, never
// reserved at the size they claim. Each case is damaged twice, once with text that does not parse
// and once as a sparse file claiming a terabyte, and both must end the same way. And the other
// side: no file is written larger than its reader takes.
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "door.h"
#include "launcher_env.h"
#include "orvel/applier.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/commands/report_commands.h"
#include "orvel_launcher/content/content_cache.h"
#include "orvel_launcher/content/media_scheme.h"
#include "orvel_launcher/reports/tickets.h"
#include "orvel_launcher/settings/app_config.h"
#include "report_fixture.h"
#include "report_server.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_core::log::ScopedCapture;
using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::write_file;

struct Damage {
  std::string name;
  std::function<void(const fs::path&)> make;
};
const Damage kDamages[] = {
    {"malformed", [](const fs::path& p) { write_file(p, "{\"schema\":"); }},
    {"huge", [](const fs::path& p) { orvel_test::make_sparse_file(p); }},
};

// What the page shows of the game: its state, and its installed and latest builds.
std::string shown(const GameView& v) {
  return fmt::format("{} installed={} latest={}", v.state.kind(),
                     v.installed ? v.installed->build_id : "none",
                     v.latest ? v.latest->build_id : "none");
}

std::string yes_no(bool b) {
  return b ? "yes" : "no";
}

// Runs `scenario` once per damage and expects one outcome from both.
void expect_one_outcome(const std::function<std::string(const Damage&)>& scenario) {
  std::map<std::string, std::string> outcomes;
  for (const auto& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    outcomes[damage.name] = scenario(damage);
  }
  EXPECT_EQ(outcomes.at("huge"), outcomes.at("malformed"));
}

// An installed game whose state file is damaged, over a loopback mirror.
struct DamagedState {
  Env env;
  orvel_core::install::Installation installation{env.install_dir()};

  explicit DamagedState(const Damage& damage) {
    env.content.publish("dayhaven", "b1", game_files(1));
    Env::Options o;
    o.http = true;
    env.start(o);
    env.choose_folder();
    env.install_current();
    damage.make(installation.state_path());
  }
};

// A refresh shows the game not installed and says why.
TEST(FileBounds, ARefreshReadsAHugeStateFileAsADamagedOne) {
  expect_one_outcome([](const Damage& damage) -> std::string {
    DamagedState g(damage);
    ScopedCapture log;
    g.env.launcher->refresh("dayhaven");
    const std::string refreshed = shown(g.env.launcher->view("dayhaven"));
    EXPECT_EQ(refreshed, "notInstalled installed=none latest=b1");
    const bool warned = log.contains("ignoring damaged " + g.installation.state_path().string());
    EXPECT_TRUE(warned);
    return fmt::format("{} warned={}", refreshed, yes_no(warned));
  });
}

// A job on the folder runs on its thread: it checks the files, finds them intact and records the
// state again.
TEST(FileBounds, AJobReadsAHugeStateFileAsADamagedOne) {
  expect_one_outcome([](const Damage& damage) -> std::string {
    DamagedState g(damage);
    auto& l = *g.env.launcher;
    const auto started = l.start_job("dayhaven", JobKind::Install);
    EXPECT_TRUE(started) << started.error();
    EXPECT_TRUE(g.env.job_done());
    const std::string after_job = shown(l.view("dayhaven"));
    EXPECT_EQ(after_job, "ready installed=b1 latest=b1");
    const auto finished = g.env.fakes.app->events_named("job-finished").size();
    EXPECT_EQ(finished, 1u);
    const auto state = g.installation.read_state();
    EXPECT_TRUE(state && *state && (*state)->build_id == "b1") << "recorded again";
    return fmt::format("{} finished={} files={}", after_job, finished,
                       orvel_test::tree_of(g.env.install_dir()) == game_files(1));
  });
}

// The other files the launcher reads, one row each.
TEST(FileBounds, EveryOtherFilePastItsLimitIsReadAsADamagedOne) {
  struct Row {
    std::string name;
    std::function<std::string(const Damage&)> scenario;
  };
  const Row rows[] = {
      {"settings.json",
       [](const Damage& damage) {
         Env env;
         damage.make(env.data() / settings::kFileName);
         ScopedCapture log;
         auto& l = env.start();
         return fmt::format("{} warned={}", l.settings().to_json(),
                            yes_no(log.contains("settings file damaged (")));
       }},
      {"tickets.json",
       [](const Damage& damage) {
         orvel_test::TempDir dir;
         const fs::path path = dir / tickets::kFileName;
         damage.make(path);
         auto data = orvel_test::door(dir.path());
         ScopedCapture log;
         auto store = tickets::Store::load(data).value();
         const bool warned = log.contains(path.string() + " unreadable (");
         const auto saved = store.save(data);
         const fs::path aside = path.string() + std::string(tickets::kUnreadableSuffix);
         return fmt::format("tickets={} warned={} saved={} set aside={} reads back={}",
                            store.tickets.size(), yes_no(warned), yes_no(saved.has_value()),
                            yes_no(fs::is_regular_file(aside)),
                            tickets::Store::load(data).value().tickets.size());
       }},
      {"cached look",
       [](const Damage& damage) {
         Env env;
         damage.make(env.data() / "content/dayhaven.json");
         ScopedCapture log;
         auto& l = env.start();
         return fmt::format("look={} warned={}",
                            yes_no(l.content_cache().look("dayhaven").has_value()),
                            yes_no(log.contains("ignoring the cached look of dayhaven: ")));
       }},
      {"installed manifest",
       [](const Damage& damage) {
         Env env;
         auto& l = env.start_installed();
         const orvel_core::install::Installation installation(env.install_dir());
         damage.make(installation.manifest_path());
         ScopedCapture log;
         l.refresh("dayhaven");
         const bool warned =
             log.contains("ignoring damaged " + installation.manifest_path().string());
         return fmt::format("{} bytes={} exe={} warned={}", shown(l.view("dayhaven")),
                            l.install_bytes("dayhaven"),
                            yes_no(l.launch_exe("dayhaven").has_value()), yes_no(warned));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    expect_one_outcome(row.scenario);
  }

  // An update left committed but not applied, its journal or its staged manifest damaged: a
  // refresh cannot finish it and says so, and a repair gives it up and checks every file.
  for (const std::string file : {"commit.json", "manifest.json.zst"}) {
    SCOPED_TRACE(file);
    expect_one_outcome([&](const Damage& damage) -> std::string {
      Env env;
      auto& l = env.start_installed();
      const orvel_core::install::Installation installation(env.install_dir());
      const fs::path staging = installation.staging_dir("b1");
      write_file(staging / "commit.json",
                 orvel_core::applier::render_journal({"b1", "live", {}, {}}));
      fs::create_directories(staging);
      fs::copy_file(installation.manifest_path(), staging / "manifest.json.zst");
      damage.make(staging / file);
      ScopedCapture log;
      l.refresh("dayhaven");
      const bool warned = log.contains("could not finish an interrupted update of dayhaven: ");
      const bool kept = fs::exists(staging / file);
      const auto started = l.start_job("dayhaven", JobKind::Repair);
      EXPECT_TRUE(started) << started.error();
      EXPECT_TRUE(env.job_done());
      return fmt::format("warned={} kept={} | repair: {} gave up={} staging={}", yes_no(warned),
                         yes_no(kept), shown(l.view("dayhaven")),
                         yes_no(log.contains("giving up the interrupted update to b1: ")),
                         yes_no(fs::exists(staging)));
    });
  }

  // The application's own configuration is refused with a one-line reason.
  expect_one_outcome([](const Damage& damage) -> std::string {
    orvel_test::TempDir dir;
    damage.make(dir / app_config::kFileName);
    const auto config = app_config::load(dir.path());
    if (config) return "loaded";
    EXPECT_NE(config.error().find((dir / app_config::kFileName).string()), std::string::npos)
        << config.error();
    return "refused";
  });
}

// An image is cached as it was fetched, never larger than a fetch takes: one past that is not
// served, like one that cannot be read, and is never held in memory.
TEST(FileBounds, AnImagePastItsLimitIsNotServed) {
  orvel_test::TempDir dir;
  const std::string name = std::string(64, 'a') + ".png";
  write_file(dir / "media" / name, "png bytes");
  const auto data = orvel_test::door(dir.path());
  EXPECT_EQ(main::serve_media(data, name).status, 200);
  orvel_test::make_sparse_file(dir / "media" / name, content::kCachedFileLimit + 1);
  const auto served = main::serve_media(data, name);
  EXPECT_EQ(served.status, 404);
  EXPECT_TRUE(served.body.empty());
}

// Every game's choices as one text: folder, channel and pin.
std::string choices_of(const settings::Settings& s) {
  std::string out;
  for (const auto& [id, game] : s.games) {
    out += fmt::format("{}: {} {} {}; ", id, game.install_dir.value_or("-"),
                       game.channel.value_or("-"), game.pinned_build.value_or("-"));
  }
  return out;
}

// A page that sends a language of 16 MiB is refused at the command: settings.json never passes
// what its reader takes, and after a restart (and its next save) every game keeps its choices.
TEST(FileBounds, AnOverlongLanguageIsRefusedAndEveryGameKeepsItsChoicesAcrossARestart) {
  Env::Options o;
  o.games = {"dayhaven", "harbour"};
  orvel_test::CommandsFixture f(o);
  EXPECT_TRUE(f.launcher().change_settings([](settings::Settings& s) {
    s.game("dayhaven") = {"/games/Day Haven", "qa", "q7", std::nullopt};
    s.game("harbour") = {"/games/Harbour", std::nullopt, std::nullopt, std::nullopt};
  }));
  const std::string choices = choices_of(f.launcher().settings());
  ASSERT_EQ(choices, "dayhaven: /games/Day Haven qa q7; harbour: /games/Harbour - -; ");

  const std::string language(16 * 1024 * 1024, 'x');
  const std::string answer =
      f.call("update_settings", R"({"patch":{"language":")" + language + R"("}})");
  EXPECT_EQ(answer.substr(0, 200),
            fmt::format("error: invalid args `patch` for command `update_settings`: `language` is "
                        "longer than {} bytes",
                        commands::kMaxLanguageBytes));
  EXPECT_EQ(f.launcher().settings().language.substr(0, 200), "en");

  f.env.launcher->stop_threads();
  auto& restarted = f.env.start(o);
  EXPECT_EQ(choices_of(restarted.settings()), choices);
  EXPECT_TRUE(restarted.change_settings([](settings::Settings& s) { s.close_to_tray = false; }));
  EXPECT_EQ(choices_of(settings::load(restarted.data_folder()).value()), choices);
}

// A report service's status reply within what a reply may be, made of the smallest messages a
// reply can name (`message` each): many times larger once written out, with every message's
// members and indents.
std::string flooding_status_reply(std::string_view message = R"([""])") {
  std::string reply = R"({"error":false,"status":"open","messages":[)";
  const std::string_view end = "]}";
  while (reply.size() + message.size() + 1 + end.size() <= report::kMaxReplyBytes) {
    reply += message;
    reply += ',';
  }
  reply.pop_back();
  return reply += end;
}

// What a ticket store accepts from the report service it can always save: a reply is checked
// against the form it is written in when it is accepted. One that would not fit is refused and
// its ticket keeps its earlier status, so twenty tickets flooded at once still leave a store that
// saves, announces nothing and reads back whole.
TEST(FileBounds, AStatusReplyThatWouldNotFitWrittenOutIsRefusedAtAcceptance) {
  for (const std::string_view message : {R"([""])", R"({"from":"t"})"}) {
    SCOPED_TRACE(message);
    orvel_test::TempDir dir;
    orvel_test::ReportServer service;
    orvel_test::FakeReportSource source;
    source.mutable_config().report_api =
        config::ReportApi{service.url(orvel_test::kUpload), service.url(orvel_test::kStatus),
                          service.url(orvel_test::kAnswer)};
    tickets::TicketsState state(orvel_test::door(dir.path()));
    {
      tickets::Store store;
      for (int i = 0; i < 20; ++i) {
        const std::string id = fmt::format("R-{:02}", i);
        store.tickets.push_back(orvel_test::ticket(id, fmt::format("2025-03-01T00:00:{:02}Z", i)));
        store.keys[id] = "key-of-" + id;
      }
      auto data = orvel_test::door(dir.path());
      ASSERT_TRUE(store.save(data));
    }
    const std::string reply = flooding_status_reply(message);
    ASSERT_LE(reply.size(), report::kMaxReplyBytes);
    service.script(orvel_test::kStatus, {orvel_test::ServiceReply::json(reply)});
    ScopedCapture log;
    const auto refreshed = commands::refresh_tickets(source, state, true);
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(service.forms(orvel_test::kStatus).size(), 20u);
    EXPECT_TRUE(refreshed->changed.empty());
    for (const auto& t : refreshed->tickets) {
      EXPECT_EQ(t.status, "new") << t.id;
      EXPECT_TRUE(t.messages.empty()) << t.id;
    }
    EXPECT_TRUE(
        log.contains(fmt::format("more than the {} one report may take; its earlier "
                                 "state stays",
                                 tickets::kTicketLimit)));
    const auto back = tickets::Store::load(orvel_test::door(dir.path())).value();
    EXPECT_EQ(back.tickets.size(), 20u);
    EXPECT_EQ(back.keys.size(), 20u);
    // A reply that fits written out is taken.
    service.script(
        orvel_test::kStatus,
        {orvel_test::ServiceReply::json(R"({"error":false,"status":"investigating","messages":[)"
                                        R"({"from":"team","text":"On it"}]})")});
    const auto taken = commands::refresh_tickets(source, state, true);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->changed.size(), 20u);
  }
}

// A tickets.json from before each ticket had its share may hold a ticket of many megabytes. It
// loads held to the share, its oldest messages going first (as few as make it fit) and said in
// the log; one that does not fit even without messages is left out. So what loads can always be
// saved, and a refresh's reply that fits its ticket is stored with it.
TEST(FileBounds, ATicketPastItsShareInAnEarlierFileIsCutToFitAtLoad) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "tickets.json";
  tickets::Ticket big = orvel_test::ticket("R-BIG", "2025-03-03T00:00:00Z", "need-info");
  for (int i = 0; i < 40; ++i) {
    big.messages.push_back(
        {"team", "Ana", fmt::format("{:02} ", i) + std::string(100 * 1024, 'x'), "t"});
  }
  tickets::Ticket huge = orvel_test::ticket("R-HUGE", "2025-03-02T00:00:00Z");
  huge.description.assign(tickets::kTicketLimit, 'y');
  huge.messages.push_back({"team", "Ana", "Which map?", "t"});
  const tickets::Ticket small = orvel_test::ticket("R-SMALL", "2025-03-01T00:00:00Z");
  {
    tickets::Store earlier;
    earlier.tickets = {big, huge, small};
    for (const auto& t : earlier.tickets)
      earlier.keys[t.id] = "key-of-" + t.id;
    ASSERT_FALSE(earlier.fits(big));
    write_file(path, earlier.to_file_text());
  }

  auto data = orvel_test::door(dir.path());
  ScopedCapture log;
  auto loaded = tickets::Store::load(data);
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<std::string> ids;
  for (const auto& t : loaded->tickets)
    ids.push_back(t.id);
  ASSERT_EQ(ids, (std::vector<std::string>{"R-BIG", "R-SMALL"}));
  const tickets::Ticket& cut = loaded->tickets[0];
  EXPECT_TRUE(loaded->fits(cut));
  const std::size_t kept = cut.messages.size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, big.messages.size());
  // The newest stay, and one more of the oldest would not fit.
  EXPECT_TRUE(std::equal(cut.messages.begin(), cut.messages.end(), big.messages.end() - kept));
  tickets::Ticket one_more = cut;
  one_more.messages.insert(one_more.messages.begin(), big.messages[big.messages.size() - kept - 1]);
  EXPECT_FALSE(loaded->fits(one_more));
  EXPECT_EQ(loaded->tickets[1], small);
  EXPECT_TRUE(log.contains(fmt::format(
      "ticket R-BIG took {} bytes of {}, more than the {} one report may take; its {} oldest "
      "messages were left out",
      loaded->written_size(big), path.string(), tickets::kTicketLimit,
      big.messages.size() - kept)));
  EXPECT_TRUE(log.contains(fmt::format(
      "ticket R-HUGE took {} bytes of {}, more than the {} one report may take even without its "
      "messages; it was left out",
      loaded->written_size(huge), path.string(), tickets::kTicketLimit)));

  ASSERT_TRUE(loaded->save(data));
  const auto back = tickets::Store::load(data);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->tickets, loaded->tickets);
  EXPECT_EQ(back->keys.size(), 2u) << "the left-out ticket's key goes with it";
}

// Marking a ticket seen is a change like any other ("false" is a byte longer than "true"): one
// at the very end of its share stays unread, said in the log, and the store still saves with
// every other ticket marked.
TEST(FileBounds, MarkingATicketSeenIsHeldToItsShare) {
  orvel_test::TempDir dir;
  tickets::TicketsState state(orvel_test::door(dir.path()));
  tickets::Ticket full = orvel_test::ticket("R-FULL", "2025-03-02T00:00:00Z", "need-info");
  tickets::Ticket other = orvel_test::ticket("R-OTHER", "2025-03-01T00:00:00Z", "need-info");
  full.unread = other.unread = true;
  {
    auto guard = state.lock();
    tickets::Store store;
    full.messages.push_back({"team", "Ana", "", "t"});
    full.messages[0].text.assign(tickets::kTicketLimit - store.written_size(full), 'z');
    ASSERT_EQ(store.written_size(full), tickets::kTicketLimit);
    store.tickets = {full, other};
    ASSERT_TRUE(store.save(guard.data()));
  }
  ScopedCapture log;
  const auto seen = commands::mark_tickets_seen(state, {"R-FULL", "R-OTHER"});
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_TRUE((*seen)[0].unread) << "marked seen past its share";
  EXPECT_FALSE((*seen)[1].unread);
  EXPECT_TRUE(log.contains(
      fmt::format("ticket R-FULL would take {} bytes of tickets.json", tickets::kTicketLimit + 1)));
  const auto back = state.list();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *seen);
}

// A write that would take a file past what its reader takes fails with a clear error and leaves
// the old file as it was, readable: the next start finds what was there before.
TEST(FileBounds, AWritePastItsReadLimitFailsAndTheOldFileStays) {
  struct Outcome {
    fs::path file;
    std::string before;
    std::string after;
    bool told = false;        // the failure was logged with the reason
    bool reads_back = false;  // the next reader finds the old content
  };
  struct Row {
    std::string name;
    std::function<void(Outcome&)> run;
  };
  const Row rows[] = {
      {"settings.json, by a route no page text takes",
       [](Outcome& o) {
         Env env;
         auto& l = env.start();
         env.choose_folder();
         o.file = env.data() / settings::kFileName;
         o.before = orvel_test::read_file(o.file);
         ScopedCapture log;
         const auto before = l.settings();
         const auto changed = l.change_settings([](settings::Settings& s) {
           s.game("elsewhere").install_dir = std::string(settings::kFileLimit, 'x');
         });
         EXPECT_FALSE(changed) << "a change that cannot be stored is refused";
         EXPECT_EQ(l.settings(), before);
         o.told = log.contains("could not save settings: could not write " + o.file.string() +
                               ": larger than the most it may hold");
         o.after = orvel_test::read_file(o.file);
         env.launcher->stop_threads();
         o.reads_back = env.start().install_dir("dayhaven") == env.install_dir().string();
       }},
      {"tickets.json, by a route no reply takes",
       [](Outcome& o) {
         orvel_test::TempDir dir;
         o.file = dir / tickets::kFileName;
         auto data = orvel_test::door(dir.path());
         tickets::Store store;
         store.tickets.push_back(orvel_test::ticket("R-1", "2025-03-01T00:00:00Z"));
         ASSERT_TRUE(store.save(data));
         o.before = orvel_test::read_file(o.file);
         store.tickets[0].description = std::string(tickets::kFileLimit, 'x');
         const auto saved = store.save(data);
         ASSERT_FALSE(saved);
         o.told = saved.error() ==
                  "Can’t save " + o.file.string() + ": larger than the most it may hold";
         o.after = orvel_test::read_file(o.file);
         o.reads_back = tickets::Store::load(data).value().tickets.size() == 1;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome o;
    row.run(o);
    EXPECT_TRUE(o.told);
    EXPECT_TRUE(o.after == o.before)
        << "the file changed: " << o.before.size() << " bytes, then " << o.after.size();
    EXPECT_TRUE(o.reads_back);
    EXPECT_FALSE(fs::exists(orvel_core::fsutil::temp_path_for(o.file)));
  }
}

}  // namespace
}  // namespace orvel_launcher::launcher
