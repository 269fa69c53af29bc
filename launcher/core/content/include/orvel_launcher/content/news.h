// What the pages get of a game's news and of its QA channel: the news entries shown now, the QA
// builds of the channel's history, and what switching to one of them would cost; with their JSON
// forms (compact, keys in a fixed order, every key present).
//
// A news document comes from the content server: an entry keeps its link only when it is an
// http(s) address, and its image only when the image's path is a safe relative path on the
// content server, so a page never opens or loads anything else from it.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvel/json.h"
#include "orvel/model.h"

namespace orvel_launcher::launcher {

struct NewsEntry {
  std::string id;
  std::string tag;
  std::string title;
  std::string summary;
  std::string date;                      // as the document gives it
  std::optional<std::string> image_url;  // the image base, "/", the item's image
  std::optional<std::string> url;
  bool pinned = false;
  friend bool operator==(const NewsEntry&, const NewsEntry&) = default;
};

// One installable build of a QA channel's history.
struct QaBuild {
  std::string build_id;
  std::string version;
  std::string title;
  std::string date;
  std::string markdown;
  bool newest = false;     // the build the channel names now, as last read
  bool installed = false;  // the build in the game's folder
  friend bool operator==(const QaBuild&, const QaBuild&) = default;
};

// What switching the game to a build takes.
struct SwitchEstimate {
  std::uint64_t download_bytes = 0;  // stored sizes of the chunks the installed build lacks
  std::uint64_t install_bytes = 0;   // the build's total size
  bool installed = false;            // the build is the installed one
  friend bool operator==(const SwitchEstimate&, const SwitchEstimate&) = default;
};

// Where news images live: the first content server when its address begins with "http", without
// trailing "/"; none otherwise (no servers, or a local folder).
std::optional<std::string> news_image_base(std::span<const std::string> cdn);

// An RFC 3339 time with any offset and fraction as an instant; none when `text` is not one. A
// time outside what the instant can hold (before 1678, after 2261) is its earliest or latest
// value.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_instant(std::string_view text);

// The items of `doc` shown at `now`, as entries in `sort_news` order. An item is shown when its
// `startsAt` is absent, not RFC 3339 or not after now, and its `endsAt` is absent, not RFC 3339
// or after now. `url` is kept only when it begins with "https://" or "http://"; `imageUrl` is set
// only with an image base and an `image` that passes `validate_rel`.
std::vector<NewsEntry> news_entries(const orvel_core::model::NewsDoc& doc,
                                    const std::optional<std::string>& image_base,
                                    std::chrono::system_clock::time_point now);

// Pinned entries first; the order within each group stays.
void sort_news(std::vector<NewsEntry>& entries);

}  // namespace orvel_launcher::launcher

namespace orvel_core::json {

template <>
struct Record<orvel_launcher::launcher::NewsEntry> {
  using T = orvel_launcher::launcher::NewsEntry;
  static constexpr std::string_view name = "NewsEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("tag", &T::tag), field("title", &T::title),
      field("summary", &T::summary), field("date", &T::date), field("imageUrl", &T::image_url),
      field("url", &T::url), field("pinned", &T::pinned));
};

template <>
struct Record<orvel_launcher::launcher::QaBuild> {
  using T = orvel_launcher::launcher::QaBuild;
  static constexpr std::string_view name = "QaBuild";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &T::build_id), field("version", &T::version), field("title", &T::title),
      field("date", &T::date), field("markdown", &T::markdown), field("newest", &T::newest),
      field("installed", &T::installed));
};

template <>
struct Record<orvel_launcher::launcher::SwitchEstimate> {
  using T = orvel_launcher::launcher::SwitchEstimate;
  static constexpr std::string_view name = "SwitchEstimate";
  static constexpr auto fields =
      std::make_tuple(field("downloadBytes", &T::download_bytes),
                      field("installBytes", &T::install_bytes), field("installed", &T::installed));
};

}  // namespace orvel_core::json
