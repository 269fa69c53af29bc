// The launcher's background passes over the games, and stopping every thread at quit.
#include <future>

#include <gtest/gtest.h>

#include "launcher_env.h"
#include "silent_server.h"

namespace orvel_launcher::launcher {
namespace {

using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::wait_until;

std::size_t channel_reads(const Env& env, std::string_view game) {
  return env.mirror->count(fmt::format("/games/{}/macos-arm64/channels/live.json", game));
}

TEST(BackgroundThreads, RefreshOnlyGamesThatAreNotBusy) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  env.content.publish("second", "s1", game_files(2));
  Env::Options o;
  o.http = true;
  o.games = {"dayhaven", "second"};
  auto& l = env.start(o);
  env.choose_folder();

  // A job of the first game waits for its folder, so the game stays busy meanwhile.
  auto hold = l.folder_claims().try_claim_for_recovery(env.install_dir());
  ASSERT_TRUE(hold);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(l.start_maintenance(std::chrono::milliseconds(20)));
  ASSERT_TRUE(wait_until([&] { return channel_reads(env, "second") >= 3; }));
  EXPECT_EQ(channel_reads(env, "dayhaven"), 0u) << "neither refreshed nor started";

  // Once its job is done, a later pass refreshes it again.
  hold.reset();
  ASSERT_TRUE(env.job_done());
  const auto after_job = channel_reads(env, "dayhaven");  // the job's and its refresh's
  ASSERT_TRUE(wait_until([&] { return channel_reads(env, "dayhaven") > after_job; }));
  EXPECT_EQ(env.state(), "ready");
}

TEST(BackgroundThreads, CheckPassesOnceOverTheGames) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  env.content.publish("second", "s1", game_files(2));
  Env::Options o;
  o.http = true;
  o.games = {"dayhaven", "second"};
  auto& l = env.start(o);
  l.runtime().update("second", [](GameRuntime& r) { r.running_since = "2026-03-01T00:00:00Z"; });
  ASSERT_TRUE(l.start_check_games());
  ASSERT_TRUE(wait_until([&] { return !l.threads().running("check-games"); }));
  EXPECT_EQ(channel_reads(env, "dayhaven"), 1u);
  EXPECT_EQ(channel_reads(env, "second"), 0u) << "its game runs";
  EXPECT_EQ(env.state(), "notInstalled");
}

TEST(BackgroundThreads, QuittingPausesJobsAndJoinsEveryThread) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, 3'000'000));
  auto& l = env.start_limited(64);
  ASSERT_TRUE(l.start_maintenance());
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(wait_until([&] { return env.downloading(); }));

  l.stop_threads();  // returns once every thread has ended
  EXPECT_FALSE(l.threads().running("job-dayhaven"));
  EXPECT_FALSE(l.threads().running("maintenance"));
  l.runtime().read("dayhaven", [](const GameRuntime* r) {
    EXPECT_FALSE(r->job);
    EXPECT_EQ(r->paused_kind, JobKind::Install) << "resumable at the next start";
  });
  EXPECT_TRUE(std::filesystem::exists(env.install_dir() / ".orvel/staging/b1"));
  EXPECT_FALSE(l.start_maintenance());
}

// The pages' reads run on the command pool, not on the launcher's threads: quitting ends them too
// when the content server accepts the request and never answers.
TEST(BackgroundThreads, QuittingEndsTheReadsOfCommandsInFlight) {
  using namespace std::chrono_literals;
  struct Row {
    std::string name;
    std::function<bool(Launcher&)> read;  // true when it answered a failure
  };
  const Row rows[] = {
      {"news", [](Launcher& l) { return !l.news("dayhaven"); }},
      {"history", [](Launcher& l) { return !l.history("dayhaven"); }},
      {"refresh",
       [](Launcher& l) {
         l.refresh_and_view("dayhaven");
         return true;
       }},
  };
  for (const auto& row : rows) {
    orvel_test::SilentServer mirror;
    Env env;
    Env::Options o;
    o.real_clock = true;
    o.configure = [&](config::LauncherConfig& c) { c.cdn = {mirror.url()}; };
    auto& l = env.start(o);
    auto read = std::async(std::launch::async, [&] { return row.read(l); });
    ASSERT_TRUE(wait_until([&] { return mirror.connections() > 0; })) << row.name;
    l.stop_threads();
    // Without the stop flag the read would wait out the client's time-outs and retries.
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << row.name;
    EXPECT_TRUE(read.get()) << row.name;
  }
}

}  // namespace
}  // namespace orvel_launcher::launcher
