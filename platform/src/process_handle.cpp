#include "orvel/platform/process_handle.h"

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace orvel::platform {

FileHandle process_handle(pid_t pid) {
#ifdef __linux__
  // glibc 2.36 has no wrapper of its own for this call.
  return FileHandle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return FileHandle();
#endif
}

}  // namespace orvel::platform
