/*
 * Exercises the update client from signed documents to build manifests, mostly against a temporary
 * folder used as the server. A fixture writes signed JSON and compressed manifests at the paths
 * the client will ask for, and the tests compare what is fetched, or the exact error text, with
 * what was stored. A recording layer between client and folder notes each request, so a test can
 * also show which requests were made, in what order, or that there were none. The last test talks
 * to a scripted HTTP server instead, as it is about retries, log lines and messages.
 */
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "orvel/engine.h"
#include "orvel/json.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "signing_fixture.h"
#include "temp_dir.h"
#include "test_clock.h"
#include "test_http_server.h"

namespace orvel_core::engine {
namespace {

using json::Array;
using json::Object;
using orvel_test::TempDir;
using signing::testing::TestKey;

constexpr std::string_view kGame = "dayhaven";
constexpr std::string_view kPlatform = "macos-arm64";
// Its 18 characters keep to the rule for secrets that the tests below check: 16 to 64 lowercase
// letters and digits.
constexpr std::string_view kSecret = "qa0123456789abcdef";

// A folder remote that remembers what it was asked for.
class RecordingRemote final : public remote::Remote {
 public:
  struct Call {
    std::string path;
    bool fresh;
  };
  explicit RecordingRemote(std::string root) : inner_(std::move(root)) {}
  Result<std::vector<std::uint8_t>> get(std::string_view path, bool fresh, const CancelFlag& cancel,
                                        const remote::OnBytes& on_bytes) override {
    // Noted before the request is passed on, so requests for files that do not exist are listed as
    // well.
    calls.push_back({std::string(path), fresh});
    return inner_.get(path, fresh, cancel, on_bytes);
  }
  std::string describe() const override { return inner_.describe(); }

  std::vector<Call> calls;

 private:
  remote::DirRemote inner_;
};

// Only the build and platform vary. The rest agrees with itself: one file of 100 bytes made of
// chunk 0, the single entry in the chunk list, and a total of 100. The two hashes merely have the
// right form of 64 hex digits, since these tests fetch no chunks.
Object manifest_json(std::string_view build, std::string_view platform) {
  return Object{
      {"schema", 1},
      {"gameId", kGame},
      {"buildId", build},
      {"version", "1.0"},
      {"platform", platform},
      {"createdAt", "2026-03-01T09:05:07Z"},
      {"launch", Object{{"exe", "Game"}, {"args", Array{}}}},
      {"chunking", Object{{"algo", "fastcdc2020"}, {"min", 64}, {"avg", 256}, {"max", 1024}}},
      {"totalSize", 100},
      {"files",
       Array{Object{
           {"path", "Game"}, {"size", 100}, {"hash", std::string(64, 'f')}, {"chunks", Array{0}}}}},
      {"chunks", Array{Object{{"id", std::string(64, 'a')}, {"size", 100}, {"stored", 50}}}},
  };
}

// Gives each test its own folder, key and client, so documents and recorded calls do not carry
// over from one test to the next.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    // The id "k" has to match the one publish signs with. The key and the remote already exist at
    // this point, because member initialisers run before the constructor body.
    const signing::KeyText keys[] = {{"k", key_.public_b64()}};
    client_ = Client{std::string(kPlatform), remote_, *signing::KeyRing::create(keys)};
  }

  // Writes `payload` signed by the trusted key (or by `by`) at the server path `path`.
  void publish(const std::string& path, const Object& payload, const TestKey* by = nullptr) {
    orvel_test::write_file(
        dir_ / path, signing::testing::signed_json(by ? *by : key_, "k", json::to_text(payload)));
  }

  // Stores a manifest and answers the reference a signed document would hold for it.
  model::ChannelBuild store_manifest(std::string_view build,
                                     std::string_view platform = kPlatform) {
    // The path uses kPlatform even when another platform is passed in. That lets a test store a
    // manifest whose place, size and digest are right while its content names the wrong platform.
    const auto path = layout::manifest_path(kGame, kPlatform, build);
    const auto bytes = orvel_test::zstd(json::to_text(manifest_json(build, platform)));
    orvel_test::write_file(dir_ / path, bytes);
    model::ChannelBuild b;
    b.build_id = build;
    // Size and digest are those of the compressed bytes, the form in which the manifest is served,
    // not of the JSON inside.
    b.manifest = {path, bytes.size(), hash::blake3(bytes)};
    return b;
  }

  // The document names the channel "live" whatever path it is published at, so tests that use it
  // must fetch that channel.
  Object channel_json(std::uint64_t seq, const model::ChannelBuild& b) {
    return Object{{"schema", 1},
                  {"gameId", kGame},
                  {"channel", "live"},
                  {"seq", seq},
                  {"updatedAt", "2026-03-01T09:05:07Z"},
                  {"build", Object{{"buildId", b.build_id},
                                   {"version", "1.0"},
                                   {"manifest", Object{{"path", b.manifest.path},
                                                       {"size", b.manifest.size},
                                                       {"hash", b.manifest.hash.to_string()}}},
                                   {"totalSize", 100},
                                   {"storedSize", 50},
                                   {"releasedAt", "2026-03-01T09:05:07Z"}}},
                  {"required", false}};
  }

  TestKey key_ = TestKey::generate();
  TempDir dir_;
  // Has to be declared after dir_, whose path it reads while the members are initialised in order.
  // The pointer is shared with client_, so the tests can look at the calls the client causes.
  std::shared_ptr<RecordingRemote> remote_ =
      std::make_shared<RecordingRemote>(dir_.path().string());
  Client client_;
  CancelFlag cancel_;
};

TEST_F(ClientTest, MissingOptionalDocumentsReadAsEmptyAndMissingRequiredOnesAsNotFound) {
  // Nothing has been published, so every fetch in this test meets a missing file.
  const auto news = client_.fetch_news(kGame, cancel_);
  ASSERT_TRUE(news) << news.error().message();
  // The empty document is filled in with the game that was asked for, so a caller can use it like
  // a fetched one.
  EXPECT_EQ(*news, (model::NewsDoc{1, std::string(kGame), "", {}}));

  const auto history = client_.fetch_history(kGame, "beta", std::nullopt, cancel_);
  ASSERT_TRUE(history) << history.error().message();
  EXPECT_EQ(*history, (model::HistoryDoc{1, std::string(kGame), "beta", {}}));

  const auto content = client_.fetch_content(kGame, cancel_);
  ASSERT_TRUE(content) << content.error().message();
  // Missing content is also a success, but one without a value, so a caller can tell it from
  // content that exists.
  EXPECT_FALSE(content->has_value());

  const auto channel = client_.fetch_channel(kGame, "live", std::nullopt, 0, cancel_);
  ASSERT_FALSE(channel);
  // The folder remote reports a missing file as HTTP status 404, so this check does not need a web
  // server.
  EXPECT_EQ(channel.error().as<error::HttpStatus>()->status, 404);

  // Size and digest stay unset because the fetch fails before there are any bytes to compare them
  // with.
  model::ChannelBuild missing;
  missing.build_id = "B1";
  missing.manifest.path = layout::manifest_path(kGame, kPlatform, "B1");
  const auto manifest = client_.fetch_manifest(kGame, missing, cancel_);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().as<error::HttpStatus>()->status, 404);
}

TEST_F(ClientTest, ChannelAtTheMinimumSequenceIsAcceptedAndOneBelowRefused) {
  // One stored document with sequence 7 serves both halves: a minimum of 7 accepts it and a
  // minimum of 8 does not. Accepting an equal number matters, since an unchanged channel is read
  // again with the number already seen.
  publish(layout::channel_path_in(kGame, kPlatform, "live", std::nullopt),
          channel_json(7, store_manifest("B1")));
  const auto same = client_.fetch_channel(kGame, "live", std::nullopt, 7, cancel_);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->seq, 7u);
  EXPECT_EQ(same->build.build_id, "B1");

  const auto older = client_.fetch_channel(kGame, "live", std::nullopt, 8, cancel_);
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error().message(),
            "update information could not be verified: received an older channel document "
            "(seq 7 < 8); try again in a minute");
}

TEST_F(ClientTest, IdsAndSecretsAreCheckedInOrderBeforeAnyRequest) {
  const std::string bad_secret =
      "the hidden folder secret must be 16-64 lowercase letters and digits";
  struct Case {
    std::string game, channel;
    std::optional<std::string> secret;
    std::string message;
  };
  // Lengths 15 and 65 lie just outside the range, and the next two secrets have an allowed length
  // but a forbidden character. Where the game or channel is wrong as well as the secret "bad", the
  // message names the game or channel, which shows that the secret is checked last. The characters
  // '?' and '%' have a meaning of their own in a URL, and "%2e%2e" is ".." in escaped form.
  const std::vector<Case> cases = {
      {"dayhaven", "live", std::string(15, 'a'), bad_secret},
      {"dayhaven", "live", std::string(65, 'a'), bad_secret},
      {"dayhaven", "live", "abcdefghijklmnoP", bad_secret},
      {"dayhaven", "live", "abcdefgh-ijklmnop", bad_secret},
      {"Dayhaven", "live", "bad",
       "game id 'Dayhaven' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"},
      {"dayhaven", "live?x", std::nullopt,
       "channel 'live?x' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"},
      {"dayhaven", "%2e%2e", "bad",
       "channel '%2e%2e' must be 1-64 chars of a-z, 0-9, '.', '_' or '-'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game + " " + c.channel + " " + c.secret.value_or("-"));
    // A view into c.secret, which outlives both fetches in this pass.
    const std::optional<std::string_view> secret = c.secret;
    const auto channel = client_.fetch_channel(c.game, c.channel, secret, 0, cancel_);
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error().message(), "invalid data: " + c.message);
    const auto history = client_.fetch_history(c.game, c.channel, secret, cancel_);
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().message(), "invalid data: " + c.message);
  }
  // Checked after all cases, so a single request from any of them would fail the test.
  EXPECT_TRUE(remote_->calls.empty());
}

TEST_F(ClientTest, HiddenAndPublicChannelsAreDifferentDocumentsAndOnlyManifestsMayBeCached) {
  const auto b1 = store_manifest("B1");
  const auto b2 = store_manifest("B2");
  // Both documents say "live" with sequence 1 and differ only in their build. The build id is thus
  // what shows which path was read.
  publish(layout::channel_path_in(kGame, kPlatform, "live", std::nullopt), channel_json(1, b1));
  publish(layout::channel_path_in(kGame, kPlatform, "live", kSecret), channel_json(1, b2));

  const auto pub = client_.fetch_channel(kGame, "live", std::nullopt, 0, cancel_);
  const auto hidden = client_.fetch_channel(kGame, "live", kSecret, 0, cancel_);
  ASSERT_TRUE(pub) << pub.error().message();
  ASSERT_TRUE(hidden) << hidden.error().message();
  EXPECT_EQ(pub->build.build_id, "B1");
  EXPECT_EQ(hidden->build.build_id, "B2");
  // No history, news or content is stored here. These fetches succeed as empty and are made for
  // the requests they leave in the record.
  ASSERT_TRUE(client_.fetch_history(kGame, "live", kSecret, cancel_));
  ASSERT_TRUE(client_.fetch_news(kGame, cancel_));
  ASSERT_TRUE(client_.fetch_content(kGame, cancel_));
  ASSERT_TRUE(client_.fetch_manifest(kGame, hidden->build, cancel_));

  const std::string folder = "games/dayhaven/macos-arm64/";
  // Compares path, order and the fresh flag together. Signed documents can change at a fixed path
  // and must be read fresh, while a manifest is tied to a digest, so a cached copy is good enough.
  // The manifest path of the hidden build does not contain the secret.
  const std::vector<std::pair<std::string, bool>> expected = {
      {folder + "channels/live.json", true},
      {folder + "hidden/qa0123456789abcdef/channels/live.json", true},
      {folder + "hidden/qa0123456789abcdef/channels/live.history.json", true},
      {"resource/dayhaven/news.json", true},
      {"resource/dayhaven/content.json", true},
      {folder + "builds/B2/manifest.json.zst", false},
  };
  std::vector<std::pair<std::string, bool>> calls;
  for (const auto& c : remote_->calls)
    calls.emplace_back(c.path, c.fresh);
  EXPECT_EQ(calls, expected);
}

TEST_F(ClientTest, SignedDocumentsForAnotherGameOrChannelAreRefused) {
  publish("resource/dayhaven/news.json",
          Object{{"schema", 1}, {"gameId", "other"}, {"updatedAt", ""}, {"items", Array{}}});
  publish("resource/dayhaven/content.json", Object{{"gameId", "other"}});
  // Properly signed, but a "beta" history placed at the path of "live". A valid signature is not
  // enough; the document must also name the channel that was asked for.
  publish(layout::history_path_in(kGame, kPlatform, "live", std::nullopt),
          Object{{"schema", 1}, {"gameId", kGame}, {"channel", "beta"}, {"entries", Array{}}});
  // The content of this history fits its path, so the signature is the only thing left to refuse.
  const auto stranger = TestKey::generate();
  publish(layout::history_path_in(kGame, kPlatform, "beta", std::nullopt),
          Object{{"schema", 1}, {"gameId", kGame}, {"channel", "beta"}, {"entries", Array{}}},
          &stranger);

  const std::string prefix = "update information could not be verified: ";
  EXPECT_EQ(client_.fetch_news(kGame, cancel_).error().message(),
            prefix + "news document is for another game");
  EXPECT_EQ(client_.fetch_content(kGame, cancel_).error().message(),
            prefix + "content document is for another game");
  EXPECT_EQ(client_.fetch_history(kGame, "live", std::nullopt, cancel_).error().message(),
            prefix + "history document is for another game or channel");
  EXPECT_EQ(client_.fetch_history(kGame, "beta", std::nullopt, cancel_).error().message(),
            prefix + "signature does not match");
}

TEST_F(ClientTest, ManifestMustHaveTheRecordedSizeDigestGameBuildAndPlatform) {
  const auto good = store_manifest("B1");
  // The unchanged reference must work first; each refusal below then comes from the one thing
  // altered in a copy of it or in a new manifest.
  const auto fetched = client_.fetch_manifest(kGame, good, cancel_);
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->manifest->build_id, "B1");
  EXPECT_EQ(hash::blake3(*fetched->bytes), good.manifest.hash);

  const std::string integrity = "downloaded data failed its integrity check (";
  // The right length but other bytes (not even zstd): refused by digest before decoding.
  auto forged = good;
  orvel_test::write_file(dir_ / "forged.zst", std::string(good.manifest.size, 'x'));
  // The client reads the path given in the reference, even one outside the usual build folders,
  // and names it in the error.
  forged.manifest.path = "forged.zst";
  EXPECT_EQ(client_.fetch_manifest(kGame, forged, cancel_).error().message(),
            integrity + "forged.zst)");

  auto longer = good;
  // One byte more is recorded than the file holds, so the body ends early and counts as damaged.
  longer.manifest.size += 1;
  EXPECT_EQ(client_.fetch_manifest(kGame, longer, cancel_).error().message(),
            integrity + good.manifest.path + ")");
  // A body longer than recorded is refused as such, not read in full and then compared.
  auto shorter = good;
  shorter.manifest.size -= 1;
  EXPECT_EQ(client_.fetch_manifest(kGame, shorter, cancel_).error().message(),
            fmt::format("invalid data: {} is larger than {} bytes", good.manifest.path,
                        shorter.manifest.size));

  // The bytes match their reference here, so the mismatch can only be found after decoding, in the
  // platform the manifest names. The two cases after it do the same for the build id and the game.
  const auto other_platform = store_manifest("B2", "windows-x64");
  EXPECT_EQ(client_.fetch_manifest(kGame, other_platform, cancel_).error().message(),
            integrity + "manifest does not match the channel)");
  auto other_build = good;
  other_build.build_id = "B9";
  EXPECT_EQ(client_.fetch_manifest(kGame, other_build, cancel_).error().message(),
            integrity + "manifest does not match the channel)");
  EXPECT_EQ(client_.fetch_manifest("otherhaven", good, cancel_).error().message(),
            integrity + "manifest does not match the channel)");
}

TEST_F(ClientTest, StoredContentReopensToTheSameSanitisedContent) {
  // The accent is not a colour and "bogus" is not a known link. Both are dropped while the rest of
  // the document is kept, so one bad field does not cost the whole page.
  publish(
      "resource/dayhaven/content.json",
      Object{{"gameId", kGame},
             {"name", "Dayhaven"},
             {"accent", "not a colour"},
             {"links", Object{{"website", "https://dayhaven.example"}, {"bogus", "https://x"}}}});
  const auto fetched = client_.fetch_content(kGame, cancel_);
  // Two levels are checked: the fetch succeeded, and a document was there.
  ASSERT_TRUE(fetched && fetched->has_value());
  const auto& content = (*fetched)->content;
  EXPECT_EQ(content.name, "Dayhaven");
  EXPECT_FALSE(content.accent.has_value());
  EXPECT_EQ(content.links,
            (std::map<std::string, std::string>{{"website", "https://dayhaven.example"}}));

  // What was dropped on fetching must not come back when the kept bytes are opened again, so the
  // same filtering has to apply on both ways in.
  const auto reopened = client_.open_content(kGame, (*fetched)->bytes);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(*reopened, content);
}

TEST(ClientOverHttp, HiddenChannelSecretNeverAppearsInLogLinesOrMessages) {
  orvel_test::ScriptedServer server;
  for (const auto& path : {layout::channel_path_in(kGame, kPlatform, "live", kSecret),
                           layout::history_path_in(kGame, kPlatform, "live", kSecret)}) {
    // The first answer is one the client retries and the second ends the attempts, so each fetch
    // passes through both the retry log line and the final result.
    server.script("/" + path,
                  {orvel_test::Reply::status_only(503), orvel_test::Reply::status_only(404)});
  }
  remote::HttpOptions options;
  // Two attempts match the two scripted replies per path.
  options.attempts = 2;
  options.clock = std::make_shared<orvel_test::TestClock>();
  auto http = remote::HttpRemote::create({server.base()}, std::make_shared<remote::RateLimiter>(0),
                                         options);
  ASSERT_TRUE(http);
  // The key ring can be empty because no document ever arrives to be verified.
  const Client client{std::string(kPlatform), *http, {}};

  // Must exist before the fetches, or their log lines would be missed.
  log::ScopedCapture capture;
  const auto channel = client.fetch_channel(kGame, "live", kSecret, 0, CancelFlag{});
  const auto history = client.fetch_history(kGame, "live", kSecret, CancelFlag{});
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().as<error::HttpStatus>()->status, 404);
  ASSERT_TRUE(history);                   // a missing history is an empty one
  ASSERT_EQ(capture.lines().size(), 2u);  // one retried 503 per fetch
  EXPECT_FALSE(capture.contains(kSecret));
  // Finding the redacted path shows that the lines do name the request, so the absence of the
  // secret above is not just due to an empty log.
  EXPECT_TRUE(capture.contains("hidden/<redacted>/channels/live"));
  EXPECT_EQ(channel.error().message().find(kSecret), std::string::npos);
  // The error text reaches callers by another way than the log, so it is checked for the redacted
  // form separately.
  EXPECT_NE(channel.error().message().find("hidden/<redacted>/channels/live.json"),
            std::string::npos);
}

}  // namespace
}  // namespace orvel_core::engine
