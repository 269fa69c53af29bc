// The launcher's problem reports: the archive (this file), its zip writer, the files and system
// facts it takes, the report service's requests and the ticket store. It reads the launcher only
// through `ReportSource`, and may use base and settings.
//
// The problem-report archive: one zip with report.json, the game's player logs, its recent crash
// reports, the launcher's newest logs and system.txt, everything from logs and crash reports
// redacted first. Sending a report and answering a ticket with fresh logs build one each.
//
// `build_report` blocks for up to about 35 s (system programs) and reads files; it runs on a
// worker thread, never on a thread that must stay responsive. Collecting is best effort: a
// missing or unreadable file is left out without a word; only the folder and the archive can
// fail the build. Symbolic links are never followed into the archive. The launcher's own folders
// (its log folder, the reports folder) are reached through their doors (fsutil::Tree), never
// through a link; the game's logs and the system's crash reports by path. Safe to call from
// several threads at once (different builds write different files through doors of their own).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/fsutil.h"
#include "orvel/json.h"
#include "orvel/rate_limiter.h"
#include "orvel_launcher/base/game_run.h"
#include "orvel_launcher/settings/config.h"

namespace orvel_launcher::report {

inline constexpr std::string_view kLogTarget = "orvel_launcher::report";

namespace text {
inline constexpr std::string_view kUnknownGame = "unknown game '{}'";
inline constexpr std::string_view kBadReportId = "'{}' cannot name a report archive";
inline constexpr std::string_view kCantCreate = "Can’t create {}: {}";
inline constexpr std::string_view kSaved = "problem report {}{} saved: {} ({} files, {} bytes)";
}  // namespace text

// The largest crash report taken: 32 MiB.
inline constexpr std::uint64_t kMaxCrashBytes = 33'554'432;
// The largest archive a report makes, for reading one back to send it: 496 MiB. A report takes
// at most five game logs and three launcher logs (each a tail of `kLogTailBytes`) and three
// crash reports; every text among them becomes at most three times what was read (an ill-formed
// byte turns into the three bytes of U+FFFD, a one-byte secret into "[removed]"), nothing is
// assumed to compress, and 16 MiB are left for report.json, system.txt and the zip's records.
inline constexpr std::uint64_t kMaxArchiveBytes = 520'093'696;

// The report form's input. Read from an object ({"category", "description", "contact"}; only
// "category" is required) or from an array of one to three texts in that order.
struct ReportInput {
  std::string category;
  std::string description;
  std::string contact;
  friend bool operator==(const ReportInput&, const ReportInput&) = default;
};

// A category id and its label; an unknown id (case matters) is "other", "Something else".
struct Category {
  std::string_view id;
  std::string_view label;
};
Category map_category(std::string_view id);

// What a report reads of the launcher. The launcher core implements it over the `Launcher`;
// every member is safe to call from any thread.
class ReportSource {
 public:
  virtual ~ReportSource() = default;
  virtual const config::LauncherConfig& config() const = 0;
  // The application's version, dotted ("0.1.0").
  virtual std::string launcher_version() const = 0;
  // The game's view as the pages receive it, as a JSON object; called for configured games only.
  virtual orvel_core::json::Value game_view(std::string_view game_id) const = 0;
  // The last session from the game's runtime record, copied under its lock; none without a
  // record or a session.
  virtual std::optional<launcher::GameRun> last_session(std::string_view game_id) const = 0;
  // The launcher's clocks (the ticket refresh's 60-second rule reads the monotonic one).
  virtual const orvel_core::remote::Clock& clock() const = 0;
  // Raised when the launcher stops: every request to the report service then ends.
  virtual const orvel_core::CancelFlag& stop_flag() const = 0;
};

struct BuiltReport {
  std::string id;
  std::string path;                // the archive's full path
  std::string file_name;           // the archive's name in the folder it was built in
  std::vector<std::string> files;  // entry names in archive order, "report.json" first
  std::string category;
  std::string category_label;
  std::string description;  // trimmed
  std::string contact;      // trimmed
  std::string game;
  std::string game_version;  // the installed build's version, "" when none
  std::string channel;
  std::string launcher_version;
  std::string os_version;
  std::optional<std::string> send_error;
  // Sent, but its ticket and key could not be stored: why. The report can then not be followed
  // here, and the user keeps its number.
  std::optional<std::string> keep_error;
  std::uint64_t bytes = 0;  // the archive's size on disk, 0 when it cannot be read
  bool sent = false;
};

// The folder the game writes its player logs to: $HOME/Library/Logs/{company}/{product}; none
// when HOME is unset or empty. Creates nothing.
std::optional<std::filesystem::path> player_log_dir(const config::PlayerLog& player_log);

// Where an archive is built: the folder `folder` ("" for the root itself) below the door `tree`,
// the data folder's "reports" or a folder the user sees.
struct ArchiveFolder {
  orvel_core::fsutil::Tree& tree;
  std::string_view folder;
};

// Builds the archive `archive_name({local %Y-%m-%d %H%M}, id, answering)` in `out` (its folder
// created with its parents) for the configured game `game_id`, with three launcher logs of the
// log folder `logs`: "launcher.log" and the full one before it, "launcher.log.1", first, as
// "launcher/launcher.log" and "launcher/launcher.log.1" (logging.h), then the newest of the other
// files there. A new report draws the id "R-" and six upper-case hexadecimal digits; an
// answer archive uses `answer_to`. Errors: "unknown game '{}'"; the random source's error text;
// "'{}' cannot name a report archive" for an answer id that is not a safe report id; "Can't
// create {folder}: {}" (a link in the folder's place names it); "Can’t write {archive}: {}" (no
// partial archive is left then).
std::expected<BuiltReport, std::string> build_report(
    const ReportSource& launcher, std::string_view game_id, const ReportInput& input,
    const std::optional<std::string>& answer_to, orvel_core::fsutil::Tree& logs, ArchiveFolder out);

// The job of report_problem: a new report in `out`.
std::expected<BuiltReport, std::string> report_zip_job(const ReportSource& launcher,
                                                       std::string game_id, ReportInput input,
                                                       orvel_core::fsutil::Tree& logs,
                                                       ArchiveFolder out);

// The job of answer_ticket: an answer archive for the report `ticket_id`.
std::expected<BuiltReport, std::string> answer_zip_job(const ReportSource& launcher,
                                                       std::string game_id, ReportInput input,
                                                       std::string ticket_id,
                                                       orvel_core::fsutil::Tree& logs,
                                                       ArchiveFolder out);

}  // namespace orvel_launcher::report

template <>
struct orvel_core::json::Record<orvel_launcher::report::ReportInput> {
  using T = orvel_launcher::report::ReportInput;
  static constexpr std::string_view name = "ReportInput";
  static constexpr auto fields = std::make_tuple(json::field("category", &T::category),
                                                 json::defaulted("description", &T::description),
                                                 json::defaulted("contact", &T::contact));
};
