// The probe's functions: each opens, creates, lists or removes a file around the file seam in a
// way that a reading of the source text would miss. They are compiled and never linked or run;
// the object check must name every one (object_calls_test.cpp). A comment "planted: NAME" marks
// each line the check may name for the place NAME: the call's own, and where an optimiser puts
// the code of a function that is only that call, its first or last line.
#pragma once

#include <filesystem>
#include <string>

namespace orvel_probe {

int open_through_macro(const char* path);
int open_through_pointer(int dir, const char* name);
using OpenAt = int (*)(int, const char*, int, ...);
OpenAt openat_address();
long open_by_system_call(int dir, const char* name);
int open_split_over_lines(const char* path);
// An open in a function of its own that the optimiser inlines into this one, in a lambda, and in
// a lambda that a std::function calls (the library's code holds the lambda's).
int open_through_helper(const char* path);
int open_in_lambda(const char* path);
int open_in_function(const char* path);
bool remove_through_filesystem(const std::filesystem::path& path);
// The standard library's inline constructor calls the listing one: the place is the caller's.
bool list_through_filesystem(const std::filesystem::path& path);
int create_from_inl(const char* path);
int unlink_from_ipp(const char* path);
void* open_stream_from_tpp(const char* path);
int rename_from_cxx(const char* from, const char* to);

// Calls that reach a file another way: a lookup of `open` at run time, a library loaded by its
// path, a local socket bound to a path, a shell, the working folder, raw system call
// instructions in inline assembly.
void* open_looked_up();
void* load_library(const char* path);
int bind_local_socket(const char* path);
int run_shell(const char* command);
void* run_shell_piped(const char* command);
int change_folder(const char* path);
long open_by_inline_assembly(const char* path);
long open_by_inline_assembly_too(const char* path);

// Libraries' own ways to a file by its path (door_probe_libraries.cpp): fmt's output file and
// spdlog's file sinks.
void write_through_fmt(const char* path);
void log_to_basic_file(const std::string& path);
void log_to_rotating_file(const std::string& path);
void log_to_daily_file(const std::string& path);

// A table of openers: the address lies in data, not in code.
extern const OpenAt kOpeners[1];

}  // namespace orvel_probe
