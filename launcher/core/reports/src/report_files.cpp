/*
 * Names, finds, prunes and reads the files that a problem report is made of, all through a
 * directory tree handle. archive_name and is_report_archive are two sides of one name format, and
 * report_files and prune_reports act only on names that pass the second, so other files in the
 * folder are left alone. The remaining functions pick recent crash files, list regular files by
 * age and read one file under a size limit. Modification times are compared in nanoseconds
 * throughout.
 */
#include "orvel_launcher/reports/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/file_time.h"
#include "orvel/util.h"
#include "orvel_launcher/reports/report_common.h"
#include "orvel_launcher/reports/report_service.h"
#include "orvel_launcher/reports/report_text.h"

namespace orvel_launcher::report {

namespace fs = std::filesystem;

namespace {

// The status of the entry `rel` of `tree` itself (a link is not followed), or none.
std::optional<struct stat> entry_status(orvel_core::fsutil::Tree& tree, const std::string& rel) {
  // A failed lookup and a missing entry both become none, so callers cannot tell them apart.
  auto st = tree.status(rel);
  return st ? *st : std::nullopt;
}

// The tree's root is the empty folder, which must not put a slash in front of the name.
std::string entry(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

bool digits_at(std::string_view s, std::size_t at, std::size_t n) {
  // Keeps the indexing below in range: a name shorter than the asked span is simply no match.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

constexpr std::string_view kArchivePrefix = "Orvel problem report ";
constexpr std::string_view kAnswerSuffix = " answer";
constexpr std::string_view kZipSuffix = ".zip";

}  // namespace

// The match is case-sensitive and needs something before the dot: "a.zip" passes, while ".zip" and
// "a.ZIP" do not.
bool is_zip(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "zip";
}

// Stamp "2025-03-14 0930" and id "ab12" with answer set give "Orvel problem report 2025-03-14 0930
// ab12 answer.zip". A change to the format must be made in is_report_archive too, or new archives
// are neither listed nor pruned.
std::string archive_name(std::string_view stamp, std::string_view id, bool answer) {
  return fmt::format("{}{} {}{}{}", kArchivePrefix, stamp, id, answer ? kAnswerSuffix : "",
                     kZipSuffix);
}

// "{prefix}YYYY-MM-DD HHMM {id}[ answer].zip": the id cannot hold a space, so the suffixes are
// told apart from it.
bool is_report_archive(std::string_view name) {
  if (!name.starts_with(kArchivePrefix) || !name.ends_with(kZipSuffix)) return false;
  name.remove_prefix(kArchivePrefix.size());
  name.remove_suffix(kZipSuffix.size());
  // "2025-03-14 0930 "
  if (!digits_at(name, 0, 4) || name.size() < 16 || name[4] != '-' || !digits_at(name, 5, 2) ||
      name[7] != '-' || !digits_at(name, 8, 2) || name[10] != ' ' || !digits_at(name, 11, 4) ||
      name[15] != ' ') {
    return false;
  }
  // The date, the time and the space after each take 10 + 1 + 4 + 1 = 16 characters; what is left
  // is the id, perhaps followed by the answer suffix.
  name.remove_prefix(16);
  if (name.ends_with(kAnswerSuffix)) name.remove_suffix(kAnswerSuffix.size());
  return is_safe_report_id(name);
}

std::vector<ListedArchive> report_files(orvel_core::fsutil::Tree& tree, std::string_view folder) {
  std::vector<ListedArchive> out;
  auto names = tree.list(folder);
  if (!names) return out;
  for (auto& name : *names) {
    if (!is_report_archive(name)) continue;
    const auto st = entry_status(tree, entry(folder, name));
    // An archive whose status cannot be read gets time 0, which sorts it as the oldest, so
    // prune_reports drops it first.
    out.push_back({st ? orvel::platform::mtime_ns(*st) : 0, std::move(name)});
  }
  return out;
}

void prune_reports(orvel_core::fsutil::Tree& tree, std::string_view folder) {
  auto archives = report_files(tree, folder);
  std::stable_sort(archives.begin(), archives.end(),
                   [](const auto& x, const auto& y) { return x.mtime_ns > y.mtime_ns; });
  // The list is newest first, so the entries from index kKeptReports on are the oldest ones; with
  // two more archives than that, two are removed. With fewer, the loop does not run.
  for (std::size_t i = kKeptReports; i < archives.size(); ++i) {
    // A folder fails to delete and stays, as it should.
    (void)tree.remove_file(entry(folder, archives[i].name));
  }
}

bool is_recent_crash_file(orvel_core::fsutil::Tree& tree, std::string_view name,
                          std::int64_t now_ns) {
  const auto st = entry_status(tree, std::string(name));
  if (!st || !S_ISREG(st->st_mode)) return false;
  // Lower-cased first, so the two words below match in any ASCII letter case.
  const std::string lower = detail::ascii_lower(orvel_core::error::utf8_lossy(name));
  if (lower.find("orvel") == std::string::npos && lower.find("zentrafold") == std::string::npos) {
    return false;
  }
  const std::int64_t mtime = orvel::platform::mtime_ns(*st);
  constexpr std::int64_t kWindow = kRecentCrashSeconds * 1'000'000'000;
  // A file dated in the future counts as recent. Testing that first also means the subtraction is
  // done only when it cannot be negative.
  return mtime > now_ns || now_ns - mtime < kWindow;
}

// Gives the whole content or none: a file over max_bytes, or one that fails while being read,
// yields nothing, not a part. A file refused as not the user's own yields the kLeftOut note
// instead, so the report can show that something was skipped.
std::optional<std::string> read_regular_file(const orvel_core::fsutil::Tree& tree,
                                             std::string_view name, std::uint64_t max_bytes) {
  auto file = tree.open_report_file(name);
  if (!file) {
    if (orvel_core::fsutil::not_own(file.error())) return std::string(kLeftOut);
    return std::nullopt;
  }
  const int fd = file->get();
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only a clean end of file hands the bytes over; a read error leaves the result empty.
        if (n == 0) out = std::move(bytes);
        break;
      }
      // Grew past the limit while being read: checked before the bytes are kept, so what is
      // held never passes the limit.
      if (!orvel_core::reserve_within(bytes, static_cast<std::size_t>(n),
                                      static_cast<std::size_t>(max_bytes)))
        break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return out;
}

std::vector<std::string> files_newest_first(orvel_core::fsutil::Tree& tree) {
  std::vector<std::pair<std::int64_t, std::string>> timed;
  if (auto names = tree.list("")) {
    for (auto& name : *names) {
      const auto st = entry_status(tree, name);
      if (st && S_ISREG(st->st_mode)) timed.emplace_back(orvel::platform::mtime_ns(*st), name);
    }
  }
  // A stable sort keeps files with equal times in the order the tree listed them.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::string> files;
  files.reserve(timed.size());
  for (auto& [t, name] : timed)
    files.push_back(std::move(name));
  return files;
}

}  // namespace orvel_launcher::report
