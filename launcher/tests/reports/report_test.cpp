/*
 * Tests the building of a problem report from start to end: a planted home folder supplies game
 * logs, crash reports and launcher logs, a fake source supplies the game's state, and the finished
 * archive is read back and compared. The result struct and the archive are checked side by side,
 * because callers rely on the first while the service gets the second. Other tests take parts of
 * the home away, plant links and oversized files, or pass bad ids, to fix what is left out, what
 * is noted and what stops the build. The last ones cover reading the user's form and finding the
 * game's log folder.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door.h"
#include "orvel/log.h"
#include "orvel_launcher/base/logging.h"
#include "orvel_launcher/reports/report.h"
#include "orvel_launcher/reports/report_system.h"
#include "orvel_launcher/reports/report_text.h"
#include "report_fixture.h"
#include "report_zip.h"

namespace orvel_launcher::report {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_test::FakeReportSource;
using orvel_test::PlantedHome;

// A missing entry marks the test as failed but returns empty bytes, so the checks after it still
// run and show what else is wrong.
std::string entry(const std::vector<orvel_test::ZipEntryInfo>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return e.bytes;
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// `build_report` as the commands call it: the launcher's logs read through the door of `logs`, the
// archive built in the folder `folder` below the door of `base`.
std::expected<BuiltReport, std::string> build_in(const ReportSource& launcher,
                                                 std::string_view game_id, const ReportInput& input,
                                                 const std::optional<std::string>& answer_to,
                                                 const fs::path& logs, const fs::path& base,
                                                 std::string_view folder) {
  // Both doors are locals here because the build uses them for the whole call. `folder` need not
  // exist yet and may have several levels.
  auto logs_door = orvel_test::door(logs);
  auto out = orvel_test::door(base);
  return build_report(launcher, game_id, input, answer_to, logs_door, {out, folder});
}

// report.json with its creation time replaced by "<now>".
std::string without_time(std::string json) {
  // The pattern takes 20 characters, the length of a time such as 2025-03-14T08:00:00Z. Only
  // `createdAt` is replaced, so the session's times are still compared exactly.
  return std::regex_replace(json, std::regex(R"("createdAt": "[0-9TZ:-]{20}")"),
                            R"("createdAt": "<now>")");
}

TEST(BuildReport, PacksRedactedLogsCrashesAndFactsInArchiveOrder) {
  PlantedHome home;
  FakeReportSource launcher;
  const fs::path reports = home.data() / "reports";
  orvel_core::log::ScopedCapture log;
  // The description and contact have blanks, a tab and a line break around them, to show that both
  // are trimmed while the dash inside stays untouched.
  const auto built = build_in(launcher, "zentrafold",
                              {"crash", "  It froze — at the gate\n", "\tann@example.com "},
                              std::nullopt, home.launcher_logs(), home.data(), "reports");
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(std::regex_match(built->id, std::regex("R-[0-9A-F]{6}"))) << built->id;
  // The report's own facts come first, then game logs, crash reports, launcher logs and the system
  // text. The home holds a fourth launcher log that stays out, since three are taken at most.
  const std::vector<std::string> files = {"report.json",
                                          "game/Player.log",
                                          "game/Player-prev.log",
                                          "game/Player-3.log",
                                          "crashes/Zentrafold-2025-03-14-093000.ips",
                                          "launcher/launcher0.log",
                                          "launcher/launcher1.log",
                                          "launcher/launcher2.log",
                                          "system.txt"};
  EXPECT_EQ(built->files, files);
  EXPECT_EQ(built->category, "crash");
  EXPECT_EQ(built->category_label, "The game crashed or froze");
  EXPECT_EQ(built->description, "It froze — at the gate");
  EXPECT_EQ(built->contact, "ann@example.com");
  EXPECT_EQ(built->game, "zentrafold");
  // The installed version, not the newer 1.4.2 that the source offers as the latest.
  EXPECT_EQ(built->game_version, "1.4.1");
  EXPECT_EQ(built->channel, "live");
  EXPECT_EQ(built->launcher_version, "0.1.0");
  // Building only saves the archive; sending is a separate step, so there is neither success nor
  // error yet.
  EXPECT_FALSE(built->sent);
  EXPECT_FALSE(built->send_error);
  const fs::path path(built->path);
  EXPECT_EQ(path.parent_path(), reports);
  // The random id can go into the pattern unescaped because it consists of "R-" and hexadecimal
  // digits.
  EXPECT_TRUE(std::regex_match(
      path.filename().string(),
      std::regex("Orvel problem report \\d{4}-\\d\\d-\\d\\d \\d{4} " + built->id + "\\.zip")));
  // The size is that of the finished zip on disk, not the sum of its contents.
  EXPECT_EQ(built->bytes, fs::file_size(path));
  EXPECT_TRUE(log.contains("problem report " + built->id + " saved: " + built->path +
                           " (9 files, " + std::to_string(built->bytes) + " bytes)"));

  const auto entries = orvel_test::read_zip(path);
  // The list in the result must match the archive in order as well as in names.
  EXPECT_EQ(orvel_test::zip_names(entries), files);
  // Redaction replaces the value alone; the key and the rest of the line stay, so the log remains
  // useful.
  EXPECT_EQ(entry(entries, "game/Player.log"), "boot ok\nlogin token=[removed] done\n");
  EXPECT_EQ(entry(entries, "game/Player-prev.log"), "Authorization: Bearer [removed]\n");
  EXPECT_EQ(entry(entries, "crashes/Zentrafold-2025-03-14-093000.ips"),
            R"({"password":"[removed]"})");
  EXPECT_EQ(entry(entries, "launcher/launcher0.log"), "launcher log 0 secret=[removed]\n");
  const std::string system = entry(entries, "system.txt");
  EXPECT_TRUE(system.starts_with("Collected by the Orvel Launcher on ")) << system;
  // The version is parsed from the very text that is packed, so the two can't disagree.
  EXPECT_EQ(built->os_version, os_version(system));

  // Builds the file list as it appears in the JSON, with a comma after each name except the last.
  std::string expected_files;
  for (const auto& f : files)
    expected_files += "\n    \"" + f + "\"" + (f == files.back() ? "" : ",");
  // Keys are sorted at every level and missing values are written as null, which makes the text
  // stable enough to compare whole. The source's state passes through unchanged, down to the
  // fraction in 12.5 percent (512 of 4096 bytes).
  EXPECT_EQ(without_time(entry(entries, "report.json")), R"({
  "answerTo": null,
  "category": {
    "id": "crash",
    "label": "The game crashed or froze"
  },
  "contact": "ann@example.com",
  "createdAt": "<now>",
  "description": "It froze — at the gate",
  "files": [)" + expected_files + R"(
  ],
  "game": {
    "channel": "live",
    "extraWindows": 2,
    "id": "zentrafold",
    "installDir": "/Users/Shared/Orvel/Zentrafold",
    "installed": {
      "buildId": "b-41",
      "installedBytes": 1048576,
      "version": "1.4.1"
    },
    "latest": {
      "buildId": "b-42",
      "version": "1.4.2"
    },
    "name": "Zentrafold",
    "state": {
      "job": "update",
      "kind": "paused",
      "progress": {
        "bytesPerSecond": 0.0,
        "checkDone": 0,
        "checkTotal": 0,
        "doneBytes": 512,
        "downloadDone": 512,
        "downloadTotal": 4096,
        "etaSeconds": null,
        "filesDone": 1,
        "filesTotal": 3,
        "job": "update",
        "localDone": 0,
        "localTotal": 0,
        "percent": 12.5,
        "phase": "downloading",
        "totalBytes": 4096
      }
    }
  },
  "id": ")" + built->id + R"(",
  "lastSession": {
    "endedAt": "2025-03-14T08:30:00Z",
    "exitCode": -1,
    "seconds": 1800,
    "startedAt": "2025-03-14T08:00:00Z"
  },
  "launcher": {
    "arch": "x86_64",
    "flavor": "live",
    "os": "macos",
    "version": "0.1.0"
  }
})");
}

TEST(BuildReport, TakesAtMostThreeRecentCrashReportsAndNeverALink) {
  PlantedHome home;
  FakeReportSource launcher;
  // Clears out the planted crash reports so that only the ones below compete for the three places.
  fs::remove_all(home.crashes());
  struct Plant {
    std::string name;
    std::chrono::seconds age;
    std::size_t size;
  };
  // Newest first: the 40 MiB one is dropped, not replaced by the fourth.
  const Plant plants[] = {
      {"orvel-newest.ips", 10s, 40 * 1'048'576}, {"orvel-second.IPS", 20s, 30},
      {"ZENTRAFOLD-third.txt", 30s, 30},         {"orvel-fourth.ips", 40s, 30},
      {"orvel-old.ips", 72h + 1s, 30},
  };
  for (const auto& p : plants) {
    std::string body = "key password=hunter2 ";
    // The text before the padding is 21 characters long, so a size of 30 adds nine x, as the
    // expected entries show.
    body.resize(p.size, 'x');
    orvel_test::write_file(home.crashes() / p.name, body);
    orvel_test::age_file(home.crashes() / p.name, p.age);
  }
  orvel_test::write_file(home.home() / "id_rsa", "PRIVATE KEY");
  fs::create_symlink(home.home() / "id_rsa", home.crashes() / "orvel-link.ips");
  // Its name matches and it is given the youngest age, so being a link is the one thing that keeps
  // it out.
  orvel_test::age_file(home.crashes() / "orvel-link.ips", 1s);

  const auto built = build_in(launcher, "zentrafold", {"crash", "", ""}, std::nullopt,
                              home.launcher_logs(), home.data(), "reports");
  ASSERT_TRUE(built) << built.error();
  const auto entries = orvel_test::read_zip(built->path);
  std::vector<std::string> crashes;
  for (const auto& e : entries)
    if (e.name.starts_with("crashes/")) crashes.push_back(e.name);
  // The three newest are chosen before sizes are looked at. The large one then falls away, which
  // leaves two, and the fourth gets no second chance. Names keep their capitals.
  EXPECT_EQ(crashes,
            (std::vector<std::string>{"crashes/orvel-second.IPS", "crashes/ZENTRAFOLD-third.txt"}));
  // A text ending in capitals is stored as it is; a lower-case one is redacted.
  EXPECT_EQ(entry(entries, "crashes/orvel-second.IPS"), "key password=hunter2 xxxxxxxxx");
  EXPECT_EQ(entry(entries, "crashes/ZENTRAFOLD-third.txt"), "key password=[removed] xxxxxxxxx");

  // A game without a player-log folder sends neither game logs nor crash reports.
  const auto plain = build_in(launcher, "plain", {"crash", "", ""}, std::nullopt,
                              home.launcher_logs(), home.data(), "reports");
  ASSERT_TRUE(plain) << plain.error();
  // The crash reports are still in the folder here, so the missing log folder alone accounts for
  // their absence. Launcher logs and system text don't depend on the game.
  EXPECT_EQ(plain->files, (std::vector<std::string>{"report.json", "launcher/launcher0.log",
                                                    "launcher/launcher1.log",
                                                    "launcher/launcher2.log", "system.txt"}));
}

// The launcher's log and the full one before it always go, the current one first, whatever else
// the log folder holds and whichever of the two was touched last.
TEST(BuildReport, AttachesTheLauncherLogAndTheFullOneBeforeIt) {
  PlantedHome home;  // four other logs, 100 to 400 s old
  FakeReportSource launcher;
  const fs::path logs = home.launcher_logs();
  {
    const std::string line(60, 'a');
    // The limit of 220 bytes has room for the two padded lines but not for the third, which starts
    // a new launcher.log while the full file becomes launcher.log.1. The block ends the logging
    // before the files are given their ages.
    auto started = logging::Logging::start({orvel_test::shared_door(logs), 220, nullptr});
    ASSERT_TRUE(started) << started.error().message();
    orvel_core::log::info("t", "earlier token=abc {}", line);
    orvel_core::log::info("t", "earlier {}", line);
    orvel_core::log::info("t", "last");
  }
  // Both files are made older than the four planted logs, and the current one older than its
  // predecessor. An order by time would therefore leave both out, or swap them.
  orvel_test::age_file(logs / "launcher.log", 600s);
  orvel_test::age_file(logs / "launcher.log.1", 500s);

  const auto built = build_in(launcher, "zentrafold", {"crash", "", ""}, std::nullopt, logs,
                              home.data(), "reports");
  ASSERT_TRUE(built) << built.error();
  const auto entries = orvel_test::read_zip(built->path);
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.name.starts_with("launcher/")) names.push_back(e.name);
  // The two logs use up two of the three places, and the newest of the other logs gets the last
  // one.
  EXPECT_EQ(names, (std::vector<std::string>{"launcher/launcher.log", "launcher/launcher.log.1",
                                             "launcher/launcher0.log"}));
  EXPECT_TRUE(entry(entries, "launcher/launcher.log").ends_with("[INFO][t] last\n"));
  const std::string previous = entry(entries, "launcher/launcher.log.1");
  // The rotated file goes through the same redaction as the current one.
  EXPECT_NE(previous.find("[INFO][t] earlier token=[removed]"), std::string::npos) << previous;
  EXPECT_NE(previous.find("[INFO][t] earlier aaa"), std::string::npos) << previous;
}

// A hard link in the launcher's log folder, in the game's or among the crash reports may be
// another name of any file of the user's (an SSH key here): the report leaves it out and says so
// in its place, and takes the other files as before.
TEST(BuildReport, LeavesOutAFileWithAnotherNameAndSaysSo) {
  PlantedHome home;
  FakeReportSource launcher;
  // Stands for a private file outside the folders that the report reads.
  orvel_test::write_file(home.home() / ".ssh/id_rsa", "PRIVATE KEY");
  const fs::path planted[] = {home.launcher_logs() / "launcher1.log",
                              home.player_logs() / "Player-prev.log",
                              home.crashes() / "Zentrafold-2025-03-14-093000.ips"};
  for (const fs::path& at : planted) {
    // The planted file has to go first, since a hard link can't be created over an existing name.
    fs::remove(at);
    fs::create_hard_link(home.home() / ".ssh/id_rsa", at);
  }
  // A hard link shares its times with the file it names, so the age is set explicitly to keep the
  // crash report well inside the 72 hours.
  orvel_test::age_file(home.crashes() / "Zentrafold-2025-03-14-093000.ips", 60s);
  const auto built = build_in(launcher, "zentrafold", {"crash", "", ""}, std::nullopt,
                              home.launcher_logs(), home.data(), "reports");
  ASSERT_TRUE(built) << built.error();
  const auto entries = orvel_test::read_zip(built->path);
  // Every entry is searched, not only the three linked ones, in case the content turned up under
  // another name.
  for (const auto& e : entries)
    EXPECT_EQ(e.bytes.find("PRIVATE KEY"), std::string::npos) << e.name;
  for (const char* name : {"launcher/launcher1.log", "game/Player-prev.log",
                           "crashes/Zentrafold-2025-03-14-093000.ips"}) {
    // The entry stays in the archive under its name with the note as its content, so a reader sees
    // that something was there.
    EXPECT_EQ(entry(entries, name), kLeftOut) << name;
  }
  EXPECT_EQ(entry(entries, "game/Player.log"), "boot ok\nlogin token=[removed] done\n");
}

TEST(BuildReport, WorksWithoutHomeLogsOrSession) {
  PlantedHome home;
  FakeReportSource launcher;
  launcher.set_session(std::nullopt);
  // A source with nothing installed and no latest version: these fields are null, not absent.
  auto view = *orvel_core::json::from_json<orvel_core::json::Value>(
      R"({"id":"zentrafold","name":"Zentrafold","channel":"qa","installDir":null,)"
      R"("installed":null,"latest":null,"state":{"kind":"checking"},"extraGames":0})");
  launcher.set_view(view);
  // Without HOME the game's log folder can't be found, so the planted game logs and crash reports
  // are out of reach although they exist.
  orvel_test::ScopedEnv no_home("HOME", std::nullopt);
  // The category differs from a known id only by its capital, and the description is nothing but
  // blanks. Three levels of the target folder have to be created.
  const auto built = build_in(launcher, "zentrafold", {"Crash", "   ", ""}, std::nullopt,
                              home.home() / "empty-logs", home.home(), "new/nested/reports");
  ASSERT_TRUE(built) << built.error();
  // The report is still built from what is left; these two entries depend on neither logs nor
  // home.
  EXPECT_EQ(built->files, (std::vector<std::string>{"report.json", "system.txt"}));
  EXPECT_EQ(built->category, "other");
  EXPECT_EQ(built->category_label, "Something else");
  EXPECT_EQ(built->description, "");
  // With no installed version the field is empty instead of failing the build.
  EXPECT_EQ(built->game_version, "");
  EXPECT_EQ(built->channel, "qa");
  const std::string json = entry(orvel_test::read_zip(built->path), "report.json");
  // The key is kept with a null value, so whoever reads the report always finds the same keys.
  EXPECT_NE(json.find(R"("lastSession": null,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"(    "installDir": null,
    "installed": null,
    "latest": null,)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("state": {
      "kind": "checking"
    })"),
            std::string::npos)
      << json;
}

TEST(BuildReport, AnswerArchivesKeepTheTicketsIdAndRefuseUnsafeOnes) {
  PlantedHome home;
  FakeReportSource launcher;
  const auto built =
      build_in(launcher, "zentrafold", {"download", "more logs", ""}, std::string("R-0A1B2C"),
               home.launcher_logs(), home.data(), "reports");
  // No new id is drawn for an answer. The given one goes into the result, the file name and the
  // JSON, which ties the archive to the report it belongs to.
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->id, "R-0A1B2C");
  EXPECT_TRUE(built->path.ends_with(" R-0A1B2C answer.zip")) << built->path;
  const std::string json = entry(orvel_test::read_zip(built->path), "report.json");
  EXPECT_TRUE(json.starts_with("{\n  \"answerTo\": \"R-0A1B2C\",\n")) << json;

  struct Row {
    std::string game;
    std::optional<std::string> answer_to;
    std::string error;
  };
  // Game ids are compared exactly, capitals included. An empty answer id is refused and not
  // treated as though none were given; `nullopt` says that.
  const Row rows[] = {
      {"nope", std::nullopt, "unknown game 'nope'"},
      {"Zentrafold", std::nullopt, "unknown game 'Zentrafold'"},
      {"zentrafold", "../../evil", "'../../evil' cannot name a report archive"},
      {"zentrafold", "", "'' cannot name a report archive"},
  };
  for (const auto& row : rows) {
    const auto failed = build_in(launcher, row.game, {"crash", "", ""}, row.answer_to,
                                 home.launcher_logs(), home.home(), "untouched");
    ASSERT_FALSE(failed) << row.game;
    EXPECT_EQ(failed.error(), row.error);
    // The ids are checked before anything is created, so a refused report leaves no folder behind.
    EXPECT_FALSE(fs::exists(home.home() / "untouched"));
  }

  // A plain file stands where the first level of the target folder should be. The message names
  // that level and not the full path, so the user sees what is in the way.
  orvel_test::write_file(home.home() / "a-file", "x");
  const auto blocked = build_in(launcher, "zentrafold", {"crash", "", ""}, std::nullopt,
                                home.launcher_logs(), home.home(), "a-file/reports");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(),
            "Can’t create " + (home.home() / "a-file").string() + ": File exists (os error 17)");
}

TEST(BuildReport, MapsCategoriesByExactId) {
  struct Row {
    std::string id;
    std::string mapped;
    std::string label;
  };
  // An id that isn't known exactly becomes "other" instead of an error, so a report is never lost
  // over its category. Ids are not trimmed, unlike the description: "crash " with a blank at the
  // end doesn't match.
  const Row rows[] = {
      {"wont-open", "wont-open", "The game won’t open"},
      {"stuck-loading", "stuck-loading", "Stuck on a loading screen"},
      {"stuck-home", "stuck-home", "Stuck on the home or login screen"},
      {"stuck-ingame", "stuck-ingame", "Stuck somewhere in the game"},
      {"crash", "crash", "The game crashed or froze"},
      {"download", "download", "Download or update problem"},
      {"other", "other", "Something else"},
      {"Crash", "other", "Something else"},
      {"", "other", "Something else"},
      {"crash ", "other", "Something else"},
  };
  for (const auto& row : rows) {
    const Category c = map_category(row.id);
    EXPECT_EQ(c.id, row.mapped) << row.id;
    EXPECT_EQ(c.label, row.label) << row.id;
  }
}

TEST(BuildReport, ReadsTheReportFormInBothForms) {
  struct Row {
    std::string json;
    std::optional<ReportInput> input;
  };
  // The form may be an object or an array in field order. Only the category is required; the other
  // two default to empty. Unknown keys are skipped, but a key given twice, a wrong type, an empty
  // array or a fourth element is an error.
  const Row rows[] = {
      {R"({"category":"crash","description":"d","contact":"c","extra":1})",
       ReportInput{"crash", "d", "c"}},
      {R"({"category":"crash"})", ReportInput{"crash", "", ""}},
      {R"(["crash","d"])", ReportInput{"crash", "d", ""}},
      {R"(["crash","d","c"])", ReportInput{"crash", "d", "c"}},
      {R"({"description":"d"})", std::nullopt},
      {R"({"category":"a","category":"b"})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["a","b","c","d"])", std::nullopt},
      {R"({"category":5})", std::nullopt},
  };
  for (const auto& row : rows) {
    // The error is turned into `nullopt`, so one comparison covers good and bad rows; the wording
    // is checked once below.
    const auto read = orvel_core::json::from_json<ReportInput>(row.json);
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, row.input) << row.json;
  }
  EXPECT_EQ(orvel_core::json::from_json<ReportInput>("7").error(),
            "invalid type: integer `7`, expected struct ReportInput at line 1 column 1");
}

TEST(PlayerLogDir, FollowsHome) {
  // The first name becomes the outer folder and the second the inner one.
  const config::PlayerLog log{"Orvel Studio", "Zentrafold"};
  {
    orvel_test::ScopedEnv home("HOME", "/Users/ann");
    EXPECT_EQ(player_log_dir(log), fs::path("/Users/ann/Library/Logs/Orvel Studio/Zentrafold"));
  }
  {
    orvel_test::ScopedEnv home("HOME", std::nullopt);
    // An unset HOME gives no path at all, not one relative to the working folder, and the report
    // then goes without game logs.
    EXPECT_EQ(player_log_dir(log), std::nullopt);
  }
}

}  // namespace
}  // namespace orvel_launcher::report
