// The files around problem reports: how the launcher names its archives, which of them the
// reports folder keeps (the ten newest), and which crash reports and log files a report picks
// up, newest first.
//
// The reports folder and the log folder are the launcher's own, the crash reports lie in the
// system's folder: each is worked in through its door (fsutil::Tree), never through a link, and
// what a report reads is read through the door for reports (`Tree::open_report_file`). Stateless
// functions; safe from any thread (each door belongs to its caller). Two callers pruning one folder
// at once may both try to delete a file; the second attempt fails and is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/fsutil.h"

namespace orvel_launcher::report {

// The reports folder: "reports" in the data folder.
inline constexpr std::string_view kReportsFolder = "reports";

// How many archives the reports folder keeps.
inline constexpr std::size_t kKeptReports = 10;
// A crash report counts while it is younger than 72 hours.
inline constexpr std::int64_t kRecentCrashSeconds = 259'200;

// An archive in a listing: its modification time (nanoseconds since the Unix epoch, 0 when it
// cannot be read) and its name in the folder.
struct ListedArchive {
  std::int64_t mtime_ns;
  std::string name;
};

// True when the part of `name` after its last "." is exactly "zip" and that "." is not the
// name's first character.
bool is_zip(std::string_view name);

// The name of a report archive: "Orvel problem report {stamp} {id}.zip", with " answer" before
// ".zip" for an answer's archive; `stamp` is the local time as "%Y-%m-%d %H%M".
std::string archive_name(std::string_view stamp, std::string_view id, bool answer);

// True for a name `archive_name` gives: a stamp of that form and a safe report id
// (report_service.h). The user's own archives never have it.
bool is_report_archive(std::string_view name);

// The launcher's archives (`is_report_archive`) among the entries of the folder `folder` of
// `tree`, in listing order, with the time of the entry itself (a link is not followed). A folder
// that is missing, unreadable or a link (never followed) gives none.
std::vector<ListedArchive> report_files(orvel_core::fsutil::Tree& tree, std::string_view folder);

// Deletes every archive of the launcher in the folder `folder` of `tree` but the ten newest
// (equal times keep listing order); nothing else there is touched, the user's own ".zip" files
// included. A folder named like an archive counts but stays; failures are ignored.
void prune_reports(orvel_core::fsutil::Tree& tree, std::string_view folder);

// True for a crash report worth sending: the entry `name` of the folder of `tree` is a regular
// file (no link) whose name, lower-cased, contains "orvel" or "zentrafold", modified less than 72
// hours before `now_ns` (a time in the future counts; an unreadable time does not).
bool is_recent_crash_file(orvel_core::fsutil::Tree& tree, std::string_view name,
                          std::int64_t now_ns);

// The whole content of the regular file `name` of the folder of `tree` when it is at most
// `max_bytes` long, read through the door for reports: `report::kLeftOut` (report_text.h) for a
// file that is not the folder's own (it has another link); none for a symbolic link, anything
// but a regular file, a larger file or a failed read.
std::optional<std::string> read_regular_file(const orvel_core::fsutil::Tree& tree,
                                             std::string_view name, std::uint64_t max_bytes);

// The names of the regular files (no links) directly in the folder of `tree`, newest first;
// none when it cannot be read.
std::vector<std::string> files_newest_first(orvel_core::fsutil::Tree& tree);

}  // namespace orvel_launcher::report
