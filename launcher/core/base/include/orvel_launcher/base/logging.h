// The launcher's log: every record of level info and above, from the launcher and from the
// engine (orvel/log.h), goes to the file "launcher.log" in the log folder and to a copy on
// standard output, one line each:
//
//   [2026-03-01][09:05:07][INFO][orvel_launcher::launcher] message
//
// (date and time in UTC, the level in capitals, the target naming the module; a message longer
// than `log::kMaxMessageBytes` cut with the mark "…[{} more bytes]"). The file lies in
// the log folder and is reached through its door (fsutil::Tree): a link in its place is never
// written through, deleted or replaced, nor anything beyond it. The file is the user's alone (0600;
// one left readable by others is narrowed when opened). It is kept at most 5,000,000 bytes long:
// when a line would take a non-empty file past the cap, the file is renamed "launcher.log.1"
// (replacing an older one) and a new, empty file takes its name before the line is written; a file
// already at or above the cap when logging starts is renamed the same way. So what the launcher
// logged in the last cap's worth of bytes is always on disk, in one file or the two, and a problem
// report attaches both. The size is read from the file before each line: lines that another launch
// appends (`append_record`) count too, and the file passes the cap only by the lines appended
// since the owner's last line. A line longer than the cap itself is cut to fit an empty file, never
// written past it. When the file cannot be renamed (a folder at the other name), it is started
// afresh instead, with a line saying so.
//
// Built on spdlog sinks with our own formatter and file sink. `Logging::start` is called once by
// the program entry; while the returned object lives, the engine's log records go here. Writing
// is safe from any thread; each sink serialises its own writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"

namespace orvel_launcher::logging {

inline constexpr std::string_view kFileName = "launcher.log";
// The full file before the current one.
inline constexpr std::string_view kPreviousFileName = "launcher.log.1";
inline constexpr std::uint64_t kMaxFileBytes = 5'000'000;

struct Options {
  std::shared_ptr<const orvel_core::fsutil::Tree> folder;  // the log folder's door
  std::uint64_t max_file_bytes = kMaxFileBytes;
  std::FILE* console = stdout;  // where the copy goes; null for none
};

// One record as its line, line feed included.
std::string format_line(std::chrono::system_clock::time_point at, orvel_core::log::Level level,
                        std::string_view target, std::string_view message);

// One record from a launch that does not own the log (another copy runs and keeps it): appended
// to the file in `options.folder` in one write, never renaming it (the owner writes on into the
// file it holds open; it keeps the cap at its next line), and copied to the console. Errors: `Io`
// "create" or "write" for the file (a link in its place: "create" with ELOOP).
orvel_core::Status append_record(const Options& options, orvel_core::log::Level level,
                                 std::string_view target, std::string_view message);

class Logging {
 public:
  // Opens the log file in the log folder (renaming one at or above the cap) and routes the
  // engine's log records into the file and the console. Errors: `Io` "open" for a door of its
  // own, "create" for the file (a link in its place: ELOOP).
  static orvel_core::Result<std::unique_ptr<Logging>> start(Options options);

  // Routes the engine's records back where they went before.
  ~Logging();
  Logging(const Logging&) = delete;
  Logging& operator=(const Logging&) = delete;

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Sinks;
  Logging(std::filesystem::path file, std::shared_ptr<Sinks> sinks);

  std::filesystem::path file_;
  std::shared_ptr<Sinks> sinks_;
  orvel_core::log::Sink previous_;
};

}  // namespace orvel_launcher::logging
