// The handler of the URI scheme "orvel-media", through which the pages load the cached launcher
// images: "orvel-media://localhost/{64 hex digits}.{extension}" answers the file of that name in
// the media folder, and every other request answers 404. The desktop shell calls it for every
// request of the scheme; it needs no framework, so tests and a loopback server use it as is.
//
// A pure function apart from reading one file; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "orvel/fsutil.h"

namespace orvel_launcher::main {

// The images never change under one name (the name is their digest), so caches may keep them.
inline constexpr std::string_view kMediaCacheControl = "public, max-age=31536000, immutable";

struct MediaResponse {
  int status = 404;
  std::string content_type;   // empty for a 404
  std::string cache_control;  // empty for a 404
  std::string body;
  friend bool operator==(const MediaResponse&, const MediaResponse&) = default;
};

// Answers the request path `path` (without query; the host is not looked at): every leading "/"
// is dropped and the rest must be a media file name (`content::media_content_type`: 64 lowercase
// hexadecimal digits, a dot, png, jpg, jpeg, gif or webp) of a regular file in the media folder
// of the data folder `data`, read through its door, that can be read (never a link, whatever it
// leads to, nor below one, nor a FIFO or device) and holds at most
// `content::kCachedFileLimit` bytes, as every image cached does. Then 200 with its
// content type, the long-lived cache header and the file's bytes; otherwise 404 with no headers
// and an empty body.
MediaResponse serve_media(const orvel_core::fsutil::Tree& data, std::string_view path);

}  // namespace orvel_launcher::main
