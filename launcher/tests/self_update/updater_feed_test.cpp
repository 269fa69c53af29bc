// The self-update's pure parts: semantic-version precedence, feed addresses, the feed document,
// the announced size, the JSON forms the pages see, and the packaged configuration's reader.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvel/json.h"
#include "orvel_launcher/base/semver.h"
#include "orvel_launcher/self_update/updater.h"
#include "orvel_launcher/settings/app_config.h"
#include "temp_dir.h"

namespace orvel_launcher::updater {
namespace {

namespace json = orvel_core::json;
using app_config::AppConfig;

TEST(SemanticVersion, OrdersByPrecedenceAndIgnoresBuildMetadata) {
  // Each version is lower than the next one.
  const std::vector<std::string> ascending{
      "0.1.9",       "0.1.20",        "0.2.0",
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.10.0",      "2.0.0",         "18446744073709551615.0.0"};
  // Neighbours are compared in both directions. Numeric parts must count as numbers: 0.1.9 is
  // below 0.1.20 and beta.2 below beta.11, although text order says the opposite. The last entry's
  // major number is the largest that 64 bits hold.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = semver::parse(ascending[i]), b = semver::parse(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_EQ(semver::compare(*a, *b), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(semver::compare(*b, *a), std::strong_ordering::greater) << ascending[i];
  }
  // Build metadata has no part in the order, yet the parser keeps it, without its plus sign.
  const auto with_build = semver::parse("1.0.0+build.7"), plain = semver::parse("1.0.0");
  ASSERT_TRUE(with_build && plain);
  EXPECT_EQ(semver::compare(*with_build, *plain), std::strong_ordering::equal);
  EXPECT_EQ(with_build->build, "build.7");
}

TEST(SemanticVersion, RefusesAnythingButExactlyThreeNumbersWithOptionalParts) {
  // These cover too few and too many numbers, leading zeros, surrounding text or spaces, empty or
  // ill-formed identifiers and a negative number. The last one is one more than 64 bits can hold
  // and must be refused, not wrapped round to 0.
  for (const char* text : {"", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", " 1.0.0", "1.0.0 ",
                           "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1.0.0+", "1.0.0+a..b",
                           "1.-1.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(semver::parse(text)) << text;
  }
  // The first hyphen starts the pre-release part and later ones belong to an identifier, so this
  // reads as 0, 3 and 7-x. A lone 0 is allowed where 01 is not.
  EXPECT_TRUE(semver::parse("1.0.0-0.3.7-x+exp.sha.5114f85"));
}

TEST(UpdaterEndpoint, PointsEveryUpdatesFolderAtTheLiveChannelAndAddsTheTime) {
  // No `url` means that the entry is skipped: it is not text, or the text is not an absolute
  // address.
  struct Row {
    json::Value entry;
    std::optional<std::string> url;
  };
  // Each match of "/updates/" is replaced by the live folder's path, and the time is added at the
  // end. In the second row both matches are rewritten, because other text lies between them.
  // {{target}} stays as it is at this stage.
  const Row rows[] = {
      {"https://cdn.example/orvel-launcher/updates/{{target}}/latest.json",
       "https://cdn.example/orvel-launcher/updates/live/{{target}}/latest.json?t=1234"},
      {"https://h/updates/a/updates/latest.json",
       "https://h/updates/live/a/updates/live/latest.json?t=1234"},
      // Scanning goes on after each match, so overlapping text is rewritten once.
      {"https://h/updates/updates/x", "https://h/updates/live/updates/x?t=1234"},
      {"https://h/feed.json", "https://h/feed.json?t=1234"},
      {"https://h/updates/x?a=1", "https://h/updates/live/x?a=1?t=1234"},
      {"http://h/updates/x",
       "http://h/updates/live/x?t=1234"},  // refused when the updater is built
      {json::Value(42), std::nullopt},
      {json::Value(nullptr), std::nullopt},
      {json::Value(true), std::nullopt},
      {json::Value(json::Object{{"url", "https://h/updates/x"}}), std::nullopt},
      {"not a url", std::nullopt},
      {"/updates/relative.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(updater_endpoint(row.entry, "/updates/live/", 1234), row.url)
        << json::to_text(row.entry);
  }
}

// A clock whose calendar time stands still, so that the time put into feed addresses can be
// compared exactly.
class FixedClock final : public orvel_core::remote::Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
  // Steady time stays real, so code that measures a duration with this clock still sees it pass.
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override { return t_; }
  // Returns at once, so a wait through this clock costs a test no time.
  void sleep_for(std::chrono::nanoseconds) const override {}

 private:
  std::chrono::system_clock::time_point t_;
};

// Sets just the fields these tests need. The version is the running one, and the plug-in settings
// may be any JSON value, including forms the updater has to refuse.
AppConfig config_with(json::Value plugins) {
  AppConfig c;
  c.version = "1.0.0";
  c.executable_name = "OrvelLauncher";
  c.plugins = std::move(plugins);
  return c;
}

// `endpoints` is any JSON value and not necessarily an array, which lets a row put a bare text
// where the list belongs.
json::Value updater_plugins(json::Value endpoints) {
  return json::Object{{"updater", json::Object{{"endpoints", std::move(endpoints)}}}};
}

TEST(LauncherUpdater, UsesTheConfiguredAddressesMadeReadyOrRefusesThem) {
  // An empty `error` means that the updater must be built with exactly `endpoints`. Otherwise
  // building it must fail with exactly this message, and `endpoints` is not looked at.
  struct Row {
    std::string name;
    json::Value plugins;
    std::vector<std::string> endpoints;
    std::string error;
  };
  const std::string feed = "https://a.example/orvel-launcher/updates/{{target}}/latest.json";
  const std::string second = "https://b.example/orvel-launcher/updates/{{target}}/latest.json";
  // Unusable entries are dropped and the rest keep their order. A list that has entries but no
  // usable one fails as insecure, while an empty list, a wrong type or absent settings fail as
  // having no addresses.
  const Row rows[] = {
      {"two addresses in order",
       updater_plugins(json::Array{feed, second}),
       {"https://a.example/orvel-launcher/updates/live/{{target}}/latest.json?t=1700000000123",
        "https://b.example/orvel-launcher/updates/live/{{target}}/latest.json?t=1700000000123"},
       ""},
      {"non-text and unparsable entries skipped",
       updater_plugins(json::Array{json::Value(7), "not a url", second}),
       {"https://b.example/orvel-launcher/updates/live/{{target}}/latest.json?t=1700000000123"},
       ""},
      {"all skipped: the configured texts as they are, then refused",
       updater_plugins(json::Array{json::Value(7), "not a url"}),
       {},
       std::string(text::kInsecureEndpoint)},
      {"plain http",
       updater_plugins(json::Array{"http://a.example/updates/x"}),
       {},
       std::string(text::kInsecureEndpoint)},
      {"an empty list", updater_plugins(json::Array{}), {}, std::string(text::kNoEndpoints)},
      {"endpoints not a list", updater_plugins(feed), {}, std::string(text::kNoEndpoints)},
      {"updater not an object",
       json::Object{{"updater", json::Array{feed}}},
       {},
       std::string(text::kNoEndpoints)},
      {"no plug-in settings", nullptr, {}, std::string(text::kNoEndpoints)},
  };
  Tuning tuning;
  // The time goes into the address as milliseconds since 1970, so this clock gives t=1700000000123
  // in the rows above.
  tuning.clock = std::make_shared<FixedClock>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
  for (const auto& row : rows) {
    const auto updater = launcher_updater(config_with(row.plugins), std::nullopt, tuning);
    // The updater is dereferenced after the ASSERT, which leaves the test when building it failed.
    if (row.error.empty()) {
      ASSERT_TRUE(updater) << row.name << ": " << updater.error();
      EXPECT_EQ(updater->endpoints(), row.endpoints) << row.name;
    } else {
      ASSERT_FALSE(updater) << row.name;
      EXPECT_EQ(updater.error(), row.error) << row.name;
    }
  }
}

TEST(LauncherUpdater, TakesTimeZeroBefore1970) {
  Tuning tuning;
  // A year before 1970 is -31,536,000,000 milliseconds. A clock set that wrong must not put a
  // negative number into the address, so the time becomes 0.
  tuning.clock = std::make_shared<FixedClock>(
      std::chrono::system_clock::time_point(-std::chrono::hours(24 * 365)));
  const auto updater = launcher_updater(
      config_with(updater_plugins(json::Array{"https://a.example/updates/latest.json"})),
      kCheckTimeout, tuning);
  ASSERT_TRUE(updater) << updater.error();
  EXPECT_EQ(updater->endpoints(),
            std::vector<std::string>{"https://a.example/updates/live/latest.json?t=0"});
}

TEST(UpdateFeed, OffersOnlyANewerVersionFromThePlatformEntryOrTheTopLevel) {
  // A row has one of three outcomes: an error, nothing offered, or an update. `error` is looked at
  // first, so a row that expects a failure leaves `update` empty.
  struct Row {
    std::string name;
    std::string current;
    std::string body;
    std::optional<Update> update;  // none: nothing offered
    std::string error;             // a fragment of the failure, when it fails
  };
  // The platform is fixed here and not taken from the running machine, so the rows mean the same
  // wherever the test runs.
  const std::string target = "linux-x86_64";
  // A member without the braces around it, so that it can be spliced into a feed beside other
  // members.
  const std::string entry =
      R"("platforms": {"linux-x86_64": {"url": "https://h/u.tar.gz", "signature": "c2ln"}})";
  // A comma always follows the version, so `rest` must hold at least one member. The texts go in
  // unescaped and must already be valid inside JSON.
  const auto feed = [&](std::string version, std::string rest) {
    return R"({"version": ")" + version + R"(", )" + rest + "}";
  };
  const Update offered{"1.0.1", "Fixes", "https://h/u.tar.gz", "c2ln"};
  // The version is judged before the rest of the feed: the older and incomplete row offers
  // nothing, though its address and signature are absent. Once a feed has a platforms object, the
  // top-level address and signature no longer count, so a feed for another platform is an error
  // and not a fallback.
  const Row rows[] = {
      {"platform entry", "1.0.0",
       feed("1.0.1", R"("notes": "Fixes", "pub_date": "2026-01-02T03:04:05Z", )" + entry), offered,
       ""},
      {"top level", "1.0.0",
       feed("1.0.1", R"("notes": "Fixes", "url": "https://h/u.tar.gz", "signature": "c2ln")"),
       offered, ""},
      {"no notes", "1.0.0", feed("1.0.1", entry), Update{"1.0.1", "", "https://h/u.tar.gz", "c2ln"},
       ""},
      {"null notes", "1.0.0", feed("1.0.1", R"("notes": null, )" + entry),
       Update{"1.0.1", "", "https://h/u.tar.gz", "c2ln"}, ""},
      {"pre-release of a newer version", "1.0.0", feed("1.0.1-rc.1", entry),
       Update{"1.0.1-rc.1", "", "https://h/u.tar.gz", "c2ln"}, ""},
      {"release after its pre-release", "1.0.1-rc.1", feed("1.0.1", entry),
       Update{"1.0.1", "", "https://h/u.tar.gz", "c2ln"}, ""},
      {"older", "1.0.0", feed("0.9.9", entry), std::nullopt, ""},
      {"equal", "1.0.0", feed("1.0.0", entry), std::nullopt, ""},
      {"equal but for build metadata", "1.0.0", feed("1.0.0+build.9", entry), std::nullopt, ""},
      {"pre-release of the running version", "1.0.1", feed("1.0.1-rc.1", entry), std::nullopt, ""},
      {"older and incomplete", "1.0.0", feed("0.9.0", R"("notes": "")"), std::nullopt, ""},
      {"no entry for this platform, top level ignored", "1.0.0",
       feed(
           "1.0.1",
           R"("url": "https://h/u", "signature": "c2ln", "platforms": {"darwin-aarch64": {"url": "https://h/m", "signature": "c2ln"}})"),
       std::nullopt, "it offers no update for linux-x86_64"},
      {"missing signature", "1.0.0",
       feed("1.0.1", R"("platforms": {"linux-x86_64": {"url": "https://h/u"}})"), std::nullopt,
       std::string(text::kFeedNoSignature)},
      {"empty signature", "1.0.0", feed("1.0.1", R"("url": "https://h/u", "signature": "")"),
       std::nullopt, std::string(text::kFeedNoSignature)},
      {"missing address", "1.0.0", feed("1.0.1", R"("signature": "c2ln")"), std::nullopt,
       std::string(text::kFeedNoUrl)},
      {"plain http file", "1.0.0",
       feed("1.0.1", R"("url": "http://h/u.tar.gz", "signature": "c2ln")"), std::nullopt,
       std::string(text::kInsecureEndpoint)},
      {"bad version", "1.0.0", feed("1.1", entry), std::nullopt,
       "its version '1.1' is not a semantic version"},
      {"no version", "1.0.0", "{" + entry + "}", std::nullopt, "missing field `version`"},
      {"not JSON", "1.0.0", "<html>", std::nullopt, "expected value"},
  };
  for (const auto& row : rows) {
    const auto got = parse_feed(row.body, target, row.current);
    if (!row.error.empty()) {
      ASSERT_FALSE(got) << row.name;
      // Just a fragment is compared, since the full message may carry more text around it.
      EXPECT_NE(got.error().find(row.error), std::string::npos) << row.name << ": " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << row.name << ": " << got.error();
    // Both sides must agree on whether there is an update before either is dereferenced. This has
    // to be an ASSERT, because the comparisons below would otherwise read an empty optional.
    ASSERT_EQ(got->has_value(), row.update.has_value()) << row.name;
    if (!row.update) continue;
    EXPECT_EQ((*got)->version, row.update->version) << row.name;
    EXPECT_EQ((*got)->notes, row.update->notes) << row.name;
    EXPECT_EQ((*got)->url, row.update->url) << row.name;
    EXPECT_EQ((*got)->signature, row.update->signature) << row.name;
  }
}

// An absent total means that the size is unknown, which is different from an announced size of 0.
TEST(UpdateDownload, ReadsTheAnnouncedSizeOnlyFromAPlainNumber) {
  struct Row {
    std::string value;
    std::optional<std::uint64_t> total;
  };
  // One leading plus is accepted, and any other character that is not a plain digit makes the
  // whole value unusable, so "12abc" does not count as 12. The largest 64-bit number is still
  // read, and the next one gives no total instead of wrapping to 0.
  const Row rows[] = {
      {"123", 123},
      {"+123", 123},
      {"0", 0},
      {"", {}},
      {"+", {}},
      {"++1", {}},
      {"-1", {}},
      {"1 2", {}},
      {"12abc", {}},
      {"0x10", {}},
      {"\xd9\xa1\xd9\xa2", {}},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},
  };
  for (const auto& row : rows)
    EXPECT_EQ(announced_total(row.value), row.total) << row.value;
  // A known status gets its standard phrase. An unknown one is the bare number, without a trailing
  // space.
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299");
}

TEST(UpdateJson, WritesThePagesFormsCompactInKeyOrder) {
  // The texts are compared whole, so a changed key order, an added space or a renamed key fails
  // here. An unknown total is written as null and not left out, so the key is there in both cases.
  EXPECT_EQ(json::to_json(LauncherUpdate{"1.0.1", ""}), R"({"version":"1.0.1","notes":""})");
  EXPECT_EQ(json::to_json(UpdateProgress{5, std::nullopt}), R"({"downloaded":5,"total":null})");
  EXPECT_EQ(json::to_json(UpdateProgress{5, 10}), R"({"downloaded":5,"total":10})");
}

TEST(AppConfigReader, ReadsTheIdentityAndRefusesWhatTheLauncherCannotRunWith) {
  // A complete configuration with one key that the reader does not know, which must not make it
  // fail. The same text is written to disk further down for the load.
  const std::string good =
      R"({"productName": "Orvel Launcher", "executableName": "OrvelLauncher",
          "packageName": "orvel-launcher", "version": "0.1.20",
          "identifier": "com.orvelgamestudio.orvel-launcher", "installed": true,
          "plugins": {"updater": {"endpoints": ["https://h/updates/{{target}}/latest.json"]}},
          "somethingElse": 1})";
  const auto config = app_config::parse(good, "app.json");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Orvel Launcher");
  EXPECT_EQ(config->executable_name, "OrvelLauncher");
  EXPECT_EQ(config->package_name, "orvel-launcher");
  EXPECT_EQ(config->version, "0.1.20");
  EXPECT_EQ(config->identifier, "com.orvelgamestudio.orvel-launcher");
  EXPECT_TRUE(config->installed);
  // get() gives a pointer, which is null when the value is of another type, so this checks that
  // the settings arrived as an object.
  EXPECT_NE(config->plugins.get<json::Object>(), nullptr);

  // The five identity fields are enough. Without the other two the launcher counts as not
  // installed and its plug-in settings are null, a form that launcher_updater() answers with its
  // error for missing addresses.
  const auto minimal = app_config::parse(
      R"({"productName": "P", "executableName": "E", "packageName": "p", "version": "1.2.3",
          "identifier": "i"})",
      "app.json");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->installed);
  EXPECT_TRUE(minimal->plugins.is_null());

  struct Row {
    std::string text;
    std::string error;
  };
  // Puts both texts into the JSON as they are, so they must not contain quotes or backslashes.
  const auto with = [](std::string version, std::string exe) {
    return R"({"productName": "P", "executableName": ")" + exe +
           R"(", "packageName": "p", "version": ")" + version + R"(", "identifier": "i"})";
  };
  // The executable name must be a single plain name: a folder part, the parent folder and an empty
  // name are refused. The last row shows that the second argument of parse() serves to name the
  // source in the message.
  const Row rows[] = {
      {with("0.1", "E"), "the application version '0.1' is not a semantic version"},
      {with("1.0.0", "bin/E"), "the executable name 'bin/E' is not a plain file name"},
      {with("1.0.0", ".."), "the executable name '..' is not a plain file name"},
      {with("1.0.0", ""), "the executable name '' is not a plain file name"},
      {R"({"productName": "P"})",
       "the application configuration app.json is not valid: missing field `executableName`"},
  };
  for (const auto& row : rows) {
    const auto got = app_config::parse(row.text, "app.json");
    ASSERT_FALSE(got) << row.text;
    EXPECT_NE(got.error().find(row.error), std::string::npos) << got.error();
  }

  orvel_test::TempDir dir;
  // load() takes the folder and looks for app.json in it. The new folder is still empty, so this
  // is the unreadable case, and the same folder works once the file is written.
  const auto missing = app_config::load(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("could not read the application configuration"), std::string::npos)
      << missing.error();
  orvel_test::write_file(dir / "app.json", good);
  const auto loaded = app_config::load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->version, "0.1.20");
}

}  // namespace
}  // namespace orvel_launcher::updater
