// Included by door_probe.cpp: a template, instantiated there.
#include <unistd.h>

namespace orvel_probe::ipp {

template <typename Char>
int unlink(const Char* path) {
  return ::unlink(path);  // planted: ipp
}

}  // namespace orvel_probe::ipp
