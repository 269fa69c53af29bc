// The signed documents of the content server: the channel document (the build a release channel
// publishes now), the channel's history, a game's news and its launcher content (branding, texts,
// pictures, links), with the checks the launcher applies after opening them.
//
// The document client reads these through `signing::KeyRing::open`, which only checks their JSON
// shape; whether a document fits the request is checked here (`ChannelDoc::validate`) or by the
// client. Plain values: every function only reads its input and may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/error.h"
#include "orvel/hash.h"
#include "orvel/json.h"

namespace orvel_core::model {

// Fixed texts of the channel check.
namespace text {
inline constexpr std::string_view kUnsupportedSchema =
    "channel schema {} is not supported; update the launcher";
inline constexpr std::string_view kWrongDocument = "document is for {}/{} but {}/{} was requested";
inline constexpr std::string_view kUnexpectedManifest =
    "channel points at an unexpected manifest path";
}  // namespace text

// The one channel schema this launcher reads.
inline constexpr std::uint32_t kChannelSchema = 1;

// A file on the content server as a signed document names it: a build manifest's path, its stored
// (compressed) size and the BLAKE3 digest of those stored bytes.
struct FileRef {
  std::string path;
  std::uint64_t size = 0;
  Hash32 hash;

  friend bool operator==(const FileRef&, const FileRef&) = default;
};

// The build a channel publishes.
struct ChannelBuild {
  std::string build_id;
  std::string version;
  std::string title;  // empty when the document has none
  FileRef manifest;
  std::uint64_t total_size = 0;
  std::uint64_t stored_size = 0;
  std::string released_at;

  friend bool operator==(const ChannelBuild&, const ChannelBuild&) = default;
};

struct Maintenance {
  std::string message;
  std::optional<std::string> ends_at;

  friend bool operator==(const Maintenance&, const Maintenance&) = default;
};

struct Notice {
  std::string level;  // free text; the core gives it no fixed set of values
  std::string message;
  std::optional<std::string> url;

  friend bool operator==(const Notice&, const Notice&) = default;
};

struct ChannelDoc {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string channel;
  std::uint64_t seq = 0;
  std::string updated_at;
  ChannelBuild build;
  bool required = false;
  std::optional<Maintenance> maintenance;
  std::optional<Notice> notice;

  // Checks the document against the request, in this order: the schema is 1 (else `Invalid`
  // "channel schema {} is not supported; update the launcher"); game id and channel equal the
  // requested ones byte for byte (else `Verification` "document is for {}/{} but {}/{} was
  // requested"); the build id passes `layout::validate_build_id` (its error unchanged); the
  // manifest path is the layout's path for this game, platform and build (else `Invalid`
  // "channel points at an unexpected manifest path"). Returns success otherwise.
  Status validate(std::string_view game, std::string_view platform, std::string_view channel) const;

  friend bool operator==(const ChannelDoc&, const ChannelDoc&) = default;
};

struct HistoryEntry {
  std::string build_id;
  std::string version;
  std::string title;
  std::string date;
  bool required = false;
  std::string markdown;             // patch notes; empty when the document has none
  std::optional<FileRef> manifest;  // none: this build cannot be installed

  // The channel build that installing this entry means: its ids, labels and manifest, both
  // sizes 0 and `released_at` the entry's date. None when the entry has no manifest.
  std::optional<ChannelBuild> build_ref() const;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct HistoryDoc {
  std::uint32_t schema = 0;  // carried, never refused
  std::string game_id;
  std::string channel;
  std::vector<HistoryEntry> entries;  // in the document's order

  friend bool operator==(const HistoryDoc&, const HistoryDoc&) = default;
};

struct NewsItem {
  std::string id;
  std::string tag;
  std::string title;
  std::string summary;
  std::string date;
  std::optional<std::string> image;
  std::optional<std::string> url;
  bool pinned = false;
  std::optional<std::string> starts_at;
  std::optional<std::string> ends_at;

  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

struct NewsDoc {
  std::uint32_t schema = 0;  // carried, never refused
  std::string game_id;
  std::string updated_at;
  std::vector<NewsItem> items;

  friend bool operator==(const NewsDoc&, const NewsDoc&) = default;
};

// The names a launcher-content link may have, and the values a key-art focus may take.
inline constexpr std::string_view kLinkNames[] = {"discord",  "website",  "privacy", "support",
                                                  "terms",    "status",   "tiktok",  "facebook",
                                                  "licenses", "instagram"};
inline constexpr std::string_view kKeyArtFocuses[] = {"top",       "left",        "right",
                                                      "center",    "bottom",      "left top",
                                                      "right top", "left bottom", "right bottom"};

// A game's launcher branding. Every field has a default: any JSON object reads as content.
struct LauncherContent {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string updated_at;
  std::string name;
  std::string studio;
  std::string tagline;
  bool hide_studio = false;
  bool hide_tagline = false;
  std::optional<std::string> key_art;
  std::optional<std::string> key_art_focus;
  std::optional<std::string> logo;
  std::optional<std::string> rail_icon;
  std::optional<std::string> setup_art;
  std::string welcome_title;
  std::string welcome_body;
  std::optional<std::string> accent;
  std::map<std::string, std::string> links;  // by key, byte order

  // The content with every value the launcher must not use removed: pictures that are not media
  // paths of `game` (`layout::parse_media_path`), links under another name than `kLinkNames` or
  // to anything but an "https://" or "http://" address, an accent that is not #RRGGBB, and a
  // key-art focus outside `kKeyArtFocuses`. Never fails; applying it twice changes nothing more.
  LauncherContent sanitized(std::string_view game) &&;
  LauncherContent sanitized(std::string_view game) const&;

  friend bool operator==(const LauncherContent&, const LauncherContent&) = default;
};

// True exactly for "#" followed by six ASCII hexadecimal digits of either case.
bool is_hex_colour(std::string_view text);

// The history as the pages receive it: keys in declaration order, a digest in lower case, and no
// `manifest` key at all for an entry without one.
void write_json(json::Writer& w, const HistoryDoc& doc);

}  // namespace orvel_core::model

// How each document is read: its name in reader messages and its fields in declaration order.
namespace orvel_core::json {

template <>
struct Record<model::FileRef> {
  using T = model::FileRef;
  static constexpr std::string_view name = "FileRef";
  static constexpr auto fields =
      std::make_tuple(field("path", &T::path), field("size", &T::size), field("hash", &T::hash));
};

template <>
struct Record<model::ChannelBuild> {
  using T = model::ChannelBuild;
  static constexpr std::string_view name = "ChannelBuild";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &T::build_id), field("version", &T::version), defaulted("title", &T::title),
      field("manifest", &T::manifest), field("totalSize", &T::total_size),
      field("storedSize", &T::stored_size), field("releasedAt", &T::released_at));
};

template <>
struct Record<model::Maintenance> {
  using T = model::Maintenance;
  static constexpr std::string_view name = "Maintenance";
  static constexpr auto fields =
      std::make_tuple(field("message", &T::message), defaulted("endsAt", &T::ends_at));
};

template <>
struct Record<model::Notice> {
  using T = model::Notice;
  static constexpr std::string_view name = "Notice";
  static constexpr auto fields = std::make_tuple(
      field("level", &T::level), field("message", &T::message), defaulted("url", &T::url));
};

template <>
struct Record<model::ChannelDoc> {
  using T = model::ChannelDoc;
  static constexpr std::string_view name = "ChannelDoc";
  static constexpr auto fields = std::make_tuple(
      field("schema", &T::schema), field("gameId", &T::game_id), field("channel", &T::channel),
      field("seq", &T::seq), field("updatedAt", &T::updated_at), field("build", &T::build),
      field("required", &T::required), defaulted("maintenance", &T::maintenance),
      defaulted("notice", &T::notice));
};

template <>
struct Record<model::HistoryEntry> {
  using T = model::HistoryEntry;
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &T::build_id), field("version", &T::version), field("title", &T::title),
      field("date", &T::date), field("required", &T::required), defaulted("markdown", &T::markdown),
      omitted_when_none("manifest", &T::manifest));
};

template <>
struct Record<model::HistoryDoc> {
  using T = model::HistoryDoc;
  static constexpr std::string_view name = "HistoryDoc";
  static constexpr auto fields =
      std::make_tuple(field("schema", &T::schema), field("gameId", &T::game_id),
                      field("channel", &T::channel), field("entries", &T::entries));
};

template <>
struct Record<model::NewsItem> {
  using T = model::NewsItem;
  static constexpr std::string_view name = "NewsItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), defaulted("tag", &T::tag), field("title", &T::title),
      defaulted("summary", &T::summary), field("date", &T::date), defaulted("image", &T::image),
      defaulted("url", &T::url), defaulted("pinned", &T::pinned),
      defaulted("startsAt", &T::starts_at), defaulted("endsAt", &T::ends_at));
};

template <>
struct Record<model::NewsDoc> {
  using T = model::NewsDoc;
  static constexpr std::string_view name = "NewsDoc";
  static constexpr auto fields =
      std::make_tuple(field("schema", &T::schema), field("gameId", &T::game_id),
                      field("updatedAt", &T::updated_at), field("items", &T::items));
};

template <>
struct Record<model::LauncherContent> {
  using T = model::LauncherContent;
  static constexpr std::string_view name = "LauncherContent";
  static constexpr auto fields = std::make_tuple(
      defaulted("schema", &T::schema), defaulted("gameId", &T::game_id),
      defaulted("updatedAt", &T::updated_at), defaulted("name", &T::name),
      defaulted("studio", &T::studio), defaulted("tagline", &T::tagline),
      defaulted("hideStudio", &T::hide_studio), defaulted("hideTagline", &T::hide_tagline),
      defaulted("keyArt", &T::key_art), defaulted("keyArtFocus", &T::key_art_focus),
      defaulted("logo", &T::logo), defaulted("railIcon", &T::rail_icon),
      defaulted("setupArt", &T::setup_art), defaulted("welcomeTitle", &T::welcome_title),
      defaulted("welcomeBody", &T::welcome_body), defaulted("accent", &T::accent),
      defaulted("links", &T::links));
};

}  // namespace orvel_core::json
