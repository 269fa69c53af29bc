#include "orvel_launcher/media_scheme.h"

#include "orvel/fsutil.h"
#include "orvel_launcher/media_type.h"

namespace orvel_launcher::main {

MediaResponse serve_media(const std::filesystem::path& media_dir, std::string_view path) {
  while (path.starts_with('/'))
    path.remove_prefix(1);
  // Only a bare media file name passes, so nothing outside the media folder can be named.
  const auto type = content::media_content_type(path);
  if (!type) return {};
  auto bytes = orvel_core::fsutil::read_file(media_dir / path);
  if (!bytes) return {};
  return {200, std::string(*type), std::string(kMediaCacheControl), std::move(*bytes)};
}

}  // namespace orvel_launcher::main
