/*
 * Drives the launcher's commands by name with JSON arguments and compares the answer as text:
 * "null" or JSON when it worked, "error: ..." when it did not. After the answer, the tests look at
 * what the command left behind, which is the calls recorded by the fake opener, app and autostart,
 * the settings in memory and settings.json on disk. Tables of cases carry much of the work; where
 * a row changes settings it gets a fixture of its own, so nothing carries over to the next. The
 * tests that make file operations fail are built only with ORVEL_FAULT_INJECTION. The last test
 * leaves the commands aside and checks the autostart functions directly, ending with real files in
 * a temporary folder.
 */
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "fault_hooks.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/commands/commands_app.h"
#include "orvel_launcher/desktop/autostart.h"
#include "report_fixture.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
using orvel_test::CommandsFixture;
using orvel_test::ScopedEnv;
using orvel_test::write_file;

// Sets the game's install folder in the settings as a page would have chosen it.
void choose_folder(CommandsFixture& f, const fs::path& folder) {
  // Goes straight to the stored settings instead of through choose_install_dir, so tests of other
  // commands do not depend on how that command judges a folder. A save that fails is reported
  // here, before it can confuse a later check.
  EXPECT_TRUE(f.launcher().change_settings(
      [&](settings::Settings& s) { s.game(orvel_test::kGame).install_dir = folder.string(); }));
}

// One fixture serves all rows, so the opener's record grows from row to row and each row compares
// just the part it added. The rows run before a folder is chosen, which is what the "no folder
// chosen" row needs; the same command is tried again after the table with a folder set.
TEST(WindowCommands, OpenOnlyWebLinksAndTheLaunchersFolders) {
  CommandsFixture f;
  // The space in the name shows that the path reaches the opener as it stands, neither quoted nor
  // escaped.
  const fs::path install = f.dir / "games/Day Haven";
  fs::create_directories(install);
  struct Case {
    std::string name;
    std::string command;
    std::string args;
    std::string answer;
    // What this row alone must add to the opener's record. An empty list is a check too: a refused
    // link must not reach the opener at all.
    std::vector<std::string> opened;
  };
  const std::string logs = (f.dir / "data/logs").string();
  const std::vector<Case> cases = {
      {"https link",
       "open_url",
       R"({"url":"https://example.com/news?id=1"})",
       "null",
       {"open https://example.com/news?id=1"}},
      {"http link",
       "open_url",
       R"({"url":"http://example.com"})",
       "null",
       {"open http://example.com"}},
      {"capital scheme",
       "open_url",
       R"({"url":"HTTPS://example.com"})",
       "error: Only web links can be opened.",
       {}},
      {"mail link",
       "open_url",
       R"({"url":"mailto:someone@example.com"})",
       "error: Only web links can be opened.",
       {}},
      {"ftp link",
       "open_url",
       R"({"url":"ftp://example.com"})",
       "error: Only web links can be opened.",
       {}},
      {"file link",
       "open_url",
       R"({"url":"file:///etc/passwd"})",
       "error: Only web links can be opened.",
       {}},
      {"bare host",
       "open_url",
       R"({"url":"example.com"})",
       "error: Only web links can be opened.",
       {}},
      {"empty", "open_url", R"({"url":""})", "error: Only web links can be opened.", {}},
      {"no url",
       "open_url",
       "{}",
       "error: invalid args `url` for command `open_url`: command open_url missing required key "
       "url",
       {}},
      {"no folder chosen",
       "open_install_folder",
       R"({"gameId":"dayhaven"})",
       "error: The game is not installed.",
       {}},
      {"unknown game",
       "open_install_folder",
       R"({"gameId":"other"})",
       "error: The game is not installed.",
       {}},
      {"applications", "open_applications", "{}", "null", {"open /Applications"}},
      {"logs folder", "open_logs_folder", R"({"ignored":1})", "null", {"open " + logs}},
      {"shortcut",
       "create_desktop_shortcut",
       R"({"anything":true})",
       "error: Desktop shortcuts are only made on Windows.",
       {}},
  };
  for (const Case& c : cases) {
    // Marks where this row's calls begin. After the two accepted links the count is 2, so the
    // "capital scheme" row compares the record from index 2 on, which must be empty.
    const auto before = f.fakes.opener->calls().size();
    EXPECT_EQ(f.call(c.command, c.args), c.answer) << c.name;
    // A local copy is needed: the begin and end iterators below must come from the same vector,
    // which two separate calls to calls() would not ensure.
    const auto calls = f.fakes.opener->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              c.opened)
        << c.name;
  }
  // The logs folder was made again before it was opened.
  EXPECT_TRUE(fs::is_directory(f.dir / "data/logs"));

  choose_folder(f, install);
  EXPECT_EQ(f.call("open_install_folder", R"({"gameId":"dayhaven"})"), "null");
  EXPECT_EQ(f.fakes.opener->calls().back(), "open " + install.string());
  // The opener's own failure (a folder deleted meanwhile) reaches the page unchanged.
  f.fakes.opener->fail("No such file or directory (os error 2)");
  // The failure set above stays in force over several calls, so this command and the link below
  // both answer it.
  EXPECT_EQ(f.call("open_install_folder", R"({"gameId":"dayhaven"})"),
            "error: No such file or directory (os error 2)");
  EXPECT_EQ(f.call("open_url", R"({"url":"https://example.com"})"),
            "error: No such file or directory (os error 2)");
}

// A path is accepted when the file it names is a regular R-*.zip lying directly in the reports
// folder, the Desktop or the Downloads folder. Each refused row breaks one part of that or is
// written in a form that is not taken, and the opener's record must then stay as it was.
TEST(WindowCommands, RevealOnlyReportArchivesTheLauncherMade) {
  CommandsFixture f;
  const fs::path home = f.dir / "home";
  // Puts the Desktop and Downloads folders inside the test's own folder, so the rows do not depend
  // on the home of whoever runs the tests.
  ScopedEnv home_env("HOME", home.string());
  const fs::path reports = f.dir / "data/reports";
  write_file(reports / "R-00AB12.zip", "zip");
  write_file(reports / "notes.txt", "text");
  write_file(home / "Desktop/R-77FF00.zip", "zip");
  write_file(home / "Downloads/R-123456.zip", "zip");
  write_file(home / "Desktop/holiday.png", "png");
  write_file(home / "Desktop/sub/R-000001.zip", "zip");
  write_file(f.dir / "elsewhere/R-999999.zip", "zip");
  // The link has a fitting name in the right folder, but the file behind it lies elsewhere. It is
  // refused, so the name and place of the link alone are not enough.
  fs::create_symlink(f.dir / "elsewhere/R-999999.zip", reports / "R-LINKED.zip");
  // A folder named like an archive, to show that the kind of the entry counts and not just its
  // name.
  fs::create_directories(reports / "R-FOLDER.zip");
  // The data folder reached through a link still counts: the folders are compared resolved.
  fs::create_directory_symlink(f.dir / "data", f.dir / "data-link");

  const std::string refused = "error: Only problem-report archives the launcher made can be shown.";
  struct Case {
    std::string path;
    std::string answer;
    std::string revealed;  // empty: nothing revealed
  };
  // Paths holding ".." or "." are refused even where they lead to an archive that is accepted when
  // written plainly, and so is a relative path. A linked parent folder is different:
  // data-link/reports/R-00AB12.zip is accepted and revealed under its resolved path.
  const std::vector<Case> cases = {
      {(reports / "R-00AB12.zip").string(), "null", (reports / "R-00AB12.zip").string()},
      {(f.dir / "data-link/reports/R-00AB12.zip").string(), "null",
       (reports / "R-00AB12.zip").string()},
      {(home / "Desktop/R-77FF00.zip").string(), "null", (home / "Desktop/R-77FF00.zip").string()},
      {(home / "Downloads/R-123456.zip").string(), "null",
       (home / "Downloads/R-123456.zip").string()},
      {(reports / "notes.txt").string(), refused, ""},
      {(home / "Desktop/holiday.png").string(), refused, ""},
      {(home / "Desktop/sub/R-000001.zip").string(), refused, ""},
      {(f.dir / "elsewhere/R-999999.zip").string(), refused, ""},
      {(reports / "R-LINKED.zip").string(), refused, ""},
      {(reports / "R-FOLDER.zip").string(), refused, ""},
      {(reports / "../reports/R-00AB12.zip").string(), refused, ""},
      {(reports / "./R-00AB12.zip").string(), refused, ""},
      {(reports / "R-MISSING.zip").string(), refused, ""},
      {"data/reports/R-00AB12.zip", refused, ""},
      {"", refused, ""},
  };
  for (const Case& c : cases) {
    const auto before = f.fakes.opener->calls().size();
    // The doubled braces are fmt's way to write a literal brace. The placeholder stands without
    // quotes because json_string has to supply them along with the escaping, giving
    // {"path":"/some/file.zip"}.
    EXPECT_EQ(f.call("reveal_file", fmt::format(R"({{"path":{}}})", json_string(c.path))), c.answer)
        << c.path;
    const auto calls = f.fakes.opener->calls();
    if (c.revealed.empty()) {
      EXPECT_EQ(calls.size(), before) << c.path;
    } else {
      // The opener is given the resolved path, so the expected one is resolved as well; otherwise
      // the test would fail wherever the temporary folder is itself reached through a link.
      EXPECT_EQ(calls.back(), "reveal " + fs::canonical(c.revealed).string()) << c.path;
    }
  }
}

// Checks the order of events for each command that uses the opener: the caller returns, the opener
// is entered, the answer is still open, the opener is released, and only then the answer arrives.
// The folder and the archive are prepared first because a refused command would never reach the
// held opener.
TEST(WindowCommands, TheOpenersCommandsAnswerFromTheBackgroundWhileTheCallerGoesOn) {
  CommandsFixture f;
  ScopedEnv home_env("HOME", (f.dir / "home").string());
  const fs::path install = f.dir / "games/Day Haven";
  fs::create_directories(install);
  choose_folder(f, install);
  const fs::path archive = f.dir / "data/reports/R-00AB12.zip";
  write_file(archive, "zip");
  const std::pair<std::string, std::string> calls[] = {
      {"open_url", R"({"url":"https://example.com/news"})"},
      {"reveal_file", fmt::format(R"({{"path":{}}})", json_string(archive.string()))},
      {"open_logs_folder", "{}"},
      {"open_install_folder", R"({"gameId":"dayhaven"})"},
  };
  for (const auto& [command, args] : calls) {
    // The calling thread stands for the GUI thread: it gets its hands back while the opener
    // still waits for the hand-over, and the answer follows once the hand-over has ended.
    f.fakes.opener->hold();
    const auto before = f.fakes.opener->calls().size();
    // Declared before the future below, so it is destroyed after it. The thread uses this object
    // by reference, and the future's destructor waits for that thread.
    orvel_test::PendingAnswer pending;
    auto invoked = std::async(
        std::launch::async, [&] { f.dispatcher->invoke("main", command, args, pending.reply()); });
    // The wait has a limit so that a command that blocks its caller fails the test instead of
    // hanging it. The release on failure matters because ASSERT_TRUE leaves the function, and the
    // destructor of a future made by std::async waits for its thread, which would still be stuck
    // in the held opener.
    const bool returned = invoked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) f.fakes.opener->release();  // lets the held call end with the test
    ASSERT_TRUE(returned) << command << " held its caller for the hand-over";
    // Waits until the opener has been entered. Without this, the check that no answer is ready
    // could pass merely because the background work had not begun.
    EXPECT_TRUE(orvel_test::wait_until([&] { return f.fakes.opener->calls().size() > before; }))
        << command;
    EXPECT_FALSE(pending.ready()) << command;
    f.fakes.opener->release();
    EXPECT_EQ(orvel_test::shown(pending.get()), "null") << command;
  }
  // An opener's failure still reaches the page, from the background.
  f.fakes.opener->fail("xdg-open could not open https://example.com/: it ended with status 4");
  EXPECT_EQ(f.call("open_url", R"({"url":"https://example.com/"})"),
            "error: xdg-open could not open https://example.com/: it ended with status 4");
}

// Closing the window has two meanings, chosen by close_to_tray: hide the window, or exit with
// status 0. A launcher without a main window answers "null" to minimize and close and does
// nothing, while quit_app still exits.
TEST(WindowCommands, CloseMinimizeAndQuitTheMainWindow) {
  CommandsFixture f;
  EXPECT_EQ(f.call("win_minimize"), "null");
  EXPECT_EQ(f.call("win_close"), "null");  // closeToTray is on by default
  EXPECT_EQ(f.fakes.app->calls(), (std::vector<std::string>{"minimize main", "hide main"}));
  // No exit status yet shows that hiding to the tray left the launcher running.
  EXPECT_FALSE(f.fakes.app->exit_status());

  EXPECT_TRUE(f.launcher().change_settings([](settings::Settings& s) { s.close_to_tray = false; }));
  EXPECT_EQ(f.call("win_close"), "null");
  EXPECT_EQ(f.fakes.app->exit_status(), 0);

  CommandsFixture windowless;
  windowless.fakes.app->remove_window("main");
  EXPECT_EQ(windowless.call("win_minimize"), "null");
  EXPECT_EQ(windowless.call("win_close"), "null");
  EXPECT_TRUE(windowless.fakes.app->calls().empty());
  EXPECT_EQ(windowless.call("quit_app", R"({"now":true})"), "null");
  EXPECT_EQ(windowless.fakes.app->calls(), (std::vector<std::string>{"exit 0"}));
}

TEST(EnvironmentCommands, ListDrivesNamesTheVolumeThatLeadsToTheRoot) {
  orvel_test::TempDir dir;
  fs::create_directories(dir / "Volumes");
  // Two links to choose from: one leads elsewhere and one to "/". The label must come from the
  // link whose target is the root, not from the first entry found.
  fs::create_directory_symlink("/tmp", dir / "Volumes/Scratch");
  fs::create_directory_symlink("/", dir / "Volumes/Macintosh HD");
  // The second root does not exist and must be left out of the list without an error, hence the
  // single drive expected below.
  const std::vector<fs::path> roots = {"/", dir / "no-such-root"};
  const auto drives = list_drives(roots, dir / "Volumes");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].root, "/");
  EXPECT_EQ(drives[0].label, "Macintosh HD");
  EXPECT_GT(drives[0].total_bytes, 0u);
  EXPECT_LE(drives[0].free_bytes, drives[0].total_bytes);

  const std::vector<fs::path> root = {"/"};
  // With no volumes folder to look in, the drive is still listed, with an empty label.
  EXPECT_EQ(list_drives(root, dir / "no-volumes").at(0).label, "");
  // The sizes are given as free, then total. Different numbers, 5 and 10, would show the two being
  // swapped in the JSON.
  EXPECT_EQ(drives_json({{"/", "HD", 5, 10}}),
            R"([{"root":"/","label":"HD","freeBytes":5,"totalBytes":10}])");

  CommandsFixture f;
  const std::string answer = f.call("list_drives");
  // Only the start is compared, because the label and the sizes depend on the machine the test
  // runs on.
  EXPECT_TRUE(answer.starts_with(R"([{"root":"/","label":)")) << answer;
}

// The answer to a patch is the whole settings object, compared as text, so the order of its
// members counts too. Each row states the members it expects to differ and takes the defaults for
// the rest.
TEST(SettingsCommands, PatchesAreCheckedClampedSavedAndAnswered) {
  struct Case {
    std::string name;
    std::string patch;
    std::string fields;  // the changed members of the answer (defaults otherwise)
    std::vector<std::string> autostart;
    // The limiter's rate that must follow from the row: downloadLimitKbps times 1024, so 2048
    // gives 2,097,152. Rows that leave the limit at 0 expect 0.
    std::uint64_t rate = 0;
    std::string qa = R"("qaPanelOpen":false,"qaNoticeLater":null)";
  };
  const std::string defaults_rest =
      R"("onGameStart":"tray","closeToTray":true,"startWithWindows":false,"language":"en")";
  // Connections are brought into 1 to 32 rather than refused: 0 becomes 1, 33 and 1000 become 32,
  // and 16 stays. A null leaves its setting as it was and an unknown key is ignored, but an empty
  // language is a value and is stored. The login entry is touched whenever the patch names
  // startWithWindows, so false over an already false setting still calls "disable".
  const std::vector<Case> cases = {
      {"empty", "{}", R"("downloadLimitKbps":0,"connections":8,)" + defaults_rest, {}},
      {"connections 0",
       R"({"connections":0})",
       R"("downloadLimitKbps":0,"connections":1,)" + defaults_rest,
       {}},
      {"connections 33",
       R"({"connections":33})",
       R"("downloadLimitKbps":0,"connections":32,)" + defaults_rest,
       {}},
      {"connections 1000",
       R"({"connections":1000})",
       R"("downloadLimitKbps":0,"connections":32,)" + defaults_rest,
       {}},
      {"connections 16",
       R"({"connections":16})",
       R"("downloadLimitKbps":0,"connections":16,)" + defaults_rest,
       {}},
      {"limit",
       R"({"downloadLimitKbps":2048})",
       R"("downloadLimitKbps":2048,"connections":8,)" + defaults_rest,
       {},
       2'097'152},
      {"null and unknown keys",
       R"({"onGameStart":null,"theme":"dark","language":""})",
       R"("downloadLimitKbps":0,"connections":8,"onGameStart":"tray","closeToTray":true,"startWithWindows":false,"language":"")",
       {}},
      {"everything",
       R"({"onGameStart":"close","closeToTray":false,"startWithWindows":true,"language":"de"})",
       R"("downloadLimitKbps":0,"connections":8,"onGameStart":"close","closeToTray":false,"startWithWindows":true,"language":"de")",
       {"enable"}},
      {"start at login off",
       R"({"startWithWindows":false})",
       R"("downloadLimitKbps":0,"connections":8,)" + defaults_rest,
       {"disable"}},
      {"the QA panel's choices",
       R"({"qaPanelOpen":true,"qaNoticeLater":"Qa_9.1-b"})",
       R"("downloadLimitKbps":0,"connections":8,)" + defaults_rest,
       {},
       0,
       R"("qaPanelOpen":true,"qaNoticeLater":"Qa_9.1-b")"},
  };
  for (const Case& c : cases) {
    CommandsFixture f;
    const fs::path file = f.dir / "data/settings.json";
    // Starting the launcher must not write the file by itself; otherwise the check after the
    // command would not prove that the command saved anything.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(f.call("update_settings", R"({"patch":)" + c.patch + "}"),
              R"({"setupDone":false,"games":{},)" + c.fields + R"(,"seenSeq":{},)" + c.qa + "}")
        << c.name;
    // Every change is saved, an empty patch too, and sets the shared download limit.
    EXPECT_EQ(settings::load(f.launcher().data_folder()).value(), f.launcher().settings())
        << c.name;
    EXPECT_TRUE(fs::exists(file)) << c.name;
    EXPECT_EQ(f.launcher().limiter()->rate(), c.rate) << c.name;
    EXPECT_EQ(f.fakes.autostart->calls(), c.autostart) << c.name;
  }
}

// A start at login that the system refuses is answered as the error it is and stored as nothing:
// the setting never says on while the system does not start the launcher.
TEST(SettingsCommands, AWrongValueOrAFailedStartAtLoginChangesNothingAndIsAnswered) {
  // The same fixture is used to the end, so the autostart record counts every attempt made in this
  // test and the later checks depend on the order of the calls.
  CommandsFixture f;
  // The check of the word is exact, so "Tray" fails where "tray" would pass. The patch also holds
  // two valid changes, written before the wrong one, to show that a patch is taken as a whole or
  // not at all.
  for (const std::string word : {"Tray", "hide", ""}) {
    EXPECT_EQ(f.call("update_settings",
                     R"({"patch":{"startWithWindows":true,"connections":4,"onGameStart":")" + word +
                         R"("}})"),
              "error: onGameStart must be tray, close or keep")
        << word;
  }
  // The QA notice is put off for a build the panel was shown: nothing else is kept, however long.
  for (const std::string& later :
       std::vector<std::string>{"", "qa 1", "qa/1", std::string(65, 'q')}) {
    // The values fail on an empty text, a space, a slash and a length of 65, one over the limit of
    // 64. The valid qaPanelOpen beside them must not be kept either.
    EXPECT_EQ(f.call("update_settings",
                     R"({"patch":{"qaPanelOpen":true,"qaNoticeLater":")" + later + R"("}})"),
              "error: invalid data: build id '" + later +
                  "' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'")
        << later;
  }
  // After all the refused patches there is no file, no call to the login entry and no change in
  // memory, so the values are checked before any of the three is touched.
  EXPECT_FALSE(fs::exists(f.dir / "data/settings.json"));
  EXPECT_TRUE(f.fakes.autostart->calls().empty());
  EXPECT_EQ(f.launcher().settings(), settings::Settings{});

  orvel_core::log::ScopedCapture log;
  f.fakes.autostart->fail("permission denied");
  const std::string refused = "error: could not change start-with-Windows: permission denied";
  EXPECT_EQ(f.call("complete_setup", R"({"startWithWindows":true})"), refused);
  // The language in this patch is fine on its own, but it is dropped together with the start at
  // login that failed.
  EXPECT_EQ(f.call("update_settings", R"({"patch":{"startWithWindows":true,"language":"de"}})"),
            refused);
  EXPECT_TRUE(log.contains("could not change start-with-Windows: permission denied"));
  EXPECT_FALSE(fs::exists(f.dir / "data/settings.json"));
  EXPECT_EQ(f.launcher().settings(), settings::Settings{});
  // Ends the failure set above; the next setup goes through and is the first change in this test
  // to be saved.
  f.fakes.autostart->fail(std::nullopt);
  EXPECT_EQ(
      f.call("complete_setup", R"({"startWithWindows":false})"),
      R"({"setupDone":true,"games":{},"downloadLimitKbps":0,"connections":8,"onGameStart":"tray","closeToTray":true,"startWithWindows":false,"language":"en","seenSeq":{},"qaPanelOpen":false,"qaNoticeLater":null})");
  // The record holds attempts, not successes: the two refused "enable" calls are in it, followed
  // by the "disable" that worked.
  EXPECT_EQ(f.fakes.autostart->calls(), (std::vector<std::string>{"enable", "enable", "disable"}));
  EXPECT_EQ(f.call("complete_setup", R"({"startWithWindows":"yes"})"),
            "error: invalid args `startWithWindows` for command `complete_setup`: invalid type: "
            "string \"yes\", expected a boolean");
  // Still three calls: an argument of the wrong type is refused before the login entry is touched.
  EXPECT_EQ(f.fakes.autostart->calls().size(), 3u);
}

#ifdef ORVEL_FAULT_INJECTION
// Every command that stores settings answers a save that fails (a full disk when settings.json
// is renamed into place) as its error: nothing of the change stays in memory or on disk, so after
// a restart the launcher shows what the user was told it has.
TEST(SettingsCommands, ASaveThatFailsIsTheCommandsErrorAndNothingOfItStays) {
  struct Row {
    std::string command;
    std::string args;
  };
  // Stands in the row for a path that cannot be known yet, since each row's fixture has its own
  // folder. It is replaced just before the call.
  const std::string folder = "{folder}";
  const Row rows[] = {
      {"update_settings", R"({"patch":{"downloadLimitKbps":256,"startWithWindows":true}})"},
      {"complete_setup", R"({"startWithWindows":false})"},
      {"choose_install_dir", R"({"gameId":"dayhaven","path":"{folder}","start":false})"},
      {"set_channel", R"({"gameId":"dayhaven","channel":null})"},
      {"set_pinned_build", R"({"gameId":"dayhaven","buildId":null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    CommandsFixture f;
    // Saves something other than the defaults first. Without it there would be no file to compare
    // with, and settings that were lost would look the same as settings that were kept.
    EXPECT_TRUE(f.launcher().change_settings([](settings::Settings& s) { s.language = "de"; }));
    const settings::Settings before = f.launcher().settings();
    const std::string file = orvel_test::read_file(f.dir / "data/settings.json");
    std::string args = row.args;
    if (const auto at = args.find(folder); at != std::string::npos)
      args.replace(at, folder.size(), (f.dir / "Games/dayhaven").string());
    {
      // The failure lasts until the end of this block, so the comparisons and the restart below
      // work with a healthy disk. It hits the rename, the last step of a save, when the new
      // content has been written but the old file is still in place.
      const orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Rename,
                                                       "settings.json", ENOSPC);
      EXPECT_EQ(f.call(row.command, args), "error: could not save settings: could not replace " +
                                               (f.dir / "data/settings.json").string() +
                                               ": No space left on device (os error 28)");
    }
    EXPECT_EQ(f.launcher().settings(), before);
    EXPECT_EQ(orvel_test::read_file(f.dir / "data/settings.json"), file);
    // The start at login was registered and then put back as the stored setting says.
    if (row.command == "update_settings") {
      EXPECT_EQ(f.fakes.autostart->calls(), (std::vector<std::string>{"enable", "disable"}));
    }
    // The threads of the first launcher are ended before a second one starts on the same folder.
    // The second has just the file to go by, so this shows what a user would see after a restart.
    f.env.launcher->stop_threads();
    EXPECT_EQ(f.env.start().settings(), before);
  }
}
#else
// Repeats the suite and test name used above; when the test is renamed, this line has to follow.
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(SettingsCommands,
                                  ASaveThatFailsIsTheCommandsErrorAndNothingOfItStays)
#endif

#ifdef ORVEL_FAULT_INJECTION
// The settings of a user who set the launcher up, as settings.json holds them.
constexpr std::string_view kSetUp =
    R"({"setupDone":true,"games":{"dayhaven":{"installDir":"/games/Day Haven","channel":null,)"
    R"("pinnedBuild":null,"movingFrom":null}},"downloadLimitKbps":0,"connections":8,)"
    R"("onGameStart":"tray","closeToTray":true,"startWithWindows":false,"language":"fr",)"
    R"("seenSeq":{"dayhaven/live":7}})";

// Settings that could not be read at start are no defaults: the pages are told why, and nothing
// is saved over the file, not even the floor a refresh raises by itself, until a read succeeds;
// the launcher reads the file again at its next use, and then everything stands on what it holds.
TEST(SettingsCommands, SettingsThatCannotBeReadAtStartAreNotSavedOverAndAreReadAgain) {
  // Each round ends the unread state in a different way: by asking for a new read, by changing a
  // setting, or by refreshing a game. The part before that is the same for all three.
  for (const std::string next_use : {"read_settings_again", "update_settings", "refresh_game"}) {
    SCOPED_TRACE(next_use);
    std::optional<orvel::platform::fault::ScopedFailure> failing;
    // Set before the fixture is made, because the read that has to fail is the one at the
    // launcher's start. It is held in an optional so that it can be ended halfway through while
    // the fixture lives on.
    failing.emplace(orvel::platform::fault::Op::Open, "settings.json", EIO);
    orvel_test::Env::Options o;
    o.before_start = [](const fs::path& data) { write_file(data / "settings.json", kSetUp); };
    CommandsFixture f(o);
    // Older than the floor the file keeps: while the file is unread the floor is unknown.
    orvel_test::Content::Publish older;
    // The stored file has seen seq 7 for dayhaven/live, so a document with seq 5 is too old once
    // the file has been read.
    older.seq = 5;
    f.env.content.publish("dayhaven", "b1", orvel_test::game_files(1), older);
    const std::string path = (f.dir / "data/settings.json").string();
    const std::string cause = ": Input/output error (os error 5)";
    const std::string not_saved =
        "error: Nothing was saved: the launcher can’t read its settings file " + path + cause;

    const std::string boot = f.call("bootstrap");
    EXPECT_TRUE(boot.ends_with(R"(,"settingsError":"The launcher can’t read its settings file )" +
                               path + cause + R"("})"))
        << boot;
    const std::string folder = (f.dir / "Games/dayhaven").string();
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"update_settings", R"({"patch":{"language":"de"}})"},
             {"update_settings", R"({"patch":{"startWithWindows":true}})"},
             {"complete_setup", R"({"startWithWindows":false})"},
             {"choose_install_dir",
              R"({"gameId":"dayhaven","path":")" + folder + R"(","start":false})"},
             {"set_channel", R"({"gameId":"dayhaven","channel":"live"})"},
             {"set_pinned_build", R"({"gameId":"dayhaven","buildId":null})"},
         }) {
      const std::string answer = f.call(command, args);
      // Compares the beginning only, so a command may add more after the cause. An answer shorter
      // than the expected text does not fit and fails.
      EXPECT_EQ(answer.substr(0, not_saved.size()), not_saved) << command << " " << args;
      // A switch refused so is over: the game is not shown switching to it.
      EXPECT_EQ(f.launcher().view("dayhaven").switching, std::nullopt) << command;
    }
    // The start at login is left alone: what the file says of it is unknown.
    EXPECT_TRUE(f.fakes.autostart->calls().empty());
    // A refresh reads the channel, and the floor it would raise is not stored: told as its error.
    const std::string view = f.call("refresh_game", R"({"gameId":"dayhaven"})");
    // Drops the first seven characters, "error: ", since the view carries the message without that
    // prefix.
    EXPECT_NE(view.find(not_saved.substr(7)), std::string::npos) << view;
    EXPECT_EQ(f.call("read_settings_again"),
              "error: The launcher can’t read its settings file " + path + cause);
    // The file is unchanged to the byte after the refused commands, the refresh and the failed new
    // read.
    EXPECT_EQ(orvel_test::read_file(path), kSetUp);

    // From here the file can be read again, but nothing has told the launcher so; the next command
    // has to find out by itself.
    failing.reset();
    std::string answer =
        f.call(next_use, next_use == "read_settings_again" ? "{}"
                         : next_use == "update_settings"   ? R"({"patch":{"downloadLimitKbps":64}})"
                                                           : R"({"gameId":"dayhaven"})");
    // A refresh that read the choice before answers what it saw; the pass after the read shows
    // the rest.
    if (next_use != "refresh_game") {
      EXPECT_EQ(answer.find("error"), std::string::npos) << answer;
    }
    // The games are looked at again with what the file holds: its floor refuses the older
    // document again.
    const auto view_now = [&] { return f.launcher().view("dayhaven").to_json(); };
    // The games are looked at again in the background, so the view is polled. "5 < 7" can only
    // appear once the floor has come from the file, which proves that the read took effect and was
    // not replaced by defaults.
    EXPECT_TRUE(orvel_test::wait_until([&] {
      return view_now().find("received an older channel document (seq 5 < 7)") != std::string::npos;
    })) << view_now();
    const settings::Settings stored = settings::load(f.launcher().data_folder()).value();
    EXPECT_EQ(stored.games.at("dayhaven").install_dir, "/games/Day Haven");
    // Still "fr": the change to "de" that was refused while the file was unread was not kept and
    // applied later.
    EXPECT_EQ(stored.language, "fr");
    EXPECT_EQ(stored.seen_seq.at("dayhaven/live"), 7u);
    EXPECT_EQ(f.launcher().settings(), stored);
    EXPECT_EQ(f.launcher().install_dir("dayhaven"), "/games/Day Haven");
    EXPECT_TRUE(f.call("bootstrap").ends_with(R"(,"settingsError":null})"));
  }
}

// When the settings cannot be saved after the start at login changed, and putting the login entry
// back fails too, the answer says both, and what is true now.
TEST(SettingsCommands, AStartAtLoginThatCannotBePutBackIsToldWithWhatIsTrue) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "turned on" : "turned off");
    CommandsFixture f;
    // Stores the opposite value first, so that the patch below is a real change in both rounds.
    // This has to come before the rename failure is set, or this save would fail as well.
    EXPECT_TRUE(
        f.launcher().change_settings([&](settings::Settings& s) { s.start_with_windows = !on; }));
    // Makes only the way back fail. With on set to true, "enable" works, the save fails at the
    // rename, and the "disable" meant to undo it fails too, so the login entry is on while the
    // stored setting is off.
    f.fakes.autostart->fail(on ? "disable" : "enable", "the folder is read-only");
    const orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Rename,
                                                     "settings.json", ENOSPC);
    const std::string answer =
        f.call("update_settings", on ? R"({"patch":{"startWithWindows":true}})"
                                     : R"({"patch":{"startWithWindows":false}})");
    const std::string saved = "could not save settings: could not replace " +
                              (f.dir / "data/settings.json").string() +
                              ": No space left on device (os error 28)";
    const std::string undone =
        ". Start at login could not be undone either (could not change start-with-Windows: "
        "the folder is read-only): ";
    EXPECT_EQ(answer, "error: " + saved + undone +
                          (on ? "the launcher will start at login, but its settings say it won’t."
                              : "the launcher won’t start at login, but its settings say it "
                                "will."));
    EXPECT_EQ(f.fakes.autostart->calls(), (on ? std::vector<std::string>{"enable", "disable"}
                                              : std::vector<std::string>{"disable", "enable"}));
    // The setting keeps its old value although the login entry has changed; this is the mismatch
    // that the answer has to spell out.
    EXPECT_EQ(f.launcher().settings().start_with_windows, !on);
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(SettingsCommands,
                                  SettingsThatCannotBeReadAtStartAreNotSavedOverAndAreReadAgain)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(SettingsCommands,
                                  AStartAtLoginThatCannotBePutBackIsToldWithWhatIsTrue)
#endif

// A text a page gives that ends up in settings.json is held to what it means, so that no page can
// make the file larger than its reader takes. One past the bound is refused before anything is
// looked at or stored; one at the bound goes on as any other.
TEST(PageTexts, AreHeldToWhatTheyMeanBeforeAnythingIsStored) {
  struct Row {
    std::string command;
    std::string key;    // the argument
    std::string field;  // the text in it
    std::size_t max;
    std::function<std::string(const std::string& text)> args;
  };
  // Builds the function that makes the arguments. The start flag is captured by value because the
  // returned function outlives this call. It is written only for choose_install_dir, as false, so
  // that no install begins.
  const auto folder_args = [](bool start) {
    return [start](const std::string& path) {
      return R"({"gameId":"dayhaven","path":")" + path + R"(")" +
             (start ? R"(,"start":false})" : "}");
    };
  };
  const Row rows[] = {
      {"update_settings", "patch", "language", kMaxLanguageBytes,
       [](const std::string& language) {
         // The valid connections value goes along so that the check of the settings below would
         // notice a patch stored in part.
         return R"({"patch":{"connections":2,"language":")" + language + R"("}})";
       }},
      {"check_install_dir", "path", "path", kMaxPathBytes, folder_args(false)},
      {"choose_install_dir", "path", "path", kMaxPathBytes, folder_args(true)},
      {"move_install", "path", "path", kMaxPathBytes, folder_args(false)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    CommandsFixture f;
    const std::string refused =
        fmt::format("error: invalid args `{}` for command `{}`: `{}` is longer than {} bytes",
                    row.key, row.command, row.field, row.max);
    // The slash and max more characters make max + 1 bytes, one over the bound.
    EXPECT_EQ(f.call(row.command, row.args("/" + std::string(row.max, 'x'))), refused);
    EXPECT_FALSE(fs::exists(f.dir / "data/settings.json"));
    EXPECT_EQ(f.launcher().settings(), settings::Settings{});
    // The slash and max - 1 characters make exactly max bytes. The command may still fail for
    // another reason, such as a name too long for the file system, so the test asks only that the
    // answer is not the one about length.
    EXPECT_NE(f.call(row.command, row.args("/" + std::string(row.max - 1, 'x'))), refused);
  }
}

TEST(Autostart, WritesAndRemovesTheLoginEntry) {
  orvel_test::TempDir dir;
  struct Case {
    // A plain pointer, so that nullptr can stand for a variable that is not set. The rows point
    // into the string home, which has to live as long as they do.
    const char* home;
    std::optional<std::string> xdg;
    std::string entry;
  };
  const std::string home = (dir / "home").string();
  // An absolute XDG_CONFIG_HOME wins and is enough without HOME. A relative one is ignored in
  // favour of .config under HOME, and with neither there is an error text instead of a path, kept
  // in the same field.
  const std::vector<Case> cases = {
      {home.c_str(), std::nullopt, home + "/.config/autostart/com.orvel.launcher.desktop"},
      {home.c_str(), (dir / "xdg").string(),
       (dir / "xdg/autostart/com.orvel.launcher.desktop").string()},
      {home.c_str(), "relative/config", home + "/.config/autostart/com.orvel.launcher.desktop"},
      {nullptr, (dir / "xdg").string(),
       (dir / "xdg/autostart/com.orvel.launcher.desktop").string()},
      {nullptr, std::nullopt, "no autostart folder: HOME is not set"},
  };
  for (const Case& c : cases) {
    const auto path =
        autostart::xdg_entry_path("com.orvel.launcher", c.home, c.xdg ? c.xdg->c_str() : nullptr);
    EXPECT_EQ(path ? path->string() : path.error(), c.entry);
  }

  // Any program path survives the entry's quoting and escaping.
  EXPECT_EQ(
      autostart::desktop_entry("com.orvel.launcher", "Orvel Launcher", "/opt/orvel/orvel-launcher"),
      "[Desktop Entry]\nType=Application\nName=Orvel Launcher\n"
      "Exec=/opt/orvel/orvel-launcher --minimized\nIcon=com.orvel.launcher\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n");
  // The program path read here is /home/a b/100%/$x\"y, and it is escaped twice. Inside the quotes
  // "$" becomes \$ and the pair \" becomes \\\"; then each backslash is doubled for the value as a
  // whole, giving \\$ and six backslashes before the quote. The percent sign is doubled because a
  // single one begins a field code in Exec.
  EXPECT_EQ(autostart::desktop_entry("com.orvel.launcher", "Orvel", "/home/a b/100%/$x\\\"y"),
            "[Desktop Entry]\nType=Application\nName=Orvel\n"
            "Exec=\"/home/a b/100%%/\\\\$x\\\\\\\\\\\\\"y\" --minimized\n"
            "Icon=com.orvel.launcher\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The "&" in the path must become "&amp;", or the property list would not be valid XML.
  EXPECT_EQ(autostart::launch_agent("com.orvel.launcher", "/Applications/A&B.app/x"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "  <key>Label</key>\n  <string>com.orvel.launcher</string>\n"
            "  <key>ProgramArguments</key>\n  <array>\n"
            "    <string>/Applications/A&amp;B.app/x</string>\n"
            "    <string>--minimized</string>\n  </array>\n"
            "  <key>RunAtLoad</key>\n  <true/>\n</dict>\n</plist>\n");

  // The real port from the environment: enable writes the entry, disable removes it, twice is
  // harmless either way.
  ScopedEnv home_env("HOME", home);
  ScopedEnv xdg_env("XDG_CONFIG_HOME", (dir / "xdg").string());
  // Both variables already point into the temporary folder when the port is made, so the entry is
  // written there and not among the login entries of the user running the test.
  auto port = autostart::for_platform("com.orvel.launcher", "Orvel Launcher", "/opt/orvel/run");
  ASSERT_TRUE(port) << port.error();
  const fs::path entry = dir / "xdg/autostart/com.orvel.launcher.desktop";
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE((*port)->enable());
    EXPECT_EQ(orvel_test::read_file(entry),
              autostart::desktop_entry("com.orvel.launcher", "Orvel Launcher", "/opt/orvel/run"));
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE((*port)->disable());
    EXPECT_FALSE(fs::exists(entry));
  }
  // A folder where the entry must go fails with the file operation's text.
  fs::remove_all(dir / "xdg");
  // A plain file now has the name of the folder the entry belongs in, so enable cannot create its
  // file beneath it. This fails for root too, which a folder without write permission would not.
  // The old folder is removed first because it holds that name.
  write_file(dir / "xdg/autostart", "not a folder");
  const auto failed = (*port)->enable();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("autostart"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace orvel_launcher::commands
