#include "orvel_launcher/base/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"

namespace orvel_launcher::logging {
namespace {

using orvel_core::Error;
using orvel_core::error::IoOp;
using orvel_core::log::Level;

constexpr mode_t kFileMode = 0600;
constexpr std::string_view kLogTarget = "orvel_launcher::logging";
constexpr std::string_view kNotKept =
    "the full log could not be kept as {} and was started afresh: {}";

// Our levels, spdlog's, and the word a line shows.
struct LevelName {
  Level level;
  spdlog::level::level_enum spdlog_level;
  std::string_view word;
};
constexpr LevelName kLevels[] = {
    {Level::Error, spdlog::level::err, "ERROR"},   {Level::Warn, spdlog::level::warn, "WARN"},
    {Level::Info, spdlog::level::info, "INFO"},    {Level::Debug, spdlog::level::debug, "DEBUG"},
    {Level::Trace, spdlog::level::trace, "TRACE"},
};

const LevelName& name_of(Level level) {
  for (const auto& name : kLevels) {
    if (name.level == level) return name;
  }
  return kLevels[2];
}

Level from_spdlog(spdlog::level::level_enum level) {
  for (const auto& name : kLevels) {
    if (name.spdlog_level == level) return name.level;
  }
  return level == spdlog::level::critical ? Level::Error : Level::Info;
}

// Our line layout; the record's logger name carries its target.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line =
        format_line(msg.time, from_spdlog(msg.level),
                    std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// The log file for appending, the user's alone: created 0600, and a file left readable by others
// (an earlier version made it 0644) is narrowed to 0600. Always O_APPEND, also for a file just
// started afresh: a later launch appends its line beside the owner's descriptor (`append_record`),
// and a descriptor writing at its own offset would overwrite that line with its next one.
// Through the door: it never waits for a peer of a FIFO at the name, nor passes a link, and what
// is not the launcher's own file there (a link, a FIFO, a file with another link) is
// replaced by a new one before anything is appended or its mode changed.
orvel_core::Result<orvel::platform::FileHandle> open_log(const orvel_core::fsutil::Tree& folder) {
  auto fd = folder.open_own_file(kFileName, O_WRONLY | O_APPEND, kFileMode);
  if (!fd) {
    // The file's own word: it is created when it is missing.
    const auto* io = fd.error().as<orvel_core::error::Io>();
    return std::unexpected(io ? Error::io(IoOp::Create, folder.shown(kFileName), io->source)
                              : std::move(fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && (st.st_mode & 07777) != kFileMode)
    (void)orvel::platform::set_mode(fd->get(), kFileMode);
  return fd;
}

// Writes whole lines to one file; when a line would take it past the cap, the full file is kept
// as the previous one and a new file takes its place. The size is the file's own, read before each
// line: another launch's appended lines count as much as the owner's.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(orvel_core::fsutil::Tree folder, std::uint64_t cap)
      : base_sink(std::make_unique<LineFormatter>()), folder_(std::move(folder)), cap_(cap) {}

  // Opens the file for appending, keeping it as the previous one when it is already at or above
  // the cap. Opened first in either case, so that the file kept is narrowed to the user's alone
  // as well.
  orvel_core::Status open() {
    if (auto opened = open_file(); !opened) return opened;
    return file_size() >= cap_ ? rotate() : orvel_core::Status{};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view line(formatted.data(), formatted.size());
    // A line the file cannot hold even alone is cut to fit it: a file of its own would still pass
    // the cap.
    std::string fitted;
    if (line.size() > cap_) {
      fitted = orvel_core::log::quote(line.substr(0, line.size() - 1),
                                      static_cast<std::size_t>(cap_) - 1) +
               "\n";
      line = fitted;
    }
    // A file that could not be reopened earlier is tried again with every line.
    if (!fd_.valid() && !open_file()) return;
    if (const std::uint64_t size = file_size(); size > 0 && size + line.size() > cap_ && !rotate())
      return;
    write_line(line);
  }
  void flush_() override {}

 private:
  // What the file holds now; 0 when it cannot be told (the line then goes where the file is).
  std::uint64_t file_size() const {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  void write_line(std::string_view line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_.get(), data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // The full file becomes the previous one, replacing an older one, and a new file takes its
  // name. One rename: whenever the process stops, each line is in one of the two files, and the
  // last cap's worth of them is on disk. A line another launch appends meanwhile lands in
  // whichever file it opened. When the file cannot be kept (a folder at the previous one's name),
  // it is started afresh instead, so that the cap still holds, and the new file says why.
  orvel_core::Status rotate() {
    fd_.reset();
    orvel_core::Status kept;
    // Only a file is kept: what else stands at the name is left alone, and the open refuses it.
    if (auto st = folder_.status(kFileName); st && *st && S_ISREG((*st)->st_mode)) {
      kept = folder_.move(folder_, kFileName, kPreviousFileName);
      if (!kept) {
        // No truncation: the file is deleted, so what the new one holds is a line another launch
        // appended in between, which stays.
        if (auto removed = folder_.remove_file(kFileName); !removed) return removed;
      }
    }
    if (auto opened = open_file(); !opened) return opened;
    if (!kept) {
      write_line(format_line(std::chrono::system_clock::now(), Level::Warn, kLogTarget,
                             fmt::format(kNotKept, kPreviousFileName, kept.error().message())));
    }
    return {};
  }
  orvel_core::Status open_file() {
    auto fd = open_log(folder_);
    if (!fd) return std::unexpected(std::move(fd.error()));
    fd_ = std::move(*fd);
    return {};
  }

  orvel_core::fsutil::Tree folder_;  // under mutex_ once logging runs
  const std::uint64_t cap_;
  orvel::platform::FileHandle fd_;  // under mutex_ once logging runs
};

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ConsoleSink(std::FILE* out) : base_sink(std::make_unique<LineFormatter>()), out_(out) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  void flush_() override { std::fflush(out_); }

 private:
  std::FILE* out_;
};

}  // namespace

struct Logging::Sinks {
  std::vector<std::shared_ptr<spdlog::sinks::sink>> all;

  void write(const orvel_core::log::Record& record) const {
    if (record.level > Level::Info) return;
    const spdlog::details::log_msg msg(
        spdlog::string_view_t(record.target.data(), record.target.size()),
        name_of(record.level).spdlog_level,
        spdlog::string_view_t(record.message.data(), record.message.size()));
    for (const auto& sink : all)
      sink->log(msg);
  }
};

std::string format_line(std::chrono::system_clock::time_point at, Level level,
                        std::string_view target, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     name_of(level).word, target,
                     orvel_core::log::quote(message, orvel_core::log::kMaxMessageBytes));
}

orvel_core::Status append_record(const Options& options, Level level, std::string_view target,
                                 std::string_view message) {
  const std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  if (options.console != nullptr) {
    std::fwrite(line.data(), 1, line.size(), options.console);
    std::fflush(options.console);
  }
  auto fd = open_log(*options.folder);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // One write: O_APPEND puts it whole after whatever the owner has written.
  if (::write(fd->get(), line.data(), line.size()) < 0)
    return std::unexpected(Error::io_errno(IoOp::Write, options.folder->shown(kFileName)));
  return {};
}

orvel_core::Result<std::unique_ptr<Logging>> Logging::start(Options options) {
  auto folder = options.folder->clone();
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto file = options.folder->shown(kFileName);
  auto file_sink = std::make_shared<CappedFileSink>(std::move(*folder), options.max_file_bytes);
  if (auto opened = file_sink->open(); !opened) return std::unexpected(std::move(opened.error()));
  auto sinks = std::make_shared<Sinks>();
  sinks->all.push_back(std::move(file_sink));
  if (options.console != nullptr)
    sinks->all.push_back(std::make_shared<ConsoleSink>(options.console));
  return std::unique_ptr<Logging>(new Logging(std::move(file), std::move(sinks)));
}

Logging::Logging(std::filesystem::path file, std::shared_ptr<Sinks> sinks)
    : file_(std::move(file)), sinks_(std::move(sinks)) {
  previous_ = orvel_core::log::set_sink(
      [sinks = sinks_](const orvel_core::log::Record& record) { sinks->write(record); });
}

Logging::~Logging() {
  orvel_core::log::set_sink(std::move(previous_));
}

}  // namespace orvel_launcher::logging
