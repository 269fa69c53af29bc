/*
 * Fills a buffer from getentropy(2), which refuses more than 256 bytes a call.
 */
#include "orvel/platform/entropy.h"

#include <unistd.h>

#include <cerrno>

namespace orvel::platform {

int get_entropy(void* buffer, std::size_t size) {
  if (::getentropy(buffer, size) == 0) return 0;
  return errno > 0 ? errno : -1;
}

}  // namespace orvel::platform
