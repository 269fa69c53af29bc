#include "door_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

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

namespace {

// Called once: where the build optimises, its code lies in its caller's.
int open_in_helper(const char* path) {
  return ::open(path, O_RDONLY | O_CLOEXEC);  // planted: helper
}

}  // namespace

int open_through_helper(const char* path) {  // planted: helper
  return open_in_helper(path) + 1;           // planted: helper
}  // planted: helper

int open_in_lambda(const char* path) {                                         // planted: lambda
  const auto open_it = [path] { return ::open(path, O_RDONLY | O_CLOEXEC); };  // planted: lambda
  return open_it();
}

int open_in_function(const char* path) {
  const std::function<int()> open_it = [path] {
    return ::open(path, O_RDONLY | O_CLOEXEC);  // planted: function
  };
  return open_it();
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

void* open_looked_up() {
  return ::dlsym(RTLD_DEFAULT, "open");  // planted: dlsym
}

void* load_library(const char* path) {
  return ::dlopen(path, RTLD_NOW);  // planted: dlopen
}

int bind_local_socket(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);  // planted: bind
}

int run_shell(const char* command) {
  return std::system(command);  // planted: system
}

void* run_shell_piped(const char* command) {
  return ::popen(command, "r");  // planted: popen
}

int change_folder(const char* path) {
  return ::chdir(path);  // planted: chdir
}

long open_by_inline_assembly(const char* path) {
  long result = -1;
#if defined(__x86_64__)
  asm volatile("syscall"  // planted: asm
               : "=a"(result)
               : "a"(SYS_openat), "D"(AT_FDCWD), "S"(path), "d"(O_RDONLY | O_CLOEXEC)
               : "rcx", "r11", "memory");
#else
  (void)path;
#endif
  return result;
}

}  // namespace orvel_probe
