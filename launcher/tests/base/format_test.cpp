/*
 * Checks two pure functions with tables of edge cases: the text of a byte count, and the content
 * type derived from a media file's name.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvel_launcher/base/format_size.h"
#include "orvel_launcher/content/media_type.h"

namespace orvel_launcher {
namespace {

TEST(FormatSize, PicksTheLargestUnitBelow1024WithOneDecimal) {
  struct Row {
    std::uint64_t bytes;
    std::string text;
  };
  constexpr std::uint64_t kTiB = 1ull << 40;
  // 10,000,000,000 / 2^30 is about 9.31, hence "9.3 GB". TB is the last unit, so larger counts run
  // past 1024: UINT64_MAX is about 2^64 / 2^40 = 16,777,216 TB. Plain bytes carry no decimal.
  const Row rows[] = {
      {0, "0 B"},       {1023, "1023 B"},           {1024, "1.0 KB"},
      {1536, "1.5 KB"}, {1048576, "1.0 MB"},        {10'000'000'000ull, "9.3 GB"},
      {kTiB, "1.0 TB"}, {kTiB * 1024, "1024.0 TB"}, {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(launcher::format_size(row.bytes), row.text) << row.bytes;
}

TEST(MediaContentType, AcceptsOnlyLowercaseDigestNamesWithAKnownExtension) {
  const std::string digest(64, 'a');
  struct Row {
    std::string name;
    std::optional<std::string_view> type;
  };
  // Each refused name breaks a rule: length, letter case, extension or digit set. In the last row
  // 63 letters plus "g" make the right length, so only the non-hexadecimal "g" can cause the
  // refusal.
  const Row rows[] = {
      {digest + ".png", "image/png"},
      {digest + ".jpg", "image/jpeg"},
      {digest + ".jpeg", "image/jpeg"},
      {digest + ".gif", "image/gif"},
      {digest + ".webp", "image/webp"},
      {std::string(64, 'A') + ".png", std::nullopt},
      {std::string(63, 'a') + ".png", std::nullopt},
      {std::string(65, 'a') + ".png", std::nullopt},
      {digest + ".PNG", std::nullopt},
      {digest + ".png.png", std::nullopt},
      {digest + ".svg", std::nullopt},
      {digest + ".", std::nullopt},
      {digest, std::nullopt},
      {std::string(63, 'a') + "g.png", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(content::media_content_type(row.name), row.type) << row.name;
  }
}

}  // namespace
}  // namespace orvel_launcher
