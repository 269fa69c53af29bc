/*
 * Checks the identifiers used in storage paths and builds those paths from templates. The
 * validators return an error value, while the path builders insert their arguments unchecked, so
 * validation has to come first. parse_media_path() goes the other way and takes a path apart.
 */
#include "orvel/layout.h"

namespace orvel_core::layout {

namespace {

bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_punct(char c) {
  return c == '.' || c == '_' || c == '-';
}

// Allows 1 to 64 characters. Slashes are refused everywhere and punctuation in first place, so
// "a.b" passes but "..", "-x" and "a/b" do not.
bool id_shape(std::string_view id, bool upper_allowed) {
  if (id.empty() || id.size() > 64) return false;
  const auto is_alnum = [&](char c) {
    return is_lower_or_digit(c) || (upper_allowed && is_upper(c));
  };
  if (!is_alnum(id.front())) return false;
  for (const char c : id) {
    if (!is_alnum(c) && !is_punct(c)) return false;
  }
  return true;
}

std::string channel_folder(std::string_view game, std::string_view platform,
                           std::optional<std::string_view> secret) {
  // The secret itself becomes part of the folder path.
  if (secret) return fmt::format(templates::kHiddenFolder, game, platform, *secret);
  return fmt::format(templates::kPublicFolder, game, platform);
}

}  // namespace

Status validate_id(std::string_view what, std::string_view id) {
  if (id_shape(id, false)) return {};
  return std::unexpected(Error::invalid(fmt::format(text::kBadId, what, id)));
}

// Build ids may also contain capitals: "V1.2" passes here but fails validate_id().
Status validate_build_id(std::string_view id) {
  if (id_shape(id, true)) return {};
  return std::unexpected(Error::invalid(fmt::format(text::kBadBuildId, id)));
}

Status validate_secret(std::string_view secret) {
  // 16 to 64 lowercase letters or digits, with no punctuation. The error text does not repeat the
  // value.
  bool ok = secret.size() >= 16 && secret.size() <= 64;
  for (const char c : secret)
    ok = ok && is_lower_or_digit(c);
  if (ok) return {};
  return std::unexpected(Error::invalid(std::string(text::kBadSecret)));
}

std::string chunk_path(std::string_view game, const Hash32& id) {
  // Kept in a named string because the two-character view below points into it.
  const std::string digits = id.to_string();
  return fmt::format(templates::kChunk, game, std::string_view(digits).substr(0, 2), digits);
}

std::string manifest_path(std::string_view game, std::string_view platform,
                          std::string_view build) {
  return fmt::format(templates::kManifest, game, platform, build);
}

std::string channel_path_in(std::string_view game, std::string_view platform,
                            std::string_view channel, std::optional<std::string_view> secret) {
  return fmt::format(templates::kChannel, channel_folder(game, platform, secret), channel);
}

std::string history_path_in(std::string_view game, std::string_view platform,
                            std::string_view channel, std::optional<std::string_view> secret) {
  // Uses the same folder as channel_path_in(), so a channel and its history stay together.
  return fmt::format(templates::kHistory, channel_folder(game, platform, secret), channel);
}

std::string news_path(std::string_view game) {
  return fmt::format(templates::kNews, game);
}

std::string content_path(std::string_view game) {
  return fmt::format(templates::kContent, game);
}

std::optional<std::pair<Hash32, std::string>> parse_media_path(std::string_view game,
                                                               std::string_view path) {
  const std::string prefix = fmt::format(templates::kMediaPrefix, game);
  if (!path.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  // Requires the first dot right after 64 characters. A shorter or dotless rest gives another
  // index or npos and is refused, which also makes both substr() calls below valid.
  if (rest.find('.') != 64) return std::nullopt;
  const std::string_view digits = rest.substr(0, 64);
  for (const char c : digits) {
    // Capitals are refused, so a hash has a single accepted spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // Everything after the first dot must equal an allowed extension, so extra suffixes do not
  // match.
  const std::string_view extension = rest.substr(65);
  for (const std::string_view allowed : kMediaExtensions) {
    // The dereference relies on the length and digit checks above.
    if (extension == allowed) return std::pair{*Hash32::from_hex(digits), std::string(extension)};
  }
  return std::nullopt;
}

}  // namespace orvel_core::layout
