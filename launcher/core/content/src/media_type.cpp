/*
 * Checks a name by position: the dot at index 64, the digits before it, then the extension, looked
 * up in a fixed table.
 */
#include "orvel_launcher/content/media_type.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvel_launcher::content {

std::optional<std::string_view> media_content_type(std::string_view file_name) {
  constexpr std::size_t kDigestLength = 64;
  // The size test comes first, so index 64 exists when it is read.
  if (file_name.size() <= kDigestLength || file_name[kDigestLength] != '.') return std::nullopt;
  const auto digest = file_name.substr(0, kDigestLength);
  const bool lower_hex = std::all_of(digest.begin(), digest.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (!lower_hex) return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes = {{
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
  }};
  // Everything after the dot must match, so "png.tmp" or an empty extension finds nothing.
  const auto extension = file_name.substr(kDigestLength + 1);
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return std::nullopt;
}

}  // namespace orvel_launcher::content
