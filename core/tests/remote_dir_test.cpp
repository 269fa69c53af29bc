#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvel/remote.h"
#include "temp_dir.h"

namespace orvel_core::remote {
namespace {

using orvel_test::TempDir;
using orvel_test::write_file;

struct Read {
  Result<std::vector<std::uint8_t>> result;
  std::vector<std::int64_t> deltas;
};

Read read(Remote& remote, std::string_view path, const CancelFlag& cancel = {}) {
  Read r;
  r.result = remote.get(path, true, cancel, [&](std::int64_t d) { r.deltas.push_back(d); });
  return r;
}

TEST(CheckRemotePath, RefusesRootedBackslashedAndDotComponentsOnly) {
  for (const char* bad : {"", "/games/x", "games\\x", "games/./x", "games/../x", "..", "a/.."}) {
    SCOPED_TRACE(bad);
    const auto r = check_remote_path(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("invalid data: bad remote path '{}'", bad));
  }
  for (const char* good : {"games//x", "games/x/", "games/.x", "a/...", "x..", "games/g/x.zst"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(check_remote_path(good));
  }
}

TEST(Redact, HidesEverySegmentAfterHiddenFolders) {
  const std::pair<const char*, const char*> cases[] = {
      {"games/g/p/hidden/abc123/channels/x.json", "games/g/p/hidden/<redacted>/channels/x.json"},
      {"http://m/hidden/abc?t=1 and 'hidden/def'",
       "http://m/hidden/<redacted>?t=1 and 'hidden/<redacted>'"},
      {"games/g/p/hidden/", "games/g/p/hidden/"},
      {"games/g/p/channels/x.json", "games/g/p/channels/x.json"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(redact(in), out);
}

TEST(Redact, HidesUserInformationOfUrlsAndTheGivenSecretsAnywhere) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pa55@mirror.example/games/x", "https://<redacted>@mirror.example/games/x"},
      {"a http://tok@m/x and https://m2/y@z", "a http://<redacted>@m/x and https://m2/y@z"},
      {"no url at all: user@host", "no url at all: user@host"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(redact(in), out);
  const auto secrets = secrets_of("http://user:pa55@m/g/hidden/qa0123456789abcdef/c.json");
  EXPECT_EQ(secrets, (std::vector<std::string>{"qa0123456789abcdef", "user:pa55", "pa55"}));
  EXPECT_EQ(redact("Failed to connect to qa0123456789abcdef.localhost: wrong pa55", secrets),
            "Failed to connect to <redacted>.localhost: wrong <redacted>");
}

TEST(DirRemote, ReadsTheFileUnderTheRootAndReportsItsLengthOnce) {
  TempDir dir;
  write_file(dir.path() / "games/g/chunks/0a/x.zst", "chunk bytes");
  write_file(dir.path() / "empty", "");
  DirRemote remote(dir.path().string());
  EXPECT_EQ(remote.describe(), dir.path().string());

  const auto r = read(remote, "games/g/chunks/0a/x.zst");
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(std::string(r.result->begin(), r.result->end()), "chunk bytes");
  EXPECT_EQ(r.deltas, std::vector<std::int64_t>{11});

  const auto e = read(remote, "empty");
  ASSERT_TRUE(e.result);
  EXPECT_TRUE(e.result->empty());
  EXPECT_EQ(e.deltas, std::vector<std::int64_t>{0});
}

TEST(DirRemote, MissingFileReadsAsNotFoundNamingTheFullPath) {
  TempDir dir;
  DirRemote remote(dir.path().string());
  const auto r = read(remote, "games/g/chunks/0a/missing.zst");
  ASSERT_FALSE(r.result);
  const auto* s = r.result.error().as<error::HttpStatus>();
  ASSERT_NE(s, nullptr) << r.result.error().message();
  EXPECT_EQ(s->status, 404);
  EXPECT_EQ(s->what, (dir.path() / "games/g/chunks/0a/missing.zst").string());
  EXPECT_TRUE(r.deltas.empty());
}

TEST(DirRemote, OtherReadFailuresAreIoReadErrors) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "games/folder");
  DirRemote remote(dir.path().string());
  const auto r = read(remote, "games/folder");
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message(),
            fmt::format("could not read {}: Is a directory (os error 21)",
                        (dir.path() / "games/folder").string()));
  EXPECT_TRUE(r.deltas.empty());
}

TEST(DirRemote, ReadsOnlyRegularFilesAndNeverMoreThanTheCap) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero");
  write_file(dir.path() / "big", std::string(2000, 'b'));
  DirRemote remote(dir.path().string());
  // A pipe without a writer and an endless device: refused at once, nothing read.
  for (const char* path : {"fifo", "zero"}) {
    SCOPED_TRACE(path);
    const auto r = read(remote, path);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().message(),
              fmt::format("could not read {}: not a regular file", (dir.path() / path).string()));
    EXPECT_TRUE(r.deltas.empty());
  }
  std::vector<std::int64_t> deltas;
  const auto capped =
      remote.get_at_most("big", 1999, false, {}, [&](std::int64_t d) { deltas.push_back(d); });
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(), fmt::format("invalid data: {} is larger than 1999 bytes",
                                                  (dir.path() / "big").string()));
  EXPECT_TRUE(deltas.empty());
  const auto exact = remote.get_at_most("big", 2000, false, {}, {});
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), 2000u);
}

TEST(DirRemote, RefusedPathsAndRaisedFlagsTouchNothing) {
  TempDir dir;
  write_file(dir.path() / "x", "x");
  DirRemote remote((dir.path() / "sub").string());
  const auto bad = read(remote, "../x");
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.result.error().message(), "invalid data: bad remote path '../x'");

  CancelFlag cancel;
  cancel.raise();
  DirRemote root(dir.path().string());
  const auto cancelled = read(root, "x", cancel);
  ASSERT_FALSE(cancelled.result);
  EXPECT_TRUE(cancelled.result.error().is<error::Cancelled>());
  EXPECT_TRUE(cancelled.deltas.empty());
}

TEST(DirRemote, HiddenChannelSecretIsRedactedFromItsMessages) {
  TempDir dir;
  DirRemote remote(dir.path().string());
  const auto r = read(remote, "games/g/p/hidden/s3cretfolder0123456789/channels/live.json");
  ASSERT_FALSE(r.result);
  const auto message = r.result.error().message();
  EXPECT_EQ(message.find("s3cretfolder0123456789"), std::string::npos) << message;
  EXPECT_NE(message.find("hidden/<redacted>/channels/live.json"), std::string::npos) << message;
}

struct OpenCase {
  const char* spec;
  std::uint32_t attempts;
  // Exactly one of these is set: the mirrors of an HTTP remote, the root of a folder remote,
  // or the message of the refusal.
  std::vector<std::string> mirrors;
  const char* root;
  const char* error;
  std::uint32_t expected_attempts;
};

TEST(OpenWithAttempts, ChoosesTheRemoteFromTheConfiguredList) {
  const std::vector<OpenCase> cases = {
      {" https://a.example/ ,\thttps://b.example ",
       6,
       {"https://a.example/", "https://b.example"},
       nullptr,
       nullptr,
       6},
      {",https://a.example,,", 2, {"https://a.example"}, nullptr, nullptr, 2},
      {"http://a.example", 0, {"http://a.example"}, nullptr, nullptr, 1},
      {"file:///srv/content", 6, {}, "/srv/content", nullptr, 0},
      {" /srv/content ", 6, {}, "/srv/content", nullptr, 0},
      {"content", 6, {}, "content", nullptr, 0},
      {"HTTPS://A.EXAMPLE", 6, {}, "HTTPS://A.EXAMPLE", nullptr, 0},
      {"https://a.example, /srv/content",
       6,
       {},
       nullptr,
       "invalid data: mirrors must all be http(s) URLs",
       0},
      {"", 6, {}, nullptr, "invalid data: no download location configured", 0},
      {" , ,", 6, {}, nullptr, "invalid data: no download location configured", 0},
  };
  auto limiter = std::make_shared<RateLimiter>(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto r = open_with_attempts(c.spec, limiter, c.attempts);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    if (c.root) {
      const auto* dir = dynamic_cast<const DirRemote*>(r->get());
      ASSERT_NE(dir, nullptr);
      EXPECT_EQ(dir->describe(), c.root);
    } else {
      const auto* http = dynamic_cast<const HttpRemote*>(r->get());
      ASSERT_NE(http, nullptr);
      EXPECT_EQ(http->mirrors(), c.mirrors);
      EXPECT_EQ(http->attempts(), c.expected_attempts);
    }
  }
}

}  // namespace
}  // namespace orvel_core::remote
