// The executables of the running processes, for telling whether the game is running.
//
// On macOS this is the output of "/bin/ps -axo comm=" (one command path per line). On Linux,
// where ps prints only a 15-character name, it is the target of every readable
// /proc/<pid>/exe, one per line, with the kernel's " (deleted)" suffix of a replaced binary
// taken off so the line names the path the process was started from, as ps does on macOS.
// Processes whose link cannot be read (other users' processes without privilege, kernel
// threads, processes that ended meanwhile) are left out. Matching the lines against a path is
// the caller's job. Safe to call from any thread; it blocks until the list is complete.
#pragma once

#include <string>

namespace orvel::platform {

struct ProcessList {
  std::string text;  // one executable path per line, each line ending in "\n"
  int error = 0;     // 0, or the error number of the step that failed (the text is then empty)
};

ProcessList running_executables();

}  // namespace orvel::platform
