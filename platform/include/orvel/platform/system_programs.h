// The system programs a problem report runs to describe the machine, and where the system's
// name and version come from. macOS asks sw_vers, sysctl, system_profiler and df; Linux reads
// the os-release file and asks uname, lscpu, nproc, free and lspci. A program that is not
// installed is still listed: the report shows why it could not run. Pure data; safe from any
// thread.
#pragma once

#include <span>
#include <string_view>

namespace orvel::platform {

struct SystemProgram {
  std::string_view path;  // absolute; run without a shell
  std::span<const std::string_view> args;
  int limit_seconds;  // the program is killed when it runs longer
};

// The programs in the order their outputs appear in the report.
std::span<const SystemProgram> system_programs();

// The os-release files to try, in order, for the system's name and version; empty where a
// program (sw_vers) prints them itself.
std::span<const std::string_view> os_release_files();

}  // namespace orvel::platform
