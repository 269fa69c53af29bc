#include "orvel/platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvel::platform {

int open_pipe(FileHandle& read_end, FileHandle& write_end) {
  int fds[2];
#ifdef __APPLE__
  // The system has no pipe2: the flags follow at once, leaving open only the moment between.
  if (::pipe(fds) != 0) return errno;
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return error;
    }
  }
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#endif
  read_end = FileHandle(fds[0]);
  write_end = FileHandle(fds[1]);
  return 0;
}

}  // namespace orvel::platform
