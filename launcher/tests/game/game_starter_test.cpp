// Finding a game's application bundle, the argument lists of a start, and the real starter with a
// real stand-in game.
#include <signal.h>

#include <gtest/gtest.h>

#include "orvel_launcher/game/game_starter.h"
#include "stub_game.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using ports::GameCommand;
using ports::GameExit;

TEST(GameStarter, FindsTheNearestBundleAroundTheExecutable) {
  struct Row {
    std::string exe;
    std::optional<std::string> bundle;
  };
  const Row rows[] = {
      {"/Games/Day Haven.app/Contents/MacOS/DayHaven", "/Games/Day Haven.app"},
      {"/Games/Outer.app/Inner.app/Contents/MacOS/Game", "/Games/Outer.app/Inner.app"},
      {"/Games/Tool.app", "/Games/Tool.app"},  // the path itself counts
      {"/Games/a.b.app/Game", "/Games/a.b.app"},
      {"/Games/.app/Contents/MacOS/Game", std::nullopt},  // no name before the dot
      {"/Games/Game.APP/Contents/MacOS/Game", std::nullopt},
      {"/Games/Game.apps/Game", std::nullopt},
      {"/Games/Game/Contents/MacOS/Game", std::nullopt},
      {"Game.app/Contents/MacOS/Game", "Game.app"},
      {"/", std::nullopt},
  };
  for (const auto& row : rows) {
    // The path becomes an optional string so that a row expecting no bundle compares with the same
    // check as the others.
    const auto found = find_app_bundle(row.exe);
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, row.bundle)
        << row.exe;
  }
}

TEST(GameStarter, BuildsTheArgumentListsOfAStart) {
  // The game's first argument is spelled like open's own -a, and the second holds a space. Both
  // must reach the game unchanged, which is why they come after --args in the list for open.
  GameCommand c{"/G/Day Haven.app", "/G/Day Haven.app/Contents/MacOS/DayHaven", {"-a", "b c"}};
  EXPECT_EQ(open_argv(c), (std::vector<std::string>{"/usr/bin/open", "-W", "-a", "/G/Day Haven.app",
                                                    "--args", "-a", "b c"}));
  EXPECT_EQ(direct_argv(c),
            (std::vector<std::string>{"/G/Day Haven.app/Contents/MacOS/DayHaven", "-a", "b c"}));
  // A new instance adds -n for open and changes nothing in the direct list. With no game
  // arguments, --args still ends the list for open.
  c.new_instance = true;
  c.args.clear();
  EXPECT_EQ(open_argv(c), (std::vector<std::string>{"/usr/bin/open", "-n", "-W", "-a",
                                                    "/G/Day Haven.app", "--args"}));
  EXPECT_EQ(direct_argv(c), std::vector<std::string>{"/G/Day Haven.app/Contents/MacOS/DayHaven"});

  // The manifest's arguments come first, then the launcher's; outside a bundle nothing starts.
  orvel_test::FakeGameStarter starter;
  const std::vector<std::string> args{"-m"};
  const std::vector<std::string> launcher_args{"-orvelLauncher"};
  ASSERT_TRUE(open_app_bundle(starter, "/G/Day Haven.app/Contents/MacOS/DayHaven", args,
                              launcher_args, true));
  // The refusal happens before the starter is asked: the command list below holds just the first
  // start.
  const auto missing = open_app_bundle(starter, "/G/DayHaven", args, launcher_args, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the game executable is not inside a .app bundle");
  EXPECT_EQ(starter.commands(),
            (std::vector<GameCommand>{{"/G/Day Haven.app",
                                       "/G/Day Haven.app/Contents/MacOS/DayHaven",
                                       {"-m", "-orvelLauncher"},
                                       true}}));
  // The three fields are the exit status, the signal and the error of a failed wait; here one is
  // set at a time.
  EXPECT_EQ(exit_text({3, {}, {}}), "exit status 3");
  EXPECT_EQ(exit_text({{}, SIGKILL, {}}), "signal 9");
  EXPECT_EQ(exit_text({{}, {}, "No child processes"}), "waiting failed: No child processes");
}

TEST(GameStarter, RunsTheGameItselfAndReportsHowItEnded) {
  orvel_test::TempDir dir;
  const fs::path exe = dir / "Stub Game.app/Contents/MacOS/Stub";
  fs::create_directories(exe.parent_path());
  fs::copy_file(ORVEL_STUB_GAME, exe);
  const orvel_test::StubGame stub(dir / "control");
  const auto starter = ports::system_game_starter();
  // The mode is set before the start, since the game may read it as soon as it runs. A failed
  // start gives nullopt, so the comparison fails without touching a missing game.
  const auto run = [&](std::string_view mode) {
    stub.mode(mode);
    GameCommand c{dir / "Stub Game.app", exe, stub.launch_args()};
    c.args.push_back("two words");
    auto game = starter->start(c);
    EXPECT_TRUE(game) << game.error();
    return game ? (*game)->wait({}) : std::nullopt;
  };
  EXPECT_EQ(run("exit 3"), (GameExit{3, {}, {}}));
  EXPECT_EQ(run("signal 9"), (GameExit{{}, SIGKILL, {}}));
  EXPECT_EQ(run("exit 0"), (GameExit{0, {}, {}}));
  // Each argument arrived as one, spaces and all: no shell in between.
  const auto runs = stub.runs();
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& args : runs) {
    EXPECT_EQ(args,
              (std::vector<std::string>{"--control", (dir / "control").string(), "two words"}));
  }

  // A watcher told to stop stops waiting; the game goes on and is waited for later.
  stub.mode("wait 7");
  // This game stays up until release() and then exits with 7. The flag is raised before the first
  // wait, so that wait returns nullopt while the game still runs, and the same handle can still
  // collect the exit status afterwards.
  auto game = starter->start({dir / "Stub Game.app", exe, stub.launch_args()});
  ASSERT_TRUE(game);
  orvel_core::CancelFlag stop;
  stop.raise();
  EXPECT_EQ((*game)->wait(stop), std::nullopt);
  stub.release();
  EXPECT_EQ((*game)->wait({}), (GameExit{7, {}, {}}));

  // A missing executable is an error of start itself, carrying the system's text, not a game that
  // ended badly.
  const auto missing = starter->start({dir / "Stub Game.app", dir / "Stub Game.app/none", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace orvel_launcher::launcher
