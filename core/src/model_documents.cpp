/*
 * Handles release documents in two ways. A channel document is checked against the game, platform
 * and channel the caller names, and the first mismatch rejects it as a whole. Launcher content is
 * never rejected: a picture, link, accent or focus value that breaks its rule is dropped and the
 * rest is kept.
 */
#include "orvel/model_documents.h"

#include <algorithm>

#include "orvel/layout.h"

namespace orvel_core::model {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

bool is_web_address(std::string_view value) {
  return value.starts_with("https://") || value.starts_with("http://");
}

void keep_if_media(std::optional<std::string>& picture, std::string_view game) {
  if (picture && !layout::parse_media_path(game, *picture)) picture.reset();
}

}  // namespace

Status ChannelDoc::validate(std::string_view game, std::string_view platform,
                            std::string_view channel_name) const {
  using namespace text;
  if (schema != kChannelSchema) {
    return std::unexpected(Error::invalid(fmt::format(kUnsupportedSchema, schema)));
  }
  // A readable document for another game or channel gets a verification error, not the invalid
  // error used for malformed values.
  if (game_id != game || channel != channel_name) {
    return std::unexpected(
        Error::verification(fmt::format(kWrongDocument, game_id, channel, game, channel_name)));
  }
  if (Status ok = layout::validate_build_id(build.build_id); !ok) return ok;
  // The path is derived again from the build id just checked, so the document can name no manifest
  // but that build's own.
  if (build.manifest.path != layout::manifest_path(game, platform, build.build_id)) {
    return std::unexpected(Error::invalid(std::string(kUnexpectedManifest)));
  }
  return {};
}

// Without a manifest there is nothing to refer to; otherwise both sizes are set to 0, so don't use
// them as real sizes.
std::optional<ChannelBuild> HistoryEntry::build_ref() const {
  if (!manifest) return std::nullopt;
  return ChannelBuild{
      .build_id = build_id,
      .version = version,
      .title = title,
      .manifest = *manifest,
      .total_size = 0,
      .stored_size = 0,
      .released_at = date,
  };
}

// The size test comes first so that text[0] exists: "#1a2B3c" passes, "#fff" does not.
bool is_hex_colour(std::string_view text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

LauncherContent LauncherContent::sanitized(std::string_view game) && {
  keep_if_media(key_art, game);
  keep_if_media(logo, game);
  keep_if_media(rail_icon, game);
  keep_if_media(setup_art, game);
  std::erase_if(links, [](const auto& link) {
    return !one_of(link.first, kLinkNames) || !is_web_address(link.second);
  });
  if (accent && !is_hex_colour(*accent)) accent.reset();
  if (key_art_focus && !one_of(*key_art_focus, kKeyArtFocuses)) key_art_focus.reset();
  return std::move(*this);
}

// The copy is a temporary, so this call picks the && overload instead of recursing.
LauncherContent LauncherContent::sanitized(std::string_view game) const& {
  return LauncherContent(*this).sanitized(game);
}

void write_json(json::Writer& w, const HistoryDoc& doc) {
  json::Encode<HistoryDoc>::write(w, doc);
}

}  // namespace orvel_core::model
