/*
 * Holds constant tables, chosen by platform, of system programs with their arguments and of the
 * files that describe the OS release. The two functions return spans over static storage, so they
 * stay valid while the process runs.
 */
#include "orvel/platform/system_programs.h"

namespace orvel::platform {

namespace {

#ifdef __APPLE__
// An array needs at least one element, so kPrograms takes a span of length 0 over it to say "no
// arguments".
constexpr std::string_view kNoArgs[] = {""};
constexpr std::string_view kSysctlArgs[] = {"machdep.cpu.brand_string", "hw.memsize", "hw.ncpu"};
constexpr std::string_view kProfilerArgs[] = {"SPDisplaysDataType"};
constexpr std::string_view kDfArgs[] = {"-h", "/"};
constexpr SystemProgram kPrograms[] = {
    {"/usr/bin/sw_vers", std::span(kNoArgs, 0), 5},
    {"/usr/sbin/sysctl", kSysctlArgs, 5},
    {"/usr/sbin/system_profiler", kProfilerArgs, 20},
    {"/bin/df", kDfArgs, 5},
};
// Again only the backing for a span of length 0: on macOS os_release_files returns no paths.
constexpr std::string_view kOsReleaseFiles[] = {""};
constexpr std::span<const std::string_view> kOsRelease(kOsReleaseFiles, 0);
#else
constexpr std::string_view kNoArgs[] = {""};
constexpr std::string_view kUnameArgs[] = {"-a"};
constexpr std::string_view kFreeArgs[] = {"-b"};
// lspci stands where system_profiler's display list stands on macOS, with the same time limit.
constexpr SystemProgram kPrograms[] = {
    {"/usr/bin/uname", kUnameArgs, 5},
    {"/usr/bin/lscpu", std::span(kNoArgs, 0), 5},
    {"/usr/bin/nproc", std::span(kNoArgs, 0), 5},
    {"/usr/bin/free", kFreeArgs, 5},
    {"/usr/bin/lspci", std::span(kNoArgs, 0), 20},
};
constexpr std::string_view kOsReleaseFiles[] = {"/etc/os-release", "/usr/lib/os-release"};
constexpr std::span<const std::string_view> kOsRelease(kOsReleaseFiles);
#endif

}  // namespace

std::span<const SystemProgram> system_programs() {
  return kPrograms;
}

std::span<const std::string_view> os_release_files() {
  return kOsRelease;
}

}  // namespace orvel::platform
