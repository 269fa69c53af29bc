// System facts for problem reports: the outputs of a few system programs, each stopped when it
// takes too long, and the system's name and version read back from them.
//
// Everything here blocks the calling thread (the report builder's) and never fails: a program
// that cannot start or runs too long leaves a short note in its place. `run_tool` starts one
// short-lived reader thread per program; the functions keep no state and are safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvel/platform/file_ops.h"

namespace orvel_launcher::report {

// Notes standing in for a program's output.
inline constexpr std::string_view kTookTooLong = "(took too long)\n";
inline constexpr std::string_view kCouldNotStart = "({})\n";

// The most kept of one program's output: the programs print a few kilobytes.
inline constexpr std::size_t kMaxToolOutput = 1024 * 1024;
// The most an os-release file can hold: a few lines of NAME=value.
inline constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

// Runs `program` with `args` (no shell; standard input and error on the null device) and answers
// its standard output, always ending with a line break: the output when the program ends within
// `limit_seconds` and its output is valid UTF-8 of at most `kMaxToolOutput` bytes (an empty,
// ill-formed or longer output, or a failed reader, gives "\n"); "(took too long)\n" when it had to
// be killed (its output is dropped); "({})\n" with the system's error text when it cannot be
// started. The program is polled every 100 ms and reaped in every case; a killed program's reader
// thread is left to end by itself.
std::string run_tool(std::string_view program, std::span<const std::string_view> args,
                     int limit_seconds);

// The reader thread's body: everything readable from `fd` until its end (a read error ends the
// reading early), kept only when it is valid UTF-8, else "". More than `kMaxToolOutput` bytes
// give "" at once, and `fd` is closed then, so that the writer stops instead of filling memory.
// Closes `fd`.
std::string read_pipe(orvel::platform::FileHandle fd);

// The text of system.txt: the header "Collected by the Orvel Launcher on {local time} (x86_64).",
// a blank line, then the system programs' texts one after another. Where the system's name and
// version come from a file (Linux), its "ProductName:"/"ProductVersion:"/"BuildVersion:" lines
// come first. Blocks for at most the programs' time limits.
std::string system_text();

// The os-release file's NAME, VERSION_ID and BUILD_ID (quotes and escapes removed) as the lines
// "ProductName:\t{}", "ProductVersion:\t{}" and "BuildVersion:\t{}"; a missing key gives no line.
std::string os_release_facts(std::string_view os_release);

// The rest of the first line (split at "\n", each line trimmed) that starts with `prefix`,
// trimmed; none when no line does.
std::optional<std::string> sw_vers_field(std::string_view text, std::string_view prefix);

// "{name} {version}" or "{name} {version} ({build})" from the ProductName, ProductVersion and
// BuildVersion lines anywhere in `text`; "" when the name or the version is missing.
std::string os_version(std::string_view text);

// `t` as local time in the pattern "%Y-%m-%d %H:%M" followed by the UTC offset ("+01:00").
std::string local_time_with_offset(std::chrono::system_clock::time_point t);

}  // namespace orvel_launcher::report
