// A descriptor of a child process, to wait for its end without polling.
//
// Safe from any thread.
#pragma once

#include <sys/types.h>

#include "orvel/platform/file_ops.h"

namespace orvel::platform {

// A descriptor that becomes readable (poll(2) POLLIN) once the process `pid` has ended:
// pidfd_open(2) on Linux. Invalid where the system has no such descriptor or refuses it (the
// caller then waits another way).
FileHandle process_handle(pid_t pid);

}  // namespace orvel::platform
