// The install folder operations of a launcher over published content: proposing, checking and
// choosing a folder, moving the installed game, and uninstalling with everything that is not the
// game's left in place.
#include <future>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fault_hooks.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "report_fixture.h"
#include "stub_game.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_test::Env;
using orvel_test::read_file;
using orvel_test::write_file;

TEST(InstallFolders, ProposesChecksAndChoosesAFolder) {
  Env env;
  env.content.publish("dayhaven", "b1", orvel_test::game_files(1));
  auto& l = env.start();
  {
    orvel_test::ScopedEnv home("HOME", "/Users/anna");
    EXPECT_EQ(l.suggest_install_dir("dayhaven"), "/Users/anna/Library/Orvel");
  }
  {
    orvel_test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(l.suggest_install_dir("dayhaven"), "/Users/Shared/Library/Orvel");
  }
  EXPECT_EQ(l.suggest_install_dir("ghost").error(), "unknown game 'ghost'");
  EXPECT_EQ(l.move_install("dayhaven", (env.dir / "Elsewhere").string()).error(),
            "Install the game before moving it.");

  // Before anything was read the size is unknown, so there is always room.
  const fs::path folder = env.dir / "Games/dayhaven";
  const auto unknown = l.check_install_dir("dayhaven", folder.string());
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->required_bytes, 0u);
  EXPECT_TRUE(unknown->enough_space);
  l.refresh("dayhaven");
  EXPECT_GT(l.check_install_dir("dayhaven", folder.string())->required_bytes, 0u);

  // A folder with a problem is not stored; a good one is stored trimmed.
  EXPECT_EQ(l.choose_install_dir("dayhaven", "Games", false).error(), "Choose a full folder path.");
  EXPECT_EQ(l.install_dir("dayhaven"), std::nullopt);
  const auto chosen = l.choose_install_dir("dayhaven", "  " + folder.string() + "\t", false);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(l.install_dir("dayhaven"), folder.string());
  EXPECT_EQ(settings::load(l.data_folder()).value().games.at("dayhaven").install_dir,
            folder.string());
  EXPECT_EQ(std::string(chosen->state.kind()), "notInstalled");
  EXPECT_FALSE(l.runtime().read("dayhaven", [](const GameRuntime* r) { return r->last_kind; }));

  // With start: an install into an empty folder, an update where the game already is.
  ASSERT_TRUE(l.choose_install_dir("dayhaven", folder.string(), true));
  EXPECT_EQ(l.runtime().read("dayhaven", [](const GameRuntime* r) { return r->last_kind; }),
            JobKind::Install);
  ASSERT_TRUE(env.job_done());
  ASSERT_TRUE(l.choose_install_dir("dayhaven", folder.string(), true));
  EXPECT_EQ(l.runtime().read("dayhaven", [](const GameRuntime* r) { return r->last_kind; }),
            JobKind::Update);
  ASSERT_TRUE(env.job_done());

  // A start that is refused answers the refusal; the folder stays chosen.
  const fs::path other = env.dir / "Games/second";
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.running_since = "now"; });
  EXPECT_EQ(l.choose_install_dir("dayhaven", other.string(), true).error(),
            "Close the game before updating.");
  EXPECT_EQ(l.install_dir("dayhaven"), other.string());
}

// A launcher with "dayhaven" installed from a build whose executable is the stand-in game, a
// file of the user inside the install folder and one beside it.
struct Installed {
  Env env;
  orvel_test::StubGame stub{env.dir / "stub"};
  fs::path dir = env.install_dir();
  Launcher& l;

  Installed() : l(start()) {
    write_file(dir / "saves/mine.sav", "my progress");
    write_file(dir.parent_path() / "notes.txt", "beside the game");
  }
  Launcher& start() {
    stub.publish(env.content, "dayhaven", "b1");
    auto& launcher = env.start();
    env.choose_folder();
    env.install_current();
    launcher.refresh("dayhaven");
    return launcher;
  }
  bool game_files_there() const {
    return fs::exists(dir / orvel_test::kExe) && fs::exists(dir / "data/world.bin") &&
           fs::exists(dir / ".orvel/manifest.json.zst");
  }
  bool user_files_there() const {
    return read_file(dir / "saves/mine.sav") == "my progress" &&
           read_file(dir.parent_path() / "notes.txt") == "beside the game";
  }
  // How an uninstall met by a pick of its folder, or a job on it, ends: the folder chosen again
  // with the game installed there anew by that job, or forgotten with the game gone from it.
  void expect_ended(bool installed_again) const {
    const auto stored = settings::load(l.data_folder()).value().games.at("dayhaven").install_dir;
    if (installed_again) {
      EXPECT_EQ(stored, dir.string()) << "the pick that answered success was undone";
      EXPECT_TRUE(game_files_there()) << "the job did not install the game into the chosen folder";
      EXPECT_EQ(env.state(), "ready") << env.view_json();
    } else {
      EXPECT_EQ(stored, std::nullopt);
      EXPECT_FALSE(game_files_there());
      EXPECT_FALSE(fs::exists(dir / ".orvel")) << "something worked on a folder no longer chosen";
      EXPECT_EQ(env.state(), "notInstalled") << env.view_json();
    }
  }
};

// A move takes the installed files to the new folder without downloading them again, then
// empties the old one of the game (what the user keeps there stays); refusals change nothing.
TEST(Move, TakesTheInstalledGameToAnotherFolder) {
  Installed g;
  const fs::path to = g.env.dir / "Elsewhere/dayhaven";
  struct Refusal {
    std::string path;
    std::string error;
  };
  for (const Refusal& row : {Refusal{"Games", "Choose a full folder path."},
                             Refusal{g.dir.string(), "The game is in this folder already."}}) {
    EXPECT_EQ(g.l.move_install("dayhaven", row.path).error(), row.error) << row.path;
  }
  g.l.runtime().update("dayhaven", [](GameRuntime& r) { r.running_since = "now"; });
  EXPECT_EQ(g.l.move_install("dayhaven", to.string()).error(),
            "Close the game and stop downloads before moving it.");
  g.l.runtime().update("dayhaven", [](GameRuntime& r) { r.running_since.reset(); });
  EXPECT_EQ(g.l.install_dir("dayhaven"), g.dir.string()) << "a refusal stored a folder";

  ASSERT_TRUE(g.l.move_install("dayhaven", to.string()));
  ASSERT_TRUE(g.env.job_done());
  const auto finished = g.env.fakes.app->events_named("job-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].payload.find(R"("kind":"move")"), std::string::npos);
  EXPECT_NE(finished[0].payload.find(R"("downloadedBytes":0,)"), std::string::npos)
      << "the files were downloaded again instead of moved: " << finished[0].payload;
  EXPECT_TRUE(fs::exists(to / orvel_test::kExe));
  EXPECT_TRUE(fs::exists(to / "data/world.bin"));
  EXPECT_FALSE(fs::exists(g.dir / orvel_test::kExe));
  EXPECT_FALSE(fs::exists(g.dir / ".orvel"));
  EXPECT_EQ(read_file(g.dir / "saves/mine.sav"), "my progress");
  const auto stored = settings::load(g.l.data_folder()).value().games.at("dayhaven");
  EXPECT_EQ(stored.install_dir, to.string());
  EXPECT_EQ(stored.moving_from, std::nullopt);
  EXPECT_EQ(g.env.state(), "ready") << g.env.view_json();
}

TEST(Uninstall, RemovesTheGameAndLeavesTheUsersFiles) {
  Installed g;
  EXPECT_TRUE(
      g.l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "live"; }));
  g.l.runtime().update("dayhaven", [](GameRuntime& r) {
    r.paused_kind = JobKind::Update;
    r.job_error = UiError{"io", "disk trouble", false, false};
    r.download_estimate = 5;
  });
  const auto view = g.l.uninstall("dayhaven");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(std::string(view->state.kind()), "notInstalled");
  EXPECT_FALSE(fs::exists(g.dir / orvel_test::kExe));
  EXPECT_FALSE(fs::exists(g.dir / "data"));
  EXPECT_FALSE(fs::exists(g.dir / ".orvel"));
  EXPECT_TRUE(g.user_files_there());

  const auto stored = settings::load(g.l.data_folder()).value().games.at("dayhaven");
  EXPECT_EQ(stored.install_dir, std::nullopt);
  EXPECT_EQ(stored.channel, "live") << "the other settings of the game stay";
  const GameRuntime r = g.l.runtime().read("dayhaven", [](const GameRuntime* r) { return *r; });
  EXPECT_FALSE(r.installed || r.paused_kind || r.job_error || r.progress);

  // Without an install folder there is nothing to remove, and it still answers the view.
  EXPECT_TRUE(g.l.uninstall("dayhaven"));
  // A new install is proposed where the game was.
  EXPECT_EQ(g.l.suggest_install_dir("dayhaven"), g.dir.string());
}

// An uninstall waits for its folder (a refresh finishes an update there) while the user changes
// what the game follows: the removed folder is forgotten, and the record with it, exactly when
// it is still the chosen one, whatever else changed meanwhile.
TEST(Uninstall, ForgetsItsFolderExactlyWhenItIsStillTheChosenOne) {
  struct Row {
    std::string what;
    std::function<void(Installed&)> meanwhile;
    bool forgotten;
  };
  const Row rows[] = {
      {"the channel and the pin change",
       [](Installed& g) {
         orvel_test::choose_channel(g.l, "dayhaven", "beta");
         EXPECT_TRUE(g.l.change_choice("dayhaven", [](settings::GameSettings& game) {
           game.pinned_build = "b9";
           return true;
         }));
       },
       true},
      {"another folder is chosen and a job installs the game there",
       [](Installed& g) {
         const auto chosen =
             g.l.choose_install_dir("dayhaven", (g.env.dir / "Elsewhere").string(), true);
         ASSERT_TRUE(chosen) << chosen.error();
         ASSERT_TRUE(g.env.job_done());
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installed g;
    g.l.runtime().update("dayhaven", [](GameRuntime& r) {
      r.paused_kind = JobKind::Repair;
      r.job_error = UiError{"io", "disk trouble", false, false};
    });

    auto recovery = g.l.folder_claims().try_claim_for_recovery(g.dir);
    ASSERT_TRUE(recovery);
    auto uninstalled = std::async(std::launch::async, [&] { return g.l.uninstall("dayhaven"); });
    // It read the choice and waits for the folder.
    ASSERT_TRUE(orvel_test::wait_until([&] { return g.l.folder_claims().waiting(g.dir) == 1; }));
    row.meanwhile(g);
    recovery.reset();
    const auto view = uninstalled.get();
    ASSERT_TRUE(view) << view.error();
    EXPECT_FALSE(g.game_files_there());

    const auto stored = settings::load(g.l.data_folder()).value().games.at("dayhaven").install_dir;
    const GameRuntime r = g.l.runtime().read("dayhaven", [](const GameRuntime* r) { return *r; });
    if (row.forgotten) {
      EXPECT_EQ(stored, std::nullopt);
      EXPECT_EQ(g.l.install_dir("dayhaven"), std::nullopt);
      EXPECT_FALSE(r.installed || r.paused_kind || r.job_error || r.progress) << view->to_json();
    } else {
      EXPECT_EQ(stored, (g.env.dir / "Elsewhere").string());
      ASSERT_TRUE(r.installed) << "the job's record was wiped: " << view->to_json();
      EXPECT_EQ(r.installed->build_id, "b1");
      EXPECT_FALSE(r.paused_kind || r.job_error);
      EXPECT_EQ(std::string(view->state.kind()), "ready") << view->to_json();
    }
  }
}

// An uninstall that waits for its folder (a refresh finishes an update there) has read the choice
// but does not hold the folder yet: a pick of that very folder made then answers success and
// stands, whatever else changed meanwhile (the channel and the pin, another folder picked first),
// though the game is then removed from it. With `start` the job it starts either gets the folder
// first or waits while the uninstall holds it; either way the uninstall finds the job and is
// refused, and the job updates the game in the folder the pick chose. It never fails on this
// launcher's own hold of the folder, least of all as if another launcher held it.
TEST(Uninstall, APickOfItsFolderWhileItWaitsForTheFolderStands) {
  const std::string busy = "Close the game and stop downloads before uninstalling.";
  for (const bool start : {false, true}) {
    SCOPED_TRACE(start ? "picked with start" : "picked without start");
    Installed g;
    std::future<std::expected<Uninstalled, std::string>> uninstalled;
    std::expected<GameView, std::string> picked;
    {
      auto recovery = g.l.folder_claims().try_claim_for_recovery(g.dir);
      ASSERT_TRUE(recovery);
      uninstalled = std::async(std::launch::async, [&] { return g.l.uninstall("dayhaven"); });
      // It read the choice and waits for the folder.
      ASSERT_TRUE(orvel_test::wait_until([&] { return g.l.folder_claims().waiting(g.dir) == 1; }));
      ASSERT_NO_FATAL_FAILURE(orvel_test::change_channel_and_pin_and_back(g.l));
      const auto elsewhere =
          g.l.choose_install_dir("dayhaven", (g.env.dir / "Elsewhere").string(), false);
      ASSERT_TRUE(elsewhere) << elsewhere.error();
      picked = g.l.choose_install_dir("dayhaven", g.dir.string(), start);
    }
    const auto view = uninstalled.get();
    ASSERT_TRUE(g.env.job_done());
    ASSERT_TRUE(picked) << picked.error();

    EXPECT_EQ(settings::load(g.l.data_folder()).value().games.at("dayhaven").install_dir,
              g.dir.string())
        << "the pick that answered success was undone";
    EXPECT_EQ(g.l.install_dir("dayhaven"), g.dir.string());
    EXPECT_TRUE(g.user_files_there());
    if (!start) {
      ASSERT_TRUE(view) << view.error();
      EXPECT_FALSE(g.game_files_there());
      EXPECT_EQ(g.env.state(), "notInstalled") << g.env.view_json();
    } else {
      ASSERT_FALSE(view) << "the uninstall removed the game a job was marked for";
      EXPECT_EQ(view.error(), busy);
      EXPECT_TRUE(g.game_files_there());
      EXPECT_EQ(g.env.state(), "ready") << g.env.view_json();
    }
  }
}

#ifdef ORVEL_FAULT_INJECTION
// An uninstall holds its folder against picks from its removal until it has forgotten the
// folder: a pick of it made while the game is removed is refused, one made while the folder is
// being forgotten is refused or, once the uninstall has let go, stands (and its job installs
// there), whatever else changed meanwhile.
TEST(Uninstall, HoldsItsFolderAgainstPicksUntilItHasForgottenIt) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  const std::string emptied =
      "The launcher is removing the game from this folder right now. Pick it again once that is "
      "done.";
  for (const bool forgetting : {false, true}) {
    SCOPED_TRACE(forgetting ? "picked while it forgets the folder" : "picked while it removes");
    Installed g;
    std::future<std::expected<Uninstalled, std::string>> uninstalled;
    std::future<std::expected<GameView, std::string>> picked;
    bool held = false;
    {
      ScopedHold removing(Op::Remove, (g.dir / "data/world.bin").string());
      uninstalled = std::async(std::launch::async, [&] { return g.l.uninstall("dayhaven"); });
      ASSERT_TRUE(removing.wait_reached(std::chrono::seconds(60)));
      ASSERT_NO_FATAL_FAILURE(orvel_test::change_channel_and_pin_and_back(g.l));
      const auto pick = [&] {
        return std::async(std::launch::async,
                          [&] { return g.l.choose_install_dir("dayhaven", g.dir.string(), true); });
      };
      if (!forgetting) {
        picked = pick();
        picked.wait();
      } else {
        // Caught while it saves the folder's forget, the settings lock held.
        ScopedHold saving(Op::Rename, (g.env.data() / settings::kFileName).string());
        removing.release();
        ASSERT_TRUE(saving.wait_reached(std::chrono::seconds(60)));
        held = g.l.folder_claims().removing(g.dir);
        picked = pick();
      }
    }
    const auto view = uninstalled.get();
    const auto pick = picked.get();
    ASSERT_TRUE(g.env.job_done());
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(g.user_files_there());
    if (forgetting) {
      EXPECT_TRUE(held) << "the folder could be picked before it was forgotten";
    } else {
      EXPECT_FALSE(pick) << "picked while the game was being removed from it";
    }

    const auto stored = settings::load(g.l.data_folder()).value().games.at("dayhaven").install_dir;
    if (pick) {
      EXPECT_EQ(stored, g.dir.string()) << "the pick that answered success was undone";
      EXPECT_TRUE(g.game_files_there()) << "its job installed the game into the chosen folder";
      EXPECT_EQ(g.env.state(), "ready") << g.env.view_json();
    } else {
      EXPECT_EQ(pick.error(), emptied);
    }
    g.expect_ended(pick.has_value());
  }
}

// A job marked while an uninstall removes the game from its folder waits for the removal, never
// failing on this launcher's own hold of the folder as if another launcher held it. Then it works
// on the folder only while that is still the chosen one: picked again while the uninstall waited
// for it, the folder stands and the job installs the game there again; forgotten by the
// uninstall, the folder stays as the uninstall left it and the job ends telling the pages that
// it did not run (the click that started it answered success).
TEST(Uninstall, AJobMarkedWhileItRemovesTheGameWaitsForTheFolder) {
  using orvel::platform::fault::Op;
  for (const bool picked : {true, false}) {
    SCOPED_TRACE(picked ? "the folder picked again" : "the folder forgotten");
    Installed g;
    orvel_core::log::ScopedCapture log;
    std::future<std::expected<Uninstalled, std::string>> uninstalled;
    const auto uninstall = [&] {
      uninstalled = std::async(std::launch::async, [&] { return g.l.uninstall("dayhaven"); });
    };
    {
      orvel::platform::fault::ScopedHold removing(Op::Remove, (g.dir / "data/world.bin").string());
      if (picked) {
        // The uninstall read the choice and waits for the folder when the folder is picked.
        auto recovery = g.l.folder_claims().try_claim_for_recovery(g.dir);
        ASSERT_TRUE(recovery);
        uninstall();
        ASSERT_TRUE(
            orvel_test::wait_until([&] { return g.l.folder_claims().waiting(g.dir) == 1; }));
        const auto chosen = g.l.choose_install_dir("dayhaven", g.dir.string(), false);
        ASSERT_TRUE(chosen) << chosen.error();
      } else {
        uninstall();
      }
      ASSERT_TRUE(removing.wait_reached(std::chrono::seconds(60)));
      ASSERT_TRUE(g.l.start_job("dayhaven", JobKind::Update));
      // The job waits for the folder, or has ended without it.
      ASSERT_TRUE(orvel_test::wait_until([&] {
        return g.l.folder_claims().waiting(g.dir) == 1 || !g.l.threads().running("job-dayhaven");
      }));
      EXPECT_EQ(g.l.folder_claims().waiting(g.dir), 1u) << "the job did not wait for the removal";
    }
    const auto view = uninstalled.get();
    ASSERT_TRUE(g.env.job_done());
    ASSERT_TRUE(view) << view.error();
    EXPECT_FALSE(log.contains("another launcher")) << "this launcher's hold named another one";
    EXPECT_FALSE(log.contains("failed"));
    const auto told =
        g.l.runtime().read("dayhaven", [](const GameRuntime* r) { return r->job_error; });
    if (picked) {
      EXPECT_FALSE(told);
    } else {
      ASSERT_TRUE(told);
      EXPECT_EQ(told->message, fmt::format(text::kJobLetGoShown, "update"));
      EXPECT_EQ(g.env.state(), "error") << g.env.view_json();
      // Dismissed, the game shows as the uninstall left it.
      g.l.runtime().update("dayhaven", [](GameRuntime& r) { r.job_error.reset(); });
    }
    EXPECT_TRUE(g.user_files_there());
    g.expect_ended(picked);
  }
}

// While an uninstall empties its folder, another folder may be chosen, but not that one: its
// pick is refused with the reason until the removal is over.
TEST(Uninstall, TheFolderItEmptiesIsNotChosenUntilItIsDone) {
  Installed g;
  const fs::path other = g.env.dir / "Elsewhere";
  orvel::platform::fault::ScopedHold emptying(orvel::platform::fault::Op::Remove,
                                              (g.dir / "data/world.bin").string());
  auto uninstalled = std::async(std::launch::async, [&] { return g.l.uninstall("dayhaven"); });
  ASSERT_TRUE(emptying.wait_reached(std::chrono::seconds(60)));
  const auto elsewhere = g.l.choose_install_dir("dayhaven", other.string(), false);
  const auto again = g.l.choose_install_dir("dayhaven", g.dir.string(), false);
  emptying.release();
  const auto view = uninstalled.get();
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  ASSERT_FALSE(again) << "picked while the game was being removed from it";
  EXPECT_EQ(again.error(),
            "The launcher is removing the game from this folder right now. Pick it again once "
            "that is done.");
  EXPECT_FALSE(g.game_files_there());
  EXPECT_EQ(settings::load(g.l.data_folder()).value().games.at("dayhaven").install_dir,
            other.string());

  const auto later = g.l.choose_install_dir("dayhaven", g.dir.string(), false);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(std::string(later->state.kind()), "notInstalled");
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Uninstall, HoldsItsFolderAgainstPicksUntilItHasForgottenIt)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Uninstall, AJobMarkedWhileItRemovesTheGameWaitsForTheFolder)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Uninstall, TheFolderItEmptiesIsNotChosenUntilItIsDone)
#endif

TEST(Uninstall, RefusesWhileAnythingUsesTheFolder) {
  struct Row {
    std::string name;
    std::function<void(Installed&)> arrange;
    std::string error;
  };
  const std::string busy = "Close the game and stop downloads before uninstalling.";
  std::optional<FolderLock> held;
  std::optional<FolderClaims::Claim> claimed;
  std::optional<orvel_test::ChildProcess> outside;
  const Row rows[] = {
      {"a job runs",
       [](Installed& g) {
         g.l.runtime().update("dayhaven", [](GameRuntime& r) { r.job.emplace(); });
       },
       busy},
      {"the game started here runs",
       [](Installed& g) {
         g.l.runtime().update("dayhaven", [](GameRuntime& r) { r.running_since = "now"; });
       },
       busy},
      {"an extra window is open",
       [](Installed& g) {
         g.l.runtime().update("dayhaven", [](GameRuntime& r) { r.extra_windows = {2}; });
       },
       busy},
      {"the game runs outside the launcher",
       [&](Installed& g) {
         g.stub.mode("wait 0");
         outside.emplace(std::vector<std::string>{(g.dir / orvel_test::kExe).string(), "--control",
                                                  (g.env.dir / "stub").string()});
         ASSERT_TRUE(g.stub.wait_for_runs(1));
       },
       busy},
      {"a job of this launcher is taking the folder",
       [&](Installed& g) {
         auto claim = g.l.folder_claims().claim_for_job(g.dir, {});
         ASSERT_TRUE(claim);
         claimed.emplace(std::move(*claim));
       },
       busy},
      {"another launcher holds the folder",
       [&](Installed& g) {
         auto lock = FolderLock::take(g.dir);
         ASSERT_TRUE(lock);
         held.emplace(std::move(*lock));
       },
       "Another Orvel Launcher is updating this game folder right now. Try again when it has "
       "finished."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Installed g;
    row.arrange(g);
    const auto before = orvel_test::read_file(g.l.settings_path());
    EXPECT_EQ(g.l.uninstall("dayhaven").error(), row.error);
    EXPECT_TRUE(g.game_files_there());
    EXPECT_TRUE(g.user_files_there());
    EXPECT_EQ(orvel_test::read_file(g.l.settings_path()), before);
    held.reset();
    claimed.reset();
    if (outside) {
      g.stub.release();
      (void)outside->wait();
      outside.reset();
    }
  }
}

}  // namespace
}  // namespace orvel_launcher::launcher
