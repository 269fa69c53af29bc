// The pages' problem-report and ticket commands: send a report, list the tickets, ask the report
// service about them, answer one, and mark them seen.
//
// Each command is a blocking function the command layer runs off the calling thread (the report
// and answer archives are built on that same thread), with the JSON form of its answer beside it.
// Every change of tickets.json happens under the `TicketsState` lock, which no command holds
// across a request to the service: refresh_tickets and answer_ticket read what they send under
// it, let it go, ask the service, then take it again, load the store again and merge what came
// back into what is there now; report_problem takes it only around its store update after the
// upload. A tickets.json that could not be read fails every command with "Can’t read {path}:
// {reason}" and is never saved over. A report's key never reaches a page or a log line. Safe to
// call from several threads at once.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_context.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/reports/report.h"
#include "orvel_launcher/reports/report_files.h"
#include "orvel_launcher/reports/tickets.h"
#include "orvel_launcher/settings/main.h"

namespace orvel_launcher::commands {

inline constexpr std::string_view kLogTarget = "orvel_launcher::commands";

namespace text {
inline constexpr std::string_view kNotSent = "report {} not sent: {}";
inline constexpr std::string_view kRenumbered = "report {} is ticket {} (the number was taken)";
inline constexpr std::string_view kUnusableId =
    "report {}: the report server's id {} cannot name a report; keeping ours";
inline constexpr std::string_view kNotKept = "ticket {} not kept: {}";
inline constexpr std::string_view kSent = "report {} sent";
inline constexpr std::string_view kCantAnswer = "Reports can’t be answered from this launcher.";
inline constexpr std::string_view kNotHere = "This report isn’t on this computer any more.";
inline constexpr std::string_view kWriteFirst = "Write an answer first.";
inline constexpr std::string_view kAnswered = "answered ticket {} ({} characters{})";
inline constexpr std::string_view kWithLogs = ", with logs";
inline constexpr std::string_view kAfterAnswer = "ticket {} after the answer: {}";
inline constexpr std::string_view kTicketFailed = "ticket {}: {}";
inline constexpr std::string_view kForgotten = "tickets the server doesn't know, forgotten: {}";
inline constexpr std::string_view kAnswerRefused = "{}; its earlier state stays";
inline constexpr std::string_view kAnswerNotKept =
    "Your answer was sent, but this computer can’t keep it with the report: {}";
}  // namespace text

// What a report reads of the shared `Launcher`: its configuration, the game view as the pages
// get it, the last session of the game's runtime record and its clocks, with the packaged
// application's version beside them.
class LauncherReportSource final : public report::ReportSource {
 public:
  LauncherReportSource(std::shared_ptr<launcher::Launcher> launcher, std::string version)
      : launcher_(std::move(launcher)), version_(std::move(version)) {}

  const config::LauncherConfig& config() const override { return launcher_->config(); }
  std::string launcher_version() const override { return version_; }
  orvel_core::json::Value game_view(std::string_view game_id) const override;
  std::optional<launcher::GameRun> last_session(std::string_view game_id) const override;
  const orvel_core::remote::Clock& clock() const override { return launcher_->clock(); }
  const orvel_core::CancelFlag& stop_flag() const override {
    return launcher_->threads().stop_flag();
  }

 private:
  std::shared_ptr<launcher::Launcher> launcher_;
  std::string version_;
};

// Adds report_problem, report_tickets, refresh_tickets, answer_ticket and mark_tickets_seen to
// the command table. Each runs in the background and takes, in this order, the launcher (`l`),
// `folders` and `tickets` it needs from `ctx`, then its arguments: report_problem {gameId, input
// (a ReportInput object, or an array of one to three texts)}, report_tickets {},
// refresh_tickets {force}, answer_ticket {ticketId, text, attachLogs}, mark_tickets_seen {ids}.
void register_report_commands(Registry& registry, std::shared_ptr<const Context> ctx);

// Where a report that could not be sent is left for the user: the desktop, else the downloads
// folder, else the reports folder.
struct UserFolders {
  std::optional<std::filesystem::path> desktop;
  std::optional<std::filesystem::path> downloads;

  // "Desktop" and "Downloads" in $HOME; none when HOME is unset or empty.
  static UserFolders from_home();
};

// The reports folder: "reports" in the data folder.
using report::kReportsFolder;

// Builds the report for `game_id`, uploads it when a report service is configured and keeps it
// as a ticket when the service accepted it (the archive then stays in the reports folder of the
// data folder, which is pruned to ten archives); a ticket that cannot be kept sets `keepError`
// to the save's text, and the report still counts as sent. Unsent (no service, or a failed
// read-back or upload) the archive ends in the user's folder, with `sendError` set when sending
// failed. The data and log folders are reached through `doors`. Errors: the build's text, the text
// of a door that could not be taken, or the random source's text when no report key can be drawn.
[[nodiscard]] std::expected<report::BuiltReport, std::string> report_problem(
    const report::ReportSource& launcher, const main::Folders& doors,
    tickets::TicketsState& tickets, const UserFolders& folders, std::string_view game_id,
    const report::ReportInput& input);

// The answer's JSON: {"id","path","bytes","sent","sendError","keepError","files"}.
std::string outcome_json(const report::BuiltReport& outcome);

// The stored tickets, newest first; never asks the service. Errors: `Store::load`'s.
[[nodiscard]] std::expected<std::vector<tickets::Ticket>, std::string> report_tickets(
    tickets::TicketsState& tickets);

struct TicketsRefresh {
  std::vector<tickets::Ticket> tickets;
  std::vector<std::string> changed;  // ids, in the order they were asked about

  // {"tickets":[...],"changed":[...]}
  std::string to_json() const;
};

// Asks the service about every ticket that is not "closed" and has a key, one after another
// (unless `force`, at most once per 60 s), merges the answers (an answer with which a ticket
// would no longer fit `tickets::kTicketLimit` is refused and logged, the ticket keeping its
// earlier state), marks changed tickets unread, forgets tickets the service itself says it does
// not know, and saves the store. The answers are merged into the store as it is after the last
// one came: a ticket another command changed meanwhile (other than being marked seen) keeps
// that change and is asked about again at the next refresh. Stops asking at the first ticket the
// service cannot be reached for; the service's failures are logged. Fails when the store cannot
// be read, or cannot be saved, with the load's or the save's text (logged too): then nothing of
// the refresh counts as changed, and tickets.json holds what it held.
[[nodiscard]] std::expected<TicketsRefresh, std::string> refresh_tickets(
    const report::ReportSource& launcher, tickets::TicketsState& tickets, bool force);

// Sends `text` (trimmed) as the user's answer to the ticket, with a fresh logs archive when
// `attach_logs` (built in the reports folder with the text as typed), then reads the ticket's
// state again (or adds the answer as a local message when that fails or the state read would not
// fit `tickets::kTicketLimit`) and saves it into the ticket as it is then. Errors: "Reports
// can’t be answered from this launcher.", "This report isn’t on this computer any more.", "Write
// an answer first.", `Store::load`'s (nothing sent), the archive's error text, the `ReportError`
// text of the post, "Your answer was sent, but this computer can’t keep it with the report: {}"
// (nothing stored: the store could not be read or saved, the ticket is gone, or the answer does
// not fit).
[[nodiscard]] std::expected<tickets::Ticket, std::string> answer_ticket(
    const report::ReportSource& launcher, const main::Folders& doors,
    tickets::TicketsState& tickets, std::string_view ticket_id, std::string_view text,
    bool attach_logs);

// Clears `unread` on the tickets named in `ids` (one that would no longer fit
// `tickets::kTicketLimit` stays unread, logged) and saves the store (also when nothing changed);
// answers all tickets after the save, or the load's or the save's error text.
[[nodiscard]] std::expected<std::vector<tickets::Ticket>, std::string> mark_tickets_seen(
    tickets::TicketsState& tickets, const std::vector<std::string>& ids);

}  // namespace orvel_launcher::commands
