#include "orvel/platform/thread_name.h"

#include <pthread.h>

namespace orvel::platform {

std::size_t max_thread_name_bytes() {
#ifdef __APPLE__
  return 63;
#else
  return 15;
#endif
}

std::string_view fit_thread_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  std::size_t end = max_bytes;
  // A continuation byte (10xxxxxx) at the cut means the cut splits a sequence: back off to its
  // first byte, which then goes too.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
    --end;
  return name.substr(0, end);
}

int set_current_thread_name(std::string_view name) {
  const std::string fitted(fit_thread_name(name, max_thread_name_bytes()));
#ifdef __APPLE__
  return ::pthread_setname_np(fitted.c_str());
#else
  return ::pthread_setname_np(::pthread_self(), fitted.c_str());
#endif
}

std::string current_thread_name() {
  char buffer[64] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace orvel::platform
