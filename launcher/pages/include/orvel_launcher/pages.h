// Serving the packaged pages of the launcher's windows from the asset table built into the
// executable. The desktop shell answers every request of its page scheme with `serve`; a loopback
// test server answers browser tests the same way.
//
// HTML responses carry the content security policy twice: in `csp` for a server that can send it
// as a header, and as a <meta http-equiv="Content-Security-Policy"> tag that is the first element
// of the page's head, for a shell that cannot set headers. Every placeholder of a nonce in a page
// gets a fresh nonce from the system's secure random source on every response; the policy names
// the same nonces.
//
// Pure functions over constant data: safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "orvel/util.h"

namespace orvel_launcher::pages {

// One file of the built pages: its path from the site root (beginning with "/") and its bytes.
struct Asset {
  std::string_view path;
  std::string_view bytes;
};

// The files of the built pages, and the source expressions ("'sha256-…'") of the packaged
// scripts that every page's policy allows.
struct AssetSet {
  std::span<const Asset> assets;
  std::span<const std::string_view> script_hashes;
};

struct Response {
  int status = 200;
  std::string content_type;
  // The policy for HTML responses; empty for every other file.
  std::string csp;
  std::string body;
};

// The policy of every page before the per-response additions.
inline constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data: https: http://127.0.0.1:* "
    "http://orvel-media.localhost orvel-media:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost";

// What a page writes where a fresh nonce belongs (as the nonce attribute of an inline element).
inline constexpr std::string_view kScriptNoncePlaceholder = "__ORVEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__ORVEL_STYLE_NONCE__";

// The built pages embedded at build time.
AssetSet packaged_assets();

// The default window icon: 32 × 32 pixels, 8-bit RGBA, rows from the top (4,096 bytes).
std::string_view window_icon_rgba();

// Answers a request for `path` (the URL's path, still percent-encoded, without query): one
// trailing "/" is dropped, the path is percent-decoded, then looked up as is, as "{path}.html",
// as "{path}/index.html" and finally as "index.html" (also for the empty path). Status 200 with
// the file; 404 only when not even index.html exists; 500 when the random source fails while a
// page needs a nonce (the page is not sent then).
Response serve(const AssetSet& assets, std::string_view path);
Response serve(const AssetSet& assets, std::string_view path,
               const orvel_core::EntropySource& random);

// `serve` over the packaged pages.
Response serve(std::string_view path);

}  // namespace orvel_launcher::pages
