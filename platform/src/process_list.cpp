/*
 * Lists the executables of running processes as text, one per line. On macOS it runs ps and
 * collects its standard output through a pipe; elsewhere it reads the "exe" link of each numbered
 * folder in /proc. A failure to start either way returns an error code with empty text, while
 * single processes that cannot be read under /proc are skipped.
 */
#include "orvel/platform/process_list.h"

#include <cerrno>
#include <string_view>

#ifdef __APPLE__
#include "orvel/platform/pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#else
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "orvel/platform/file_ops.h"
#endif

namespace orvel::platform {

#ifdef __APPLE__

ProcessList running_executables() {
  ProcessList out;
  FileHandle read_end, write_end;
  if (const int rc = open_pipe(read_end, write_end)) return {{}, rc};
  const int pipe_fds[2] = {read_end.get(), write_end.get()};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // Standard error is captured only to keep it off the launcher's own; nothing reads it.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  char arg0[] = "/bin/ps";
  char arg1[] = "-axo";
  // The empty heading after "=" keeps ps from printing a header line.
  char arg2[] = "comm=";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/bin/ps", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy must be closed before reading; while it is open, read would never report the
  // end and the loop would hang.
  write_end.reset();
  if (rc != 0) return {{}, rc};
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  read_end.reset();
  int status = 0;
  // Collects the child so that it does not remain a zombie.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {{}, errno};
  }
  return out;
}

#else

ProcessList running_executables() {
  static constexpr std::string_view kDeleted = " (deleted)";
  FileHandle proc;
  std::vector<std::string> names;
  int rc = open_folder("/proc", proc);
  if (rc == 0) rc = list_folder(proc.get(), names);
  if (rc != 0) return {{}, rc};
  ProcessList out;
  std::string link;
  char target[PATH_MAX];
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    link.assign("/proc/").append(name).append("/exe");
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // A result that fills the buffer may be cut short, so it is dropped like an unreadable link.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    std::string_view path(target, static_cast<std::size_t>(n));
    // Linux adds this suffix once the executable's file is unlinked, for instance when replaced
    // during an update.
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    out.text.append(path).push_back('\n');
  }
  return out;
}

#endif

}  // namespace orvel::platform
