// What the file-operation seam tells the power-cut model (power_cut.h) about each operation. Every
// hook returns at once while no `PowerCut` records. Test builds only; safe from any thread.
#pragma once

#ifdef ORVEL_FAULT_INJECTION

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace orvel::platform::power_cut_hooks {

// EIO when operation number `op` (the process's count) comes at or after the chosen cut, else 0.
int refuse(std::uint64_t op);

// Before an open: whether `path` exists (only asked when the open may create it).
bool exists_before_open(const char* path, int flags);
// After a successful open; `existed` is what `exists_before_open` answered.
void opened(int fd, const char* path, int flags, bool existed);
// Before a descriptor is closed.
void closing(int fd);

// After successful changes of a file's data, length or permission bits. `offset` is where the
// write began.
void wrote(int fd, const void* data, std::size_t size, std::uint64_t offset);
// The same for a write at the descriptor's position, which has moved past it.
void wrote_here(int fd, const void* data, std::size_t size);
void resized(int fd, std::uint64_t size);
void mode_set(int fd, mode_t mode);
void mode_set(const char* path, mode_t mode);

// A full flush of a file or a folder: records it as durable and answers true while recording
// (the caller then skips the system call), else false.
bool flushed(int fd);

// After a folder was made.
void made_folder(const char* path);

}  // namespace orvel::platform::power_cut_hooks

#endif
