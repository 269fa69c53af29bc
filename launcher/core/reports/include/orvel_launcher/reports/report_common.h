// Small helpers shared by the report and ticket sources and the report commands (not part of
// any module's contract).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvel/error.h"
#include "orvel/store_file.h"

namespace orvel_launcher::report::detail {

// The system's text of an `Io` error ("No space left on device (os error 28)"), else the
// error's whole message: what "Can’t write {}: {}" and its kin put after the path.
inline std::string system_reason(const orvel_core::Error& e) {
  return orvel_core::store_file::reason(e);
}

// `s` with A-Z lower-cased and every other byte kept.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The user's home folder from HOME; none when it is unset or empty.
inline std::optional<std::filesystem::path> home_folder() {
  const char* h = std::getenv("HOME");
  if (h == nullptr || *h == '\0') return std::nullopt;
  return std::filesystem::path(h);
}

}  // namespace orvel_launcher::report::detail
