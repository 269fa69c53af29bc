// Pipes for talking to child processes.
//
// Both ends are created close-on-exec: a program started by another thread at the same moment
// never inherits them (an inherited write end would keep the reader from ever seeing the end of
// the output). Safe to call from any thread.
#pragma once

#include "orvel/platform/file_ops.h"

namespace orvel::platform {

// Opens a pipe; on success `read_end` and `write_end` own its two ends. Returns 0 or the error
// number.
int open_pipe(FileHandle& read_end, FileHandle& write_end);

}  // namespace orvel::platform
