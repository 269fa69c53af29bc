#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "orvel/log.h"
#include "orvel/remote.h"
#include "test_clock.h"
#include "test_http_server.h"

namespace orvel_core::remote {
namespace {

using namespace std::chrono_literals;
using orvel_test::Reply;
using orvel_test::ScriptedServer;
using orvel_test::TestClock;

constexpr std::string_view kPath = "games/g/x.json";

std::string as_text(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

std::int64_t sum(const std::vector<std::int64_t>& v) {
  return std::accumulate(v.begin(), v.end(), std::int64_t{0});
}

// One `get` with everything a test looks at afterwards.
struct Fetch {
  Result<std::vector<std::uint8_t>> result;
  std::vector<std::int64_t> deltas;
  std::chrono::nanoseconds slept{};
  std::vector<std::string> warnings;
  std::vector<std::string> lines;  // every log line, warnings included

  std::string body() const { return as_text(*result); }
  std::string message() const { return result.error().message(); }
};

struct Harness {
  ScriptedServer server;
  // Time stands still except for back-off and limiter sleeps, which move it on at once.
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<RateLimiter> limiter = std::make_shared<RateLimiter>(0);
  CancelFlag cancel;

  // Mirror i is the prefix "/m{i}" on the one server.
  std::string mirror(int i) const { return server.base() + "/m" + std::to_string(i); }
  std::string url(int i, std::string_view path = kPath) const {
    return mirror(i) + "/" + std::string(path);
  }
  void script(int mirror_index, std::string_view path, std::vector<Reply> replies) {
    server.script("/m" + std::to_string(mirror_index) + "/" + std::string(path),
                  std::move(replies));
  }

  std::shared_ptr<HttpRemote> remote(int mirrors = 1, HttpOptions options = {}) {
    std::vector<std::string> list;
    for (int i = 0; i < mirrors; ++i)
      list.push_back(mirror(i));
    if (options.clock == system_clock()) options.clock = clock;
    auto r = HttpRemote::create(std::move(list), limiter, std::move(options));
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }

  Fetch fetch(HttpRemote& remote, std::string_view path = kPath, bool fresh = false) {
    log::ScopedCapture capture;
    Fetch f;
    const auto before = clock->slept();
    f.result = remote.get(path, fresh, cancel, [&](std::int64_t d) { f.deltas.push_back(d); });
    f.slept = clock->slept() - before;
    for (const auto& line : capture.lines()) {
      EXPECT_EQ(line.target, text::kLogTarget);
      f.lines.push_back(line.message);
      if (line.level == log::Level::Warn) f.warnings.push_back(line.message);
    }
    return f;
  }
};

HttpOptions with_attempts(std::uint32_t attempts) {
  HttpOptions o;
  o.attempts = attempts;
  return o;
}

struct StatusCase {
  const char* name;
  std::uint32_t attempts;
  std::vector<std::vector<Reply>> mirrors;  // the replies of each mirror, in order
  std::optional<int> error_status;          // none: the body "ok" comes back
  std::vector<int> asked;                   // mirrors in the order they were asked
  std::size_t warnings;
  std::chrono::milliseconds min_wait, max_wait;
};

TEST(HttpRemote, StatusSequencesRetryRotateAndBackOffAsListed) {
  const auto ok = Reply::ok("ok");
  const auto s404 = Reply::status_only(404), s503 = Reply::status_only(503),
             s403 = Reply::status_only(403), s408 = Reply::status_only(408),
             s429 = Reply::status_only(429), s500 = Reply::status_only(500);
  const std::vector<StatusCase> cases = {
      {"404 then 200 on the next mirror", 6, {{s404}, {ok}}, {}, {0, 1}, 1, 400ms, 649ms},
      {"404 on the only mirror", 6, {{s404}}, 404, {0}, 0, 0ms, 0ms},
      {"404 on both mirrors", 6, {{s404}, {s404}}, 404, {0, 1}, 1, 400ms, 649ms},
      {"six 503s over three mirrors",
       6,
       {{s503}, {s503}, {s503}},
       503,
       {0, 1, 2, 0, 1, 2},
       6,
       12'400ms,
       12'400ms + 5 * 249ms},
      {"403 is returned at once", 6, {{s403}}, 403, {0}, 0, 0ms, 0ms},
      {"408 is retried", 6, {{s408, ok}}, {}, {0, 0}, 1, 400ms, 649ms},
      {"429 is retried", 6, {{s429, ok}}, {}, {0, 0}, 1, 400ms, 649ms},
      {"waits from the seventh on use the 8 s base",
       8,
       {{s500}},
       500,
       {0, 0, 0, 0, 0, 0, 0, 0},
       8,
       28'400ms,
       28'400ms + 7 * 249ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (std::size_t i = 0; i < c.mirrors.size(); ++i) {
      h.script(static_cast<int>(i), kPath, c.mirrors[i]);
    }
    auto remote = h.remote(static_cast<int>(c.mirrors.size()), with_attempts(c.attempts));
    const auto f = h.fetch(*remote);

    if (c.error_status) {
      ASSERT_FALSE(f.result);
      const auto* s = f.result.error().as<error::HttpStatus>();
      ASSERT_NE(s, nullptr) << f.message();
      EXPECT_EQ(s->status, *c.error_status);
      EXPECT_EQ(s->what, h.url(c.asked.back()));
    } else {
      ASSERT_TRUE(f.result) << f.message();
      EXPECT_EQ(f.body(), "ok");
    }
    std::vector<std::string> asked;
    for (int i : c.asked)
      asked.push_back("/m" + std::to_string(i) + "/" + std::string(kPath));
    EXPECT_EQ(h.server.paths(), asked);
    EXPECT_EQ(f.warnings.size(), c.warnings);
    EXPECT_GE(f.slept, c.min_wait);
    EXPECT_LE(f.slept, c.max_wait);
  }
}

// Documents: a 404 is the answer only when every mirror gave it, whatever the order of the
// answers and however many mirrors there are; any other failure at any mirror is the answer
// instead. Chunks keep the 404 of the last mirror asked.
TEST(HttpRemote, ADocumentIsMissingOnlyWhenEveryMirrorAnswered404) {
  const auto ok = Reply::ok("ok");
  const auto s404 = Reply::status_only(404), s503 = Reply::status_only(503);
  // Past the read time-out below, in real time.
  const auto silent = Reply::ok("late").head_after(60'000ms);
  struct Row {
    const char* name;
    NotFound not_found;
    std::uint32_t attempts;
    std::vector<std::vector<Reply>> mirrors;
    std::optional<int> status;  // none with `download` false: the body "ok" comes back
    bool download;              // a transport failure is the answer
    std::vector<int> asked;
  };
  const auto every = NotFound::EveryMirror;
  const std::vector<Row> rows = {
      {"503, then 404", every, 2, {{s503}, {s404}}, 503, false, {0, 1}},
      {"404, then 503", every, 2, {{s404}, {s503}}, 503, false, {0, 1}},
      {"silent past the read time-out, then 404", every, 2, {{silent}, {s404}}, {}, true, {0, 1}},
      {"404 from all three mirrors", every, 2, {{s404}, {s404}, {s404}}, 404, false, {0, 1, 2}},
      {"404, 404, then the document", every, 2, {{s404}, {s404}, {ok}}, {}, false, {0, 1, 2}},
      {"404, 503 and a third mirror not asked",
       every,
       2,
       {{s404}, {s503}, {s404}},
       503,
       false,
       {0, 1}},
      {"a mirror that answered 404 is not asked again",
       every,
       3,
       {{s503, ok}, {s404}},
       {},
       false,
       {0, 1, 0}},
      {"404 on the only mirror", every, 2, {{s404}}, 404, false, {0}},
      {"chunks: 503, then the last mirror's 404",
       NotFound::LastAsked,
       2,
       {{s503}, {s404}},
       404,
       false,
       {0, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    for (std::size_t i = 0; i < row.mirrors.size(); ++i)
      h.script(static_cast<int>(i), kPath, row.mirrors[i]);
    HttpOptions options = with_attempts(row.attempts);
    options.not_found = row.not_found;
    if (std::string_view(row.name).starts_with("silent")) {
      // Real time only where a mirror stays silent: on the harness's frozen clock no other
      // answer, however slow a loaded machine makes it, runs into the read time-out.
      options.read_timeout = 400ms;
      options.clock = std::make_shared<TestClock>(TestClock::FollowRealTime);
    }
    auto remote = h.remote(static_cast<int>(row.mirrors.size()), options);
    const auto f = h.fetch(*remote);

    if (row.status) {
      ASSERT_FALSE(f.result);
      const auto* s = f.result.error().as<error::HttpStatus>();
      ASSERT_NE(s, nullptr) << f.message();
      EXPECT_EQ(s->status, *row.status);
    } else if (row.download) {
      ASSERT_FALSE(f.result);
      EXPECT_TRUE(f.result.error().is<error::Download>()) << f.message();
    } else {
      ASSERT_TRUE(f.result) << f.message();
      EXPECT_EQ(f.body(), "ok");
    }
    std::vector<std::string> asked;
    for (int i : row.asked)
      asked.push_back("/m" + std::to_string(i) + "/" + std::string(kPath));
    EXPECT_EQ(h.server.paths(), asked);
  }
}

TEST(HttpRemote, RetriedFailuresAreLoggedWithAttemptPathAndMessage) {
  Harness h;
  h.script(0, kPath, {Reply::status_only(503), Reply::ok("ok")});
  auto remote = h.remote();
  const auto f = h.fetch(*remote);
  ASSERT_TRUE(f.result);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0], fmt::format("attempt 1 for {} failed: download server answered HTTP "
                                       "503 for {}",
                                       kPath, h.url(0)));
}

TEST(HttpRemote, MirrorTrailingSlashesAreDroppedOnlyWhenTheUrlIsFormed) {
  Harness h;
  h.script(0, kPath, {Reply::ok("ok")});
  auto r = HttpRemote::create({h.mirror(0) + "//"}, h.limiter);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->describe(), h.mirror(0) + "//");
  const auto f = h.fetch(**r);
  ASSERT_TRUE(f.result) << f.message();
  EXPECT_EQ(h.server.paths(), std::vector<std::string>{"/m0/games/g/x.json"});
}

TEST(HttpRemote, FreshRequestsCarryTheTimeQueryAndNoCacheHeaders) {
  Harness h;
  h.script(0, kPath, {Reply::ok("ok")});
  auto remote = h.remote();
  ASSERT_TRUE(h.fetch(*remote, kPath, true).result);
  ASSERT_TRUE(h.fetch(*remote, kPath, false).result);

  const auto seen = h.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The test clock's wall time starts at 1,700,000,000,000 ms.
  EXPECT_EQ(seen[0].target, "/m0/games/g/x.json?t=1700000000000");
  EXPECT_EQ(seen[0].headers.at("Cache-Control"), "no-cache");
  EXPECT_EQ(seen[0].headers.at("Pragma"), "no-cache");
  EXPECT_EQ(seen[1].target, "/m0/games/g/x.json");
  EXPECT_FALSE(seen[1].headers.contains("Cache-Control"));
  EXPECT_FALSE(seen[1].headers.contains("Pragma"));
  for (const auto& s : seen)
    EXPECT_EQ(s.headers.at("User-Agent"), "OrvelLauncher/0.1.0");

  // Messages name the full request URL, query included.
  h.script(0, "gone.json", {Reply::status_only(403)});
  const auto f = h.fetch(*remote, "gone.json", true);
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().as<error::HttpStatus>()->what, h.url(0, "gone.json?t=1700000000000"));
}

TEST(HttpRemote, BodyCutShortIsClosedEarlyAndItsBytesAreTakenBack) {
  Harness h;
  const auto cut = Reply::ok(std::string(600, 'a')).announcing(1000).in_pieces(200, 0ms);
  h.script(0, kPath, {cut});
  auto once = h.remote(1, with_attempts(1));
  const auto f = h.fetch(*once);
  ASSERT_FALSE(f.result);
  const auto* d = f.result.error().as<error::Download>();
  ASSERT_NE(d, nullptr) << f.message();
  EXPECT_EQ(d->what, h.url(0));
  EXPECT_EQ(d->message, "connection closed early");
  ASSERT_GE(f.deltas.size(), 2u);
  EXPECT_EQ(f.deltas.back(), -600);
  EXPECT_EQ(sum(f.deltas), 0);

  // The cut is retried, and the sum of all deltas is the body that came back.
  h.script(0, kPath, {cut, Reply::ok(std::string(1000, 'b'))});
  auto twice = h.remote(1, with_attempts(2));
  const auto g = h.fetch(*twice);
  ASSERT_TRUE(g.result) << g.message();
  EXPECT_EQ(g.body(), std::string(1000, 'b'));
  EXPECT_EQ(sum(g.deltas), 1000);
  EXPECT_EQ(g.warnings.size(), 1u);
}

TEST(HttpRemote, BodiesUpToTheCapPassAndOneByteMoreIsRefusedAtOnce) {
  Harness h;
  HttpOptions options;
  options.max_body = 1024;
  h.script(0, "exact", {Reply::ok(std::string(1024, 'x'))});
  h.script(0, "over", {Reply::ok(std::string(1025, 'x'))});
  h.script(0, "chunked", {Reply::ok(std::string(1024, 'x')).in_pieces(100, 0ms).as_chunked()});
  auto remote = h.remote(1, options);

  EXPECT_EQ(h.fetch(*remote, "exact").result->size(), 1024u);
  EXPECT_EQ(h.fetch(*remote, "chunked").result->size(), 1024u);

  const auto f = h.fetch(*remote, "over");
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.message(), "invalid data: " + h.url(0, "over") + " is larger than 1024 bytes");
  EXPECT_TRUE(f.warnings.empty());
  EXPECT_EQ(sum(f.deltas), 0);
  EXPECT_EQ(h.server.paths().size(), 3u);
}

TEST(HttpRemote, AKnownSizeStopsTheTransferAsSoonAsTheBodyExceedsIt) {
  Harness h;
  const std::string big(4 << 20, 'x');
  h.script(0, "announced", {Reply::ok(big)});
  h.script(0, "chunked", {Reply::ok(big).in_pieces(64 << 10, 0ms).as_chunked()});
  h.script(0, "exact", {Reply::ok(std::string(362, 'x'))});
  auto remote = h.remote(1, with_attempts(3));
  for (const char* path : {"announced", "chunked"}) {
    SCOPED_TRACE(path);
    log::ScopedCapture capture;
    std::vector<std::int64_t> deltas;
    const auto r = remote->get_at_most(path, 362, false, h.cancel,
                                       [&](std::int64_t d) { deltas.push_back(d); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid data: " + h.url(0, path) + " is larger than 362 bytes");
    std::int64_t received = 0;
    for (const auto d : deltas)
      received += std::max<std::int64_t>(d, 0);
    // An announced length is refused before the body; a chunked one after the piece crossing it.
    EXPECT_LE(received, 362 + (256 << 10));
    EXPECT_EQ(sum(deltas), 0);
    EXPECT_TRUE(capture.lines().empty()) << "refused at once, never retried";
  }
  const auto exact = remote->get_at_most("exact", 362, false, h.cancel, {});
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size(), 362u);
}

TEST(HttpRemote, AMirrorBelowTheLowestSpeedFailsAndTheNextOneIsAsked) {
  Harness h;
  h.clock = std::make_shared<TestClock>(TestClock::FollowRealTime);
  HttpOptions options;
  options.attempts = 2;
  options.low_speed_limit = 1000;
  options.low_speed_time = 500ms;
  // Ten bytes every 100 ms never stall the read time-out, but stay far below 1000 bytes a second.
  h.script(0, kPath, {Reply::ok(std::string(5000, 's')).in_pieces(10, 100ms)});
  h.script(1, kPath, {Reply::ok("fast")});
  h.script(0, "limited", {Reply::ok(std::string(3000, 'l'))});
  auto remote = h.remote(2, options);
  const auto f = h.fetch(*remote);
  ASSERT_TRUE(f.result) << f.message();
  EXPECT_EQ(f.body(), "fast");
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_NE(f.warnings[0].find("less than 1000 bytes a second for 500 ms"), std::string::npos)
      << f.warnings[0];
  EXPECT_EQ(sum(f.deltas), 4);

  // Time spent waiting for the download limit does not count against the mirror.
  h.limiter = std::make_shared<RateLimiter>(200, h.clock);
  auto limited = h.remote(1, options);
  const auto g = h.fetch(*limited, "limited");
  ASSERT_TRUE(g.result) << g.message();
  EXPECT_GE(g.slept, 10s);
  EXPECT_TRUE(g.warnings.empty());
}

TEST(HttpRemote, ReadTimeoutRestartsWithEveryPieceAndEndsASilentAttempt) {
  Harness h;
  HttpOptions options;
  options.attempts = 1;
  options.read_timeout = 400ms;

  // Time stands still but for the server: before each of eight pieces it waits until the client
  // has taken the one before, then moves time on by 300 ms. The transfer takes six times the
  // time-out in all, and never goes quiet for as long as the time-out.
  std::atomic<std::size_t> taken{0};
  std::atomic<bool> ended{false};
  h.script(
      0, "slow",
      {Reply::ok(std::string(8000, 's')).in_pieces(1000, 0ms).before_each_piece([&](auto offset) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (taken < offset && !ended && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(1ms);
        h.clock->advance(300ms);
      })});
  auto remote = h.remote(1, options);
  const auto started = h.clock->now();
  const auto slow = remote->get("slow", false, h.cancel,
                                [&](std::int64_t n) { taken += static_cast<std::size_t>(n); });
  ended = true;
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(slow->size(), 8000u);
  EXPECT_GT(h.clock->now() - started, options.read_timeout);

  // In real time, peers silent for a minute: the time-out ends each attempt long before.
  h.script(0, "silent-head", {Reply::ok("late").head_after(60'000ms)});
  h.script(0, "silent-body", {Reply::ok(std::string(2000, 's')).in_pieces(1000, 60'000ms)});
  options.clock = std::make_shared<TestClock>(TestClock::FollowRealTime);
  auto real_time = h.remote(1, options);
  for (const char* path : {"silent-head", "silent-body"}) {
    SCOPED_TRACE(path);
    const auto f = h.fetch(*real_time, path);
    ASSERT_FALSE(f.result);
    const auto* d = f.result.error().as<error::Download>();
    ASSERT_NE(d, nullptr) << f.message();
    EXPECT_EQ(d->what, h.url(0, path));
    EXPECT_NE(d->message.find("no data received for 400 ms"), std::string::npos) << d->message;
  }
}

TEST(HttpRemote, TransportFailuresAndRedirectsOutsideTheWebAreRetriedDownloadErrors) {
  Harness h;
  h.script(0, "moved", {Reply::redirect("/m0/target")});
  h.script(0, "target", {Reply::ok("moved here")});
  h.script(0, "to-ftp", {Reply::redirect("ftp://127.0.0.1/x")});
  h.script(0, "loop", {Reply::redirect("/m0/loop")});
  auto remote = h.remote(1, with_attempts(1));

  const auto moved = h.fetch(*remote, "moved");
  ASSERT_TRUE(moved.result) << moved.message();
  EXPECT_EQ(moved.body(), "moved here");

  for (const char* path : {"to-ftp", "loop"}) {
    SCOPED_TRACE(path);
    const auto f = h.fetch(*remote, path);
    ASSERT_FALSE(f.result);
    EXPECT_TRUE(f.result.error().is<error::Download>()) << f.message();
  }
  // The first request and ten redirects, then no more.
  const auto paths = h.server.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/m0/loop"), 11);

  // Nothing listens on port 1: the refused connection is retried like any transport failure.
  auto refused = HttpRemote::create({"http://127.0.0.1:1"}, h.limiter, with_attempts(2));
  ASSERT_TRUE(refused);
  const auto f = h.fetch(**refused);
  ASSERT_FALSE(f.result);
  const auto* d = f.result.error().as<error::Download>();
  ASSERT_NE(d, nullptr) << f.message();
  EXPECT_EQ(d->what, "http://127.0.0.1:1/games/g/x.json");
  EXPECT_TRUE(d->message.starts_with("Couldn't connect to server")) << d->message;
  EXPECT_EQ(f.warnings.size(), 2u);
}

TEST(HttpRemote, EveryBodyPiecePassesTheLimiter) {
  Harness h;
  constexpr std::size_t kMiB = 1'048'576;
  h.limiter = std::make_shared<RateLimiter>(kMiB, h.clock);
  h.script(0, kPath, {Reply::ok(std::string(kMiB, 'r'))});
  auto remote = h.remote();
  const auto f = h.fetch(*remote);
  ASSERT_TRUE(f.result) << f.message();
  // A mebibyte at a mebibyte a second from an empty bucket: a second of waiting in all.
  EXPECT_GE(f.slept, 999ms);
  EXPECT_LE(f.slept, 1000ms);
  EXPECT_GT(f.deltas.size(), 1u);
  EXPECT_EQ(sum(f.deltas), static_cast<std::int64_t>(kMiB));
}

TEST(HttpRemote, CancelDuringALimiterWaitEndsTheCallWithoutRetry) {
  Harness h;
  h.limiter = std::make_shared<RateLimiter>(1024, h.clock);
  h.script(0, kPath, {Reply::ok(std::string(65'536, 'r'))});
  h.clock->on_sleep([&](auto) {
    if (h.clock->slept() >= 300ms) h.cancel.raise();
  });
  auto remote = h.remote();
  const auto f = h.fetch(*remote);
  ASSERT_FALSE(f.result);
  EXPECT_TRUE(f.result.error().is<error::Cancelled>());
  EXPECT_LE(f.slept, 400ms);
  EXPECT_EQ(sum(f.deltas), 0);
  EXPECT_TRUE(f.warnings.empty());
  EXPECT_EQ(h.server.paths().size(), 1u);
}

TEST(HttpRemote, CancelDuringBackOffEndsTheWaitWithoutAnotherRequest) {
  Harness h;
  h.script(0, kPath, {Reply::status_only(503)});
  // The first four waits take at most 6,996 ms; raise the flag a second into the fifth.
  h.clock->on_sleep([&](auto) {
    if (h.clock->slept() >= 8000ms) h.cancel.raise();
  });
  auto remote = h.remote();
  const auto f = h.fetch(*remote);
  ASSERT_FALSE(f.result);
  EXPECT_TRUE(f.result.error().is<error::Cancelled>());
  EXPECT_EQ(h.server.paths().size(), 5u);
  EXPECT_LT(f.slept, 8100ms);
}

TEST(HttpRemote, CancelIsNoticedPromptlyWhileWaitingForAResponse) {
  // Real time, with a wide gap: the server holds the response head for a minute, and the cancel
  // must end the wait within seconds, on a busy machine too.
  Harness h;
  h.script(0, kPath, {Reply::ok("late").head_after(60'000ms)});
  HttpOptions options;
  options.clock = system_clock();
  auto r = HttpRemote::create({h.mirror(0)}, h.limiter, options);
  ASSERT_TRUE(r);
  std::chrono::steady_clock::time_point raised;
  std::thread raiser([&] {
    std::this_thread::sleep_for(300ms);
    raised = std::chrono::steady_clock::now();
    h.cancel.raise();
  });
  const auto result = (*r)->get(kPath, false, h.cancel, {});
  const auto returned = std::chrono::steady_clock::now();
  raiser.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<error::Cancelled>());
  EXPECT_LT(returned - raised, 5000ms);

  // A flag raised before the call makes no request at all.
  const auto again = (*r)->get(kPath, false, h.cancel, {});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<error::Cancelled>());
  EXPECT_EQ(h.server.paths().size(), 1u);
}

TEST(HttpRemote, HiddenChannelSecretNeverAppearsInLogLinesOrMessages) {
  constexpr std::string_view kSecret = "s3cretfolder0123456789";
  const std::string path = fmt::format("games/g/macos-arm64/hidden/{}/channels/live.json", kSecret);
  Harness h;
  h.script(0, path, {Reply::status_only(503)});
  h.script(1, path, {Reply::ok(std::string(10, 'a')).announcing(100)});
  h.script(2, path, {Reply::status_only(403)});
  auto remote = h.remote(3, with_attempts(3));

  const auto f = h.fetch(*remote, path, true);
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().as<error::HttpStatus>()->status, 403);
  ASSERT_EQ(f.warnings.size(), 2u);  // the 503, then the short body
  std::vector<std::string> texts = f.lines;
  texts.push_back(f.message());
  const auto bad = h.fetch(*remote, "/" + path);  // a refused path quotes the path
  texts.push_back(bad.message());
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(kSecret), std::string::npos) << t;
    EXPECT_NE(t.find("hidden/<redacted>/channels/live.json"), std::string::npos) << t;
  }
}

TEST(HttpRemote, SecretsStayOutOfTransportErrorsEvenInAHostName) {
  constexpr std::string_view kSecret = "s3cretfolder0123456789";
  const std::string path = fmt::format("games/g/macos-arm64/hidden/{}/channels/live.json", kSecret);
  Harness h;
  // A hostile mirror sends the request to a host named after the secret (libcurl resolves every
  // name under "localhost" itself, and nothing listens on port 1).
  h.script(0, path, {Reply::redirect(fmt::format("http://{}.localhost:1/x", kSecret))});
  auto remote = h.remote(1, with_attempts(2));
  const auto f = h.fetch(*remote, path, true);
  ASSERT_FALSE(f.result);
  ASSERT_TRUE(f.result.error().is<error::Download>()) << f.message();
  std::vector<std::string> texts = f.lines;
  texts.push_back(f.message());
  ASSERT_EQ(texts.size(), 3u);  // a warning for each attempt, and the error
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(kSecret), std::string::npos) << t;
    EXPECT_NE(t.find("<redacted>.localhost"), std::string::npos) << t;
  }

  // A mirror's user name and password never show.
  const std::string mirror = "http://reader:pa55w0rd@127.0.0.1:1";
  auto r = HttpRemote::create({mirror}, h.limiter, with_attempts(2));
  ASSERT_TRUE(r);
  const auto g = h.fetch(**r);
  ASSERT_FALSE(g.result);
  texts = g.lines;
  texts.push_back(g.message());
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("pa55w0rd"), std::string::npos) << t;
    EXPECT_EQ(t.find("reader"), std::string::npos) << t;
  }
  EXPECT_EQ(g.result.error().as<error::Download>()->what,
            "http://<redacted>@127.0.0.1:1/games/g/x.json");
}

TEST(HttpRemote, RefusedPathsAndZeroAttemptsMakeNoRequest) {
  Harness h;
  auto remote = h.remote();
  const auto bad = h.fetch(*remote, "games/../x");
  ASSERT_FALSE(bad.result);
  EXPECT_EQ(bad.message(), "invalid data: bad remote path 'games/../x'");

  auto none = h.remote(1, with_attempts(0));
  const auto f = h.fetch(*none);
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.message(), "invalid data: no download attempts made");
  EXPECT_TRUE(h.server.paths().empty());
}

TEST(HttpRemote, ConcurrentCallersEachGetTheirOwnBody) {
  Harness h;
  constexpr int kThreads = 8, kEach = 16;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      h.script(0, fmt::format("c/{}/{}", t, i),
               {Reply::ok(std::string(65'536 + t * kEach + i, static_cast<char>('a' + t)))});
    }
  }
  auto remote = h.remote();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto r = remote->get(fmt::format("c/{}/{}", t, i), false, h.cancel, {});
        if (r && as_text(*r) == std::string(65'536 + t * kEach + i, static_cast<char>('a' + t))) {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
}

}  // namespace
}  // namespace orvel_core::remote
