// The files around problem reports: which archives the reports folder keeps (the ten newest),
// and which crash reports and log files a report picks up, newest first.
//
// Stateless functions over the file system; safe from any thread. Two callers pruning one
// folder at once may both try to delete a file; the second attempt fails and is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_launcher::report {

// How many archives the reports folder keeps.
inline constexpr std::size_t kKeptReports = 10;
// A crash report counts while it is younger than 72 hours.
inline constexpr std::int64_t kRecentCrashSeconds = 259'200;

// An archive in a listing: its modification time (nanoseconds since the Unix epoch, 0 when it
// cannot be read) and its full path.
struct ListedArchive {
  std::int64_t mtime_ns;
  std::filesystem::path path;
};

// True when the part of `name` after its last "." is exactly "zip" and that "." is not the
// name's first character.
bool is_zip(std::string_view name);

// True when `a` was modified later than `b` (symbolic links followed; an unreadable time counts
// as the Unix epoch).
bool newest_first(const std::filesystem::path& a, const std::filesystem::path& b);

// Sorts `paths` newest first, stable for equal times; each file's time is read once.
void sort_newest_first(std::vector<std::filesystem::path>& paths);

// The archives (`is_zip`) among the entries of `folder`, in listing order, with the time of the
// entry itself (a link is not followed). An unreadable or missing folder gives none.
std::vector<ListedArchive> report_files(const std::filesystem::path& folder);

// Deletes every archive of `folder` but the ten newest (equal times keep listing order). A
// folder named like an archive counts but stays; failures are ignored.
void prune_reports(const std::filesystem::path& folder);

// True for a regular file that is not a symbolic link: reports never follow links, so a link
// cannot carry another file into an archive.
bool is_file(const std::filesystem::path& path);

// True for a crash report worth sending: a regular file (no link) whose name, lower-cased,
// contains "orvel" or "zentrafold", modified less than 72 hours before `now_ns` (a time in the
// future counts; an unreadable time does not).
bool is_recent_crash_file(const std::filesystem::path& path, std::int64_t now_ns);

// The whole content of the regular file at `path` when it is at most `max_bytes` long; none for
// a symbolic link, anything but a regular file, a larger file or a failed read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uint64_t max_bytes);

// The regular files (no links) of `folder` itself, newest first; none when it cannot be read.
std::vector<std::filesystem::path> files_newest_first(const std::filesystem::path& folder);

}  // namespace orvel_launcher::report
