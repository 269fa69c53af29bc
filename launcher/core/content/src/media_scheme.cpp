#include "orvel_launcher/content/media_scheme.h"

#include <fmt/format.h>

#include "orvel_launcher/content/content_cache.h"
#include "orvel_launcher/content/media_type.h"

namespace orvel_launcher::main {

MediaResponse serve_media(const orvel_core::fsutil::Tree& data, std::string_view path) {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  // Only a bare media file name passes, so nothing outside the media folder can be named.
  const auto type = content::media_content_type(path);
  if (!type) return {};
  // Through the door, a regular file only: a link may lead out of the folder, and opening a FIFO
  // would wait for a writer that never comes.
  auto bytes =
      data.read_file(fmt::format("{}/{}", content::kMediaFolder, path), content::kCachedFileLimit);
  if (!bytes) return {};
  return {200, std::string(*type), std::string(kMediaCacheControl), std::move(*bytes)};
}

}  // namespace orvel_launcher::main
