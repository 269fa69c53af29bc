#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "door.h"
#include "fault_hooks.h"
#include "io_error.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/power_cut.h"
#include "orvel/util.h"
#include "orvel_launcher/commands/report_commands.h"
#include "orvel_launcher/reports/report_files.h"
#include "report_fixture.h"
#include "report_server.h"
#include "report_zip.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_test::FakeReportSource;
using orvel_test::PlantedHome;
using orvel_test::ReportServer;
using orvel_test::ServiceReply;
using orvel_test::ticket;
using tickets::Ticket;

using orvel_test::kAnswer;
using orvel_test::kStatus;
using orvel_test::kUpload;

// A launcher whose report service is the loopback server, a data folder in the planted home,
// and the ticket store in it.
struct ReportWorld {
  PlantedHome home;
  ReportServer service;
  FakeReportSource launcher;
  main::Paths paths{home.data(), home.launcher_logs()};
  main::Folders doors = orvel_test::folders_of(paths);
  tickets::TicketsState tickets{orvel_test::door(home.data())};
  UserFolders folders = UserFolders::from_home();

  ReportWorld() {
    launcher.mutable_config().report_api =
        config::ReportApi{service.url(kUpload), service.url(kStatus), service.url(kAnswer)};
  }
  fs::path reports() const { return home.data() / "reports"; }
  // The launcher's archives in the reports folder.
  std::vector<report::ListedArchive> archives() const {
    auto data = orvel_test::door(home.data());
    return report::report_files(data, "reports");
  }
  fs::path desktop() const { return home.home() / "Desktop"; }

  // Stores tickets and their keys as a sent report would.
  void file_tickets(std::vector<Ticket> list) {
    auto guard = tickets.lock();
    tickets::Store store;
    for (auto& t : list)
      store.keys[t.id] = "key-of-" + t.id;
    store.tickets = std::move(list);
    ASSERT_TRUE(store.save(guard.data()));
  }
  tickets::Store stored() { return tickets::Store::load(orvel_test::door(home.data())).value(); }
};

// A refresh that must succeed.
commands::TicketsRefresh refreshed(ReportWorld& w, bool force) {
  auto done = refresh_tickets(w.launcher, w.tickets, force);
  EXPECT_TRUE(done) << done.error();
  return done ? std::move(*done) : commands::TicketsRefresh{};
}

std::vector<std::string> ids(const std::vector<Ticket>& list) {
  std::vector<std::string> out;
  for (const auto& t : list)
    out.push_back(t.id);
  return out;
}

std::string status_reply(const std::string& status, const std::string& messages = "[]") {
  return R"({"error":false,"status":")" + status + R"(","fixedIn":"","updatedAt":")" +
         orvel_core::now_rfc3339() + R"(","messages":)" + messages + "}";
}

TEST(ReportProblem, UploadsTheReportFieldByFieldAndKeepsItAsATicket) {
  ReportWorld w;
  w.service.script(kUpload, {ServiceReply::json(R"({"error":false})")});
  orvel_core::log::ScopedCapture log;
  const auto outcome = report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold",
                                      {"wont-open", " Black screen ", " ann "});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->sent);
  EXPECT_FALSE(outcome->send_error);
  EXPECT_EQ(fs::path(outcome->path).parent_path(), w.reports());
  EXPECT_TRUE(fs::exists(outcome->path));

  const auto forms = w.service.forms(kUpload);
  ASSERT_EQ(forms.size(), 1u);
  const auto& form = forms[0];
  EXPECT_EQ(form.names(),
            (std::vector<std::string>{"reportId", "key", "category", "categoryLabel", "description",
                                      "contact", "game", "gameVersion", "channel",
                                      "launcherVersion", "os", "osVersion", "file"}));
  const std::string key = *form.field("key");
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  const std::pair<std::string, std::string> fields[] = {
      {"reportId", outcome->id},
      {"category", "wont-open"},
      {"categoryLabel", "The game won’t open"},
      {"description", "Black screen"},
      {"contact", "ann"},
      {"game", "zentrafold"},
      {"gameVersion", "1.4.1"},
      {"channel", "live"},
      {"launcherVersion", "0.1.0"},
      {"os", "macos"},
      {"osVersion", outcome->os_version},
  };
  for (const auto& [name, value] : fields)
    EXPECT_EQ(form.field(name), value) << name;
  EXPECT_EQ(form.parts.back().filename, outcome->id + ".zip");
  EXPECT_EQ(form.parts.back().content_type, "application/zip");
  EXPECT_EQ(form.parts.back().content, orvel_test::read_file(outcome->path));

  // The ticket and its key are stored; the key is neither logged nor in the answer.
  const auto store = w.stored();
  ASSERT_EQ(store.tickets.size(), 1u);
  const Ticket& t = store.tickets[0];
  EXPECT_EQ(t.id, outcome->id);
  EXPECT_EQ(t.game_id, "zentrafold");
  EXPECT_EQ(t.category, "wont-open");
  EXPECT_EQ(t.category_label, "The game won’t open");
  EXPECT_EQ(t.description, "Black screen");
  EXPECT_EQ(t.status, "new");
  EXPECT_EQ(t.fixed_in, "");
  EXPECT_TRUE(std::regex_match(t.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_FALSE(t.updated_at.empty());
  EXPECT_TRUE(t.messages.empty());
  EXPECT_FALSE(t.unread);
  EXPECT_EQ(store.keys, (std::map<std::string, std::string>{{outcome->id, key}}));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
  EXPECT_TRUE(log.contains("report " + outcome->id + " sent"));
  const std::string json = outcome_json(*outcome);
  EXPECT_EQ(json.find(key), std::string::npos);
  EXPECT_EQ(json, R"({"id":")" + outcome->id + R"(","path":")" + outcome->path + R"(","bytes":)" +
                      std::to_string(outcome->bytes) +
                      R"(,"sent":true,"sendError":null,"keepError":null,"files":["report.json",)"
                      R"("game/Player.log",)"
                      R"("game/Player-prev.log","game/Player-3.log",)"
                      R"("crashes/Zentrafold-2025-03-14-093000.ips","launcher/launcher0.log",)"
                      R"("launcher/launcher1.log","launcher/launcher2.log","system.txt"]})");
}

TEST(ReportProblem, TakesTheServicesIdOnlyWhenItIsSafe) {
  struct Row {
    std::string reply;
    std::string id;  // "built" for the launcher's own
    std::string log;
  };
  const Row rows[] = {
      {R"({"error":false,"reportId":"4711"})", "4711", "is ticket 4711 (the number was taken)"},
      {R"({"error":false,"reportId":""})", "built", ""},
      {R"({"error":false,"reportId":17})", "built", ""},
      {R"({"error":false,"reportId":null})", "built", ""},
      {R"({"error":false,"reportId":"../../x"})", "built", "cannot name a report; keeping ours"},
  };
  for (const auto& row : rows) {
    ReportWorld w;
    // An older ticket under the same id is replaced, its key with it; others stay.
    w.file_tickets(
        {ticket("4711", "2025-01-01T00:00:00Z"), ticket("R-OTHER", "2025-01-02T00:00:00Z")});
    w.service.script(kUpload, {ServiceReply::json(row.reply)});
    orvel_core::log::ScopedCapture log;
    const auto outcome =
        report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
    ASSERT_TRUE(outcome) << outcome.error();
    const std::string stem = fs::path(outcome->path).stem().string();
    const std::string built_id = stem.substr(stem.size() - 8);
    const std::string id = row.id == "built" ? built_id : row.id;
    EXPECT_EQ(outcome->id, id) << row.reply;
    const auto store = w.stored();
    EXPECT_EQ(ids(store.tickets)[0], id) << row.reply;
    EXPECT_EQ(store.keys.at(id), *w.service.forms(kUpload)[0].field("key"));
    EXPECT_EQ(store.keys.at("R-OTHER"), "key-of-R-OTHER");
    EXPECT_EQ(store.tickets.size(), row.id == "built" ? 4u - 1u : 2u) << row.reply;
    if (row.log.empty()) {
      EXPECT_FALSE(log.contains("(the number was taken)")) << row.reply;
    } else {
      EXPECT_TRUE(log.contains(row.log)) << row.reply;
    }
  }
}

TEST(ReportProblem, LeavesAnUnsentReportOnTheDesktop) {
  // The service cannot be reached: the archive moves to a Desktop folder made for it.
  {
    ReportWorld w;
    w.launcher.mutable_config().report_api->upload = "http://127.0.0.1:1" + kUpload;
    orvel_core::log::ScopedCapture log;
    const auto outcome =
        report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->sent);
    ASSERT_TRUE(outcome->send_error);
    EXPECT_TRUE(outcome->send_error->starts_with("Couldn’t reach the report server ("))
        << *outcome->send_error;
    EXPECT_EQ(fs::path(outcome->path).parent_path(), w.desktop());
    EXPECT_TRUE(fs::exists(outcome->path));
    EXPECT_TRUE(fs::is_empty(w.reports()));
    EXPECT_FALSE(fs::exists(w.home.data() / "tickets.json"));
    EXPECT_TRUE(log.contains("report " + outcome->id + " not sent: " + *outcome->send_error));
  }
  // The service refuses it.
  {
    ReportWorld w;
    w.service.script(kUpload, {ServiceReply::json(R"({"error":true,"message":"too big"})", 413)});
    const auto outcome =
        report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->send_error, "The report server answered 413: too big");
    EXPECT_EQ(fs::path(outcome->path).parent_path(), w.desktop());
  }
  // No report service: built on the desktop at once, nothing sent, stored or logged as unsent.
  {
    ReportWorld w;
    w.launcher.mutable_config().report_api.reset();
    orvel_core::log::ScopedCapture log;
    const auto outcome =
        report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->sent);
    EXPECT_FALSE(outcome->send_error);
    EXPECT_EQ(fs::path(outcome->path).parent_path(), w.desktop());
    EXPECT_FALSE(fs::exists(w.reports()));
    EXPECT_TRUE(w.service.forms().empty());
    EXPECT_FALSE(log.contains("not sent"));
  }
  // Without a home folder the reports folder is the user's folder: the archive stays.
  {
    ReportWorld w;
    w.launcher.mutable_config().report_api->upload = "http://127.0.0.1:1" + kUpload;
    const auto outcome = report_problem(w.launcher, w.doors, w.tickets, UserFolders{}, "zentrafold",
                                        {"crash", "", ""});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(fs::path(outcome->path).parent_path(), w.reports());
    EXPECT_TRUE(fs::exists(outcome->path));
  }
  // A build failure is the command's failure.
  ReportWorld w;
  EXPECT_EQ(
      report_problem(w.launcher, w.doors, w.tickets, w.folders, "nope", {"crash", "", ""}).error(),
      "unknown game 'nope'");
}

#ifdef ORVEL_FAULT_INJECTION
// Told as left on the Desktop, the unsent report is there after a power cut right after the
// answer.
TEST(ReportProblem, AnUnsentReportToldAsOnTheDesktopIsThereAfterAPowerCut) {
  ReportWorld w;
  w.launcher.mutable_config().report_api->upload = "http://127.0.0.1:1" + kUpload;
  fs::create_directories(w.desktop());
  std::expected<report::BuiltReport, std::string> outcome;
  {
    orvel::platform::fault::PowerCut cut(w.home.home());
    // Doors opened while the model records, as the launcher opens its own at start.
    main::Folders doors = orvel_test::folders_of(w.paths);
    outcome =
        report_problem(w.launcher, doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_FALSE(cut.cut_happened());
    cut.restore(orvel::platform::fault::Loss::Unflushed, 1);
  }
  EXPECT_EQ(fs::path(outcome->path).parent_path(), w.desktop());
  EXPECT_TRUE(fs::exists(outcome->path));
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(ReportProblem,
                                  AnUnsentReportToldAsOnTheDesktopIsThereAfterAPowerCut)
#endif

TEST(ReportProblem, SentReportsPruneTheReportsFolder) {
  ReportWorld w;
  for (int i = 0; i < 12; ++i) {
    const auto old =
        w.reports() / ("Orvel problem report 2020-01-01 0000 R-" + std::to_string(i) + ".zip");
    orvel_test::write_file(old, "old");
    orvel_test::age_file(old, std::chrono::hours(24 * (i + 1)));
  }
  w.service.script(kUpload, {ServiceReply::json(R"({"error":false})")});
  const auto outcome =
      report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(w.archives().size(), 10u);
  EXPECT_TRUE(fs::exists(outcome->path));
}

// A link where the reports folder stands (to the user's Documents) is refused with an error that
// names it: no archive is written beyond it, and pruning deletes none of the user's own files
// there, not even one named as the launcher names its archives.
TEST(ReportProblem, ALinkWhereTheReportsFolderStandsIsRefusedAndNamed) {
  ReportWorld w;
  const fs::path documents = w.home.home() / "Documents";
  std::vector<std::string> mine;
  for (int i = 0; i < 12; ++i)
    mine.push_back(fmt::format("holiday-{:02}.zip", i));
  mine.push_back(report::archive_name("2020-01-01 0000", "R-000001", false));
  for (const auto& name : mine) {
    orvel_test::write_file(documents / name, "mine");
    orvel_test::age_file(documents / name, std::chrono::hours(24 * 400));
  }
  std::sort(mine.begin(), mine.end());
  fs::create_directory_symlink(documents, w.reports());
  w.file_tickets({ticket("R-1", "2025-03-01T00:00:00Z")});
  w.service.script(kUpload, {ServiceReply::json(R"({"error":false})")});

  const std::string refused =
      "Can’t create " + w.reports().string() + ": Not a directory (os error 20)";
  const auto outcome =
      report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), refused);
  const auto answered = answer_ticket(w.launcher, w.doors, w.tickets, "R-1", "more", true);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), refused);
  auto data = orvel_test::door(w.home.data());
  report::prune_reports(data, kReportsFolder);
  EXPECT_EQ(orvel_test::names_in(documents), mine);
  EXPECT_TRUE(w.service.forms().empty());
}

#ifdef ORVEL_FAULT_INJECTION
// The service accepted the report, but its ticket cannot be stored: the report still counts as
// sent, and the answer tells why it cannot be followed here, with its number, so that it is
// never lost to the user.
TEST(ReportProblem, ASentReportWhoseTicketCannotBeKeptIsToldWithItsNumber) {
  ReportWorld w;
  w.service.script(kUpload, {ServiceReply::json(R"({"error":false,"reportId":"R-KEPT-NOT"})")});
  orvel_core::log::ScopedCapture log;
  std::expected<report::BuiltReport, std::string> outcome;
  {
    const orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Rename,
                                                     "tickets.json", ENOSPC);
    outcome =
        report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold", {"crash", "", ""});
  }
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->sent);
  const std::string why = "Can’t save " + (w.home.data() / "tickets.json").string() +
                          ": No space left on device (os error 28)";
  EXPECT_EQ(outcome->keep_error, why);
  EXPECT_TRUE(log.contains("ticket R-KEPT-NOT not kept: " + why));
  const std::string json = outcome_json(*outcome);
  EXPECT_NE(json.find(R"("id":"R-KEPT-NOT")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("keepError":")" + why + R"(")"), std::string::npos) << json;
  EXPECT_TRUE(w.stored().tickets.empty());
}

// A refresh whose store cannot be saved answers the save's error and announces nothing: what it
// merged is not on disk, so the next refresh finds the change again and announces it once.
TEST(RefreshTickets, ARefreshThatCannotBeStoredIsAnErrorAndAnnouncesNothing) {
  ReportWorld w;
  w.file_tickets({ticket("R-A", "2025-03-04T00:00:00Z")});
  const std::string before = orvel_test::read_file(w.home.data() / "tickets.json");
  w.service.script(kStatus, {ServiceReply::json(status_reply("need-info"))});
  {
    const orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Rename,
                                                     "tickets.json", ENOSPC);
    const auto failed = refresh_tickets(w.launcher, w.tickets, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Can’t save " + (w.home.data() / "tickets.json").string() +
                                  ": No space left on device (os error 28)");
  }
  EXPECT_EQ(orvel_test::read_file(w.home.data() / "tickets.json"), before);
  EXPECT_EQ(refreshed(w, true).changed, std::vector<std::string>{"R-A"});
  EXPECT_TRUE(refreshed(w, true).changed.empty());
  EXPECT_TRUE(w.stored().tickets[0].unread);
}

// The service has the answer once it accepted it: a ticket that cannot be saved then says so, so
// that the player does not send it again, and the file keeps what it held.
TEST(AnswerTicket, AnAnswerSentWhoseTicketCannotBeSavedSaysItWasSent) {
  ReportWorld w;
  w.file_tickets({ticket("R-1", "2025-03-01T00:00:00Z", "need-info")});
  const std::string before = orvel_test::read_file(w.home.data() / "tickets.json");
  w.service.script(kAnswer, {ServiceReply::json(R"({"error":false})")});
  w.service.script(kStatus, {ServiceReply::json(status_reply("fixed"))});
  const orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Rename,
                                                   "tickets.json", ENOSPC);
  const auto failed = answer_ticket(w.launcher, w.doors, w.tickets, "R-1", "The harbour", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Your answer was sent, but this computer can’t keep it with the "
            "report: Can’t save " +
                (w.home.data() / "tickets.json").string() +
                ": No space left on device (os error 28)");
  EXPECT_EQ(w.service.forms(kAnswer).size(), 1u);
  EXPECT_EQ(orvel_test::read_file(w.home.data() / "tickets.json"), before);
}

// A tickets.json that could not be read (a disk error, too many open files, no memory, a file the
// user may not read) is no empty store: every command answers why, with the file's name, and
// nothing renames, replaces or writes over it; once it can be read again every ticket is there.
TEST(TicketCommands, AStoreThatCouldNotBeReadIsNeverTakenForAnEmptyOne) {
  struct Row {
    std::string command;
    int cause;
  };
  const Row rows[] = {
      {"mark_tickets_seen", EIO}, {"keep a sent report", EMFILE}, {"refresh_tickets", ENOMEM},
      {"answer_ticket", EACCES},  {"report_tickets", EIO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    ReportWorld w;
    Ticket earlier = ticket("R-EARLIER", "2025-03-01T00:00:00Z", "need-info");
    earlier.unread = true;
    w.file_tickets({earlier});
    w.service.script(kUpload, {ServiceReply::json(R"({"error":false,"reportId":"R-NEW"})")});
    w.service.script(kStatus, {ServiceReply::json(status_reply("fixed"))});
    w.service.script(kAnswer, {ServiceReply::json(R"({"error":false})")});
    const fs::path file = w.home.data() / "tickets.json";
    const std::string before = orvel_test::read_file(file);
    const std::string why = "Can’t read " + file.string() + ": " + orvel_test::os_text(row.cause);
    std::string answer;
    {
      const orvel::platform::fault::ScopedFailure failing(orvel::platform::fault::Op::Open,
                                                          "tickets.json", row.cause);
      if (row.command == "mark_tickets_seen") {
        const auto seen = mark_tickets_seen(w.tickets, {"R-EARLIER"});
        answer = seen ? "answered" : seen.error();
      } else if (row.command == "keep a sent report") {
        const auto sent = report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold",
                                         {"crash", "", ""});
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_TRUE(sent->sent);
        answer = sent->keep_error.value_or("kept");
      } else if (row.command == "refresh_tickets") {
        const auto refreshed = refresh_tickets(w.launcher, w.tickets, true);
        answer = refreshed ? "answered" : refreshed.error();
      } else if (row.command == "answer_ticket") {
        const auto answered =
            answer_ticket(w.launcher, w.doors, w.tickets, "R-EARLIER", "The harbour", false);
        answer = answered ? "answered" : answered.error();
      } else {
        const auto listed = report_tickets(w.tickets);
        answer = listed ? "answered" : listed.error();
      }
    }
    EXPECT_EQ(answer, why);
    EXPECT_EQ(orvel_test::read_file(file), before);
    EXPECT_EQ(std::ranges::count(orvel_test::names_in(w.home.data()), "tickets.json.unreadable"),
              0);
    // Nothing was asked of the service on the strength of a store it could not see.
    EXPECT_TRUE(w.service.forms(kStatus).empty());
    EXPECT_TRUE(w.service.forms(kAnswer).empty());
    const auto listed = report_tickets(w.tickets);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, std::vector<Ticket>{earlier});
  }
}

#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(ReportProblem,
                                  ASentReportWhoseTicketCannotBeKeptIsToldWithItsNumber)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(RefreshTickets,
                                  ARefreshThatCannotBeStoredIsAnErrorAndAnnouncesNothing)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(AnswerTicket, AnAnswerSentWhoseTicketCannotBeSavedSaysItWasSent)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(TicketCommands, AStoreThatCouldNotBeReadIsNeverTakenForAnEmptyOne)
#endif

// No command holds the tickets lock while it waits for the service: while a refresh or an answer
// waits for its reply, the user marks tickets seen and a new report is kept, at once, and when
// the reply comes it is merged into the store as it is then, so that nothing of either is lost.
TEST(TicketCommands, NoCommandWaitsForTheServiceWithTheStoreLockedAndNothingMeanwhileIsLost) {
  struct Row {
    std::string held;  // the command waiting for the service, and where
    std::string path;
  };
  const Row rows[] = {
      {"refresh_tickets", kStatus},
      {"answer_ticket", kAnswer},
      {"answer_ticket", kStatus},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.held + " held at " + row.path);
    ReportWorld w;
    Ticket asked = ticket("R-ASKED", "2025-03-02T00:00:00Z", "new");
    asked.unread = true;
    Ticket other = ticket("R-OTHER", "2025-03-01T00:00:00Z", "need-info");
    other.unread = true;
    w.file_tickets({asked, other});
    const auto gate = std::make_shared<orvel_test::Gate>();
    const std::string team = R"([{"from":"team","name":"Ana","text":"Which map?","at":"t"}])";
    const ServiceReply news = ServiceReply::json(status_reply("need-info", team));
    // The other ticket's reply is what it holds already: no news of it.
    const ServiceReply same = ServiceReply::json(status_reply("need-info"));
    w.service.script(kUpload, {ServiceReply::json(R"({"error":false,"reportId":"R-NEW"})")});
    if (row.held == "refresh_tickets") {
      w.service.script(kStatus, {news.held_by(gate), same});
    } else {
      w.service.script(kAnswer,
                       {row.path == kAnswer ? ServiceReply::json(R"({"error":false})").held_by(gate)
                                            : ServiceReply::json(R"({"error":false})")});
      w.service.script(kStatus, {row.path == kStatus ? news.held_by(gate) : news});
    }

    auto held = std::async(std::launch::async, [&]() -> std::string {
      if (row.held == "refresh_tickets") {
        const auto refreshed = refresh_tickets(w.launcher, w.tickets, true);
        if (!refreshed) return refreshed.error();
        return fmt::format("changed {}", fmt::join(refreshed->changed, ","));
      }
      const auto answered =
          answer_ticket(w.launcher, w.doors, w.tickets, "R-ASKED", "The harbour", false);
      return answered ? "answered " + answered->status : answered.error();
    });
    gate->wait_reached();
    // While the service holds its reply: both answer, neither waits for it.
    auto seen = std::async(std::launch::async, [&] {
      return mark_tickets_seen(w.tickets, {"R-ASKED", "R-OTHER"});
    });
    auto kept = std::async(std::launch::async, [&] {
      return report_problem(w.launcher, w.doors, w.tickets, w.folders, "zentrafold",
                            {"crash", "", ""});
    });
    // A wide gap: a command that waits for the held reply never answers before it is let go.
    const bool seen_answered =
        seen.wait_for(orvel_test::kAnswerTimeout) == std::future_status::ready;
    const bool kept_answered =
        kept.wait_for(orvel_test::kAnswerTimeout) == std::future_status::ready;
    gate->release();
    EXPECT_TRUE(seen_answered) << "marking tickets seen waited for the service";
    EXPECT_TRUE(kept_answered) << "keeping a sent report waited for the service";
    const auto marked = seen.get();
    ASSERT_TRUE(marked) << marked.error();
    const auto sent = kept.get();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_FALSE(sent->keep_error) << *sent->keep_error;

    const std::string outcome = held.get();
    EXPECT_EQ(outcome, row.held == "refresh_tickets" ? "changed R-ASKED" : "answered need-info");
    const auto store = w.stored();
    EXPECT_EQ(ids(store.tickets), (std::vector<std::string>{"R-NEW", "R-ASKED", "R-OTHER"}));
    EXPECT_TRUE(store.keys.contains("R-NEW"));
    const Ticket* merged = &store.tickets[1];
    EXPECT_EQ(merged->status, "need-info");
    EXPECT_EQ(merged->messages.size(), 1u);
    // The news came after it was marked seen: unread again after a refresh, left to the user
    // after an answer (its own reply).
    EXPECT_EQ(merged->unread, row.held == "refresh_tickets");
    // Marked seen meanwhile, and nothing since said anything new of it.
    EXPECT_FALSE(store.tickets[2].unread);
  }
}

TEST(RefreshTickets, AsksAboutOpenTicketsOnceAMinuteAndMergesTheAnswers) {
  ReportWorld w;
  w.file_tickets(
      {ticket("R-A", "2025-03-04T00:00:00Z"), ticket("R-CLOSED", "2025-03-03T00:00:00Z", "closed"),
       ticket("R-B", "2025-03-02T00:00:00Z", "fixed"), ticket("R-NOKEY", "2025-03-01T00:00:00Z")});
  {
    auto guard = w.tickets.lock();
    auto store = tickets::Store::load(guard.data()).value();
    store.keys.erase("R-NOKEY");
    ASSERT_TRUE(store.save(guard.data()));
  }
  w.service.script(
      kStatus, {ServiceReply::json(status_reply(
                    "need-info", R"([{"from":"team","name":"Ana","text":"Which map?","at":"t"}])")),
                ServiceReply::json(status_reply("fixed"))});
  const auto first = refreshed(w, false);
  EXPECT_EQ(first.changed, std::vector<std::string>{"R-A"});
  EXPECT_EQ(ids(first.tickets), (std::vector<std::string>{"R-A", "R-CLOSED", "R-B", "R-NOKEY"}));
  EXPECT_TRUE(first.tickets[0].unread);
  EXPECT_EQ(first.tickets[0].status, "need-info");
  EXPECT_EQ(first.tickets[0].messages.size(), 1u);
  EXPECT_FALSE(first.tickets[2].unread);  // "fixed" again: no change
  const auto asked = w.service.forms(kStatus);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].names(), (std::vector<std::string>{"reportId", "key"}));
  EXPECT_EQ(asked[0].field("reportId"), "R-A");
  EXPECT_EQ(asked[0].field("key"), "key-of-R-A");
  EXPECT_EQ(asked[1].field("reportId"), "R-B");
  EXPECT_TRUE(w.stored().tickets[0].unread);
  EXPECT_EQ(first.to_json().substr(0, 19), R"({"tickets":[{"id":")");
  EXPECT_TRUE(first.to_json().ends_with(R"(],"changed":["R-A"]})"));

  // 30 s later: the stored tickets, nothing asked. Forced: asked. 60 s after that: asked.
  w.launcher.test_clock().advance(30s);
  const auto soon = refreshed(w, false);
  EXPECT_TRUE(soon.changed.empty());
  EXPECT_EQ(ids(soon.tickets), ids(first.tickets));
  EXPECT_EQ(w.service.forms(kStatus).size(), 2u);
  (void)refreshed(w, true);
  EXPECT_EQ(w.service.forms(kStatus).size(), 4u);
  w.launcher.test_clock().advance(59s);
  (void)refreshed(w, false);
  EXPECT_EQ(w.service.forms(kStatus).size(), 4u);
  w.launcher.test_clock().advance(1s);
  (void)refreshed(w, false);
  EXPECT_EQ(w.service.forms(kStatus).size(), 6u);

  // Without a report service: the stored list, nothing asked.
  w.launcher.mutable_config().report_api.reset();
  const auto offline = refreshed(w, true);
  EXPECT_EQ(ids(offline.tickets), ids(first.tickets));
  EXPECT_EQ(w.service.forms(kStatus).size(), 6u);
}

TEST(RefreshTickets, ForgetsOnlyWhatTheServiceSaysItDoesNotKnowAndStopsWhenUnreachable) {
  ReportWorld w;
  w.file_tickets({ticket("R-1", "2025-03-05T00:00:00Z"), ticket("R-2", "2025-03-04T00:00:00Z"),
                  ticket("R-3", "2025-03-03T00:00:00Z"), ticket("R-4", "2025-03-02T00:00:00Z"),
                  ticket("R-5", "2025-03-01T00:00:00Z")});
  w.service.script(kStatus, {ServiceReply::json(R"({"error":true,"message":"unknown"})", 404),
                             ServiceReply::json("<html>Not Found</html>", 404),
                             ServiceReply::json(R"({"error":true,"message":"busy"})", 503),
                             ServiceReply::json(R"({"error":true})", 404),
                             ServiceReply::json(status_reply("investigating"))});
  orvel_core::log::ScopedCapture log;
  const auto merged = refreshed(w, false);
  EXPECT_EQ(ids(merged.tickets), (std::vector<std::string>{"R-2", "R-3", "R-5"}));
  EXPECT_EQ(merged.changed, std::vector<std::string>{"R-5"});
  EXPECT_TRUE(log.contains("tickets the server doesn't know, forgotten: R-1, R-4"));
  EXPECT_TRUE(log.contains("ticket R-2: The report server doesn’t know this report"));
  EXPECT_TRUE(log.contains("ticket R-3: The report server answered 503: busy"));
  const auto store = w.stored();
  EXPECT_EQ(ids(store.tickets), ids(merged.tickets));
  EXPECT_FALSE(store.keys.contains("R-1"));
  EXPECT_TRUE(store.keys.contains("R-2"));

  // Unreachable (both tries break off): the first is merged, the second logged once, the third
  // not asked; what was merged is saved.
  ReportWorld v;
  v.file_tickets({ticket("R-1", "2025-03-03T00:00:00Z"), ticket("R-2", "2025-03-02T00:00:00Z"),
                  ticket("R-3", "2025-03-01T00:00:00Z")});
  v.service.script(kStatus,
                   {ServiceReply::json(status_reply("investigating")), ServiceReply::cut_off()});
  orvel_core::log::ScopedCapture cut;
  const auto second = refreshed(v, false);
  std::vector<std::string> failures;
  for (const auto& line : cut.lines())
    if (line.message.starts_with("ticket R-")) failures.push_back(line.message);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].starts_with("ticket R-2: Couldn’t reach the report server ("))
      << failures[0];
  EXPECT_EQ(v.service.forms(kStatus).size(), 3u);
  EXPECT_EQ(second.changed, std::vector<std::string>{"R-1"});
  EXPECT_EQ(v.stored().tickets[0].status, "investigating");
}

TEST(AnswerTicket, RefusesWhatItCannotSend) {
  ReportWorld w;
  w.file_tickets({ticket("R-1", "2025-03-01T00:00:00Z")});
  struct Row {
    std::string id;
    std::string text;
    bool logs;
    bool service;
    std::string error;
  };
  const Row rows[] = {
      {"R-1", "hi", false, false, "Reports can’t be answered from this launcher."},
      {"R-9", "", false, true, "This report isn’t on this computer any more."},
      {"R-1", " \n\u3000 ", false, true, "Write an answer first."},
  };
  for (const auto& row : rows) {
    auto api = w.launcher.config().report_api;
    if (!row.service) w.launcher.mutable_config().report_api.reset();
    const auto answered = answer_ticket(w.launcher, w.doors, w.tickets, row.id, row.text, row.logs);
    w.launcher.mutable_config().report_api = api;
    ASSERT_FALSE(answered) << row.error;
    EXPECT_EQ(answered.error(), row.error);
  }
  // A ticket without a key cannot be answered, but its logs archive was made.
  {
    auto guard = w.tickets.lock();
    auto store = tickets::Store::load(guard.data()).value();
    store.keys.clear();
    ASSERT_TRUE(store.save(guard.data()));
  }
  EXPECT_EQ(answer_ticket(w.launcher, w.doors, w.tickets, "R-1", "hi", true).error(),
            "This report isn’t on this computer any more.");
  EXPECT_EQ(w.archives().size(), 1u);
  EXPECT_TRUE(w.service.forms().empty());

  // A refused post fails with the service's text; nothing is stored.
  ReportWorld v;
  v.file_tickets({ticket("R-1", "2025-03-01T00:00:00Z")});
  v.service.script(kAnswer, {ServiceReply::json(R"({"error":true,"message":"closed"})", 409)});
  const auto before = orvel_test::read_file(v.home.data() / "tickets.json");
  EXPECT_EQ(answer_ticket(v.launcher, v.doors, v.tickets, "R-1", "hi", false).error(),
            "The report server answered 409: closed");
  EXPECT_EQ(orvel_test::read_file(v.home.data() / "tickets.json"), before);
}

TEST(AnswerTicket, SendsTheTrimmedAnswerWithFreshLogsAndReadsTheTicketAgain) {
  ReportWorld w;
  Ticket t = ticket("R-0A1B2C", "2025-03-01T00:00:00Z", "need-info");
  t.unread = true;
  w.file_tickets({t});
  w.service.script(kAnswer, {ServiceReply::json(R"({"error":false})")});
  w.service.script(
      kStatus,
      {ServiceReply::json(status_reply(
          "investigating",
          R"([{"from":"team","text":"Which map?"},{"from":"player","text":"The harbour"}])"))});
  orvel_core::log::ScopedCapture log;
  const auto answered =
      answer_ticket(w.launcher, w.doors, w.tickets, "R-0A1B2C", "\n  The harbour  \n", true);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->status, "investigating");
  EXPECT_EQ(answered->messages.size(), 2u);
  EXPECT_TRUE(answered->unread);  // an answer never changes it
  EXPECT_EQ(w.stored().tickets[0], *answered);
  EXPECT_TRUE(log.contains("answered ticket R-0A1B2C (11 characters, with logs)"));

  const auto forms = w.service.forms(kAnswer);
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].names(), (std::vector<std::string>{"reportId", "key", "text", "file"}));
  EXPECT_EQ(forms[0].field("reportId"), "R-0A1B2C");
  EXPECT_EQ(forms[0].field("key"), "key-of-R-0A1B2C");
  EXPECT_EQ(forms[0].field("text"), "The harbour");
  EXPECT_EQ(forms[0].parts[3].filename, "R-0A1B2C-answer.zip");
  const auto archives = w.archives();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(archives[0].name.ends_with(" R-0A1B2C answer.zip"));
  EXPECT_EQ(forms[0].parts[3].content, orvel_test::read_file(w.reports() / archives[0].name));
  // The archive's description is the text as typed.
  const auto entries = orvel_test::read_zip(w.reports() / archives[0].name);
  EXPECT_NE(entries[0].bytes.find(R"("answerTo": "R-0A1B2C")"), std::string::npos);
  EXPECT_NE(entries[0].bytes.find(R"("description": "The harbour")"), std::string::npos);
}

TEST(AnswerTicket, KeepsTheAnswerAsALocalMessageWhenTheStatusCannotBeRead) {
  ReportWorld w;
  w.file_tickets({ticket("R-1", "2025-03-01T00:00:00Z", "fixed")});
  w.service.script(kAnswer, {ServiceReply::json(R"({"error":false})")});
  w.service.script(kStatus, {ServiceReply::json(R"({"error":true})", 404)});
  orvel_core::log::ScopedCapture log;
  const auto answered = answer_ticket(w.launcher, w.doors, w.tickets, "R-1", "  ", true);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(w.service.forms(kAnswer)[0].field("text"), "");
  EXPECT_TRUE(log.contains("answered ticket R-1 (0 characters, with logs)"));
  EXPECT_TRUE(
      log.contains("ticket R-1 after the answer: The report server doesn’t know this report"));
  ASSERT_EQ(answered->messages.size(), 1u);
  EXPECT_EQ(answered->messages[0].from, "player");
  EXPECT_EQ(answered->messages[0].name, "");
  EXPECT_EQ(answered->messages[0].text, "");
  EXPECT_TRUE(std::regex_match(answered->messages[0].at, std::regex(R"(\d{4}-.*Z)")));
  EXPECT_EQ(answered->status, "fixed");
  // Not forgotten here, and saved.
  EXPECT_EQ(w.stored().tickets[0], *answered);

  const auto plain = answer_ticket(w.launcher, w.doors, w.tickets, "R-1", " Ünïcode ok ", false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(log.contains("answered ticket R-1 (10 characters)"));
  EXPECT_EQ(plain->messages.back().text, "Ünïcode ok");
  EXPECT_EQ(w.service.forms(kAnswer)[1].names(),
            (std::vector<std::string>{"reportId", "key", "text"}));
}

// The state read after an answer is checked as the ticket would be written: one that would not
// fit is refused (the ticket keeps its earlier state and the answer as a local message), so the
// store still saves.
TEST(AnswerTicket, AStateThatWouldNotFitWrittenOutIsRefusedAndTheAnswerKept) {
  ReportWorld w;
  w.file_tickets({ticket("R-1", "2025-03-01T00:00:00Z", "need-info")});
  w.service.script(kAnswer, {ServiceReply::json(R"({"error":false})")});
  std::string flood = R"({"error":false,"status":"fixed","messages":[)";
  while (flood.size() + 20 < report::kMaxReplyBytes)
    flood += R"({"from":"t"},)";
  flood += R"({"from":"t"}]})";
  w.service.script(kStatus, {ServiceReply::json(flood)});
  orvel_core::log::ScopedCapture log;
  const auto answered = answer_ticket(w.launcher, w.doors, w.tickets, "R-1", "The harbour", false);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->status, "need-info");
  ASSERT_EQ(answered->messages.size(), 1u);
  EXPECT_EQ(answered->messages[0].text, "The harbour");
  EXPECT_TRUE(log.contains("one report may take; its earlier state stays"));
  EXPECT_EQ(w.stored().tickets[0], *answered);
}

TEST(MarkTicketsSeen, ClearsUnreadAndSavesEvenWhenNothingChanged) {
  ReportWorld w;
  Ticket a = ticket("R-1", "2025-03-02T00:00:00Z");
  a.unread = true;
  Ticket b = ticket("R-2", "2025-03-01T00:00:00Z");
  b.unread = true;
  w.file_tickets({b, a});
  const auto seen = mark_tickets_seen(w.tickets, {"R-1", "R-1", "R-9"});
  ASSERT_TRUE(seen);
  EXPECT_EQ(ids(*seen), (std::vector<std::string>{"R-1", "R-2"}));
  EXPECT_FALSE((*seen)[0].unread);
  EXPECT_TRUE((*seen)[1].unread);
  EXPECT_EQ(w.stored().tickets, *seen);
  EXPECT_EQ(report_tickets(w.tickets), *seen);

  // A folder in its place could not be read: nothing is saved over it.
  fs::remove(w.home.data() / "tickets.json");
  fs::create_directory(w.home.data() / "tickets.json");
  const auto failed = mark_tickets_seen(w.tickets, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().starts_with("Can’t read " + (w.home.data() / "tickets.json").string()));
  EXPECT_TRUE(fs::is_directory(w.home.data() / "tickets.json"));
}

}  // namespace
}  // namespace orvel_launcher::commands
