/*
 * Drives launcher commands by name with JSON text, then checks the answer text along with the
 * launcher state, events and dialog calls it leaves behind. Each test builds its own
 * `CommandsFixture`, so no launcher state passes between tests. `call` blocks until the answer
 * arrives, while `invoke` leaves it pending so that several commands can overlap. Job commands
 * answer before their work ends, so the tests wait for a state or for the job to stop before
 * judging the result.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_fixture.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
using orvel_test::CommandsFixture;
using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::invoke;
using orvel_test::shown;
using orvel_test::wait_until;

TEST(StateCommands, BootstrapTellsAPageEverythingToStartWith) {
  Env::Options options;
  options.configure = [](config::LauncherConfig& c) {
    // Given as support then discord, but expected below as discord then support: the answer lists
    // links by key, not in the order they were configured.
    c.links = {{"support", "https://help.example/"}, {"discord", "https://chat.example/"}};
  };
  CommandsFixture f(options);
  // Builds the whole answer as text, so a moved, missing or extra field fails the comparison. The
  // view and settings are read at each call, so the check after `complete_setup` already expects
  // the changed settings.
  const auto expected = [&](bool first_run) {
    return std::string(R"({"launcherVersion":"1.2.3","firstRun":)") +
           (first_run ? "true" : "false") + R"(,"games":[)" + f.env.view_json() +
           R"(],"settings":)" + f.launcher().settings().to_json() +
           R"(,"links":{"discord":"https://chat.example/","support":"https://help.example/"},)"
           R"("platform":"macos","blocker":null,"flavor":"live","reportUpload":false})";
  };
  // A game never refreshed is still listed, as "checking"; arguments change nothing.
  EXPECT_EQ(f.env.state(), "checking");
  EXPECT_EQ(f.call("bootstrap"), expected(true));
  EXPECT_EQ(f.call("bootstrap", R"({"anything":[1,2]})", "pet"), expected(true));
  // The first 17 characters are exactly `{"setupDone":true`, so the rest of the settings can
  // change without breaking this check.
  EXPECT_EQ(f.call("complete_setup", R"({"startWithWindows":false})").substr(0, 17),
            R"({"setupDone":true)");
  EXPECT_EQ(f.call("bootstrap"), expected(false));

  // A second launcher, with a report API and no links, shows the other side of two fields:
  // `reportUpload` turns true and `links` is an empty object rather than being left out.
  Env::Options reports;
  reports.configure = [](config::LauncherConfig& c) {
    c.report_api =
        config::ReportApi{"https://r.example/u", "https://r.example/s", "https://r.example/a"};
  };
  CommandsFixture with_reports(reports);
  const std::string answer = with_reports.call("bootstrap");
  EXPECT_NE(
      answer.find(
          R"("links":{},"platform":"macos","blocker":null,"flavor":"live","reportUpload":true})"),
      std::string::npos)
      << answer;
}

TEST(JobCommands, StartPauseResumeCancelAndTheirRefusals) {
  Env::Options options;
  options.real_clock = true;  // the download limit holds the job mid-transfer
  CommandsFixture f(options);
  f.env.content.publish("dayhaven", "b1", game_files(1, 3'000'000));
  const auto kind = [&] { return f.env.state(); };

  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::string no_folder = "error: Choose an install folder first.";
  // The rows also fix the order of the checks: a mistyped or absent id is refused first, then an
  // unknown game, and only then a missing folder. That is why "elsewhere" is not told to choose a
  // folder. Pausing, cancelling or dismissing with nothing to act on answers null, not an error.
  const std::vector<Case> before_a_folder = {
      {"start_install", R"({"gameId":"dayhaven"})", no_folder},
      {"start_update", R"({"gameId":"dayhaven"})", no_folder},
      {"start_repair", R"({"gameId":"dayhaven"})", no_folder},
      {"resume_job", R"({"gameId":"dayhaven"})", no_folder},
      {"start_install", R"({"gameId":"elsewhere"})", "error: unknown game 'elsewhere'"},
      {"start_install", R"({"gameId":5})",
       "error: invalid args `gameId` for command `start_install`: invalid type: integer `5`, "
       "expected a string"},
      {"start_install", "{}",
       "error: invalid args `gameId` for command `start_install`: command start_install missing "
       "required key gameId"},
      {"pause_job", R"({"gameId":"dayhaven"})", "null"},
      {"cancel_job", R"({"gameId":"dayhaven"})", "null"},
      {"dismiss_error", R"({"gameId":"dayhaven"})", "null"},
      {"dismiss_error", R"({"gameId":"elsewhere"})", "null"},
  };
  for (const Case& c : before_a_folder)
    EXPECT_EQ(f.call(c.command, c.args), c.answer) << c.command << " " << c.args;
  // No record is made for a game that is not configured.
  EXPECT_EQ(f.launcher().runtime().ids(), std::vector<std::string>{"dayhaven"});
  // A refused start must not leave the game marked busy, or the real install below would be
  // refused as already running.
  EXPECT_FALSE(f.launcher().is_busy("dayhaven"));

  f.env.choose_folder();
  // The limit has to be set before the install starts; otherwise the transfer could finish before
  // the pause below reaches it.
  EXPECT_EQ(f.call("update_settings", R"({"patch":{"downloadLimitKbps":256}})").find("error"),
            std::string::npos);
  EXPECT_EQ(f.call("start_install", R"({"gameId":"dayhaven"})"), "null");
  EXPECT_EQ(kind(), "working");
  // A folder is chosen by now, so the running job is the only reason left to refuse these four.
  for (const std::string command : {"start_install", "start_update", "start_repair", "resume_job"})
    EXPECT_EQ(f.call(command, R"({"gameId":"dayhaven"})"), "error: A download is already running.")
        << command;
  // Pause answers at once; the state follows when the job has stopped.
  ASSERT_TRUE(wait_until([&] {
    // The state is "working" as soon as the job starts, when progress may still be absent or in
    // another phase, so the wait is for the download itself. `view` is held in a local because
    // `working` points into it.
    const auto view = f.launcher().view("dayhaven");
    const auto* working = std::get_if<launcher::GameState::Working>(&view.state.value);
    return working && working->progress &&
           working->progress->phase == orvel_core::progress::Phase::Downloading;
  }));
  EXPECT_EQ(f.call("pause_job", R"({"gameId":"dayhaven"})"), "null");
  ASSERT_TRUE(f.env.job_done());
  EXPECT_EQ(kind(), "paused");
  EXPECT_EQ(f.call("resume_job", R"({"gameId":"dayhaven"})"), "null");
  EXPECT_EQ(kind(), "working");
  EXPECT_EQ(f.call("cancel_job", R"({"gameId":"dayhaven"})"), "null");
  // Cancel, like pause, answers before the job has ended, so the state and the staging folder are
  // checked only after this wait.
  ASSERT_TRUE(f.env.job_done());
  EXPECT_EQ(kind(), "notInstalled");
  EXPECT_FALSE(fs::exists(f.env.install_dir() / ".orvel/staging"));
  // Every change reached the pages as "game-changed".
  std::vector<std::string> kinds;
  for (const auto& change : f.env.changes()) {
    const std::string k =
        orvel_test::text_of(orvel_test::member(orvel_test::member(change, "state"), "kind"));
    // Runs of the same kind collapse to one entry, so working, working, paused becomes working,
    // paused however many progress events were sent.
    if (kinds.empty() || kinds.back() != k) kinds.push_back(k);
  }
  EXPECT_EQ(kinds.back(), "notInstalled");
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "paused"), kinds.end());
}

TEST(JobCommands, DismissErrorClearsTheJobErrorAndTellsThePages) {
  CommandsFixture f;
  // The error is written straight into the runtime record, so no job has to fail to produce it.
  f.launcher().runtime().update("dayhaven", [](launcher::GameRuntime& r) {
    r.job_error = launcher::UiError{"io", "disk gone", true, false};
  });
  EXPECT_EQ(f.env.state(), "error");
  // Counted after the error is set, so that only events sent by the dismissal can satisfy the
  // check below.
  const auto changes_before = f.fakes.app->events_named("game-changed").size();
  EXPECT_EQ(f.call("dismiss_error", R"({"gameId":"dayhaven"})"), "null");
  EXPECT_FALSE(f.launcher().runtime().read(
      "dayhaven", [](const launcher::GameRuntime* r) { return r->job_error.has_value(); }));
  const auto changes = f.fakes.app->events_named("game-changed");
  ASSERT_GT(changes.size(), changes_before);
  // The event carries the full current view, not just the part that changed.
  EXPECT_EQ(changes.back().payload, f.env.view_json());
}

TEST(StateCommands, RefreshGameAnswersTheViewAndOverlappingCallsBothFinish) {
  CommandsFixture f;
  f.env.content.publish("dayhaven", "b1", game_files(1));
  // Both calls are sent before either answer is awaited, so the second can arrive while the first
  // refresh is still running.
  auto first = invoke(*f.dispatcher, "main", "refresh_game", R"({"gameId":"dayhaven"})");
  auto second = invoke(*f.dispatcher, "main", "refresh_game", R"({"gameId":"dayhaven"})");
  const std::string first_answer = shown(first.get());
  const std::string second_answer = shown(second.get());
  EXPECT_EQ(first_answer, f.env.view_json());
  EXPECT_EQ(second_answer, f.env.view_json());
  EXPECT_EQ(f.env.state(), "notInstalled");
  // An id that names no configured game answers its placeholder view.
  EXPECT_EQ(f.call("refresh_game", R"({"gameId":"elsewhere"})"),
            f.launcher().view("elsewhere").to_json());
}

TEST(FolderCommands, PickersWaitForTheirUserWithoutHoldingUpOthers) {
  CommandsFixture f;
  auto& dialogs = *f.fakes.dialogs;
  // Two pickers open at once, each answered on its own.
  auto first = invoke(*f.dispatcher, "main", "pick_folder", R"({"title":"Choose a folder"})");
  // Waiting here makes sure the first picker is already open and holding its command when the
  // second is sent.
  dialogs.wait_for_pickers(1);
  auto second = invoke(*f.dispatcher, "main", "pick_folder", "{}");
  dialogs.wait_for_pickers(2);
  // Other commands are answered while both wait.
  EXPECT_EQ(f.call("list_drives").substr(0, 10), R"([{"root":")");
  EXPECT_FALSE(first.ready());
  EXPECT_FALSE(second.ready());
  dialogs.answer(fs::path("/home/user/Games"));
  dialogs.answer(std::nullopt);
  const std::vector<std::string> answers = {shown(first.get()), shown(second.get())};
  // Which picker gets which answer is up to the threads; each gets exactly one.
  EXPECT_TRUE(answers == (std::vector<std::string>{R"("/home/user/Games")", "null"}) ||
              answers == (std::vector<std::string>{"null", R"("/home/user/Games")"}));
  // `answers` counts every reply, although only the first one sets the result, so a command that
  // replied twice would make this 3.
  EXPECT_EQ(first.answers() + second.answers(), 2);

  struct Case {
    std::string args;
    std::optional<std::filesystem::path> picked;
    std::string answer;
    std::optional<std::string> title;
  };
  // A null title reaches the dialog as no title, while an empty one stays an empty string. The
  // byte 0xFF is not valid UTF-8, so the path is answered with U+FFFD in its place, the bytes EF
  // BF BD. Unknown keys such as `other` are ignored.
  const std::vector<Case> cases = {
      {R"({"title":null})", fs::path("/a b/ü"), R"("/a b/ü")", std::nullopt},
      {R"({"title":""})", std::nullopt, "null", ""},
      {R"({"title":"Pick","other":1})", fs::path(std::string("/bad\xff")), "\"/bad\xef\xbf\xbd\"",
       "Pick"},
  };
  for (const Case& c : cases) {
    // The answer is queued before the call, because `call` blocks this thread until the picker has
    // been answered.
    dialogs.answer(c.picked);
    EXPECT_EQ(f.call("pick_folder", c.args), c.answer) << c.args;
    EXPECT_EQ(dialogs.titles().back(), c.title) << c.args;
  }
  // A mistyped title opens no picker.
  const auto shown_before = dialogs.titles().size();
  EXPECT_EQ(f.call("pick_folder", R"({"title":5})"),
            "error: invalid args `title` for command `pick_folder`: invalid type: integer `5`, "
            "expected a string");
  // Each opened picker records its title, so an unchanged count shows that the bad argument was
  // refused before any dialog opened.
  EXPECT_EQ(dialogs.titles().size(), shown_before);
}

}  // namespace
}  // namespace orvel_launcher::commands
