/*
 * Gathers a text description of the machine: a header with the local time, facts from an
 * os-release file where the platform names one, and the output of the platform's system programs.
 * run_tool starts each program with its output on a pipe, which a second thread drains while the
 * calling thread waits with a time limit. os_release_facts writes the same "ProductName:" style of
 * lines that os_version looks for, so a version string can be read from such text. Failures become
 * part of the text and do not stop the collection.
 */
#include "orvel_launcher/reports/report_system.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/platform/pipe.h"
#include "orvel/platform/system_programs.h"
#include "orvel/platform/thread_name.h"
#include "orvel/util.h"
#include "orvel_launcher/reports/report_common.h"

extern char** environ;

namespace orvel_launcher::report {

namespace {

using orvel_core::error::SystemError;

constexpr std::string_view kHeader = "Collected by the Orvel Launcher on {} ({}).\n\n";
constexpr std::string_view kArch = "x86_64";
constexpr auto kPoll = std::chrono::milliseconds(100);

// Starts the program with its output on `out_fd`; answers the process id or an error number.
int spawn(std::string_view program, std::span<const std::string_view> args, int out_fd,
          pid_t& pid) {
  std::vector<std::string> owned;
  owned.emplace_back(program);
  for (const auto a : args)
    owned.emplace_back(a);
  // Pointers are taken only after the vector of strings is complete, since its growth would move
  // short strings and leave earlier pointers dangling.
  std::vector<char*> argv;
  for (auto& s : owned)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  // The child reads nothing from the launcher's input, its errors are dropped, and only its
  // standard output reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc =
      ::posix_spawn(&pid, owned.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Blocks until the child is gone, so that no zombie remains; a wait interrupted by a signal is
// started again.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string with_final_newline(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // The last non-space position exists because the first one was found. For "  ab " first is 2 and
  // last is 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// An os-release value without its quotes; inside double quotes a backslash escapes the next
// character.
std::string unquote(std::string_view v) {
  // Inside single quotes the text is taken as it stands, without escapes.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
    return std::string(v.substr(1, v.size() - 2));
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  v = v.substr(1, v.size() - 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Skips the backslash and copies what follows, so "a\"b" gives a"b; a backslash at the very
    // end has nothing to escape and is kept.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

// The first file that can be read wins. The first error is reported only when none could be read,
// and an empty list gives empty text.
std::string os_release_text() {
  std::string error;
  for (const auto file : orvel::platform::os_release_files()) {
    auto text = orvel_core::fsutil::read_file(std::filesystem::path(file), kMaxOsReleaseBytes);
    if (text) return os_release_facts(*text);
    if (error.empty()) {
      error = detail::system_reason(text.error());
    }
  }
  return error.empty() ? std::string() : fmt::format(kCouldNotStart, error);
}

}  // namespace

// Reads until every writer has closed the pipe. Output that passes kMaxToolOutput or is not valid
// UTF-8 is dropped whole, so the result is either complete valid text or empty, apart from a read
// error, which ends the text early.
std::string read_pipe(orvel::platform::FileHandle fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (!orvel_core::reserve_within(out, static_cast<std::size_t>(n), kMaxToolOutput)) return {};
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  fd.reset();
  if (!orvel_core::error::is_utf8(out)) return {};
  return out;
}

std::string run_tool(std::string_view program, std::span<const std::string_view> args,
                     int limit_seconds) {
  orvel::platform::FileHandle read_end, write_end;
  if (const int rc = orvel::platform::open_pipe(read_end, write_end); rc != 0) {
    return fmt::format(kCouldNotStart, SystemError::from_errno(rc).display());
  }
  pid_t pid = 0;
  const int rc = spawn(program, args, write_end.get(), pid);
  // The launcher's own copy of the write end must be closed, or the reader would never see the end
  // of the output.
  write_end.reset();
  if (rc != 0) return fmt::format(kCouldNotStart, SystemError::from_errno(rc).display());

  // The reader owns the read end from here on; a detached reader keeps its promise alive itself.
  auto promise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> text = promise->get_future();
  // Draining the pipe on its own thread keeps a talkative child from blocking on a full pipe,
  // where it would run into the time limit.
  std::thread reader;
  try {
    reader = std::thread([promise, fd = std::move(read_end)]() mutable {
      orvel::platform::set_current_thread_name("report-tool");
      promise->set_value(read_pipe(std::move(fd)));
    });
  } catch (const std::system_error&) {
    // The read end went with the thread that could not start; no reader is answered below.
  }

  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::seconds(limit_seconds);
  bool late = false;
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll, so the limit is checked between waits; a child that has ended is
    // noticed within about one kPoll.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      late = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start >= limit) {
      late = true;
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }

  if (late) {
    ::kill(pid, SIGKILL);
    // Follows the kill, so the blocking wait lasts only until the child's end is reported.
    reap(pid);
    // Some process started by the tool may still hold the pipe open, so joining could hang; the
    // detached thread keeps the promise and the pipe end it needs.
    if (reader.joinable()) reader.detach();
    return std::string(kTookTooLong);
  }
  if (!reader.joinable()) return "\n";
  // The child has exited and the write end here is closed, so the remaining output is read before
  // the text is taken.
  reader.join();
  return with_final_newline(text.get());
}

// Keeps three keys and ignores the rest; a repeated key overwrites the earlier value. The line
// NAME="Example" becomes "ProductName:", a tab and Example. Empty values produce no line.
std::string os_release_facts(std::string_view os_release) {
  std::string name, version, build;
  while (!os_release.empty()) {
    const auto eol = os_release.find('\n');
    const auto line = trim_ascii(os_release.substr(0, eol));
    // The rest starts after the newline; without one this was the last line, and the empty view
    // ends the loop.
    os_release = eol == std::string_view::npos ? std::string_view() : os_release.substr(eol + 1);
    const auto eq = line.find('=');
    if (line.starts_with('#') || eq == std::string_view::npos) continue;
    const auto key = line.substr(0, eq);
    std::string* slot = key == "NAME"         ? &name
                        : key == "VERSION_ID" ? &version
                        : key == "BUILD_ID"   ? &build
                                              : nullptr;
    if (slot) *slot = unquote(line.substr(eq + 1));
  }
  std::string out;
  if (!name.empty()) out += fmt::format("ProductName:\t{}\n", name);
  if (!version.empty()) out += fmt::format("ProductVersion:\t{}\n", version);
  if (!build.empty()) out += fmt::format("BuildVersion:\t{}\n", build);
  return out;
}

std::string local_time_with_offset(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  ::localtime_r(&secs, &local);
  char stamp[32];
  char zone[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  std::strftime(zone, sizeof zone, "%z", &local);  // "+0100"
  const std::string_view z(zone);
  // Only the sign-and-four-digits form is split: "+0100" becomes "+01:00", and anything else is
  // shown unchanged.
  if (z.size() != 5) return fmt::format("{} {}", stamp, z);
  return fmt::format("{} {}:{}", stamp, z.substr(0, 3), z.substr(3));
}

std::string system_text() {
  std::string out =
      fmt::format(kHeader, local_time_with_offset(std::chrono::system_clock::now()), kArch);
  if (!orvel::platform::os_release_files().empty()) out += os_release_text();
  for (const auto& program : orvel::platform::system_programs()) {
    out += run_tool(program.path, program.args, program.limit_seconds);
  }
  return out;
}

// Gives the trimmed remainder of the first line that starts with prefix, or none. A last line
// without a newline is examined too, because the end is tested after the match.
std::optional<std::string> sw_vers_field(std::string_view text, std::string_view prefix) {
  for (;;) {
    const auto eol = text.find('\n');
    const auto line = trim_ascii(text.substr(0, eol));
    if (line.starts_with(prefix)) return std::string(trim_ascii(line.substr(prefix.size())));
    if (eol == std::string_view::npos) return std::nullopt;
    text.remove_prefix(eol + 1);
  }
}

// Name and version are both required, else the result is empty; the build is optional. Name
// "Example", version "12" and build "7" give "Example 12 (7)".
std::string os_version(std::string_view text) {
  const auto name = sw_vers_field(text, "ProductName:");
  const auto version = sw_vers_field(text, "ProductVersion:");
  if (!name || !version) return {};
  if (const auto build = sw_vers_field(text, "BuildVersion:")) {
    return fmt::format("{} {} ({})", *name, *version, *build);
  }
  return fmt::format("{} {}", *name, *version);
}

}  // namespace orvel_launcher::report
