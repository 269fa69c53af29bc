/*
 * Assembles a problem report as a zip archive: game logs, recent crash files, launcher logs,
 * system facts and a report.json that describes them. Both job functions lead into `build_report`,
 * which settles the id first, lets the collectors append to one list of entries, and writes the
 * archive last. Log text passes through `redact` on its way into that list. A log or folder that
 * cannot be read only makes the report smaller, while an unknown game, a bad id or a failed write
 * ends it with an error text.
 */
#include "orvel_launcher/reports/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/util.h"
#include "orvel_launcher/base/logging.h"
#include "orvel_launcher/reports/report_archive.h"
#include "orvel_launcher/reports/report_common.h"
#include "orvel_launcher/reports/report_files.h"
#include "orvel_launcher/reports/report_service.h"
#include "orvel_launcher/reports/report_system.h"
#include "orvel_launcher/reports/report_text.h"

namespace orvel_launcher::report {

namespace fs = std::filesystem;
namespace json = orvel_core::json;

namespace {

// "other" must stay last, because `map_category` answers the last entry for an id it does not
// find.
constexpr std::array<Category, 7> kCategories = {{
    {"wont-open", "The game won’t open"},
    {"stuck-loading", "Stuck on a loading screen"},
    {"stuck-home", "Stuck on the home or login screen"},
    {"stuck-ingame", "Stuck somewhere in the game"},
    {"crash", "The game crashed or froze"},
    {"download", "Download or update problem"},
    {"other", "Something else"},
}};

constexpr std::array<std::string_view, 5> kGameLogs = {
    "Player.log", "Player-prev.log", "Player-2.log", "Player-3.log", "Player-4.log"};
constexpr std::array<std::string_view, 4> kTextCrashEndings = {".log", ".txt", ".ips", ".json"};
constexpr std::size_t kCrashReports = 3;
constexpr std::size_t kLauncherLogs = 3;
// How much larger a redacted text can be than the bytes it was read from, and the room for
// everything else in an archive.
constexpr std::uint64_t kTextGrowth = 3;
constexpr std::uint64_t kArchiveRoom = 16 * 1024 * 1024;
// Ties the archive limit to what the collectors can add: (5 + 3) logs of 8 MiB are 64 MiB, or 192
// MiB after growth, plus three times the crash files' limit and 16 MiB of room. Raising a count or
// a size above without the archive limit stops the build here.
static_assert(kMaxArchiveBytes ==
              kTextGrowth * ((kGameLogs.size() + kLauncherLogs) * kLogTailBytes +
                             kCrashReports * kMaxCrashBytes) +
                  kArchiveRoom);
constexpr std::string_view kAnswerSuffix = " answer";
// What the launcher says of itself in report.json; the report service reads these words.
constexpr std::string_view kArch = "x86_64";
constexpr std::string_view kFlavor = "live";
constexpr std::string_view kOs = "macos";

// The stamp goes into the archive's file name, so the hour and minute stand together without a
// colon. With a four-digit year it takes 15 characters and the final zero, well within the buffer.
std::string local_stamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H%M", &local);
  return out;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Null both when `object` is no JSON object and when the key is missing; a key that holds a JSON
// null still gives a pointer. The pointer leads into `object` and is good only while that value
// lives unchanged.
const json::Value* member(const json::Value& object, std::string_view key) {
  const auto* o = object.get<json::Object>();
  if (o == nullptr) return nullptr;
  const auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

// Answers "" for a missing key and for a value that is not a string, so callers cannot tell these
// from an empty text.
std::string text_of(const json::Value& object, std::string_view key) {
  const auto* v = member(object, key);
  const auto* s = v ? v->get<std::string>() : nullptr;
  return s ? *s : std::string();
}

// The listed members of an object member of the view, or null when it is absent or null.
json::Value pick(const json::Value& view, std::string_view key,
                 std::initializer_list<std::string_view> keys) {
  const auto* v = member(view, key);
  if (v == nullptr || v->get<json::Object>() == nullptr) return nullptr;
  json::Object out;
  // A listed key that the source lacks is still written, with a default value, so the object has
  // the same members every time.
  for (const auto k : keys) {
    const auto* m = member(*v, k);
    out.emplace(std::string(k), m ? *m : json::Value());
  }
  return out;
}

void collect_game_logs(const config::PlayerLog& player_log, std::vector<ZipEntry>& entries) {
  const auto folder = player_log_dir(player_log);
  if (!folder) return;
  // The game's own folder, read through its door as a root: nothing beyond a link below it.
  auto logs = orvel_core::fsutil::Tree::open(*folder, orvel_core::error::IoOp::Read);
  if (!logs) return;
  for (const auto name : kGameLogs) {
    // A log that is missing or cannot be read adds no entry, but one with a second hard link does:
    // its text is then the `kLeftOut` note.
    if (auto text = log_tail(*logs, name)) {
      entries.push_back({fmt::format("game/{}", name), redact(*text)});
    }
  }
}

// Files are filtered by age first, then cut to three, and only then read. With four recent files
// of which the second is too large, the first and third are sent and the fourth is not.
void collect_crash_reports(std::vector<ZipEntry>& entries) {
  const auto h = detail::home_folder();
  if (!h) return;
  // The system's crash reports: no folder of the launcher's, only read, through its door.
  auto folder = orvel_core::fsutil::Tree::open(*h / "Library" / "Logs" / "DiagnosticReports",
                                               orvel_core::error::IoOp::Read);
  if (!folder) return;
  const std::int64_t now = now_ns();
  std::vector<std::string> candidates;
  for (std::string& name : files_newest_first(*folder)) {
    if (is_recent_crash_file(*folder, name, now)) candidates.push_back(std::move(name));
  }
  if (candidates.size() > kCrashReports) candidates.resize(kCrashReports);
  for (const auto& file_name : candidates) {
    // Too large or unreadable: left out, not replaced by an older one.
    auto bytes = read_regular_file(*folder, file_name, kMaxCrashBytes);
    if (!bytes) continue;
    // Only the name inside the archive is made valid UTF-8. Reading above needs the name exactly
    // as the folder gave it, or the file would not be found.
    const std::string name = orvel_core::error::utf8_lossy(file_name);
    bool text = false;
    for (const auto ending : kTextCrashEndings)
      text = text || name.ends_with(ending);
    // Redaction works on text, so the bytes are made valid UTF-8 first. Files with other endings
    // keep their bytes unchanged, since that conversion could damage a binary format.
    entries.push_back({fmt::format("crashes/{}", name),
                       text ? redact(orvel_core::error::utf8_lossy(*bytes)) : std::move(*bytes)});
  }
}

void collect_launcher_logs(orvel_core::fsutil::Tree& logs, std::vector<ZipEntry>& entries) {
  auto files = files_newest_first(logs);
  // The log and the full one before it always go, in that order, whatever else the folder holds
  // and whichever of the two was touched last: together they hold what the launcher logged last.
  const auto own = [](std::string_view name) {
    return name == logging::kFileName ? 0 : name == logging::kPreviousFileName ? 1 : 2;
  };
  // The sort must be stable: files of equal rank keep their newest-first order. From a
  // newest-first list of x, the previous log, y and the current log it makes current, previous, x,
  // y, and the cut to three then drops y.
  std::stable_sort(files.begin(), files.end(),
                   [&own](const auto& a, const auto& b) { return own(a) < own(b); });
  if (files.size() > kLauncherLogs) files.resize(kLauncherLogs);
  for (const auto& name : files) {
    if (auto text = log_tail(logs, name)) {
      entries.push_back(
          {fmt::format("launcher/{}", orvel_core::error::utf8_lossy(name)), redact(*text)});
    }
  }
}

// Null when there is no last run. Within a run, the end time, exit code and duration are null
// while unknown; the start time is always written.
json::Value session_value(const std::optional<launcher::GameRun>& s) {
  if (!s) return nullptr;
  json::Object o;
  o["endedAt"] = s->ended_at ? json::Value(*s->ended_at) : json::Value();
  o["exitCode"] = s->exit_code ? json::Value(*s->exit_code) : json::Value();
  o["seconds"] = s->seconds ? json::Value(*s->seconds) : json::Value();
  o["startedAt"] = s->started_at;
  return o;
}

}  // namespace

Category map_category(std::string_view id) {
  for (const auto& c : kCategories)
    if (c.id == id) return c;
  return kCategories.back();
}

// Empty only when there is no home folder. Whether the log folder exists is not checked here;
// `collect_game_logs` finds out when it opens it.
std::optional<fs::path> player_log_dir(const config::PlayerLog& player_log) {
  const auto h = detail::home_folder();
  if (!h) return std::nullopt;
  return *h / "Library" / "Logs" / player_log.company / player_log.product;
}

// The game and the id are settled before anything is collected, so a refused request costs no file
// reads and no system programs. `answer_to` holds the id of an earlier report when this one
// answers it; the archive then reuses that id instead of drawing a new one.
std::expected<BuiltReport, std::string> build_report(const ReportSource& launcher,
                                                     std::string_view game_id,
                                                     const ReportInput& input,
                                                     const std::optional<std::string>& answer_to,
                                                     orvel_core::fsutil::Tree& logs,
                                                     ArchiveFolder out) {
  const config::GameConfig* game = nullptr;
  for (const auto& g : launcher.config().games) {
    if (g.id == game_id) {
      game = &g;
      break;
    }
  }
  if (game == nullptr) return std::unexpected(fmt::format(text::kUnknownGame, game_id));
  const Category category = map_category(input.category);

  std::string id;
  if (answer_to) {
    // The id becomes part of a file name; a stored id could have been edited by hand.
    if (!is_safe_report_id(*answer_to)) {
      return std::unexpected(fmt::format(text::kBadReportId, *answer_to));
    }
    id = *answer_to;
  } else {
    // The drawn letters are turned to upper case, so digits such as 3fa09c give the id R-3FA09C.
    // There is no fallback here: without random digits the report fails.
    auto hex = orvel_core::random_hex(3);
    if (!hex) return std::unexpected(hex.error().message());
    for (char& c : *hex)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    id = "R-" + *hex;
  }

  std::vector<ZipEntry> entries;
  // A game without a configured player log gets neither its logs nor the system's crash files; the
  // launcher's own logs are collected either way.
  if (game->player_log) {
    collect_game_logs(*game->player_log, entries);
    collect_crash_reports(entries);
  }
  collect_launcher_logs(logs, entries);
  std::string system = system_text();
  // The version has to be read before the next line moves the text into its entry.
  const std::string os = os_version(system);
  entries.push_back({"system.txt", std::move(system)});

  const json::Value view = launcher.game_view(game->id);
  const auto session = launcher.last_session(game->id);

  BuiltReport built;
  built.id = id;
  built.category = std::string(category.id);
  built.category_label = std::string(category.label);
  built.description = std::string(orvel_core::fsutil::trim_unicode_space(input.description));
  built.contact = std::string(orvel_core::fsutil::trim_unicode_space(input.contact));
  built.game = game->id;
  // Without an "installed" member the version keeps its initial value; a member that is null or
  // has no version text gives "".
  if (const auto* installed = member(view, "installed"))
    built.game_version = text_of(*installed, "version");
  built.channel = text_of(view, "channel");
  built.launcher_version = launcher.launcher_version();
  built.os_version = os;
  // report.json lists itself, so its name is put in by hand before its entry exists. The rest
  // follow in entry order, which makes this the place where the list must be complete.
  built.files.push_back("report.json");
  for (const auto& e : entries)
    built.files.push_back(e.name);

  json::Array files;
  for (const auto& f : built.files)
    files.emplace_back(f);
  const auto* extra = member(view, "extraGames");
  const auto* install_dir = member(view, "installDir");
  const auto* state = member(view, "state");
  json::Object game_object{
      {"channel", built.channel},
      {"extraWindows", extra ? *extra : json::Value(0)},
      {"id", game->id},
      {"installDir", install_dir ? *install_dir : json::Value()},
      {"installed", pick(view, "installed", {"buildId", "installedBytes", "version"})},
      {"latest", pick(view, "latest", {"buildId", "version"})},
      {"name", text_of(view, "name")},
      {"state", state ? *state : json::Value()},
  };
  const json::Object report{
      {"answerTo", answer_to ? json::Value(*answer_to) : json::Value()},
      {"category", json::Object{{"id", built.category}, {"label", built.category_label}}},
      {"contact", built.contact},
      {"createdAt", orvel_core::now_rfc3339()},
      {"description", built.description},
      {"files", std::move(files)},
      {"game", std::move(game_object)},
      {"id", id},
      {"lastSession", session_value(session)},
      {"launcher",
       json::Object{
           {"arch", kArch}, {"flavor", kFlavor}, {"os", kOs}, {"version", built.launcher_version}}},
  };
  // Goes to the front so that the archive's order matches the `files` list written inside it.
  entries.insert(entries.begin(),
                 ZipEntry{"report.json", json::to_text(report, json::Style::Pretty)});

  // The output folder is made only now, so a request refused earlier leaves no empty folder
  // behind. An Io error names the path that failed; for other errors the whole folder's path is
  // shown.
  if (auto made = out.tree.make_folders(out.folder); !made) {
    const auto* io = made.error().as<orvel_core::error::Io>();
    return std::unexpected(fmt::format(
        text::kCantCreate,
        io ? io->path : orvel_core::error::utf8_lossy(out.tree.shown(out.folder).native()),
        detail::system_reason(made.error())));
  }
  // Used only in the log line below; the file name learns from the flag passed to `archive_name`
  // that this is an answer.
  const std::string_view suffix = answer_to ? kAnswerSuffix : std::string_view();
  built.file_name =
      archive_name(local_stamp(std::chrono::system_clock::now()), id, answer_to.has_value());
  // An empty folder means the top of the tree, where joining would give a path that starts with a
  // slash.
  const std::string rel =
      out.folder.empty() ? built.file_name : fmt::format("{}/{}", out.folder, built.file_name);
  if (auto written = write_zip(out.tree, rel, entries); !written)
    return std::unexpected(written.error());

  // The archive is already written here, so a size that cannot be read is reported as 0 rather
  // than failing the report.
  const auto st = out.tree.status(rel);
  built.bytes = st && *st ? static_cast<std::uint64_t>((*st)->st_size) : 0;
  built.path = orvel_core::error::utf8_lossy(out.tree.shown(rel).native());
  orvel_core::log::info(kLogTarget, text::kSaved, id, suffix, built.path, built.files.size(),
                        built.bytes);
  return built;
}

// The id and the input are taken by value, so the job owns them until the report is built.
// `launcher` and `logs` are references and must outlive the call.
std::expected<BuiltReport, std::string> report_zip_job(const ReportSource& launcher,
                                                       std::string game_id, ReportInput input,
                                                       orvel_core::fsutil::Tree& logs,
                                                       ArchiveFolder out) {
  return build_report(launcher, game_id, input, std::nullopt, logs, out);
}

// The ticket's id becomes `answer_to`, so it is checked as a file name part and written to
// report.json as "answerTo".
std::expected<BuiltReport, std::string> answer_zip_job(const ReportSource& launcher,
                                                       std::string game_id, ReportInput input,
                                                       std::string ticket_id,
                                                       orvel_core::fsutil::Tree& logs,
                                                       ArchiveFolder out) {
  return build_report(launcher, game_id, input, std::move(ticket_id), logs, out);
}

}  // namespace orvel_launcher::report
