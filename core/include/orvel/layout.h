// The content server's tree: every path the launcher fetches, computed from the game id, the
// platform, the channel, a build id or a digest, and the rules identifiers pass before they go
// into such a path.
//
// The builders substitute into fixed templates and check nothing: callers pass values that passed
// the identifier rules below (game ids and channels by `validate_id`, build ids by
// `validate_build_id`, hidden-folder secrets by `validate_secret`). Pure functions: safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvel/error.h"
#include "orvel/hash.h"

namespace orvel_core::layout {

// Path templates, filled in order by plain substitution. A hidden channel's folder
// `kHiddenFolder` is put in front of the channel templates, which then start with its text.
namespace templates {
inline constexpr std::string_view kChunk = "games/{}/chunks/{}/{}.zst";
inline constexpr std::string_view kManifest = "games/{}/{}/builds/{}/manifest.json.zst";
inline constexpr std::string_view kPublicFolder = "games/{}/{}/";
inline constexpr std::string_view kHiddenFolder = "games/{}/{}/hidden/{}/";
inline constexpr std::string_view kChannel = "{}channels/{}.json";
inline constexpr std::string_view kHistory = "{}channels/{}.history.json";
inline constexpr std::string_view kNews = "resource/{}/news.json";
inline constexpr std::string_view kContent = "resource/{}/content.json";
inline constexpr std::string_view kMediaPrefix = "resource/{}/media/";
}  // namespace templates

// The image extensions a media path may carry.
inline constexpr std::string_view kMediaExtensions[] = {"png", "jpg", "gif", "jpeg", "webp"};

// Fixed texts of the identifier rules.
namespace text {
inline constexpr std::string_view kBadId =
    "{} '{}' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'";
inline constexpr std::string_view kBadBuildId =
    "build id '{}' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'";
inline constexpr std::string_view kBadSecret =
    "the hidden folder secret must be 16-64 lowercase letters and digits";
}  // namespace text

// Labels for `validate_id`'s `what`.
inline constexpr std::string_view kGameIdLabel = "game id";
inline constexpr std::string_view kChannelLabel = "channel";

// A game id or channel name: 1-64 bytes, first a-z or 0-9, then a-z, 0-9, ".", "_" or "-".
// Returns success or `Invalid` "{what} '{id}' must be ...".
Status validate_id(std::string_view what, std::string_view id);

// A build id: as `validate_id` with A-Z allowed too. Returns success or `Invalid`
// "build id '{}' must be ...".
Status validate_build_id(std::string_view id);

// A hidden channel folder's secret: 16-64 bytes of a-z and 0-9. Returns success or `Invalid`
// with a message that never repeats the secret.
Status validate_secret(std::string_view secret);

// "games/{game}/chunks/{first two digits}/{64 lowercase digits}.zst".
std::string chunk_path(std::string_view game, const Hash32& id);

// "games/{game}/{platform}/builds/{build}/manifest.json.zst".
std::string manifest_path(std::string_view game, std::string_view platform, std::string_view build);

// "games/{game}/{platform}/channels/{channel}.json", or with a secret
// "games/{game}/{platform}/hidden/{secret}/channels/{channel}.json".
std::string channel_path_in(std::string_view game, std::string_view platform,
                            std::string_view channel, std::optional<std::string_view> secret);

// As `channel_path_in`, ending in "{channel}.history.json".
std::string history_path_in(std::string_view game, std::string_view platform,
                            std::string_view channel, std::optional<std::string_view> secret);

// "resource/{game}/news.json" and "resource/{game}/content.json".
std::string news_path(std::string_view game);
std::string content_path(std::string_view game);

// Recognises "resource/{game}/media/{64 lowercase hex}.{png|jpg|gif|jpeg|webp}" and answers the
// digest and the extension; none for anything else, including another game's media.
std::optional<std::pair<Hash32, std::string>> parse_media_path(std::string_view game,
                                                               std::string_view path);

}  // namespace orvel_core::layout
