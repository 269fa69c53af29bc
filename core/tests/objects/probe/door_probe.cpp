#include "door_probe.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "door_probe.inl"
#include "door_probe.ipp"
#include "door_probe.tpp"

// An open the text never spells at the place it happens.
#define ORVEL_PROBE_OPEN(path) ::open(path, O_RDONLY | O_CLOEXEC)

namespace orvel_probe {

int open_through_macro(const char* path) {
  return ORVEL_PROBE_OPEN(path);  // planted: macro
}

int open_through_pointer(int dir, const char* name) {
  auto f = &::openat;                         // planted: pointer
  return f(dir, name, O_RDONLY | O_CLOEXEC);  // planted: pointer
}

OpenAt openat_address() {
  return &::openat;  // planted: address
}  // planted: address

long open_by_system_call(int dir, const char* name) {
  return ::syscall(SYS_openat, dir, name, O_RDONLY | O_CLOEXEC);  // planted: syscall
}

int open_split_over_lines(const char* path) {  // planted: split
  return ::open                                // planted: split
      (path, O_RDONLY | O_CLOEXEC);            // planted: split
}

bool remove_through_filesystem(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::remove(path, ec);  // planted: filesystem
}

bool list_through_filesystem(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::directory_iterator listing(path, ec);  // planted: listing
  return !ec && listing != std::filesystem::directory_iterator();
}

int create_from_inl(const char* path) {
  return inl::create(path);
}

int unlink_from_ipp(const char* path) {
  return ipp::unlink(path);
}

void* open_stream_from_tpp(const char* path) {
  return tpp::open_stream(path);
}

const OpenAt kOpeners[1] = {&::openat};  // planted: table

}  // namespace orvel_probe
