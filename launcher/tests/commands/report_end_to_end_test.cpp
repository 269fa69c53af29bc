// A problem report's whole road as the pages drive it: the commands called by name with JSON over
// a real launcher with an installed game, a planted home folder (player logs with a token in
// them, a crash report, launcher logs) and a loopback report service; the report is sent and
// kept as a ticket, the service's answer arrives through refresh_tickets, the user answers with
// fresh logs, and the same report with the service gone is left on the desktop.
#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "door.h"
#include "launcher_env.h"
#include "orvel/util.h"
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/commands/report_commands.h"
#include "report_fixture.h"
#include "report_server.h"
#include "report_zip.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
namespace json = orvel_core::json;
using orvel_test::member;
using orvel_test::ServiceReply;
using orvel_test::shown;
using orvel_test::text_of;

using orvel_test::kAnswer;
using orvel_test::kStatus;
using orvel_test::kUpload;

// The planted home, launcher environment, loopback service and command dispatcher that a test
// drives. Members are built in declaration order, so `service` already listens when the
// constructor body hands out its URLs, and they are destroyed in reverse, so the dispatcher goes
// first. `service` sits behind a pointer so that a test can take it away halfway through.
struct ReportRoad {
  orvel_test::PlantedHome home;
  orvel_test::Env env;
  std::unique_ptr<orvel_test::ReportServer> service = std::make_unique<orvel_test::ReportServer>();
  std::unique_ptr<Dispatcher> dispatcher;

  // Brings one game to the installed state first, then builds the command context over the running
  // launcher. The order matters: content is published before it is installed, and `env.launcher`
  // is read only after `env.start`.
  ReportRoad() {
    env.content.publish("zentrafold", "b1", orvel_test::game_files(1));
    orvel_test::Env::Options o;
    o.games = {"zentrafold"};
    // The config points at this run's loopback URLs, which are known only once the service exists.
    // `games[0]` is "zentrafold", the single game listed in the options.
    o.configure = [this](config::LauncherConfig& c) {
      c.games[0].player_log = config::PlayerLog{"Orvel Studio", "Zentrafold"};
      c.report_api =
          config::ReportApi{service->url(kUpload), service->url(kStatus), service->url(kAnswer)};
    };
    auto& l = env.start(o);
    env.choose_folder("zentrafold");
    env.install_current("zentrafold");
    // The refresh follows the install so that the launcher's view can take in the new files; the
    // first test begins by asserting that this view says "ready".
    l.refresh("zentrafold");
    // Plants a finished session of half an hour, 08:00 to 08:30, which is the 1800 seconds the
    // report must later carry under `lastSession`.
    l.runtime().update("zentrafold", [](launcher::GameRuntime& r) {
      r.last_run = launcher::GameRun{"2025-03-14T08:00:00Z", "2025-03-14T08:30:00Z", 1800, 0};
    });
    auto ctx = std::make_shared<Context>();
    ctx->ports = env.fakes.ports();
    ctx->launcher = env.launcher;
    // Must be set before the next line, which dereferences `paths` to derive the folders.
    ctx->paths = main::Paths{env.data(), home.launcher_logs()};
    ctx->folders = orvel_test::folders_of(*ctx->paths);
    // Tickets live under the same data folder as the launcher, which is why the test can look for
    // `tickets.json` there.
    ctx->tickets = std::make_shared<tickets::TicketsState>(orvel_test::door(env.data()));
    ctx->launcher_version = "0.1.0";
    Registry registry;
    register_report_commands(registry, ctx);
    // The registry is moved into the dispatcher, so commands have to be registered before this
    // point.
    dispatcher = std::make_unique<Dispatcher>(std::move(registry));
  }

  // Gives success and failure alike as text: a result comes back as its JSON, a refusal as "error:
  // " and the message, so both can be compared as plain strings.
  std::string call(std::string_view command, std::string_view args) {
    return shown(orvel_test::call(*dispatcher, command, args));
  }
};

// Text that isn't JSON records a failure that shows the text and yields a default value, so the
// test carries on instead of dereferencing an empty result.
json::Value parse(const std::string& text) {
  auto v = json::from_json<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Returns the bytes of the first entry with this exact name. A missing entry fails the test but
// still returns an empty string, so a later check on the content may fail as well.
std::string entry(const fs::path& zip, const std::string& name) {
  for (const auto& e : orvel_test::read_zip(zip))
    if (e.name == name) return e.bytes;
  ADD_FAILURE() << "no entry " << name << " in " << zip;
  return {};
}

TEST(ReportEndToEnd, SendsFollowsAnswersAndFallsBackToTheDesktop) {
  ReportRoad road;
  // Taken before the report is made, so the state and install folder copied into `report.json` can
  // be compared with what the pages saw.
  const std::string view = road.env.view_json("zentrafold");
  ASSERT_EQ(text_of(member(member(parse(view), "state"), "kind")), "ready");

  // 1. The report, sent.
  road.service->script(kUpload, {ServiceReply::json(R"({"error":false,"reportId":"R-SERVER1"})")});
  const std::string sent = road.call(
      "report_problem",
      R"({"gameId":"zentrafold","input":{"category":"crash","description":" It froze ","contact":"ann"}})");
  const json::Value outcome = parse(sent);
  const fs::path archive = text_of(member(outcome, "path"));
  // The archive's name ends in the id made on this computer: "R-" and six hex digits, eight
  // characters in all, as in "R-0A1B2C". It stays in the file name even though the ticket takes
  // the service's id, "R-SERVER1".
  const std::string built_id = archive.stem().string().substr(archive.stem().string().size() - 8);
  ASSERT_TRUE(std::regex_match(built_id, std::regex("R-[0-9A-F]{6}"))) << sent;
  EXPECT_EQ(archive.parent_path(), road.env.data() / "reports");
  // Comparing the whole string pins the order of the keys and of the files, not just their values.
  // Only the path and size vary between runs, so they are spliced in; the path goes through
  // `json::to_text` to be quoted and escaped as the command does it.
  EXPECT_EQ(sent, R"({"id":"R-SERVER1","path":)" + json::to_text(archive.string()) +
                      R"(,"bytes":)" + std::to_string(fs::file_size(archive)) +
                      R"(,"sent":true,"sendError":null,"keepError":null,"files":["report.json",)"
                      R"("game/Player.log",)"
                      R"("game/Player-prev.log","game/Player-3.log",)"
                      R"("crashes/Zentrafold-2025-03-14-093000.ips","launcher/launcher0.log",)"
                      R"("launcher/launcher1.log","launcher/launcher2.log","system.txt"]})");

  // The archive: the secret taken out, the view copied with its keys in order.
  EXPECT_EQ(entry(archive, "game/Player.log"), "boot ok\nlogin token=[removed] done\n");
  // Parsed once for the field checks below, then written out again in the pretty style at the end.
  // Getting the same bytes back shows both the layout of the file and that key order survives the
  // round trip.
  const json::Value report = parse(entry(archive, "report.json"));
  const json::Value game = member(report, "game");
  const json::Value v = parse(view);
  EXPECT_EQ(member(game, "state"), member(v, "state"));
  EXPECT_EQ(member(game, "installDir"), member(v, "installDir"));
  EXPECT_EQ(text_of(member(member(game, "installed"), "version")), "v-b1");
  EXPECT_EQ(text_of(member(report, "id")), built_id);
  EXPECT_EQ(member(member(report, "lastSession"), "seconds"), json::Value(1800));
  EXPECT_EQ(entry(archive, "report.json"), json::to_text(report, json::Style::Pretty));

  // The upload, field by field.
  const auto uploads = road.service->forms(kUpload);
  // Stops the test here unless exactly one upload arrived, since the lines below index the first
  // form.
  ASSERT_EQ(uploads.size(), 1u);
  // The key isn't in the command's result, so it is picked up from the upload. The stored ticket
  // and the later status and answer requests must all carry this same value.
  const std::string key = *uploads[0].field("key");
  // The upload names the report by its local id, because the service only gives its own in the
  // reply. The description has lost the spaces around " It froze ", and the label is looked up
  // from the category "crash".
  const std::pair<std::string, std::string> fields[] = {
      {"reportId", built_id},
      {"category", "crash"},
      {"categoryLabel", "The game crashed or froze"},
      {"description", "It froze"},
      {"contact", "ann"},
      {"game", "zentrafold"},
      {"gameVersion", "v-b1"},
      {"channel", "live"},
      {"launcherVersion", "0.1.0"},
      {"os", "macos"},
  };
  for (const auto& [name, value] : fields)
    EXPECT_EQ(uploads[0].field(name), value) << name;
  EXPECT_EQ(uploads[0].parts.back().filename, built_id + ".zip");
  // The bytes sent are the bytes kept in the reports folder, so the local copy is exactly what the
  // service received.
  EXPECT_EQ(uploads[0].parts.back().content, orvel_test::read_file(archive));

  // The ticket, under the service's id, with its key in a file only its owner reads.
  const fs::path store = road.env.data() / "tickets.json";
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  // The mask drops the file type bits from `st_mode`, leaving only the permissions to compare with
  // read and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const json::Value stored = parse(orvel_test::read_file(store));
  EXPECT_EQ(member(member(stored, "keys"), "R-SERVER1"), json::Value(key));
  const std::string listed = road.call("report_tickets", "{}");
  // The key is stored beside the tickets but must not reach the pages through the listing.
  EXPECT_EQ(listed.find(key), std::string::npos);
  const json::Value ticket = parse(listed).get<json::Array>()->at(0);
  // Both times come from the clock, so they are read from the listing and put back into the
  // expected text. The comparison therefore checks their place, not their value.
  const std::string created = text_of(member(ticket, "createdAt"));
  const std::string updated = text_of(member(ticket, "updatedAt"));
  EXPECT_EQ(listed, R"([{"id":"R-SERVER1","gameId":"zentrafold","category":"crash",)"
                    R"("categoryLabel":"The game crashed or froze","description":"It froze",)"
                    R"("createdAt":")" +
                        created +
                        R"(","status":"new","fixedIn":"",)"
                        R"("updatedAt":")" +
                        updated + R"(","messages":[],"unread":false}])");

  // 2. The service's answer, through a refresh.
  road.service->script(
      kStatus,
      {ServiceReply::json(
          R"({"error":false,"status":"need-info","fixedIn":"","updatedAt":")" +
          orvel_core::now_rfc3339() +
          R"(","messages":[{"from":"team","name":"Ana","text":"Which map?","at":"t1"}]})")});
  const std::string refreshed = road.call("refresh_tickets", R"({"force":true})");
  const json::Value refresh = parse(refreshed);
  // `changed` names the tickets that this refresh altered; the new message from the team is also
  // what turns `unread` on below.
  EXPECT_EQ(member(refresh, "changed"), json::Value(json::Array{"R-SERVER1"}));
  const json::Value after = member(refresh, "tickets").get<json::Array>()->at(0);
  EXPECT_EQ(text_of(member(after, "status")), "need-info");
  EXPECT_EQ(member(after, "unread"), json::Value(true));
  // Only the end is compared, as the part before it holds varying times. The message's "t1" comes
  // through untouched, so `at` isn't required to be a real date.
  EXPECT_TRUE(refreshed.ends_with(
      R"("messages":[{"from":"team","name":"Ana","text":"Which map?","at":"t1"}],"unread":true}],"changed":["R-SERVER1"]})"))
      << refreshed;
  // From here on requests use the service's id with the key from the upload, not the local id.
  const auto asked = road.service->forms(kStatus);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].field("reportId"), "R-SERVER1");
  EXPECT_EQ(asked[0].field("key"), key);

  // 3. The user's answer with fresh logs.
  road.service->script(kAnswer, {ServiceReply::json(R"({"error":false})")});
  // A status reply is needed as well as the answer's own, because `answer_ticket` fetches the
  // ticket again after posting: "investigating" below appears nowhere else.
  road.service->script(
      kStatus, {ServiceReply::json(
                   R"({"error":false,"status":"investigating","fixedIn":"","updatedAt":")" +
                   orvel_core::now_rfc3339() +
                   R"(","messages":[{"from":"team","name":"Ana","text":"Which map?","at":"t1"},)"
                   R"({"from":"player","name":"","text":"The harbour","at":"t2"}]})")});
  // Replaces the log that went into the first report, with a different kind of secret in it.
  // Finding this line in the attachment proves the logs are collected anew and cleaned again.
  orvel_test::write_file(road.home.player_logs() / "Player.log",
                         "after the answer password=p4ss\n");
  const std::string answered = road.call(
      "answer_ticket", R"({"ticketId":"R-SERVER1","text":"  The harbour\n","attachLogs":true})");
  const json::Value answer = parse(answered);
  EXPECT_EQ(text_of(member(answer, "status")), "investigating");
  // Answering doesn't count as reading; the ticket stays unread until `mark_tickets_seen` is
  // called further down.
  EXPECT_EQ(member(answer, "unread"), json::Value(true));
  const auto answers = road.service->forms(kAnswer);
  ASSERT_EQ(answers.size(), 1u);
  // The order is part of the check, and it puts the attachment at index 3, which the lines below
  // rely on.
  EXPECT_EQ(answers[0].names(), (std::vector<std::string>{"reportId", "key", "text", "file"}));
  EXPECT_EQ(answers[0].field("key"), key);
  EXPECT_EQ(answers[0].field("text"), "The harbour");
  EXPECT_EQ(answers[0].parts[3].filename, "R-SERVER1-answer.zip");
  const fs::path answer_zip = road.env.data() / "reports" / "answer.zip";
  // The attachment exists only as received bytes, while `entry` reads from a path, so it is
  // written out for the checks and removed afterwards.
  orvel_test::write_file(answer_zip, answers[0].parts[3].content);
  EXPECT_EQ(entry(answer_zip, "game/Player.log"), "after the answer password=[removed]\n");
  EXPECT_EQ(text_of(member(parse(entry(answer_zip, "report.json")), "answerTo")), "R-SERVER1");
  fs::remove(answer_zip);

  EXPECT_EQ(road.call("mark_tickets_seen", R"({"ids":["R-SERVER1"]})").find(R"("unread":true)"),
            std::string::npos);

  // 4. The same report with the service gone: saved on the desktop, nothing kept as a ticket.
  road.service.reset();
  // The input is given here as an array, in the order category, description, contact. It stands
  // for the same report as the object form used in step 1.
  const std::string unsent = road.call(
      "report_problem", R"({"gameId":"zentrafold","input":["crash"," It froze ","ann"]})");
  const json::Value fallback = parse(unsent);
  EXPECT_EQ(member(fallback, "sent"), json::Value(false));
  // Only the start of the message is fixed; what follows the bracket is the connection error,
  // which can differ between systems.
  EXPECT_TRUE(
      text_of(member(fallback, "sendError")).starts_with("Couldn’t reach the report server ("))
      << unsent;
  const fs::path saved = text_of(member(fallback, "path"));
  EXPECT_EQ(saved.parent_path(), road.home.home() / "Desktop");
  // The whole name must match, for example "Orvel problem report 2025-03-14 0930 R-0A1B2C.zip".
  EXPECT_TRUE(std::regex_match(
      saved.filename().string(),
      std::regex(R"(Orvel problem report \d{4}-\d\d-\d\d \d{4} R-[0-9A-F]{6}\.zip)")));
  EXPECT_EQ(text_of(member(parse(entry(saved, "report.json")), "description")), "It froze");
  // The one ticket left is the one from step 1; a report that couldn't be sent adds none.
  EXPECT_EQ(parse(road.call("report_tickets", "{}")).get<json::Array>()->size(), 1u);
}

TEST(ReportEndToEnd, CommandsDecodeTheirArguments) {
  // All rows share this one road, so the rows that expect empty lists also rely on no earlier row
  // having left a ticket behind.
  ReportRoad road;
  struct Row {
    std::string command;
    std::string args;
    std::string answer;
  };
  // Each row is a call and its exact reply. `["crash"]` gets as far as the unknown game, so
  // description and contact may be left out, whereas `[]` lacks the category and is refused. The
  // length rows use the limit plus one byte, the shortest text that must fail. The overlong answer
  // to "R-1" is refused for its length, while a short one gets as far as the missing ticket, so
  // arguments are checked before the lookup.
  const Row rows[] = {
      {"report_problem", R"({"gameId":"zentrafold"})",
       "error: invalid args `input` for command `report_problem`: command report_problem "
       "missing required key input"},
      {"report_problem", R"({"gameId":"zentrafold","input":{"description":"d"}})",
       "error: invalid args `input` for command `report_problem`: missing field `category`"},
      {"report_problem", R"({"gameId":"zentrafold","input":[]})",
       "error: invalid args `input` for command `report_problem`: invalid length 0, expected "
       "struct ReportInput with 3 elements"},
      {"report_problem", R"({"gameId":"zentrafold","input":["a","b","c","d"]})",
       "error: invalid args `input` for command `report_problem`: invalid length 4, expected "
       "fewer elements in array"},
      {"report_problem", R"({"gameId":"nope","input":["crash"]})", "error: unknown game 'nope'"},
      // What the user writes is held to what the pages let them type, before anything is built.
      {"report_problem",
       R"({"gameId":"zentrafold","input":["crash",")" + std::string(kMaxReportTextBytes + 1, 'd') +
           R"("]})",
       fmt::format("error: invalid args `input` for command `report_problem`: `description` is "
                   "longer than {} bytes",
                   kMaxReportTextBytes)},
      {"report_problem",
       R"({"gameId":"zentrafold","input":{"category":"crash","contact":")" +
           std::string(kMaxContactBytes + 1, 'c') + R"("}})",
       fmt::format("error: invalid args `input` for command `report_problem`: `contact` is "
                   "longer than {} bytes",
                   kMaxContactBytes)},
      {"answer_ticket",
       R"({"ticketId":"R-1","attachLogs":true,"text":")" +
           std::string(kMaxReportTextBytes + 1, 'a') + R"("})",
       fmt::format(
           "error: invalid args `text` for command `answer_ticket`: `text` is longer than {} bytes",
           kMaxReportTextBytes)},
      {"refresh_tickets", "{}",
       "error: invalid args `force` for command `refresh_tickets`: command refresh_tickets "
       "missing required key force"},
      {"answer_ticket", R"({"ticketId":"R-1","text":"hi"})",
       "error: invalid args `attachLogs` for command `answer_ticket`: command answer_ticket "
       "missing required key attachLogs"},
      {"answer_ticket", R"({"ticketId":"R-1","text":"hi","attachLogs":false})",
       "error: This report isn’t on this computer any more."},
      {"mark_tickets_seen", R"({"ids":"R-1"})",
       "error: invalid args `ids` for command `mark_tickets_seen`: invalid type: string \"R-1\", "
       "expected a sequence"},
      {"mark_tickets_seen", R"({"ids":[]})", "[]"},
      {"report_tickets", "{}", "[]"},
      {"refresh_tickets", R"({"force":false})", R"({"tickets":[],"changed":[]})"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(road.call(row.command, row.args), row.answer) << row.command << " " << row.args;
  // No row may have posted a form to the service, including the refresh, which has no tickets to
  // ask about.
  EXPECT_TRUE(road.service->forms().empty());
}

}  // namespace
}  // namespace orvel_launcher::commands
