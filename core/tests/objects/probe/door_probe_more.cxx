// A source of the .cxx kind.
#include <cstdio>

#include "door_probe.h"

namespace orvel_probe {

int rename_from_cxx(const char* from, const char* to) {
  return std::rename(from, to);  // planted: cxx
}

}  // namespace orvel_probe
