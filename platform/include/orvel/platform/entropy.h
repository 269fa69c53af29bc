// The system's secure random source.
#pragma once

#include <cstddef>

namespace orvel::platform {

// Fills `size` bytes (at most 256, the system call's limit) from getentropy.
// Returns 0 on success, else the error number (positive) or -1 for a failure without one.
int get_entropy(void* buffer, std::size_t size);

}  // namespace orvel::platform
