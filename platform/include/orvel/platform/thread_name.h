// Names of threads as the system shows them (debuggers, ps, crash reports).
//
// Linux keeps 15 bytes of a thread's name, macOS 63; a longer name is cut to that length, never
// inside a UTF-8 sequence. Each function acts on the calling thread only.
#pragma once

#include <string>
#include <string_view>

namespace orvel::platform {

// The longest name, in bytes, the system keeps.
std::size_t max_thread_name_bytes();

// `name` cut to at most `max_bytes` bytes, backing off to the start of a UTF-8 sequence.
std::string_view fit_thread_name(std::string_view name, std::size_t max_bytes);

// Names the calling thread; returns 0 or the error number.
int set_current_thread_name(std::string_view name);

// The calling thread's name as the system holds it (empty when it cannot be read).
std::string current_thread_name();

}  // namespace orvel::platform
