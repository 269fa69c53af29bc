/*
 * Pins the names and paths of the server layout: which ids, build ids and secrets are accepted,
 * which path each builder returns, and which media paths are recognised. The validators are
 * checked at their length limits and with single forbidden characters, along with the exact text
 * of each refusal. The path tests compare whole strings, so a changed folder or suffix fails here.
 */
#include "orvel/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel_core::layout {
namespace {

// The 64 lower-case digits of the hash used below. They start with 0a so that the two-digit chunk
// folder differs from the rest of the name.
const std::string kDigits = "0a" + std::string(62, 'c');

TEST(ValidateId, AcceptsLowercaseIdsAndQuotesTheRefusedOne) {
  for (const char* ok : {"live", "0day", "a.b_c-d", "z"}) {
    EXPECT_TRUE(validate_id(kGameIdLabel, ok)) << ok;
  }
  EXPECT_TRUE(validate_id(kGameIdLabel, std::string(64, 'a')));
  // The first character must be a letter or digit, so -x, .x and _x fail although the message
  // lists those signs as allowed. 64 characters pass and 65 do not.
  for (const std::string& bad :
       std::vector<std::string>{"Live", "-x", ".x", "_x", "", "a b", "a/b", std::string(65, 'a')}) {
    const Status got = validate_id(kChannelLabel, bad);
    ASSERT_FALSE(got) << bad;
    // The text field holds the bare sentence. message() puts "invalid data: " in front of it, as
    // the next check shows.
    EXPECT_EQ(got.error().as<error::Invalid>()->text,
              "channel '" + bad + "' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'");
  }
  EXPECT_EQ(validate_id(kGameIdLabel, "X").error().message(),
            "invalid data: game id 'X' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'");
}

TEST(ValidateBuildId, AllowsUpperCaseButNotLeadingPunctuationOrSpaces) {
  for (const char* ok : {"B20240101.3", "b-1_x", "9"})
    EXPECT_TRUE(validate_build_id(ok)) << ok;
  for (const std::string& bad :
       std::vector<std::string>{"_b1", ".b1", "b 1", "", "b/1", std::string(65, 'B')}) {
    const Status got = validate_build_id(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().as<error::Invalid>()->text,
              "build id '" + bad + "' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'");
  }
}

TEST(ValidateSecret, AcceptsSixteenToSixtyFourLowercaseAlnumAndNeverQuotesIt) {
  EXPECT_TRUE(validate_secret("abcdefgh01234567"));
  EXPECT_TRUE(validate_secret(std::string(64, 'z')));
  // One character short at 15, an upper-case letter, a hyphen, one too many at 65, and empty. All
  // of them get the same fixed message, which keeps the secret out of errors and logs.
  for (const std::string& bad :
       {std::string("abcdefgh0123456"), std::string("Abcdefgh01234567"),
        std::string("abcdefgh-1234567"), std::string(65, 'a'), std::string()}) {
    const Status got = validate_secret(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(),
              "invalid data: the hidden folder secret must be 16-64 lowercase letters and digits");
  }
}

TEST(ServerPaths, FollowTheTemplates) {
  // Parsed from upper-case hex on purpose: the paths must still come out in lower case, or one
  // hash could have two names.
  const Hash32 id = *Hash32::from_hex("0A" + std::string(62, 'C'));
  EXPECT_EQ(chunk_path("g", id), "games/g/chunks/0a/" + kDigits + ".zst");
  EXPECT_EQ(manifest_path("g", "macos", "B1.2"), "games/g/macos/builds/B1.2/manifest.json.zst");
  // Without a secret the channel sits directly under the platform. With one, hidden/ and the
  // secret go in front of channels/, and the history file follows the same rule.
  EXPECT_EQ(channel_path_in("g", "macos", "live", std::nullopt),
            "games/g/macos/channels/live.json");
  EXPECT_EQ(channel_path_in("g", "macos", "qa", "s3cretfolder0000"),
            "games/g/macos/hidden/s3cretfolder0000/channels/qa.json");
  EXPECT_EQ(history_path_in("g", "macos", "live", std::nullopt),
            "games/g/macos/channels/live.history.json");
  EXPECT_EQ(history_path_in("g", "macos", "qa", "s3cretfolder0000"),
            "games/g/macos/hidden/s3cretfolder0000/channels/qa.history.json");
  EXPECT_EQ(news_path("g"), "resource/g/news.json");
  EXPECT_EQ(content_path("g"), "resource/g/content.json");
}

TEST(ParseMediaPath, RecognisesOnlyTheGamesOwnDigestNamedImages) {
  const std::string prefix = "resource/g/media/";
  for (const char* ext : {"png", "jpg", "jpeg", "gif", "webp"}) {
    // A match yields the parsed hash and the extension without its dot.
    const auto got = parse_media_path("g", prefix + kDigits + "." + ext);
    ASSERT_TRUE(got) << ext;
    EXPECT_EQ(got->first.to_string(), kDigits);
    EXPECT_EQ(got->second, ext);
  }
  const std::string upper = "0A" + std::string(62, 'C');
  // Upper-case hex is refused here although Hash32::from_hex accepts it, so each image has a
  // single spelling. The other rows change one thing each: the extension, a digest of 63 or 65
  // digits, or the game, where gg must not pass as g.
  for (const std::string& bad : {
           prefix + upper + ".webp",
           prefix + kDigits + ".PNG",
           prefix + kDigits + ".png.png",
           prefix + kDigits.substr(1) + ".png",
           prefix + kDigits + "c.png",
           prefix + kDigits,
           prefix + kDigits + ".",
           prefix + kDigits + ".bmp",
           "resource/h/media/" + kDigits + ".png",
           "resource/gg/media/" + kDigits + ".png",
           "Resource/g/media/" + kDigits + ".png",
       }) {
    EXPECT_FALSE(parse_media_path("g", bad)) << bad;
  }
}

}  // namespace
}  // namespace orvel_core::layout
