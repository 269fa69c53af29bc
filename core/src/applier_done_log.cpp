// The staging folder's done log of the applier module.
#include "applier_done_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orvel/applier.h"
#include "orvel/fsutil.h"
#include "orvel/util.h"

namespace orvel_core::applier::detail {

namespace fs = std::filesystem;
namespace platform = orvel::platform;
using error::IoOp;
using error::SystemError;

namespace {

// What the log says: the paths of its complete lines, and where its last complete line ends.
struct Contents {
  std::unordered_set<std::string> paths;
  std::uint64_t complete_length = 0;
};

// Reads the open log `fd` from its start as far as it can be read. Only a line that ends in a
// line feed counts: a last line without one was cut short (a full disk, a power cut) and may be
// the beginning of another path. Reading stops at the first read failure, where the log passes
// `limit` and at the first line that is not UTF-8; the lines before count.
Contents read_log(int fd, std::size_t limit) {
  Contents log;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !reserve_within(text, static_cast<std::size_t>(n), limit)) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const auto last_feed = text.rfind('\n');
  if (last_feed == std::string::npos) return log;
  log.complete_length = last_feed + 1;
  std::string_view rest = std::string_view(text).substr(0, log.complete_length);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!error::is_utf8(line)) break;
    if (!line.empty()) log.paths.emplace(line);
  }
  return log;
}

Error open_error(const fs::path& path, int code) {
  return Error::io(IoOp::Open, path, SystemError::from_errno(code));
}

}  // namespace

Result<std::unordered_set<std::string>> DoneLog::open(const fsutil::Tree& tree,
                                                      std::string_view rel) {
  std::lock_guard lock(mutex_);
  // Read through the descriptor it is appended to: only the launcher's own log is believed.
  auto file = tree.open_own_file(rel, O_RDWR | O_APPEND, fsutil::kFileMode);
  if (!file) return std::unexpected(std::move(file.error()));
  file_ = std::move(*file);
  auto [paths, complete_length] = read_log(file_.get(), limit_);
  const fs::path path = tree.shown(rel);
  struct stat status;
  if (::fstat(file_.get(), &status) != 0) return std::unexpected(open_error(path, errno));
  // A cut last line (or whatever could not be read) would run into the next path appended and
  // name another file: it goes, and the log ends with its last complete line.
  if (static_cast<std::uint64_t>(status.st_size) != complete_length) {
    if (int rc = platform::truncate_file(file_.get(), complete_length)) {
      return std::unexpected(open_error(path, rc));
    }
  }
  size_ = complete_length;
  return std::move(paths);
}

Status DoneLog::append(std::span<const std::string_view> paths) {
  std::string lines;
  for (const auto path : paths) {
    lines += path;
    lines += '\n';
  }
  std::lock_guard lock(mutex_);
  const auto failed = [](int rc) {
    return std::unexpected(Error::io(IoOp::Write, std::string_view(text::kDoneLog),
                                     rc != 0
                                         ? SystemError::from_errno(rc)
                                         : SystemError::custom(std::string(fsutil::kShortWrite))));
  };
  if (torn_) return failed(EIO);
  if (lines.size() > limit_ - size_) return {};
  std::string_view rest = lines;
  while (!rest.empty()) {
    std::size_t written = 0;
    const int rc = platform::write_some(file_.get(), rest.data(), rest.size(), written);
    if (rc != 0 || written == 0) {
      // Part of the lines may have landed: cut it off, or the next line would run into it.
      // Should the cut fail too, nothing more is appended in this run, and the next run cuts the
      // last line (it lacks its line feed).
      torn_ = platform::truncate_file(file_.get(), size_) != 0;
      return failed(rc);
    }
    rest.remove_prefix(written);
  }
  size_ += lines.size();
  return {};
}

}  // namespace orvel_core::applier::detail
