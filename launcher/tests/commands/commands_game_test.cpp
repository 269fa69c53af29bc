/*
 * Drives the launcher's commands through the dispatcher as a page does, with a window, a command
 * name and JSON arguments, and compares the answer text, which is JSON, null or a sentence after
 * "error: ". Each fixture brings its own environment, which publishes builds, chooses folders and
 * reports the game's state, and fakes that record dialogs and events. Commands that start a job
 * answer before it ends, so the tests wait for the job before they look at its result. Steps
 * inside a test build on each other: a folder, setting or build left by one is what the next one
 * relies on.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "fault_hooks.h"
#include "orvel/install.h"
#include "orvel/layout.h"
#include "orvel/platform/file_ops.h"
#include "qa_channel.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
using orvel_test::CommandsFixture;
using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::invoke;
using orvel_test::kQaSecret;
using orvel_test::shown;
using orvel_test::unsequenced;
using orvel_test::wait_until;

TEST(StateCommands, BootstrapTellsAPageEverythingToStartWith) {
  Env::Options options;
  options.configure = [](config::LauncherConfig& c) {
    c.links = {{"support", "https://help.example/"}, {"discord", "https://chat.example/"}};
  };
  CommandsFixture f(options);
  // Builds the expected answer anew at each call, because the view and the settings are read live
  // and complete_setup changes them between comparisons. The links are configured as support,
  // discord but expected as discord, support: the answer orders them by key.
  const auto expected = [&](bool first_run) {
    return std::string(R"({"launcherVersion":"1.2.3","firstRun":)") +
           (first_run ? "true" : "false") + R"(,"games":[)" + f.env.view_json() +
           R"(],"settings":)" + f.launcher().settings().to_json() +
           R"(,"links":{"discord":"https://chat.example/","support":"https://help.example/"},)"
           R"("platform":"macos","blocker":null,"flavor":"live","reportUpload":false,)"
           R"("settingsError":null})";
  };
  // A game never refreshed is still listed, as "checking"; arguments change nothing.
  EXPECT_EQ(f.env.state(), "checking");
  EXPECT_EQ(unsequenced(f.call("bootstrap")), unsequenced(expected(true)));
  EXPECT_EQ(unsequenced(f.call("bootstrap", R"({"anything":[1,2]})", "pet")),
            unsequenced(expected(true)));
  // 17 is the length of the expected opening text, so the other settings in the answer are not
  // compared. Completing the setup is what turns firstRun to false in the next bootstrap.
  EXPECT_EQ(f.call("complete_setup", R"({"startWithWindows":false})").substr(0, 17),
            R"({"setupDone":true)");
  EXPECT_EQ(unsequenced(f.call("bootstrap")), unsequenced(expected(false)));

  // The second fixture differs in two ways: report addresses are set, which turns reportUpload to
  // true, and no links are configured, which must give an empty object and not null.
  Env::Options reports;
  reports.configure = [](config::LauncherConfig& c) {
    c.report_api =
        config::ReportApi{"https://r.example/u", "https://r.example/s", "https://r.example/a"};
  };
  CommandsFixture with_reports(reports);
  const std::string answer = with_reports.call("bootstrap");
  // Only the tail is searched for, since the view and settings before it were already compared in
  // full above.
  EXPECT_NE(
      answer.find(
          R"("links":{},"platform":"macos","blocker":null,"flavor":"live","reportUpload":true,)"
          R"("settingsError":null})"),
      std::string::npos)
      << answer;
}

TEST(JobCommands, StartPauseResumeCancelAndTheirRefusals) {
  Env::Options options;
  options.real_clock = true;  // the download limit holds the job mid-transfer
  CommandsFixture f(options);
  // The large files, together with the download limit set below, keep the transfer going long
  // enough to be paused and cancelled in the middle.
  f.env.content.publish("dayhaven", "b1", game_files(1, 3'000'000));
  const auto kind = [&] { return f.env.state(); };

  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::string no_folder = "error: Choose an install folder first.";
  // The rows also fix the order of the checks. "elsewhere" has no folder either, yet it is refused
  // as unknown, so the id is looked at before the folder. Pausing, cancelling and dismissing
  // answer null when there is nothing to act on, and dismiss_error does so even for an unknown id.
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
  // A refused start must not leave the game marked busy, as no job exists that would clear the
  // mark.
  EXPECT_FALSE(f.launcher().is_busy("dayhaven"));

  // Has to come after the refusals above, which depend on no folder being chosen. From here the
  // same start_install is accepted.
  f.env.choose_folder();
  // Settings, not a refusal: the answer holds folder paths, which may hold any word.
  EXPECT_FALSE(
      f.call("update_settings", R"({"patch":{"downloadLimitKbps":256}})").starts_with("error: "));
  // Null means that the job was started, not that it finished: the state reads "working" straight
  // after.
  EXPECT_EQ(f.call("start_install", R"({"gameId":"dayhaven"})"), "null");
  EXPECT_EQ(kind(), "working");
  // One job at a time for a game: even resume_job is refused while the job runs, though it is
  // accepted below once the job has been paused.
  for (const std::string command : {"start_install", "start_update", "start_repair", "resume_job"})
    EXPECT_EQ(f.call(command, R"({"gameId":"dayhaven"})"), "error: A download is already running.")
        << command;
  // Pause answers at once; the state follows when the job has stopped.
  ASSERT_TRUE(wait_until([&] {
    // Working alone is not enough, because the job may have no progress yet or be in another
    // phase. Both pointers are tested before the phase is read, so a view taken too early just
    // means another try.
    const auto view = f.launcher().view("dayhaven");
    const auto* working = std::get_if<launcher::GameState::Working>(&view.state.value);
    return working && working->progress &&
           working->progress->phase == orvel_core::progress::Phase::Downloading;
  }));
  EXPECT_EQ(f.call("pause_job", R"({"gameId":"dayhaven"})"), "null");
  ASSERT_TRUE(f.env.job_done());
  EXPECT_EQ(kind(), "paused");
  // Resuming makes the game "working" again at once, so the cancel that follows meets a running
  // job and not a paused one.
  EXPECT_EQ(f.call("resume_job", R"({"gameId":"dayhaven"})"), "null");
  EXPECT_EQ(kind(), "working");
  EXPECT_EQ(f.call("cancel_job", R"({"gameId":"dayhaven"})"), "null");
  ASSERT_TRUE(f.env.job_done());
  EXPECT_EQ(kind(), "notInstalled");
  // Cancelling must also throw away what was downloaded so far: the staging folder itself is gone,
  // not just the state reset.
  EXPECT_FALSE(fs::exists(f.env.install_dir() / ".orvel/staging"));
  // Every change reached the pages as "game-changed".
  std::vector<std::string> kinds;
  // Neighbouring changes of the same kind are folded into one, since a running job can report many
  // of them: working, working, paused becomes working, paused. What is left is the sequence of
  // states the pages saw.
  for (const auto& change : f.env.changes()) {
    const std::string k =
        orvel_test::text_of(orvel_test::member(orvel_test::member(change, "state"), "kind"));
    if (kinds.empty() || kinds.back() != k) kinds.push_back(k);
  }
  EXPECT_EQ(kinds.back(), "notInstalled");
  // Only the last kind and the presence of "paused" are checked, so additional states in between
  // do not break the test.
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "paused"), kinds.end());
}

TEST(JobCommands, DismissErrorClearsTheJobErrorAndTellsThePages) {
  CommandsFixture f;
  // The error is written straight into the runtime record, which gives the "error" state without
  // having to make a real job fail.
  f.launcher().runtime().update("dayhaven", [](launcher::GameRuntime& r) {
    r.job_error = launcher::UiError{"io", "disk gone", true, false};
  });
  EXPECT_EQ(f.env.state(), "error");
  // Counted after the error was set, so an event caused by that update cannot pass for the one
  // that dismiss_error must send.
  const auto changes_before = f.fakes.app->events_named("game-changed").size();
  EXPECT_EQ(f.call("dismiss_error", R"({"gameId":"dayhaven"})"), "null");
  EXPECT_FALSE(f.launcher().runtime().read(
      "dayhaven", [](const launcher::GameRuntime* r) { return r->job_error.has_value(); }));
  const auto changes = f.fakes.app->events_named("game-changed");
  // An ASSERT, because the next check takes the last event and needs at least one to be there.
  ASSERT_GT(changes.size(), changes_before);
  EXPECT_EQ(unsequenced(changes.back().payload), unsequenced(f.env.view_json()));
}

TEST(StateCommands, RefreshGameAnswersTheViewAndOverlappingCallsBothFinish) {
  CommandsFixture f;
  f.env.content.publish("dayhaven", "b1", game_files(1));
  // Both calls are sent before either answer is awaited, so the second can arrive while the first
  // is still refreshing. Each must still get a full view of its own.
  auto first = invoke(*f.dispatcher, "main", "refresh_game", R"({"gameId":"dayhaven"})");
  auto second = invoke(*f.dispatcher, "main", "refresh_game", R"({"gameId":"dayhaven"})");
  const std::string first_answer = shown(first.get());
  const std::string second_answer = shown(second.get());
  EXPECT_EQ(unsequenced(first_answer), unsequenced(f.env.view_json()));
  EXPECT_EQ(unsequenced(second_answer), unsequenced(f.env.view_json()));
  // The refresh is what takes the game out of "checking": a build is published but no install
  // folder is chosen, so it ends as "notInstalled".
  EXPECT_EQ(f.env.state(), "notInstalled");
  // An id that names no configured game answers its placeholder view.
  EXPECT_EQ(unsequenced(f.call("refresh_game", R"({"gameId":"elsewhere"})")),
            unsequenced(f.launcher().view("elsewhere").to_json()));
}

TEST(FolderCommands, PickersWaitForTheirUserWithoutHoldingUpOthers) {
  CommandsFixture f;
  auto& dialogs = *f.fakes.dialogs;
  // Two pickers open at once, each answered on its own.
  auto first = invoke(*f.dispatcher, "main", "pick_folder", R"({"title":"Choose a folder"})");
  // Waiting for each picker in turn makes sure that both are open before the checks below.
  // Otherwise "not ready" could just mean that a picker had not been opened yet.
  dialogs.wait_for_pickers(1);
  auto second = invoke(*f.dispatcher, "main", "pick_folder", "{}");
  dialogs.wait_for_pickers(2);
  // Other commands are answered while both wait.
  EXPECT_EQ(f.call("list_drives").substr(0, 10), R"([{"root":")");
  EXPECT_FALSE(first.ready());
  EXPECT_FALSE(second.ready());
  // One answer is a folder and the other is nullopt, a picker closed without a choice, which the
  // page receives as null.
  dialogs.answer(fs::path("/home/user/Games"));
  dialogs.answer(std::nullopt);
  const std::vector<std::string> answers = {shown(first.get()), shown(second.get())};
  // Which picker gets which answer is up to the threads; each gets exactly one.
  EXPECT_TRUE(answers == (std::vector<std::string>{R"("/home/user/Games")", "null"}) ||
              answers == (std::vector<std::string>{"null", R"("/home/user/Games")"}));
  // With two calls, a sum of 2 means that neither was answered twice.
  EXPECT_EQ(first.answers() + second.answers(), 2);

  // The picker opens at the folder the page gives, or the nearest existing folder above it, or
  // else in the home folder; never in the launcher's working folder.
  const fs::path games = f.env.dir / "Games";
  fs::create_directories(games);
  const char* home_env = std::getenv("HOME");
  // Stays empty when HOME is unset or names no folder. The cases below then expect a picker
  // without a start folder, so the test does not depend on the machine's home.
  std::optional<fs::path> home;
  if (home_env != nullptr && fs::is_directory(home_env)) home = fs::path(home_env);
  // One picker call: the arguments, what the user picks, the answer to the page, and the title and
  // start folder the dialog must have been given. A title of nullopt means none was passed on,
  // which is different from an empty one.
  struct Case {
    std::string args;
    std::optional<std::filesystem::path> picked;
    std::string answer;
    std::optional<std::string> title;
    std::optional<fs::path> start;
  };
  // A null title is dropped but an empty one is kept. The byte ff is not valid UTF-8, so it is
  // answered as ef bf bd, the replacement character. " <games>/Orvel/City " is trimmed and then
  // climbs two levels to the existing games folder. "/no-such-folder-of-orvel/x" has only the root
  // above it, and that does not count: the picker starts at home. A relative "Games" goes home
  // too.
  const std::vector<Case> cases = {
      {R"({"title":null})", fs::path("/a b/ü"), R"("/a b/ü")", std::nullopt, home},
      {R"({"title":""})", std::nullopt, "null", "", home},
      {R"({"title":"Pick","other":1})", fs::path(std::string("/bad\xff")), "\"/bad\xef\xbf\xbd\"",
       "Pick", home},
      {fmt::format(R"({{"start":"{}"}})", games.string()), std::nullopt, "null", std::nullopt,
       games},
      {fmt::format(R"({{"start":" {}/Orvel/City "}})", games.string()), std::nullopt, "null",
       std::nullopt, games},
      {R"({"start":"/no-such-folder-of-orvel/x"})", std::nullopt, "null", std::nullopt, home},
      {R"({"start":"Games"})", std::nullopt, "null", std::nullopt, home},
      {R"({"start":null})", std::nullopt, "null", std::nullopt, home},
  };
  for (const Case& c : cases) {
    // The reply has to be in place before the call, because f.call returns only when the picker
    // has been answered.
    dialogs.answer(c.picked);
    EXPECT_EQ(f.call("pick_folder", c.args), c.answer) << c.args;
    EXPECT_EQ(dialogs.titles().back(), c.title) << c.args;
    EXPECT_EQ(dialogs.starts().back(), c.start) << c.args;
  }
  // A mistyped title or start opens no picker.
  const auto shown_before = dialogs.titles().size();
  EXPECT_EQ(f.call("pick_folder", R"({"title":5})"),
            "error: invalid args `title` for command `pick_folder`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(f.call("pick_folder", R"({"start":true})"),
            "error: invalid args `start` for command `pick_folder`: invalid type: boolean `true`, "
            "expected a string");
  // The dialog records a title for each picker it opens, so an unchanged count shows that neither
  // call got that far.
  EXPECT_EQ(dialogs.titles().size(), shown_before);
}

TEST(FolderCommands, SuggestCheckAndChooseTheInstallFolder) {
  CommandsFixture f;
  f.env.content.publish("dayhaven", "b1", game_files(1));
  const char* home = std::getenv("HOME");
  // Without HOME the suggestion falls back to /Users/Shared. The game's id is not part of the
  // suggested path.
  EXPECT_EQ(f.call("suggest_install_dir", R"({"gameId":"dayhaven"})"),
            json_string((fs::path(home ? home : "/Users/Shared") / "Library" / "Orvel").string()));
  EXPECT_EQ(f.call("suggest_install_dir", R"({"gameId":"elsewhere"})"),
            "error: unknown game 'elsewhere'");

  // The path is sent with a space on either side and must come back trimmed. The free space
  // differs between machines, so the text before and after that number is compared separately.
  const std::string folder = (f.dir / "Games/dayhaven").string();
  const std::string check =
      f.call("check_install_dir", R"({"gameId":"dayhaven","path":" )" + folder + R"( "})");
  EXPECT_TRUE(check.starts_with(R"({"path":")" + folder + R"(","freeBytes":)")) << check;
  EXPECT_NE(check.find(R"(,"writable":true,"systemFolder":false,"existingInstall":false,)"
                       R"("notEmpty":false,"spaceInPath":false,"problem":null})"),
            std::string::npos)
      << check;

  // A folder with a problem is refused with its text and nothing is stored; a request without
  // `start` is refused before anything is looked at.
  EXPECT_EQ(f.call("choose_install_dir", R"({"gameId":"dayhaven","path":"Games","start":false})"),
            "error: Choose a full folder path.");
  EXPECT_EQ(f.call("choose_install_dir", R"({"gameId":"dayhaven","path":")" + folder + R"("})"),
            "error: invalid args `start` for command `choose_install_dir`: command "
            "choose_install_dir missing required key start");
  // Covers the check as well as both refused choices: looking at a folder never stores it.
  EXPECT_EQ(f.launcher().install_dir("dayhaven"), std::nullopt);

  // Chosen with start: stored, installed, and answered with the game's view.
  const std::string chosen = f.call(
      "choose_install_dir", R"({"gameId":"dayhaven","path":")" + folder + R"(","start":true})");
  EXPECT_TRUE(chosen.starts_with("{")) << chosen;
  EXPECT_EQ(f.launcher().install_dir("dayhaven"), folder);
  // The answer comes while the install is still running, so the state and the second check have to
  // wait for the job to end.
  ASSERT_TRUE(f.env.job_done());
  EXPECT_EQ(f.env.state(), "ready");
  // The same check now finds the game there, where it answered existingInstall false before the
  // install.
  EXPECT_TRUE(f.call("check_install_dir", R"({"gameId":"dayhaven","path":")" + folder + R"("})")
                  .find(R"("existingInstall":true)") != std::string::npos);
}

#ifdef ORVEL_FAULT_INJECTION
// The page checks its folder field as the user types. A check it no longer needs is not waited
// for: a newer check of the same field supersedes it, and so does the end of the page, even
// while its folder never answers; a check of another field goes on.
TEST(FolderCommands, ACheckThePageNoLongerNeedsIsNotWaitedFor) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  // The same sentence is used whether a newer check came or the page ended.
  const std::string superseded = "error: a newer check of the folder replaced this one";
  struct Row {
    const char* name;
    bool page_ends;  // else a newer check of the field comes
  };
  for (const Row row : {Row{"a newer check of the field", false}, Row{"the page ends", true}}) {
    SCOPED_TRACE(row.name);
    CommandsFixture f;
    const auto check_args = [](const fs::path& folder, std::string_view field) {
      return fmt::format(R"({{"gameId":"dayhaven","path":"{}","field":"{}"}})", folder.string(),
                         field);
    };
    // Holds the folder's creation until the hold is reset. It is in an optional so that it can be
    // released in the middle of the test, separately from the hold on the other folder.
    std::optional<ScopedHold> caught(std::in_place, Op::MakeFolder, (f.dir / "held").string());
    std::optional<ScopedHold> other_caught(std::in_place, Op::MakeFolder,
                                           (f.dir / "other").string());
    auto held = invoke(*f.dispatcher, "main", "check_install_dir",
                       check_args(f.dir / "held/Game", "install-folder"));
    // The check must really be stuck in its folder before it is replaced. If it were superseded
    // earlier, the test would not show that a folder that never answers can be left behind.
    ASSERT_TRUE(caught->wait_reached(std::chrono::seconds(60)));
    auto other = invoke(*f.dispatcher, "main", "check_install_dir",
                        check_args(f.dir / "other/Game", "another-field"));
    ASSERT_TRUE(other_caught->wait_reached(std::chrono::seconds(60)));

    // The end of the page drops the checks of both fields. Both answers are read while the holds
    // are still in place, so neither can have come from its folder.
    if (row.page_ends) {
      f.dispatcher->page_ended("main");
      EXPECT_EQ(shown(held.get()), superseded);
      EXPECT_EQ(shown(other.get()), superseded);
    } else {
      // The newer check uses the same field but a folder that answers. It finishes, and the held
      // one is superseded, before any hold is released. The check of the other field is still
      // waiting, and gives its normal answer once its own hold is gone.
      const std::string newer =
          f.call("check_install_dir", check_args(f.dir / "Games", "install-folder"));
      EXPECT_NE(newer.find(R"("writable":true)"), std::string::npos) << newer;
      EXPECT_EQ(shown(held.get()), superseded);
      other_caught.reset();
      const std::string answer = shown(other.get());
      EXPECT_NE(answer.find(R"("writable":true)"), std::string::npos) << answer;
    }
    // Superseding a check ends only the wait for it; its thread stays in the folder operation
    // until the hold goes. Both are released here, whichever row ran, and the folder threads must
    // then become idle.
    caught.reset();
    other_caught.reset();
    EXPECT_TRUE(wait_until([&] { return f.launcher().folder_threads().busy() == 0; }));
  }
}

// Commands that touch a folder the user names, on a folder that stopped answering: each answers
// within its time with the folder's sentence, nothing changes, and the command's worker is free
// again for the next call (here the pool has only one).
TEST(FolderCommands, AFolderThatStopsAnsweringHoldsNoWorkerOfTheCommands) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  // With a single worker, one command that kept waiting on its folder would block every later one,
  // which makes the problem visible with just two calls.
  CommandsFixture f({}, BackgroundPool::Options{.max_threads = 1});
  f.env.content.publish("dayhaven", "b1", game_files(1));
  f.env.choose_folder();
  f.env.install_current();
  const fs::path installed = f.env.install_dir();
  const std::string no_answer =
      "The game’s folder didn’t answer in time. If it’s on a network or removable drive, check "
      "that it’s connected, then try again.";
  const std::string check_no_answer =
      "This folder didn’t answer in time. If it’s on a network or removable drive, check that "
      "it’s connected, or pick another one.";
  struct Row {
    const char* command;
    std::string args;
    Op op;
    fs::path caught;
    std::string answer;  // a part of it
  };
  // The first two rows get stuck creating a folder that does not exist yet, the third opening the
  // lock file of the installed game. check_install_dir reports the silence as a problem inside its
  // normal JSON, while the other two answer with an error.
  const Row rows[] = {
      {"check_install_dir",
       fmt::format(R"({{"gameId":"dayhaven","path":"{}"}})", (f.dir / "Stuck/Game").string()),
       Op::MakeFolder, f.dir / "Stuck", fmt::format(R"("problem":"{}")", check_no_answer)},
      {"choose_install_dir",
       fmt::format(R"({{"gameId":"dayhaven","path":"{}","start":true}})",
                   (f.dir / "Stuck/Game").string()),
       Op::MakeFolder, f.dir / "Stuck", "error: " + check_no_answer},
      {"uninstall_game", R"({"gameId":"dayhaven"})", Op::Open,
       installed / orvel_core::install::kLockFileRel, "error: " + no_answer},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    {
      // The hold lasts to the end of this block, so both answers must arrive while the folder is
      // still silent. The refresh is sent before the stuck command has answered and can only run
      // once the one worker is free.
      ScopedHold caught(row.op, row.caught.string());
      auto stuck = invoke(*f.dispatcher, "main", row.command, row.args);
      ASSERT_TRUE(caught.wait_reached(std::chrono::seconds(60)));
      auto next = invoke(*f.dispatcher, "main", "refresh_game", R"({"gameId":"dayhaven"})");
      const std::string answer = shown(stuck.get());
      EXPECT_NE(answer.find(row.answer), std::string::npos) << answer;
      EXPECT_EQ(shown(next.get()).substr(0, 1), "{") << "the next command was not answered";
    }
    // The abandoned operation goes on when the hold is released. Waiting for it first means that
    // the two checks below also catch a late finish that would store the new folder or remove the
    // game.
    EXPECT_TRUE(wait_until([&] { return f.launcher().folder_threads().busy() == 0; }));
    EXPECT_EQ(f.launcher().install_dir("dayhaven"), installed.string()) << "something changed";
    EXPECT_EQ(f.env.state(), "ready");
  }
}
#else
// Both tests depend on holding a folder operation, which needs the fault hooks, so builds without
// them list the tests as skipped.
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FolderCommands, ACheckThePageNoLongerNeedsIsNotWaitedFor)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FolderCommands,
                                  AFolderThatStopsAnsweringHoldsNoWorkerOfTheCommands)
#endif

TEST(NewsCommands, NewsAndTheQaBuildsAsThePagesReadThem) {
  CommandsFixture f;
  f.env.content.publish("dayhaven", "b1", game_files(1));
  orvel_core::model::NewsDoc news{1, "dayhaven", "2030-01-01T00:00:00Z", {}};
  news.items.push_back({"n1", "Update", "First", "Sum", "Jan 2", "news/n1.png",
                        "https://news.example/n1", false, std::nullopt, std::nullopt});
  // Added after the unpinned item, so finding it first in the answer shows that pinning, and not
  // the order of the document, decides.
  news.items.push_back({"n2", "Event", "Pinned", "More", "Jan 3", std::nullopt, std::nullopt, true,
                        std::nullopt, std::nullopt});
  // The document is signed and stored at its layout path, where get_news reads it like published
  // content.
  orvel_test::write_file(f.env.content.root / orvel_core::layout::news_path("dayhaven"),
                         f.env.content.sign(orvel_core::json::to_json(news)));
  // Pinned first; no image address while the content server is a folder.
  EXPECT_EQ(f.call("get_news", R"({"gameId":"dayhaven"})"),
            R"([{"id":"n2","tag":"Event","title":"Pinned","summary":"More","date":"Jan 3",)"
            R"("imageUrl":null,"url":null,"pinned":true},)"
            R"({"id":"n1","tag":"Update","title":"First","summary":"Sum","date":"Jan 2",)"
            R"("imageUrl":null,"url":"https://news.example/n1","pinned":false}])");

  // On the public channel there are no QA builds to list, estimate or pin; removing a pin works.
  const std::string game = R"({"gameId":"dayhaven"})";
  EXPECT_EQ(f.call("qa_builds", game), "[]");
  EXPECT_EQ(f.call("qa_switch_estimate", game), "error: Switch to Build: QA first.");
  EXPECT_EQ(f.call("set_pinned_build", R"({"gameId":"dayhaven","buildId":"b1"})"),
            "error: Pick the QA build first (Build: QA).");
  {
    // An id of blanks counts as no build, so this removes the pin instead of setting one. That is
    // why it is accepted here, where pinning b1 was just refused.
    const std::string answer =
        f.call("set_pinned_build", R"({"gameId":"dayhaven","buildId":"  "})");
    EXPECT_EQ(unsequenced(answer), unsequenced(f.env.view_json()));
  }
  EXPECT_EQ(f.call("qa_builds", R"({"gameId":"elsewhere"})"), "error: unknown game 'elsewhere'");

  // On a QA channel: its builds as the history lists them (newest first), an estimate, and a pin.
  orvel_test::Content::Publish qa;
  // The QA builds are published with a secret, and write_secrets gives the launcher the same one
  // under "dayhaven/qa". This has to be done before the channel is switched and its builds are
  // read.
  qa.channel = "qa";
  qa.hidden = std::string(kQaSecret);
  f.env.content.publish("dayhaven", "q1", game_files(2), qa);
  f.env.content.publish("dayhaven", "q2", game_files(3), qa);
  f.env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", kQaSecret));
  {
    // The channel name is trimmed and its case ignored, so " QA " selects qa.
    const std::string answer = f.call("set_channel", R"({"gameId":"dayhaven","channel":" QA "})");
    EXPECT_EQ(unsequenced(answer), unsequenced(f.env.view_json()));
  }
  const std::string builds = f.call("qa_builds", game);
  // Dates and notes may hold any text, but the order, the ids and the flags are exact: q2 was
  // published last, so it comes first and is the only one marked newest.
  EXPECT_TRUE(std::regex_match(
      builds,
      std::regex(R"(\[\{"buildId":"q2","version":"v-q2","title":"Build q2",)"
                 R"("date":"[^"]+","markdown":"[^"]*","newest":true,"installed":false\},)"
                 R"(\{"buildId":"q1","version":"v-q1","title":"Build q1",)"
                 R"("date":"[^"]+","markdown":"[^"]*","newest":false,"installed":false\}\])")))
      << builds;
  // Both sizes must be above zero: the pattern wants a first digit from 1 to 9.
  EXPECT_TRUE(
      std::regex_match(f.call("qa_switch_estimate", R"({"gameId":"dayhaven","buildId":"q1"})"),
                       std::regex(R"(\{"downloadBytes":[1-9][0-9]*,"installBytes":[1-9][0-9]*,)"
                                  R"("installed":false\})")));
  EXPECT_EQ(f.call("qa_switch_estimate", R"({"gameId":"dayhaven","buildId":"gone"})"),
            "error: That build is no longer available.");
  {
    const std::string answer =
        f.call("set_pinned_build", R"({"gameId":"dayhaven","buildId":"q1"})");
    EXPECT_EQ(unsequenced(answer), unsequenced(f.env.view_json()));
  }
  EXPECT_EQ(f.launcher().pinned_build("dayhaven"), "q1");
}

TEST(ActionCommands, PlayChannelUninstallAndMoveAnswerTheirJsonOrTheirRefusal) {
  CommandsFixture f;
  f.env.content.publish("dayhaven", "b1", game_files(1));
  // Each call is written as the command, a space and its JSON arguments. The cut is at the first
  // space, so the arguments may hold spaces of their own.
  const std::vector<std::pair<std::string, std::string>> calls = {
      // Inputs are decoded in order before any job: the game first, then the others.
      {R"(play {})",
       "error: invalid args `gameId` for command `play`: command play missing required key gameId"},
      {R"(move_install {"gameId":"dayhaven"})",
       "error: invalid args `path` for command `move_install`: command move_install missing "
       "required key path"},
      {R"(set_channel {"gameId":"dayhaven","channel":5})",
       "error: invalid args `channel` for command `set_channel`: invalid type: integer `5`, "
       "expected a string"},
      {R"(move_install {"gameId":"dayhaven","path":"/elsewhere"})",
       "error: Install the game before moving it."},
      // Without an install folder there is nothing to start.
      {R"(play {"gameId":"dayhaven"})", "error: not installed"},
      {R"(play_another {"gameId":"dayhaven"})", "error: not installed"},
  };
  for (const auto& [command, answer] : calls) {
    const auto space = command.find(' ');
    EXPECT_EQ(f.call(command.substr(0, space), command.substr(space + 1)), answer) << command;
  }
  // None of the refused calls may have reached the app port.
  EXPECT_TRUE(f.fakes.app->calls().empty());

  // The default channel in any spelling records no choice; a choice clears the pin.
  EXPECT_TRUE(f.launcher().change_settings(
      [](settings::Settings& s) { s.game("dayhaven").channel = "qa"; }));
  EXPECT_TRUE(f.launcher().change_settings(
      [](settings::Settings& s) { s.game("dayhaven").pinned_build = "q1"; }));
  {
    // "LIVE" names the default channel, so the stored choice becomes nullopt instead of "live",
    // and the pin set above goes with it.
    const std::string answer = f.call("set_channel", R"({"gameId":"dayhaven","channel":"LIVE"})");
    EXPECT_EQ(unsequenced(answer), unsequenced(f.env.view_json()));
  }
  const auto game = f.launcher().settings().games.at("dayhaven");
  EXPECT_EQ(game.channel, std::nullopt);
  EXPECT_EQ(game.pinned_build, std::nullopt);
  // Without a switch in progress a cancel does nothing.
  EXPECT_EQ(f.call("cancel_channel_switch", R"({"gameId":"dayhaven"})"), "null");

  // A known reason not to start is an outcome, not an error.
  f.env.choose_folder();
  // The folder is now chosen but empty. The same two commands that failed with an error above,
  // when there was no folder, now answer with an outcome the page can act on.
  EXPECT_EQ(f.call("play", R"({"gameId":"dayhaven"})"), R"({"kind":"notInstalled"})");
  EXPECT_EQ(f.call("play_another", R"({"gameId":"dayhaven"})"), R"({"kind":"notInstalled"})");

  // Uninstalling removes the installed game and answers the view without it.
  f.env.install_current();
  f.launcher().refresh("dayhaven");
  ASSERT_EQ(f.env.state(), "ready");
  // There is no job to wait for: the answer comes after the removal, so the state and the missing
  // game file can be checked at once.
  const std::string gone = f.call("uninstall_game", R"({"gameId":"dayhaven"})");
  EXPECT_EQ(unsequenced(gone), unsequenced(f.env.view_json()));
  EXPECT_EQ(f.env.state(), "notInstalled");
  EXPECT_FALSE(fs::exists(f.env.install_dir("dayhaven") / orvel_test::kExe));
}

}  // namespace
}  // namespace orvel_launcher::commands
