// A game's whole life as the pages see it: not installed, installed with a pause and a resume in
// the middle, ready, updated when a newer build appears, and repaired after damage; driven only
// through what the commands and the menu bar call, and watched only through the events the pages
// get.
#include <gtest/gtest.h>

#include "launcher_env.h"

namespace orvel_launcher::launcher {
namespace {

using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::member;
using orvel_test::text_of;
using orvel_test::wait_until;

TEST(EndToEnd, DrivesAGameThroughInstallUpdateAndRepair) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, 3'000'000));
  Env::Options o;
  o.http = true;
  o.real_clock = true;
  auto& l = env.start(o);

  // The pages' view of the game: the state kinds of every "game-changed", repeats folded.
  const auto kinds = [&] {
    std::vector<std::string> out;
    for (const auto& change : env.changes()) {
      if (text_of(member(change, "id")) != "dayhaven") continue;
      const std::string kind = text_of(member(member(change, "state"), "kind"));
      if (out.empty() || out.back() != kind) out.push_back(kind);
    }
    return out;
  };
  const auto last_kind = [&] {
    const auto k = kinds();
    return k.empty() ? std::string() : k.back();
  };
  const auto finished = [&](std::size_t n) {
    return wait_until([&] { return env.fakes.app->events_named("job-finished").size() == n; });
  };
  const auto downloading = [&] {
    for (const auto& change : env.changes()) {
      const auto& progress = member(member(change, "state"), "progress");
      const auto* done = member(progress, "downloadDone").get<std::uint64_t>();
      if (done != nullptr && *done > 0) return true;
    }
    return false;
  };

  // Start-up: the maintenance thread's first pass.
  ASSERT_TRUE(l.start_maintenance());
  ASSERT_TRUE(wait_until([&] { return last_kind() == "notInstalled"; }));

  // Install, limited, paused in the middle of the download and resumed without the limit.
  env.choose_folder();
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.download_limit_kbps = 256; }));
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(wait_until(downloading));
  l.stop_job("dayhaven", StopMode::Pause);
  ASSERT_TRUE(wait_until([&] { return last_kind() == "paused"; }));
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.download_limit_kbps = 0; }));
  ASSERT_TRUE(l.resume_job("dayhaven"));
  ASSERT_TRUE(finished(1));
  ASSERT_TRUE(wait_until([&] { return last_kind() == "ready"; }));
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), game_files(1, 3'000'000));

  // A newer build, found by the menu bar's check.
  auto files2 = game_files(1, 3'000'000);
  files2["data/readme.txt"] = "build 2\n";
  files2["data/new.bin"] = orvel_test::noise(50'000, 9);
  env.content.publish("dayhaven", "b2", files2);
  ASSERT_TRUE(l.start_check_games());
  ASSERT_TRUE(wait_until([&] { return last_kind() == "updateAvailable"; }));
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Update));
  ASSERT_TRUE(finished(2));
  ASSERT_TRUE(wait_until([&] { return last_kind() == "ready"; }));
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), files2);

  // Damage, then a repair.
  orvel_test::write_file(env.install_dir() / "data/new.bin", "broken");
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Repair));
  ASSERT_TRUE(finished(3));
  ASSERT_TRUE(wait_until([&] { return last_kind() == "ready"; }));
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), files2);

  EXPECT_EQ(kinds(),
            (std::vector<std::string>{"notInstalled", "working", "paused", "working", "ready",
                                      "updateAvailable", "working", "ready", "working", "ready"}));
  std::vector<std::string> reports;
  for (const auto& e : env.fakes.app->events_named("job-finished")) {
    auto payload = orvel_core::json::from_json<orvel_core::json::Value>(e.payload);
    ASSERT_TRUE(payload);
    reports.push_back(text_of(member(*payload, "kind")) + " " +
                      text_of(member(member(*payload, "report"), "buildId")));
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"install b1", "update b2", "repair b2"}));
  const auto repair = orvel_core::json::from_json<orvel_core::json::Value>(
      env.fakes.app->events_named("job-finished").back().payload);
  EXPECT_EQ(*member(member(*repair, "report"), "filesRebuilt").get<std::uint64_t>(), 1u);
  EXPECT_EQ(env.fakes.tray->tooltips().back(), "Orvel Launcher");
}

}  // namespace
}  // namespace orvel_launcher::launcher
