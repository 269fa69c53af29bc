/*
 * Marks descriptors above standard error close-on-exec, then replaces the running program through
 * execv.
 */
#include "orvel/platform/replace_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#ifdef __linux__
#include <linux/close_range.h>
#endif

namespace orvel::platform {

namespace {

void close_on_exec_above_stderr() {
#ifdef __linux__
  // One call on Linux 5.11 and later.
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  // 1024 stands in when sysconf reports no limit.
  const int end = open_max > 0 ? static_cast<int>(open_max) : 1024;
  for (int fd = STDERR_FILENO + 1; fd < end; ++fd) {
    // A number that is not open gives -1 and is skipped.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

int replace_process(const char* path, char* const argv[]) {
  close_on_exec_above_stderr();
  ::execv(path, argv);
  // Reached only if execv failed.
  return errno;
}

}  // namespace orvel::platform
