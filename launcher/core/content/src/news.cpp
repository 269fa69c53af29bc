#include "orvel_launcher/content/news.h"

#include <algorithm>

#include "orvel/paths.h"
#include "orvel_launcher/reports/tickets.h"

namespace orvel_launcher::launcher {
namespace {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

bool is_web_address(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

}  // namespace

std::optional<std::string> news_image_base(std::span<const std::string> cdn) {
  if (cdn.empty() || !cdn.front().starts_with("http")) return std::nullopt;
  std::string base = cdn.front();
  while (base.ends_with('/'))
    base.pop_back();
  return base;
}

std::optional<Instant> parse_instant(std::string_view text) {
  // The whole seconds come from the ticket store's reader, which checks the whole form; the
  // fraction after them ("…:07.25+01:00") counts as well.
  const auto seconds = tickets::parse_rfc3339(text);
  if (!seconds) return std::nullopt;
  // Nanoseconds since 1970 reach only from 1677 to 2262; a time beyond is the earliest or latest
  // instant, which compares with any time now as the time itself would. One second of margin
  // leaves room for the fraction.
  constexpr std::int64_t kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(Instant::duration::max()).count() - 1;
  if (*seconds > kLimit) return Instant::max();
  if (*seconds < -kLimit) return Instant::min();
  Instant instant{std::chrono::seconds(*seconds)};
  constexpr std::size_t kFraction = 20;  // just after "YYYY-MM-DDTHH:MM:SS."
  if (text.size() > kFraction && text[kFraction - 1] == '.') {
    std::int64_t nanos = 0;
    std::int64_t scale = 100'000'000;
    for (std::size_t i = kFraction; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      nanos += (text[i] - '0') * scale;
      scale /= 10;
    }
    instant += std::chrono::nanoseconds(nanos);
  }
  return instant;
}

std::vector<NewsEntry> news_entries(const orvel_core::model::NewsDoc& doc,
                                    const std::optional<std::string>& image_base,
                                    std::chrono::system_clock::time_point now) {
  const Instant at = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  std::vector<NewsEntry> entries;
  for (const auto& item : doc.items) {
    const auto starts = item.starts_at ? parse_instant(*item.starts_at) : std::nullopt;
    const auto ends = item.ends_at ? parse_instant(*item.ends_at) : std::nullopt;
    if ((starts && *starts > at) || (ends && *ends <= at)) continue;
    NewsEntry e{item.id, item.tag, item.title, item.summary, item.date, {}, {}, item.pinned};
    if (image_base && item.image && orvel_core::paths::validate_rel(*item.image))
      e.image_url = *image_base + "/" + *item.image;
    if (item.url && is_web_address(*item.url)) e.url = item.url;
    entries.push_back(std::move(e));
  }
  sort_news(entries);
  return entries;
}

void sort_news(std::vector<NewsEntry>& entries) {
  std::stable_partition(entries.begin(), entries.end(),
                        [](const NewsEntry& e) { return e.pinned; });
}

}  // namespace orvel_launcher::launcher
