// The probe's functions: each opens, creates, lists or removes a file around the file seam in a
// way that a reading of the source text would miss. They are compiled and never linked or run;
// the object check must name every one (object_calls_test.cpp). A comment "planted: NAME" marks
// each line the check may name for the place NAME: the call's own, and where an optimiser puts
// the code of a function that is only that call, its first or last line.
#pragma once

#include <filesystem>

namespace orvel_probe {

int open_through_macro(const char* path);
int open_through_pointer(int dir, const char* name);
using OpenAt = int (*)(int, const char*, int, ...);
OpenAt openat_address();
long open_by_system_call(int dir, const char* name);
int open_split_over_lines(const char* path);
bool remove_through_filesystem(const std::filesystem::path& path);
// The standard library's inline constructor calls the listing one: the place is the caller's.
bool list_through_filesystem(const std::filesystem::path& path);
int create_from_inl(const char* path);
int unlink_from_ipp(const char* path);
void* open_stream_from_tpp(const char* path);
int rename_from_cxx(const char* from, const char* to);

// A table of openers: the address lies in data, not in code.
extern const OpenAt kOpeners[1];

}  // namespace orvel_probe
