// A source of the .cxx kind.
#include <fcntl.h>
#include <sys/syscall.h>

#include <cstdio>

#include "door_probe.h"

namespace orvel_probe {

int rename_from_cxx(const char* from, const char* to) {
  return std::rename(from, to);  // planted: cxx
}

// The other spelling, in a macro: the place that uses it shows no call at all.
#if defined(__x86_64__)
#define ORVEL_PROBE_SYSTEM_CALL(result, number, a, b, c)     \
  __asm__ __volatile__("syscall" /* planted: __asm__ */      \
                       : "=a"(result)                        \
                       : "a"(number), "D"(a), "S"(b), "d"(c) \
                       : "rcx", "r11", "memory")
#else
#define ORVEL_PROBE_SYSTEM_CALL(result, number, a, b, c) ((void)(b))
#endif

long open_by_inline_assembly_too(const char* path) {
  long result = -1;
  ORVEL_PROBE_SYSTEM_CALL(result, SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  return result;
}

}  // namespace orvel_probe
