// Replacing the running program with another one (a self-update's new launcher), keeping the
// process.
//
// The new program starts with standard input, output and error and nothing else open: every
// other descriptor is made close-on-exec first, whatever left it without the flag (a web
// engine's sockets, among them a listening one the new program opens again, or the channels
// that keep its helper processes alive). Safe from any thread; the other threads end with the
// old program.
#pragma once

namespace orvel::platform {

// execv(2) of `path` with `argv` (null-terminated) after the descriptors above standard error
// are marked close-on-exec. Returns only on failure, with the error number; the descriptors then
// stay open but close-on-exec.
int replace_process(const char* path, char* const argv[]);

}  // namespace orvel::platform
