/*
 * Lists, sorts and prunes report archives, and filters and reads files with limits on type, age
 * and size. The folder functions share one listing helper and one time helper, and both swallow
 * errors: an unreadable folder counts as empty, an unreadable time as the epoch. Type checks use
 * lstat, so a symbolic link does not pass as a file, while sorting by path follows links.
 */
#include "orvel_launcher/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/file_time.h"
#include "orvel/util.h"
#include "report_common.h"

namespace orvel_launcher::report {

namespace fs = std::filesystem;

namespace {

// With `follow` a link answers its target's time, otherwise its own. A path that cannot be
// examined answers 0, so it sorts behind files with later times.
std::int64_t mtime_or_epoch(const fs::path& path, bool follow) {
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 ? orvel::platform::mtime_ns(st) : 0;
}

// The entries of `folder` itself in listing order; entries the listing cannot deliver are
// skipped, an unreadable folder gives none.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  return out;
}

}  // namespace

// The last dot decides and case counts: "a.b.zip" passes, while "a.ZIP" and a bare ".zip", whose
// only dot is at 0, do not.
bool is_zip(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "zip";
}

// Reads both times on every call, so its answers can change during a sort if the files do.
bool newest_first(const fs::path& a, const fs::path& b) {
  return mtime_or_epoch(a, true) > mtime_or_epoch(b, true);
}

// Paths with equal times keep their incoming order.
void sort_newest_first(std::vector<fs::path>& paths) {
  // Reading each time once keeps the order consistent while files change under the sort.
  std::vector<std::pair<std::int64_t, fs::path>> timed;
  timed.reserve(paths.size());
  for (auto& p : paths)
    timed.emplace_back(mtime_or_epoch(p, true), std::move(p));
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  paths.clear();
  for (auto& [t, p] : timed)
    paths.push_back(std::move(p));
}

std::vector<ListedArchive> report_files(const fs::path& folder) {
  std::vector<ListedArchive> out;
  for (auto& path : list_folder(folder)) {
    if (!is_zip(path.filename().native())) continue;
    // The braces evaluate left to right, so the time is read before the path is moved away.
    out.push_back({mtime_or_epoch(path, false), std::move(path)});
  }
  return out;
}

// Whatever is_zip accepts takes one of the kept places, even a folder named like an archive.
void prune_reports(const fs::path& folder) {
  auto archives = report_files(folder);
  std::stable_sort(archives.begin(), archives.end(),
                   [](const auto& x, const auto& y) { return x.mtime_ns > y.mtime_ns; });
  for (std::size_t i = kKeptReports; i < archives.size(); ++i) {
    // A folder fails to delete and stays, as it should.
    (void)orvel_core::fsutil::remove_file(archives[i].path);
  }
}

bool is_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_recent_crash_file(const fs::path& path, std::int64_t now_ns) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string name =
      detail::ascii_lower(orvel_core::error::utf8_lossy(path.filename().native()));
  if (name.find("orvel") == std::string::npos && name.find("zentrafold") == std::string::npos) {
    return false;
  }
  const std::int64_t mtime = orvel::platform::mtime_ns(st);
  constexpr std::int64_t kWindow = kRecentCrashSeconds * 1'000'000'000;
  // A time ahead of the clock counts as recent; an age of exactly kRecentCrashSeconds does not.
  return mtime > now_ns || now_ns - mtime < kWindow;
}

std::optional<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  orvel::platform::FileHandle file;
  if (orvel::platform::open_file(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, file) != 0) {
    return std::nullopt;
  }
  const int fd = file.get();
  std::optional<std::string> out;
  struct stat st {};
  // The size comes from the open descriptor, so it belongs to the file being read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only reaching the end of the file fills the result; after a read error the partial bytes
        // are dropped. An empty file gives an empty string, not nullopt.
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

std::vector<fs::path> files_newest_first(const fs::path& folder) {
  std::vector<fs::path> files;
  for (auto& path : list_folder(folder))
    if (is_file(path)) files.push_back(std::move(path));
  sort_newest_first(files);
  return files;
}

}  // namespace orvel_launcher::report
