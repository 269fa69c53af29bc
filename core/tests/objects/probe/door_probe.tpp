// Included by door_probe.cpp: a template, instantiated there.
#include <cstdio>

namespace orvel_probe::tpp {

template <typename Char>
std::FILE* open_stream(const Char* path) {
  return std::fopen(path, "r");  // planted: tpp
}

}  // namespace orvel_probe::tpp
