// Starting the game: the checks that refuse, the real start of a stand-in game installed from
// published content, its watcher, the launcher window around it, extra windows and the menu bar.
#include <gtest/gtest.h>

#include "child_process.h"
#include "orvel/log.h"
#include "report_fixture.h"
#include "stub_game.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_test::Env;
using orvel_test::FakeGameStarter;
using orvel_test::StubGame;
using orvel_test::wait_until;
using std::chrono::seconds;

// A launcher whose game "dayhaven" is the stand-in game.
struct Game {
  Env env;
  // Uses env.dir, so env has to be declared before it.
  StubGame stub{env.dir / "stub"};

  // Publishes b1, builds the launcher and, unless told otherwise, installs b1 in the chosen folder.
  Launcher& ready(Env::Options o = {}, bool install = true) {
    // The build has to be on the channel before install_current can fetch it, and the folder has
    // to be chosen before the install.
    stub.publish(env.content, "dayhaven", "b1");
    auto& l = env.start(o);
    env.choose_folder();
    if (install) env.install_current();
    return l;
  }
  // Valid only once env.start() has built the launcher, as ready() does.
  Launcher& l() const { return *env.launcher; }
  // Waits until the watcher of a started game has ended, its refresh and event included.
  bool watcher_done(std::string_view id = "dayhaven") const {
    // The watcher is found by its thread name, for example game-dayhaven. The wait also succeeds
    // at once when no such thread runs, so call this after play has answered.
    return wait_until([&] { return !l().threads().running(fmt::format("game-{}", id)); });
  }
  std::vector<std::string> exits() const {
    std::vector<std::string> out;
    for (const auto& e : env.fakes.app->events_named("game-exited"))
      out.push_back(e.payload);
    return out;
  }
  GameRuntime record() const {
    // The record is returned by value, so a test can keep it and compare it with a later one while
    // the watcher goes on changing the launcher's own.
    return l().runtime().read("dayhaven", [](const GameRuntime* r) { return *r; });
  }
  std::vector<std::uint32_t> extra_windows() const { return record().extra_windows; }
};

// Puts an outcome and an error text into one string, so a table can expect either and a failed
// check prints something readable.
std::string json_of(const std::expected<PlayOutcome, std::string>& r) {
  return r ? r->to_json() : "error: " + r.error();
}

// A fresh game is arranged for each row and asked to play. The answer is compared, and then what a
// refusal must leave untouched: no process started and no last run recorded.
TEST(Play, AnswersWhetherTheGameMayStart) {
  struct Row {
    std::string name;
    std::function<void(Game&)> arrange;
    std::string expected;  // the outcome's JSON, or "error: " and the text
  };
  // Publishes b2 over the installed b1. The flag decides the answer: a required b2 gives
  // updateRequired, otherwise b1 is launched.
  const auto publish_b2 = [](Game& g, bool required) {
    orvel_test::Content::Publish how;
    how.required = required;
    g.stub.publish(g.env.content, "dayhaven", "b2", how, 2);
  };
  const Row rows[] = {
      {"no folder",
       [](Game& g) {
         // No folder is chosen here, which gives an error text. With a folder but no install, as
         // in the next row, the answer is the notInstalled outcome.
         g.stub.publish(g.env.content, "dayhaven", "b1");
         g.env.start();
       },
       "error: not installed"},
      {"not installed", [](Game& g) { g.ready({}, false); }, R"({"kind":"notInstalled"})"},
      {"a job runs",
       [](Game& g) {
         g.ready();
         // An empty job put straight into the record is enough to make the game busy, so no real
         // job has to be caught midway.
         g.l().runtime().update("dayhaven", [](GameRuntime& r) { r.job.emplace(); });
       },
       R"({"kind":"busy"})"},
      {"started here and running",
       [](Game& g) {
         g.ready();
         // The text is no time at all: that a start is recorded counts, not its value.
         g.l().runtime().update("dayhaven", [](GameRuntime& r) { r.running_since = "then"; });
       },
       R"({"kind":"alreadyRunning"})"},
      {"a required update",
       [&](Game& g) {
         // The test itself asks for no refresh between publishing b2 and playing, yet the answer
         // already names b2.
         g.ready();
         publish_b2(g, true);
       },
       R"({"kind":"updateRequired","version":"v-b2","downloadBytes":{estimate}})"},
      {"maintenance",
       [](Game& g) {
         g.ready();
         g.env.content.rewrite_channel("dayhaven", "live", [](orvel_core::model::ChannelDoc& d) {
           d.maintenance = orvel_core::model::Maintenance{"Back soon", "2030-01-01T00:00:00Z"};
         });
       },
       R"({"kind":"maintenance","message":"Back soon","endsAt":"2030-01-01T00:00:00Z"})"},
      {"files missing",
       [](Game& g) {
         g.ready();
         fs::remove(g.env.install_dir() / "data/world.bin");
       },
       R"({"kind":"repairNeeded","files":1})"},
      {"installed manifest missing",
       [](Game& g) {
         g.ready();
         // Without the installed manifest the answer is an error text, not a repairNeeded with a
         // file count.
         fs::remove(g.env.install_dir() / ".orvel/manifest.json.zst");
       },
       "error: The install is damaged; run Verify & repair."},
      {"channel not published",
       [](Game& g) {
         g.ready();
         // Nothing was published on beta, so the game installed from live is refused once the
         // setting points there.
         EXPECT_TRUE(g.l().change_settings(
             [](settings::Settings& s) { s.game("dayhaven").channel = "beta"; }));
       },
       "error: This game is not available on this channel yet."},
      {"ready", [](Game& g) { g.ready(); }, R"({"kind":"launched"})"},
      {"an update that is not required",
       [&](Game& g) {
         g.ready();
         publish_b2(g, false);
       },
       R"({"kind":"launched"})"},
      {"a paused job",
       [](Game& g) {
         // Only the paused kind is set, with no job in the record, so this does not block the
         // start as the busy row does.
         g.ready();
         g.l().runtime().update("dayhaven",
                                [](GameRuntime& r) { r.paused_kind = JobKind::Update; });
       },
       R"({"kind":"launched"})"},
      {"offline with a required update known",
       [&](Game& g) {
         // Content comes over HTTP here so that the server can be taken away. The refresh must run
         // first: the launcher then knows of the required b2, and the row shows that the installed
         // build still starts once the server cannot be reached.
         Env::Options o;
         o.http = true;
         g.ready(o);
         publish_b2(g, true);
         g.l().refresh("dayhaven");
         EXPECT_EQ(g.env.state(), "updateAvailable");
         g.env.mirror.reset();  // the content server is gone
       },
       R"({"kind":"launched"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Game g;
    // Capturing starts before the arrangement, so lines logged while setting up are checked too.
    orvel_core::log::ScopedCapture log;
    row.arrange(g);
    const auto outcome = g.l().play("dayhaven");
    std::string expected = row.expected;
    // The download size depends on the published content, so it is read from the record after play
    // has run and put in place of the marker, which is 10 characters long.
    if (const auto at = expected.find("{estimate}"); at != std::string::npos) {
      const auto estimate = g.record().download_estimate;
      ASSERT_TRUE(estimate && *estimate > 0);
      expected.replace(at, 10, std::to_string(*estimate));
    }
    EXPECT_EQ(json_of(outcome), expected);
    if (outcome && outcome->kind() == "launched") {
      ASSERT_TRUE(g.watcher_done());
      EXPECT_EQ(g.exits().size(), 1u);
    } else {
      EXPECT_TRUE(g.stub.runs().empty()) << "nothing was started";
      EXPECT_FALSE(g.record().last_run);
    }
    // Compared on every row, so the line must appear when offline and must be absent otherwise.
    EXPECT_EQ(log.contains("host unreachable, launching the installed build"),
              row.name.starts_with("offline"));
    EXPECT_EQ(log.contains("1 files missing or wrong size, e.g. data/world.bin"),
              row.name == "files missing");
  }
}

TEST(Play, RefusesWhileTheExecutableRunsOutsideTheLauncher) {
  Game g;
  auto& l = g.ready();
  g.stub.mode("wait 0");
  orvel_test::ChildProcess outside({(g.env.install_dir() / orvel_test::kExe).string(), "--control",
                                    (g.env.dir / "stub").string()});
  // Play must not be asked before the process is really up, or it could find nothing running.
  ASSERT_TRUE(g.stub.wait_for_runs(1));
  EXPECT_EQ(json_of(l.play("dayhaven")), R"({"kind":"alreadyRunning"})");
  // Still the one run from outside: the refused play added none.
  EXPECT_EQ(g.stub.runs().size(), 1u);
  g.stub.release();
  EXPECT_EQ(WEXITSTATUS(outside.wait()), 0);
}

TEST(Play, StartsTheInstalledBuildAndFollowsItToTheEnd) {
  Game g;
  auto& l = g.ready();
  // A newer build that is not required: the installed one still starts, under its own id.
  g.stub.publish(g.env.content, "dayhaven", "b2", {}, 2);
  // Holds the game open until release(); the 3 is the exit code expected in the event and the
  // record below.
  g.stub.mode("wait 3");

  ASSERT_EQ(json_of(l.play("dayhaven")), R"({"kind":"launched"})");
  ASSERT_TRUE(g.stub.wait_for_runs(1));
  // The whole command line is compared, so an added, dropped or reordered argument fails. It names
  // b1 although b2 is already published.
  EXPECT_EQ(g.stub.runs()[0],
            (std::vector<std::string>{"--control", (g.env.dir / "stub").string(), "-orvelLauncher",
                                      "-orvelBuild", "b1", "-orvelChannel", "live"}));
  EXPECT_EQ(g.env.state(), "playing");
  EXPECT_FALSE(g.env.fakes.app->window("main")->visible) << "onGameStart tray hides the window";
  EXPECT_EQ(json_of(l.play("dayhaven")), R"({"kind":"alreadyRunning"})");
  EXPECT_EQ(l.start_job("dayhaven", JobKind::Update).error(), "Close the game before updating.");
  // A snapshot taken while the game runs: the start is known, but the length is not yet.
  const GameRuntime running = g.record();
  ASSERT_TRUE(running.running_since && running.last_run);
  EXPECT_EQ(running.last_run->started_at, *running.running_since);
  EXPECT_FALSE(running.last_run->seconds);

  // The play time comes from the fake clock, so it must move before the game is released.
  // Advancing it by 75 seconds gives exactly 75 in the event and the record.
  g.env.fakes.clock->advance(seconds(75));
  g.stub.release();
  ASSERT_TRUE(g.watcher_done());
  EXPECT_EQ(g.exits(),
            (std::vector<std::string>{R"({"gameId":"dayhaven","seconds":75,"exitCode":3})"}));
  const auto main = g.env.fakes.app->window("main");
  EXPECT_TRUE(main->visible && main->focused);
  const GameRuntime ended = g.record();
  EXPECT_FALSE(ended.running_since);
  ASSERT_TRUE(ended.last_run && ended.last_run->ended_at);
  EXPECT_EQ(ended.last_run->seconds, 75u);
  EXPECT_EQ(ended.last_run->exit_code, 3);
  // b2 has been on the channel since before the start, so the state goes from playing to
  // updateAvailable, not to ready.
  EXPECT_EQ(g.env.state(), "updateAvailable");

  // Killed by a signal, within its first second: no exit code.
  g.stub.mode("signal 9");
  ASSERT_EQ(json_of(l.play("dayhaven")), R"({"kind":"launched"})");
  ASSERT_TRUE(g.watcher_done());
  // The clock has not moved since this second start, so the length is 0. The last event is the one
  // to read, as the first run's is still in the list.
  EXPECT_EQ(g.exits().back(), R"({"gameId":"dayhaven","seconds":0,"exitCode":null})");
  EXPECT_EQ(g.record().last_run->seconds, 0u);
  EXPECT_FALSE(g.record().last_run->exit_code);
}

// Compares the exact order of window calls. An unknown setting behaves like tray, close ends the
// launcher and never shows the window again, and a main window that is gone leads to no call at
// all.
TEST(Play, TreatsTheLauncherWindowAsOnGameStartSays) {
  struct Row {
    std::string on_game_start;
    bool remove_main;
    std::vector<std::string> calls;  // window operations and exits, in order
  };
  const Row rows[] = {
      {"keep", false, {}},
      {"tray", false, {"hide main", "show main", "focus main"}},
      {"anything else", false, {"hide main", "show main", "focus main"}},
      {"close", false, {"exit 0"}},
      {"tray", true, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.on_game_start);
    Game g;
    auto& l = g.ready();
    EXPECT_TRUE(
        l.change_settings([&](settings::Settings& s) { s.on_game_start = row.on_game_start; }));
    // Removed after the install but before play, so the start itself meets the missing window.
    if (row.remove_main) g.env.fakes.app->remove_window("main");
    ASSERT_EQ(json_of(l.play("dayhaven")), R"({"kind":"launched"})");
    ASSERT_TRUE(g.watcher_done());
    EXPECT_EQ(g.env.fakes.app->calls(), row.calls);
  }

  // Two games started with the window hidden: the first to end brings it back, once.
  Game g;
  g.stub.publish(g.env.content, "nightfall", "n1");
  Env::Options o;
  o.games = {"dayhaven", "nightfall"};
  auto& l = g.ready(o);
  g.env.choose_folder("nightfall");
  g.env.install_current("nightfall");
  // Both games must be up together; if the first ended before the second started, the window would
  // be shown in between.
  g.stub.mode("wait 0");
  ASSERT_EQ(json_of(l.play("dayhaven")), R"({"kind":"launched"})");
  ASSERT_EQ(json_of(l.play("nightfall")), R"({"kind":"launched"})");
  g.stub.release();
  ASSERT_TRUE(g.watcher_done("dayhaven") && g.watcher_done("nightfall"));
  // Two starts hide it twice, but only the first end shows and focuses it, so the second end must
  // notice that it is already back.
  EXPECT_EQ(g.env.fakes.app->calls(),
            (std::vector<std::string>{"hide main", "hide main", "show main", "focus main"}));
}

TEST(Play, OpensExtraWindowsWithNumbersTwoToFour) {
  orvel_test::TempDir home;
  // The player logs go below the home folder, so HOME points to a temporary folder for the whole
  // test.
  orvel_test::ScopedEnv home_env("HOME", home.path().string());
  Game g;
  Env::Options o;
  o.configure = [](config::LauncherConfig& c) {
    c.games[0].player_log = config::PlayerLog{"Orvel Co", "Day Haven"};
  };
  auto& l = g.ready(o);
  g.stub.mode("wait 0");
  const fs::path logs = home / "Library/Logs/Orvel Co/Day Haven";

  // Extra windows are numbered from 2, so three starts use up 2, 3 and 4.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(json_of(l.play_another("dayhaven")), R"({"kind":"launched"})");
  ASSERT_TRUE(g.stub.wait_for_runs(3));
  // The processes may report in a different order from their starts, so the numbers are gathered
  // in a set, and each command line is checked against the number it carries itself.
  std::set<std::string> instances;
  for (const auto& args : g.stub.runs()) {
    const std::string n = orvel_test::arg_after(args, "-orvelInstance");
    instances.insert(n);
    EXPECT_EQ(args, (std::vector<std::string>{
                        "--control", (g.env.dir / "stub").string(), "-orvelLauncher", "-orvelBuild",
                        "b1", "-orvelChannel", "live", "-orvelInstance", n, "-logFile",
                        (logs / ("Player-" + n + ".log")).string()}));
  }
  EXPECT_EQ(instances, (std::set<std::string>{"2", "3", "4"}));
  // The test never makes this folder, only names it.
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(l.view("dayhaven").extra_games, 3u);
  EXPECT_FALSE(g.record().running_since) << "extra windows are not the game play started";
  // A fourth window is refused with a text, and the list of numbers stays as it was.
  EXPECT_EQ(l.play_another("dayhaven").error(),
            "That’s as many game windows as the launcher opens.");
  EXPECT_EQ(g.extra_windows(), (std::vector<std::uint32_t>{2, 3, 4}));

  // Window 3 ends: its number is free again and the next window gets it.
  g.stub.release(3);
  ASSERT_TRUE(wait_until([&] { return g.extra_windows() == std::vector<std::uint32_t>{2, 4}; }));
  ASSERT_EQ(json_of(l.play_another("dayhaven")), R"({"kind":"launched"})");
  // The freed 3 is reused but added at the end, so the list is in order of opening, not of number.
  EXPECT_EQ(g.extra_windows(), (std::vector<std::uint32_t>{2, 4, 3}));
  // Runs that have ended still count here: three from before and the new one.
  ASSERT_TRUE(g.stub.wait_for_runs(4));
  g.stub.release();
  ASSERT_TRUE(wait_until([&] { return g.extra_windows().empty(); }));
  EXPECT_TRUE(g.exits().empty()) << "extra windows send no game-exited";

  // Without a home folder there is no player log to name.
  {
    orvel_test::ScopedEnv no_home("HOME", std::nullopt);
    ASSERT_EQ(json_of(l.play_another("dayhaven")), R"({"kind":"launched"})");
  }
  ASSERT_TRUE(g.stub.wait_for_runs(5));
  // A command line with a log has 11 arguments and one without has 9, so the length tells which
  // runs must carry the option.
  for (const auto& args : g.stub.runs())
    EXPECT_EQ(std::count(args.begin(), args.end(), "-logFile"), args.size() == 11 ? 1 : 0);
}

// Both ways of starting are made to fail, and afterwards the record must look as if neither had
// been tried.
TEST(Play, GivesBackWhatAFailedStartTook) {
  Game g;
  auto fake = std::make_shared<FakeGameStarter>();
  // The fake has to be in place before ready() builds the launcher.
  g.env.fakes.game_starter = fake;
  auto& l = g.ready();
  fake->fail("Permission denied");
  EXPECT_EQ(l.play("dayhaven").error(), "Could not start the game: Permission denied");
  EXPECT_EQ(l.play_another("dayhaven").error(), "Could not start another game: Permission denied");
  const GameRuntime r = g.record();
  EXPECT_FALSE(r.running_since || r.last_run);
  EXPECT_TRUE(r.extra_windows.empty());
  // Even with the default setting, which hides the window on a start, a failed start must not
  // touch it.
  EXPECT_EQ(g.env.fakes.app->calls(), std::vector<std::string>{});
  // Both attempts got as far as the starter; only the second asks for a new instance beside a
  // running game.
  ASSERT_EQ(fake->commands().size(), 2u);
  EXPECT_FALSE(fake->commands()[0].new_instance);
  EXPECT_TRUE(fake->commands()[1].new_instance);
  EXPECT_EQ(fake->commands()[0].bundle, g.env.install_dir() / "Day Haven.app");

  // Not installed: no instance number is taken either.
  Game fresh;
  fresh.ready({}, false);
  EXPECT_EQ(json_of(fresh.l().play_another("dayhaven")), R"({"kind":"notInstalled"})");
  EXPECT_TRUE(fresh.extra_windows().empty());
}

TEST(Play, AGameNobodyCanWatchDoesNotStayPlaying) {
  Game g;
  auto fake = std::make_shared<FakeGameStarter>();
  g.env.fakes.game_starter = fake;
  auto& l = g.ready();
  orvel_core::log::ScopedCapture log;
  // Refreshed first: once stopped, the launcher's refreshes keep the record as it was.
  l.refresh("dayhaven");
  // Comes after ready() and the refresh. From here on play can start a process but no thread to
  // follow it.
  l.threads().stop();  // no thread starts any more
  // The answer is still launched, because the process did start; what is taken back is the record
  // of it running.
  EXPECT_EQ(json_of(l.play("dayhaven")), R"({"kind":"launched"})");
  EXPECT_EQ(json_of(l.play_another("dayhaven")), R"({"kind":"launched"})");
  EXPECT_EQ(fake->commands().size(), 2u);
  const GameRuntime r = g.record();
  // With no watcher to clear them, the start time and the window number would otherwise stay for
  // good, and later plays would answer alreadyRunning.
  EXPECT_FALSE(r.running_since);
  EXPECT_TRUE(r.extra_windows.empty());
  EXPECT_EQ(g.env.state(), "ready");
  EXPECT_TRUE(g.env.fakes.app->window("main")->visible) << "the hidden window came back";
  EXPECT_TRUE(log.contains(
      "could not watch the game dayhaven (the launcher is shutting down); it no longer counts as "
      "running"));
}

// A start from the menu bar has no page waiting for its answer. A refusal therefore brings the
// window forward and sends the outcome as an event, while an error brings it forward without that
// event.
TEST(Play, TheMenuBarShowsWhatKeptTheGameFromStarting) {
  struct Row {
    std::string name;
    std::function<void(Game&)> arrange;
    std::vector<std::string> calls;
    std::vector<std::string> outcomes;  // "play-outcome" payloads
  };
  const Row rows[] = {
      {"launched", [](Game& g) { g.ready(); }, {"hide main"}, {}},
      {"not installed",
       [](Game& g) { g.ready({}, false); },
       {"unminimize main", "show main", "focus main"},
       {R"({"kind":"notInstalled"})"}},
      {"an error",
       [](Game& g) {
         g.stub.publish(g.env.content, "dayhaven", "b1");
         g.env.start();
       },
       {"unminimize main", "show main", "focus main"},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Game g;
    // Set before the arrangement, since that is what builds the launcher.
    g.env.fakes.game_starter = std::make_shared<FakeGameStarter>();
    row.arrange(g);
    ASSERT_TRUE(g.l().start_menu_play("dayhaven"));
    // The play runs on a thread of its own, so calls and events are complete only once that thread
    // has ended.
    ASSERT_TRUE(wait_until([&] { return !g.l().threads().running("menu-play"); }));
    EXPECT_EQ(g.env.fakes.app->calls(), row.calls);
    std::vector<std::string> outcomes;
    for (const auto& e : g.env.fakes.app->events_named("play-outcome"))
      outcomes.push_back(e.payload);
    EXPECT_EQ(outcomes, row.outcomes);
  }
}

}  // namespace
}  // namespace orvel_launcher::launcher
