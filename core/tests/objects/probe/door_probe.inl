// Included by door_probe.cpp: an inline function whose code lands in the includer's object.
#include <fcntl.h>

namespace orvel_probe::inl {

inline int create(const char* path) {
  return ::creat(path, 0600);  // planted: inl
}

}  // namespace orvel_probe::inl
