// Shared by the fuzz targets: the input as text, and a property check that stops the run loudly
// so libFuzzer keeps the input that broke it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "orvel/log.h"

namespace orvel_fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether `url` names the https scheme, in any case: what every address the launcher fetches an
// update from must begin with.
inline bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https:";
  return url.size() >= kScheme.size() &&
         std::ranges::equal(url.substr(0, kScheme.size()), kScheme, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Drops the log lines of the code under test: thousands of warnings about damaged input would
// only slow the run down and bury libFuzzer's own output. For LLVMFuzzerInitialize.
inline int quiet_log() {
  orvel_core::log::set_sink([](const orvel_core::log::Record&) {});
  return 0;
}

// A broken promise of the code under test: print which one and abort (libFuzzer saves the input).
#define ORVEL_FUZZ_CHECK(cond)                                                            \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

}  // namespace orvel_fuzz
