// The pages' main road driven by commands only, as a first start goes: bootstrap, the install
// folder proposed, checked and chosen with the install started, the job's events, playing a real
// stand-in game to its end, a settings change, then the news and the patch notes; against a
// published content folder, each answer in its exact JSON form.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "orvel/layout.h"
#include "stub_game.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
using orvel_test::CommandsFixture;
using orvel_test::unsequenced;

TEST(MainRoad, FromTheFirstStartToTheNewsByCommandsOnly) {
  CommandsFixture f;
  orvel_test::StubGame stub(f.dir / "stub");
  stub.publish(f.env.content, "dayhaven", "b1");
  orvel_core::model::NewsDoc news{1, "dayhaven", "2030-01-01T00:00:00Z", {}};
  news.items.push_back({"n1", "Update", "Build one", "It is out", "Jan 2", std::nullopt,
                        "https://news.example/n1", true, std::nullopt, std::nullopt});
  orvel_test::write_file(f.env.content.root / orvel_core::layout::news_path("dayhaven"),
                         f.env.content.sign(orvel_core::json::to_json(news)));
  const std::string game = R"({"gameId":"dayhaven"})";

  // A first start: nothing chosen yet.
  EXPECT_EQ(unsequenced(f.call("bootstrap")),
            unsequenced(R"({"launcherVersion":"1.2.3","firstRun":true,"games":[)" +
                        f.env.view_json() + R"(],"settings":)" + f.launcher().settings().to_json() +
                        R"(,"links":{},"platform":"macos","blocker":null,)"
                        R"("flavor":"live","reportUpload":false,"settingsError":null})"));
  {
    const std::string answer = f.call("refresh_game", game);
    EXPECT_EQ(unsequenced(answer), unsequenced(f.env.view_json()));
  }
  EXPECT_EQ(f.env.state(), "notInstalled");

  // The install folder: proposed, then the user's own checked and chosen with the install.
  const char* home = std::getenv("HOME");
  EXPECT_EQ(f.call("suggest_install_dir", game),
            json_string((fs::path(home ? home : "/Users/Shared") / "Library/Orvel").string()));
  const std::string folder = (f.dir / "Games/DayHaven").string();
  const std::string check =
      f.call("check_install_dir", R"({"gameId":"dayhaven","path":")" + folder + R"("})");
  EXPECT_TRUE(std::regex_match(
      check, std::regex(R"(\{"path":")" + folder +
                        R"(","freeBytes":[0-9]+,"requiredBytes":[0-9]+,"enoughSpace":true,)"
                        R"("writable":true,"systemFolder":false,"existingInstall":false,)"
                        R"("notEmpty":false,"spaceInPath":false,"problem":null\})")))
      << check;
  const std::string chosen = f.call(
      "choose_install_dir", R"({"gameId":"dayhaven","path":")" + folder + R"(","start":true})");
  EXPECT_TRUE(chosen.starts_with(R"({"id":"dayhaven",)")) << chosen;

  // The job's events: the pages saw it change the game and end with its summary.
  ASSERT_TRUE(f.env.job_done());
  const auto finished = f.fakes.app->events_named("job-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].payload.find(R"("buildId":"b1")"), std::string::npos)
      << finished[0].payload;
  EXPECT_FALSE(f.fakes.app->events_named("game-changed").empty());
  {
    const std::string answer = f.call("refresh_game", game);
    EXPECT_EQ(unsequenced(answer), unsequenced(f.env.view_json()));
  }
  EXPECT_EQ(f.env.state(), "ready");

  // Play: the stand-in game starts, ends with 0, and the pages hear of it.
  stub.mode("exit 0");
  EXPECT_EQ(f.call("play", game), R"({"kind":"launched"})");
  ASSERT_TRUE(
      orvel_test::wait_until([&] { return !f.fakes.app->events_named("game-exited").empty(); }));
  const auto exited = f.fakes.app->events_named("game-exited")[0].payload;
  EXPECT_TRUE(std::regex_match(
      exited, std::regex(R"(\{"gameId":"dayhaven","seconds":[0-9]+(\.[0-9]+)?,"exitCode":0\})")))
      << exited;
  ASSERT_TRUE(stub.wait_for_runs(1));
  EXPECT_EQ(orvel_test::arg_after(stub.runs()[0], "-orvelBuild"), "b1");

  // A settings change, answered with the settings as saved.
  {
    const std::string answer =
        f.call("update_settings", R"({"patch":{"onGameStart":"keep","language":"de"}})");
    EXPECT_EQ(answer, f.launcher().settings().to_json());
  }
  EXPECT_EQ(f.launcher().settings().language, "de");

  // The news and the patch notes of the installed build.
  EXPECT_EQ(f.call("get_news", game),
            R"([{"id":"n1","tag":"Update","title":"Build one","summary":"It is out",)"
            R"("date":"Jan 2","imageUrl":null,"url":"https://news.example/n1","pinned":true}])");
  const std::string history = f.call("get_history", game);
  EXPECT_TRUE(std::regex_match(
      history, std::regex(R"(\{"schema":1,"gameId":"dayhaven","channel":"live","entries":\[)"
                          R"(\{"buildId":"b1","version":"v-b1","title":"Build b1","date":"[^"]+",)"
                          R"("required":false,"markdown":"[^"]*","manifest":\{"path":"[^"]+",)"
                          R"("size":[0-9]+,"hash":"[0-9a-f]{64}"\}\}\]\})")))
      << history;
}

}  // namespace
}  // namespace orvel_launcher::commands
