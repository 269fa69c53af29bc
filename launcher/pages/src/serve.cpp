/*
 * Turns a URL path into a response from a constant asset table. The path is decoded, looked up
 * with fallbacks down to the index page, and given a content type; files that are not HTML go out
 * unchanged. In a page the nonce placeholders are filled first, because the policy has to name
 * those nonces; only then is the policy built from kPolicy and written into the page. A failing
 * random source ends the request before any of the page is returned.
 */
#include "orvel_launcher/pages.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "orvel/platform/entropy.h"

namespace orvel_launcher::pages {
namespace {

// Without a leading slash, because `find` compares what follows the slash of an asset's path.
constexpr std::string_view kIndex = "index.html";
// Also the mark of a page: `serve` adds nonces and a policy only to assets of exactly this type.
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" with two hexadecimal digits becomes its byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so a cut-off "%2" at the end is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // In "p%65t" the digits give 6 * 16 + 5 = 101, the letter "e". The result is not decoded
        // again: "%2541" becomes "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const Asset* find(const AssetSet& assets, std::string_view relative) {
  for (const Asset& asset : assets.assets) {
    // The size test comes first: it proves the asset's path is not empty before front() reads it.
    if (asset.path.size() == relative.size() + 1 && asset.path.front() == '/' &&
        asset.path.substr(1) == relative)
      return &asset;
  }
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The content type from the file's signature where it has one, else from its extension.
std::string_view content_type(const Asset& asset) {
  const std::string_view b = asset.bytes;
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  static constexpr Signature kSignatures[] = {
      {"wOF2", "font/woff2"},  {"wOFF", "font/woff"},   {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"}, {"GIF89a", "image/gif"}, {"\xff\xd8\xff", "image/jpeg"},
  };
  for (const auto& [magic, type] : kSignatures) {
    if (b.starts_with(magic)) return type;
  }
  // RIFF is a container for several formats, so the tag at byte 8 decides; bytes 4 to 7 hold a
  // length and are not compared.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  static constexpr Signature kExtensions[] = {
      {".html", kHtmlType},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [extension, type] : kExtensions) {
    if (ends_with(asset.path, extension)) return type;
  }
  return "application/octet-stream";
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Cuts at ";" and then at spaces: "img-src 'self' data:" gives the name img-src and the sources
// 'self' and data:. Order is kept, and empty parts, such as one after a final ";", are dropped.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    std::string_view part = policy.substr(0, end);
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    Directive directive;
    while (!part.empty()) {
      const auto start = part.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const auto stop = part.find(' ');
      std::string word(part.substr(0, stop));
      part = stop == std::string_view::npos ? std::string_view() : part.substr(stop);
      if (directive.name.empty())
        directive.name = std::move(word);
      else
        directive.sources.push_back(std::move(word));
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

// Adds "'self'", one "'nonce-…'" per nonce and the extra sources to directive `name`, creating
// it when the policy lacks it; leaves the policy alone when there is nothing to add.
void extend(std::vector<Directive>& directives, std::string_view name,
            const std::vector<std::string>& nonces, std::span<const std::string_view> extra) {
  if (nonces.empty() && extra.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    // push_back may have moved the elements, so the iterator is taken again.
    it = std::prev(directives.end());
  }
  auto& sources = it->sources;
  // A directive of its own replaces default-src for its kind of resource, so a new script-src
  // without 'self' would block the site's own script files.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
    sources.emplace_back("'self'");
  for (const auto& nonce : nonces)
    sources.push_back("'nonce-" + nonce + "'");
  for (const auto source : extra)
    sources.emplace_back(source);
}

// Writes single spaces, "; " between directives and nothing at the end, so a policy already in
// that form, like kPolicy, survives splitting and joining unchanged.
std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources)
      out += ' ' + source;
  }
  return out;
}

// The decimal text of an unsigned 64-bit number from 8 bytes of the random source.
orvel_core::Result<std::string> fresh_nonce(const orvel_core::EntropySource& random) {
  // Eight bytes are 16 hexadecimal digits, which just fit 64 bits, so the parse below cannot
  // overflow. The digits "00000000000000ff" become "255".
  auto hex = orvel_core::random_hex(8, random);
  if (!hex) return std::unexpected(hex.error());
  std::uint64_t value = 0;
  std::from_chars(hex->data(), hex->data() + hex->size(), value, 16);
  return std::to_string(value);
}

// Replaces every occurrence of `placeholder` in `page` by its own fresh nonce; answers them.
orvel_core::Result<std::vector<std::string>> fill_nonces(std::string& page,
                                                         std::string_view placeholder,
                                                         const orvel_core::EntropySource& random) {
  std::vector<std::string> nonces;
  for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    auto nonce = fresh_nonce(random);
    if (!nonce) return std::unexpected(nonce.error());
    page.replace(at, placeholder.size(), *nonce);
    // The search goes on behind the inserted nonce, so replaced text is not scanned again.
    at += nonce->size();
    nonces.push_back(std::move(*nonce));
  }
  return nonces;
}

// Single quotes stay as they are: the attribute is written in double quotes, and policy sources
// such as 'self' contain them.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Puts the policy tag right after the opening head tag (or first in the page without one).
void insert_policy_tag(std::string& page, std::string_view policy) {
  // Only ASCII letters change and the length stays the same, so offsets found in the copy hold for
  // the page.
  std::string lower(page.size(), '\0');
  std::transform(page.begin(), page.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  std::size_t at = 0;
  for (auto head = lower.find("<head"); head != std::string::npos;
       head = lower.find("<head", head + 1)) {
    const char next = head + 5 < lower.size() ? lower[head + 5] : '\0';
    // The character after "<head" must end the tag name, otherwise "<header>" would match.
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      const auto close = lower.find('>', head);
      // With no closing ">" the position stays 0 and the tag goes to the start of the page.
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  page.insert(at, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                      html_attribute(policy) + "\">");
}

Response failure(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", {}, std::move(text)};
}

}  // namespace

Response serve(const AssetSet& assets, std::string_view path,
               const orvel_core::EntropySource& random) {
  // The slash goes before decoding, so an encoded "%2F" at the end is not dropped. "/docs/"
  // becomes "/docs", and "/" becomes empty and so the index page.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string relative = percent_decode(path);
  if (relative.starts_with('/')) relative.erase(0, 1);
  if (relative.empty()) relative = kIndex;

  const Asset* asset = find(assets, relative);
  if (!asset) asset = find(assets, relative + ".html");
  if (!asset) asset = find(assets, relative + "/index.html");
  // An unknown path gets the index page with status 200, even one that names a missing script.
  if (!asset) asset = find(assets, kIndex);
  if (!asset) return failure(404, "not found");

  const std::string_view type = content_type(*asset);
  if (type != kHtmlType) return {200, std::string(type), {}, std::string(asset->bytes)};

  std::string page(asset->bytes);
  // Each placeholder kind keeps its own nonce list, so a style nonce does not end up in
  // script-src.
  auto script_nonces = fill_nonces(page, kScriptNoncePlaceholder, random);
  if (!script_nonces) return failure(500, script_nonces.error().message());
  auto style_nonces = fill_nonces(page, kStyleNoncePlaceholder, random);
  if (!style_nonces) return failure(500, style_nonces.error().message());

  auto directives = split_policy(kPolicy);
  // kPolicy has no script-src, so this appends one at the end; the style-src below already exists
  // and is extended in place.
  extend(directives, "script-src", *script_nonces, assets.script_hashes);
  extend(directives, "style-src", *style_nonces, {});
  std::string policy = join_policy(directives);
  // The tag is inserted while `policy` still holds its text; the return below moves it into the
  // response.
  insert_policy_tag(page, policy);
  return {200, std::string(type), std::move(policy), std::move(page)};
}

Response serve(const AssetSet& assets, std::string_view path) {
  return serve(assets, path, [](std::span<std::uint8_t> block) {
    return orvel::platform::get_entropy(block.data(), block.size());
  });
}

Response serve(std::string_view path) {
  return serve(packaged_assets(), path);
}

}  // namespace orvel_launcher::pages
