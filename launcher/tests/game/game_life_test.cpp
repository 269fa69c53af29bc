// A game's life in one launcher, headless, against a loopback mirror of published content: install,
// play a real stand-in game to its end, refuse to play during a job, move the install to another
// folder, pin a QA build and switch back, uninstall. And a pending move whose old folder is the
// install folder itself, or is held by this launcher's own work when the move is done.
#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "qa_channel.h"
#include "stub_game.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_test::Env;
using orvel_test::read_file;
using orvel_test::write_file;

std::optional<std::string> installed_build(const fs::path& dir) {
  auto state = orvel_core::install::Installation(dir).read_state();
  if (!state || !*state) return std::nullopt;
  return (*state)->build_id;
}

TEST(GameLife, InstallPlayMovePinAndUninstall) {
  Env env;
  orvel_test::StubGame stub(env.dir / "stub");
  stub.publish(env.content, "dayhaven", "b1");
  orvel_test::Content::Publish qa;
  qa.channel = "qa";
  qa.hidden = std::string(orvel_test::kQaSecret);
  stub.publish(env.content, "dayhaven", "q1", qa, 11);
  stub.publish(env.content, "dayhaven", "q2", qa, 12);
  Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", orvel_test::kQaSecret));
  const fs::path first = env.dir / "Games/first";
  const fs::path second = env.dir / "Games/second";
  write_file(env.dir / "Games/notes.txt", "the user's own file");

  // Install.
  ASSERT_TRUE(l.choose_install_dir("dayhaven", first.string(), true));
  ASSERT_TRUE(env.job_done());
  ASSERT_EQ(env.state(), "ready");

  // Play: the stand-in game runs, exits with 3, and the hidden window comes back.
  stub.mode("exit 3");
  ASSERT_EQ(l.play("dayhaven")->to_json(), R"({"kind":"launched"})");
  ASSERT_TRUE(
      orvel_test::wait_until([&] { return !env.fakes.app->events_named("game-exited").empty(); }));
  const auto exited = env.fakes.app->events_named("game-exited");
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_TRUE(exited[0].payload.starts_with(R"({"gameId":"dayhaven","seconds":)"));
  EXPECT_TRUE(exited[0].payload.ends_with(R"(,"exitCode":3})")) << exited[0].payload;
  EXPECT_EQ(env.fakes.app->calls(),
            (std::vector<std::string>{"hide main", "show main", "focus main"}));
  ASSERT_TRUE(stub.wait_for_runs(1));
  EXPECT_EQ(orvel_test::arg_after(stub.runs()[0], "-orvelBuild"), "b1");

  // No play while a job runs: a recovery holding the folder keeps the repair job waiting.
  {
    auto recovery = l.folder_claims().try_claim_for_recovery(first);
    ASSERT_TRUE(recovery);
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Repair));
    EXPECT_EQ(l.play("dayhaven")->to_json(), R"({"kind":"busy"})");
    EXPECT_EQ(l.uninstall("dayhaven").error(),
              "Close the game and stop downloads before uninstalling.");
  }
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(stub.runs().size(), 1u);

  // Move: the install folder becomes the second folder while the first is the old one, and the
  // next job installs there, reusing the first folder's files, then removes the first.
  EXPECT_TRUE(l.change_settings([&](settings::Settings& s) {
    s.game("dayhaven").install_dir = second.string();
    s.game("dayhaven").moving_from = first.string();
  }));
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Move));
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(installed_build(second), "b1");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(l.settings().games.at("dayhaven").moving_from, std::nullopt);
  EXPECT_EQ(env.state(), "ready");

  // Pin a QA build, install it, and switch back to the public channel.
  ASSERT_TRUE(l.set_channel("dayhaven", " QA "));
  ASSERT_TRUE(l.set_pinned_build("dayhaven", "q1"));
  ASSERT_EQ(env.state(), "updateAvailable");
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Update));
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(installed_build(second), "q1");
  const auto builds = l.qa_builds("dayhaven");
  ASSERT_TRUE(builds) << builds.error();
  for (const auto& b : *builds)
    EXPECT_EQ(b.installed, b.build_id == "q1") << b.build_id;
  ASSERT_TRUE(l.set_channel("dayhaven", std::nullopt));
  EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, std::nullopt);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Update));
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(installed_build(second), "b1");

  // Uninstall: the game goes, the user's file beside it stays.
  const auto gone = l.uninstall("dayhaven");
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(std::string(gone->state.kind()), "notInstalled");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(read_file(env.dir / "Games/notes.txt"), "the user's own file");
}

TEST(GameLife, AMoveFromTheInstallFolderItselfKeepsTheInstall) {
  const std::vector<std::string> spellings = {"{dir}", "{dir}/", "{dir}/../dayhaven/.", "{link}"};
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(spelling);
    Env env;
    auto& l = env.start_installed();
    const fs::path dir = env.install_dir();
    const fs::path link = env.dir / "link";
    fs::create_directory_symlink(dir, link);
    std::string from = spelling;
    if (from.starts_with("{dir}")) from.replace(0, 5, dir.string());
    if (from == "{link}") from = link.string();
    EXPECT_TRUE(
        l.change_settings([&](settings::Settings& s) { s.game("dayhaven").moving_from = from; }));
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Repair));
    ASSERT_TRUE(env.job_done());
    EXPECT_EQ(installed_build(dir), "b1") << "the finished job kept what it installed";
    EXPECT_TRUE(fs::exists(dir / orvel_test::kExe));
    EXPECT_EQ(l.settings().games.at("dayhaven").moving_from, std::nullopt);
    EXPECT_EQ(env.state(), "ready");
  }
}

// A move whose old folder a job of another game installed there holds when the move is done: the
// old folder stays, and the warning names this launcher's own job, not another launcher.
TEST(GameLife, AMoveLeavesAnOldFolderThisLaunchersJobHoldsAndSaysSo) {
  Env env;
  auto& l = env.start_installed();
  const fs::path from = env.install_dir();
  const fs::path to = env.dir / "Games/moved";
  ASSERT_TRUE(l.change_settings([&](settings::Settings& s) {
    s.game("dayhaven").install_dir = to.string();
    s.game("dayhaven").moving_from = from.string();
  }));
  orvel_core::log::ScopedCapture log;
  {
    auto other = l.folder_claims().claim_for_job(from, {});
    ASSERT_TRUE(other);
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Move));
    ASSERT_TRUE(env.job_done());
  }
  EXPECT_EQ(installed_build(to), "b1");
  EXPECT_EQ(installed_build(from), "b1") << "the held folder lost the game";
  EXPECT_EQ(l.settings().games.at("dayhaven").moving_from, std::nullopt);
  EXPECT_TRUE(
      log.contains(fmt::format("moved dayhaven, but could not remove {}: a job of this "
                               "launcher is using this folder",
                               from.string())));
  EXPECT_FALSE(log.contains("another launcher"));
}

#ifdef ORVEL_FAULT_INJECTION
// A move whose old folder stopped answering by the time the move is done (a mount that went
// away): the job does not wait for it past its time, the move ends, and the old folder keeps the
// game, said in the log.
TEST(GameLife, AMoveWhoseOldFolderStopsAnsweringEndsAndSaysSo) {
  Env env;
  auto& l = env.start_installed();
  const fs::path from = env.install_dir();
  const fs::path to = env.dir / "Games/moved";
  ASSERT_TRUE(l.change_settings([&](settings::Settings& s) {
    s.game("dayhaven").install_dir = to.string();
    s.game("dayhaven").moving_from = from.string();
  }));
  orvel_core::log::ScopedCapture log;
  {
    orvel::platform::fault::ScopedHold caught(orvel::platform::fault::Op::Open,
                                              (from / orvel_core::install::kLockFileRel).string());
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Move));
    ASSERT_TRUE(caught.wait_reached(std::chrono::seconds(60)));
    ASSERT_TRUE(env.job_done());
  }
  EXPECT_TRUE(orvel_test::wait_until([&] { return l.folder_threads().busy() == 0; }));
  EXPECT_EQ(installed_build(to), "b1");
  EXPECT_EQ(installed_build(from), "b1") << "the folder that did not answer lost the game";
  EXPECT_EQ(l.settings().games.at("dayhaven").moving_from, std::nullopt);
  EXPECT_TRUE(log.contains(fmt::format(
      "moved dayhaven, but could not remove {}: The game’s folder didn’t answer in time.",
      from.string())));
  EXPECT_EQ(env.state(), "ready");
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(GameLife, AMoveWhoseOldFolderStopsAnsweringEndsAndSaysSo)
#endif

// The game installed in its chosen folder and a move of it to Games/moved under way: the job is
// started and, when `holding`, waits for the channel document, which the mirror holds until
// `env.mirror->heal()`.
struct HeldMove {
  fs::path from;
  fs::path to;
  bool holding = false;
};

HeldMove start_held_move(Env& env) {
  env.content.publish("dayhaven", "b1", orvel_test::game_files(1));
  Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  env.choose_folder();
  env.install_current();
  HeldMove move{.from = env.install_dir(), .to = env.dir / "Games/moved"};
  EXPECT_TRUE(l.change_settings([&](settings::Settings& s) {
    s.game("dayhaven").install_dir = move.to.string();
    s.game("dayhaven").moving_from = move.from.string();
  }));
  const std::string channel = "/" + env.content.channel_file("dayhaven", "live")
                                        .lexically_relative(env.content.root)
                                        .generic_string();
  const std::size_t asked = env.mirror->count(channel);
  env.mirror->fail(channel, orvel_test::ContentMirror::Fault::Hold, 1);
  if (!l.start_job("dayhaven", JobKind::Move)) return move;
  move.holding = orvel_test::wait_until([&] { return env.mirror->count(channel) > asked; });
  return move;
}

// A move cancelled while its job fetches the channel (the mirror holds the answer) gives the
// folder it moved from back, but only while the folder it was moving to is still the chosen one,
// whatever else changed meanwhile: a folder picked during the move stays chosen.
TEST(GameLife, ACancelledMoveGivesItsFolderBackOnlyWhileItsTargetIsStillChosen) {
  struct Row {
    std::string what;
    std::function<void(Launcher&, const fs::path&)> meanwhile;
    bool given_back;
  };
  const Row rows[] = {
      {"the channel and the pin change",
       [](Launcher& l, const fs::path&) {
         orvel_test::choose_channel(l, "dayhaven", "beta");
         EXPECT_TRUE(l.change_choice("dayhaven", [](settings::GameSettings& game) {
           game.pinned_build = "b9";
           return true;
         }));
       },
       true},
      {"another folder is picked",
       [](Launcher& l, const fs::path& picked) {
         const auto chosen = l.choose_install_dir("dayhaven", picked.string(), false);
         ASSERT_TRUE(chosen) << chosen.error();
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Env env;
    const HeldMove move = start_held_move(env);
    Launcher& l = *env.launcher;
    const fs::path& from = move.from;
    const fs::path& to = move.to;
    const fs::path picked = env.dir / "Games/picked";
    if (move.holding) row.meanwhile(l, picked);
    l.stop_job("dayhaven", StopMode::Cancel);
    env.mirror->heal();
    ASSERT_TRUE(move.holding);
    ASSERT_TRUE(env.job_done());

    const auto game = settings::load(l.data_folder()).value().games.at("dayhaven");
    EXPECT_EQ(game.install_dir, (row.given_back ? from : picked).string());
    EXPECT_EQ(game.moving_from, std::nullopt) << "the move is over";
    EXPECT_EQ(installed_build(from), "b1") << "a cancelled move keeps the game where it was";
    EXPECT_FALSE(fs::exists(to));
  }
}

// A move that finishes while its job was held at the channel (the mirror holds the answer)
// removes the game from the folder it moved from only while the folder it moved to is still the
// chosen one, whatever else changed meanwhile. A folder picked during the move keeps what it
// holds, and the finished copy stays where the move put it.
TEST(GameLife, AFinishedMoveEmptiesItsOldFolderOnlyWhileItsTargetIsStillChosen) {
  enum class Picked { None, From, Other };
  struct Row {
    std::string what;
    Picked picked;
  };
  const Row rows[] = {
      {"the channel and the pin change", Picked::None},
      {"the folder moved from is picked again", Picked::From},
      {"a third folder is picked", Picked::Other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Env env;
    orvel_core::log::ScopedCapture log;
    const HeldMove move = start_held_move(env);
    Launcher& l = *env.launcher;
    const fs::path& from = move.from;
    const fs::path& to = move.to;
    const fs::path other = env.dir / "Games/other";
    if (move.holding) {
      switch (row.picked) {
        case Picked::None:
          orvel_test::choose_channel(l, "dayhaven", "beta");
          EXPECT_TRUE(l.change_choice("dayhaven", [](settings::GameSettings& game) {
            game.pinned_build = "b9";
            return true;
          }));
          break;
        case Picked::From:
        case Picked::Other: {
          const fs::path& picked = row.picked == Picked::From ? from : other;
          const auto chosen = l.choose_install_dir("dayhaven", picked.string(), false);
          EXPECT_TRUE(chosen) << chosen.error();
          break;
        }
      }
    }
    env.mirror->heal();
    ASSERT_TRUE(move.holding);
    ASSERT_TRUE(env.job_done());

    const auto game = settings::load(l.data_folder()).value().games.at("dayhaven");
    EXPECT_EQ(game.moving_from, std::nullopt) << "the move is over";
    EXPECT_EQ(installed_build(to), "b1") << "the finished copy stays";
    const bool left_behind = log.contains(fmt::format("the moved copy stays in {}", to.string()));
    if (row.picked == Picked::None) {
      EXPECT_EQ(game.install_dir, to.string());
      EXPECT_FALSE(fs::exists(from));
      EXPECT_FALSE(left_behind);
      continue;
    }
    EXPECT_EQ(game.install_dir, (row.picked == Picked::From ? from : other).string());
    EXPECT_EQ(installed_build(from), "b1");
    EXPECT_TRUE(fs::exists(from / orvel_test::kExe));
    EXPECT_TRUE(left_behind);
    if (row.picked == Picked::From) {
      EXPECT_EQ(env.state(), "ready") << env.view_json();
    }
  }
}

#ifdef ORVEL_FAULT_INJECTION
// While a finished move removes the game from the folder it moved from, that folder cannot be
// chosen: the pick is refused with the reason, the folder moved to stays chosen with its complete
// copy, and once the removal is over the folder can be picked like any other.
TEST(GameLife, AFolderBeingEmptiedAfterAMoveIsNotChosenUntilTheRemovalIsOver) {
  Env env;
  const HeldMove move = start_held_move(env);
  ASSERT_TRUE(move.holding);
  Launcher& l = *env.launcher;
  orvel::platform::fault::ScopedHold emptying(orvel::platform::fault::Op::Remove,
                                              (move.from / "data/world.bin").string());
  env.mirror->heal();
  ASSERT_TRUE(emptying.wait_reached(std::chrono::seconds(60)));
  const auto picked = l.choose_install_dir("dayhaven", move.from.string(), false);
  emptying.release();
  ASSERT_TRUE(env.job_done());
  ASSERT_FALSE(picked) << "picked while the game was being removed from it";
  EXPECT_EQ(picked.error(),
            "The launcher is removing the game from this folder right now. Pick it again once "
            "that is done.");

  const auto game = settings::load(l.data_folder()).value().games.at("dayhaven");
  EXPECT_EQ(game.install_dir, move.to.string());
  EXPECT_EQ(game.moving_from, std::nullopt);
  EXPECT_EQ(installed_build(move.to), "b1");
  EXPECT_EQ(orvel_test::tree_of(move.to), orvel_test::game_files(1));
  EXPECT_FALSE(fs::exists(move.from));
  EXPECT_EQ(env.state(), "ready") << env.view_json();

  const auto later = l.choose_install_dir("dayhaven", move.from.string(), false);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(env.state(), "notInstalled") << env.view_json();
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(GameLife,
                                  AFolderBeingEmptiedAfterAMoveIsNotChosenUntilTheRemovalIsOver)
#endif

}  // namespace
}  // namespace orvel_launcher::launcher
