/*
 * Pins down how the launcher reads its JSON configuration: which texts are refused and with what
 * message, which values are filled in, and what the built-in text holds. The texts go through
 * `read`, which answers either a configuration or an error string. The refusal table reaches it
 * through `outcome`, and rows about games wrap their part in a valid frame with `with_games`.
 * Messages are compared whole, down to line and column, so a change in wording or in the point
 * where reading stops fails a row.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "orvel_launcher/settings/config.h"

namespace orvel_launcher::config {
namespace {

constexpr std::string_view kKey = R"({"kid":"k1","public":"AAAA"})";

// A configuration with one mirror, one key and the given games.
std::string with_games(std::string_view games) {
  // The games value starts at column 85, as the frame before it is 84 characters long. So in a row
  // below, `["g","G"]` fails at column 88, the end of its first string. A change to the mirror
  // address or to `kKey` moves these columns.
  return std::string(R"({"cdn":["https://a.example/x"],"trustedKeys":[)") + std::string(kKey) +
         "],\"games\":" + std::string(games) + "}";
}

// A text that was accepted comes back as `<ok>`, which equals no expected message, so a missed
// refusal shows as a plain mismatch.
std::string outcome(std::string_view text) {
  const auto config = read(text);
  return config ? "<ok>" : config.error();
}

TEST(LauncherConfigReading, RefusesBadFormsWithTheReadersMessage) {
  struct Row {
    std::string text;
    std::string message;
  };
  // A game in array form is matched by position. `["g","G"]` lacks its third and fourth values,
  // which have defaults, so the failure comes at the fifth, the folder name: "invalid length 4".
  // The last three rows are well-formed but have an empty list for games, mirrors or keys, and
  // their message carries no line and column.
  const Row rows[] = {
      {"", "launcher config: EOF while parsing a value at line 1 column 0"},
      {"  \n ", "launcher config: EOF while parsing a value at line 2 column 1"},
      {with_games(R"([{"id":"g","name":"G","folderName":"F"}])") + " x",
       "launcher config: trailing characters at line 1 column 127"},
      {"\xEF\xBB\xBF{}", "launcher config: expected value at line 1 column 1"},
      {R"({"trustedKeys":[],"games":[]})",
       "launcher config: missing field `cdn` at line 1 column 29"},
      {R"({"CDN":["a"],"trustedKeys":[],"games":[]})",
       "launcher config: missing field `cdn` at line 1 column 41"},
      {R"({"cdn":["a"],"cdn":["b"]})",
       "launcher config: duplicate field `cdn` at line 1 column 18"},
      {R"({"cdn":["a"],"trustedKeys":[],"games":[],"links":null})",
       "launcher config: invalid type: null, expected a map at line 1 column 53"},
      {R"({"cdn":"a","trustedKeys":[],"games":[]})",
       "launcher config: invalid type: string \"a\", expected a sequence at line 1 column 10"},
      {R"({"cdn":[1],"trustedKeys":[],"games":[]})",
       "launcher config: invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"cdn":[null],"trustedKeys":[],"games":[]})",
       "launcher config: invalid type: null, expected a string at line 1 column 12"},
      {"[[\"a\"],[],[],{},null,1]", "launcher config: trailing characters at line 1 column 22"},
      {"5",
       "launcher config: invalid type: integer `5`, expected struct LauncherConfig at line 1 "
       "column 1"},
      {with_games(R"(["g","G"])"),
       "launcher config: invalid type: string \"g\", expected struct GameConfig at line 1 column "
       "88"},
      {with_games(R"([["g","G"]])"),
       "launcher config: invalid length 4, expected struct GameConfig with 7 elements at line 1 "
       "column 94"},
      {with_games(R"([{"id":"g","folderName":"F"}])"),
       "launcher config: missing field `name` at line 1 column 112"},
      {with_games(R"([{"id":"g","name":"G","folderName":"F","playerLog":{"company":"C"}}])"),
       "launcher config: missing field `product` at line 1 column 150"},
      {with_games(R"([{"id":"g","name":"G","folderName":"F","links":{"a":1}}])"),
       "launcher config: invalid type: integer `1`, expected a string at line 1 column 137"},
      {R"({"cdn":["a"],"trustedKeys":[["k1"]],"games":[]})",
       "launcher config: invalid length 1, expected struct TrustedKey with 2 elements at line 1 "
       "column 34"},
      {R"({"cdn":["a"],"trustedKeys":[],"games":[],"reportApi":{"upload":"u","status":"s"}})",
       "launcher config: missing field `answer` at line 1 column 80"},
      {with_games("[]"), "launcher config needs cdn, trustedKeys and games"},
      {R"({"cdn":[],"trustedKeys":[{"kid":"k","public":"p"}],"games":[{"id":"g","name":"G","folderName":"F"}]})",
       "launcher config needs cdn, trustedKeys and games"},
      {R"({"cdn":["a"],"trustedKeys":[],"games":[{"id":"g","name":"G","folderName":"F"}]})",
       "launcher config needs cdn, trustedKeys and games"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(row.text), row.message) << row.text;
  }
}

TEST(LauncherConfigReading, FillsDefaultsInObjectAndArrayForms) {
  struct Row {
    std::string games;
    GameConfig game;
  };
  // Unknown keys such as `comment` are skipped with their whole value, and a null `playerLog`
  // counts as absent. Repeated names inside `links` are data, not fields, so the later one wins:
  // `support` ends as "b", where a repeated `cdn` is refused.
  const Row rows[] = {
      {R"([{"id":"g","name":"G","folderName":"F"}])", {"g", "G", "", "live", "F", {}, {}}},
      {R"([["g","G","Tag","beta","F"]])", {"g", "G", "Tag", "beta", "F", {}, {}}},
      {R"([{"folderName":"F","name":"G","id":"g","comment":{"any":[1,2]},"playerLog":null}])",
       {"g", "G", "", "live", "F", {}, {}}},
      {R"([{"id":"g","name":"G","folderName":"F","links":{"support":"a","support":"b","web":""},
           "playerLog":["Co","Pr"]}])",
       {"g", "G", "", "live", "F", {{"support", "b"}, {"web", ""}}, PlayerLog{"Co", "Pr"}}},
  };
  for (const auto& row : rows) {
    const auto config = read(with_games(row.games));
    // A failed read has no configuration to look into, so the test must end here before
    // `config->games` is used.
    ASSERT_TRUE(config) << row.games << ": " << config.error();
    ASSERT_EQ(config->games.size(), 1u);
    EXPECT_EQ(config->games[0], row.game) << row.games;
    EXPECT_TRUE(config->links.empty());
    EXPECT_FALSE(config->report_api);
  }

  // The outer record may be an array too, in the order cdn, trustedKeys, games, links, reportApi.
  // The null in the last place of the game stands for no player log.
  const auto arrays = read(R"([["m1","m2"],[["k","p"]],[["g","G","","live","F",{},null]],
                               {"qa":"http://q"},["u","s","a"]])");
  ASSERT_TRUE(arrays) << arrays.error();
  EXPECT_EQ(arrays->cdn, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(arrays->trusted_keys, (std::vector<TrustedKey>{{"k", "p"}}));
  EXPECT_EQ(arrays->links, (std::map<std::string, std::string>{{"qa", "http://q"}}));
  EXPECT_EQ(arrays->report_api, (ReportApi{"u", "s", "a"}));

  // Null for `reportApi` is the same as leaving it out, unlike `links`, where null is refused
  // above. Two empty mirror strings still make a non-empty list, so the check for missing mirrors
  // passes.
  const auto no_reports = read(R"({"reportApi":null,"cdn":["",""],"trustedKeys":[["k","p"]],
                                   "games":[["g","G","","live","F"]]})");
  ASSERT_TRUE(no_reports) << no_reports.error();
  EXPECT_FALSE(no_reports->report_api);
  // Entries are not examined here: the remotes and the key ring refuse them later.
  EXPECT_EQ(no_reports->cdn, (std::vector<std::string>{"", ""}));
}

TEST(LauncherConfigReading, TheBuiltInConfigurationIsValid) {
  const std::string_view text = builtin_text();
  // `back()` on an empty view is undefined, so this check has to stop the test first.
  ASSERT_FALSE(text.empty());
  // Ten characters: the brace, a line feed, two spaces and `"cdn":`. A byte order mark or a
  // carriage return before the key would break the match.
  EXPECT_EQ(text.substr(0, 10), "{\n  \"cdn\":");
  // A view built over a literal with its terminator included would carry a NUL as its last
  // character.
  EXPECT_NE(text.back(), '\0');
  const auto config = read(text);
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->cdn.size(), 2u);
  for (const auto& mirror : config->cdn) {
    EXPECT_TRUE(mirror.starts_with("https://")) << mirror;
    EXPECT_TRUE(mirror.ends_with("/orvel-launcher")) << mirror;
  }
  // Counts are asserted before elements are indexed, as `operator[]` on an empty vector is
  // undefined.
  ASSERT_EQ(config->trusted_keys.size(), 1u);
  EXPECT_EQ(config->trusted_keys[0].kid, "orvel-2026");
  EXPECT_EQ(config->trusted_keys[0].public_key.size(), 44u);
  ASSERT_EQ(config->games.size(), 1u);
  const GameConfig& game = config->games[0];
  EXPECT_EQ(game.id, "dayhaven");
  EXPECT_EQ(game.name, "Orvel: Day Haven");
  EXPECT_EQ(game.default_channel, "live");
  EXPECT_EQ(game.folder_name, "DayHaven");
  EXPECT_EQ(game.player_log, (PlayerLog{"Zentrafold Games", "Zentrafold"}));
  // Link names with an empty address stay in the map as entries; reading does not drop them.
  EXPECT_EQ(
      game.links,
      (std::map<std::string, std::string>{
          {"discord", ""}, {"facebook", ""}, {"instagram", ""}, {"tiktok", ""}, {"website", ""}}));
  ASSERT_TRUE(config->report_api);
  EXPECT_TRUE(config->report_api->upload.ends_with("/v2/problemreports/upload.cfm"));
  EXPECT_TRUE(config->report_api->status.ends_with("/v2/problemreports/status.cfm"));
  EXPECT_TRUE(config->report_api->answer.ends_with("/v2/problemreports/answer.cfm"));
  EXPECT_EQ(config->links.size(), 4u);
  EXPECT_TRUE(config->links.at("qaBoard").starts_with("http://"));
}

}  // namespace
}  // namespace orvel_launcher::config
