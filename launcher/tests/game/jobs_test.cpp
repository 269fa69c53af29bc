// Job control and the job thread with real content, real install folders and a real engine.
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <barrier>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "launcher_env.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "unix_socket.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_test::ContentMirror;
using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::wait_until;

// A build big enough that a limited download takes many seconds.
constexpr std::size_t kBig = 3'000'000;

std::uint64_t number(const orvel_core::json::Value& v) {
  const auto* n = v.get<std::uint64_t>();
  return n ? *n : 0;
}

double decimal(const orvel_core::json::Value& v) {
  if (const auto* d = v.get<double>()) return *d;
  return static_cast<double>(number(v));
}

// The progress of every working or paused view the pages were sent, in order.
struct Shown {
  std::string phase;
  double percent;
  std::uint64_t total;
};
std::vector<Shown> progress_shown(const Env& env) {
  std::vector<Shown> out;
  for (const auto& change : env.changes()) {
    const auto& state = orvel_test::member(change, "state");
    const auto kind = orvel_test::text_of(orvel_test::member(state, "kind"));
    const auto& p = orvel_test::member(state, "progress");
    if ((kind != "working" && kind != "paused") || p.get<orvel_core::json::Object>() == nullptr)
      continue;
    out.push_back({orvel_test::text_of(orvel_test::member(p, "phase")),
                   decimal(orvel_test::member(p, "percent")),
                   number(orvel_test::member(p, "totalBytes"))});
  }
  return out;
}

// What the pages were shown of a job never went back, and its transfer always counted the whole
// job.
void expect_progress_never_went_back(const Env& env) {
  const auto shown = progress_shown(env);
  ASSERT_FALSE(shown.empty());
  std::optional<std::uint64_t> whole;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      EXPECT_GE(shown[i].percent, shown[i - 1].percent) << shown[i].phase;
    }
    if (shown[i].phase != "downloading") continue;
    if (!whole) whole = shown[i].total;
    EXPECT_EQ(shown[i].total, *whole);
  }
  EXPECT_TRUE(whole) << "no download was shown";
}

// True while the job of dayhaven waits for its connection.
bool waits_for_connection(const Env& env) {
  return env.launcher->runtime().read(
      "dayhaven", [](const GameRuntime* r) { return r && r->job && r->job->retry_at.has_value(); });
}

// Starts an install under the environment's download limit and pauses it mid-download.
void pause_an_install(Env& env) {
  auto& l = *env.launcher;
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(wait_until([&] { return env.downloading(); }));
  l.stop_job("dayhaven", StopMode::Pause);
  ASSERT_TRUE(env.job_done());
}

TEST(Jobs, RefusesStartsItCannotRun) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();
  EXPECT_EQ(l.start_job("ghost", JobKind::Install).error(), "unknown game 'ghost'");
  EXPECT_EQ(l.start_job("dayhaven", JobKind::Install).error(), "Choose an install folder first.");
  env.choose_folder();
  struct Row {
    std::function<void(GameRuntime&)> set;
    std::string error;
  };
  const Row rows[] = {
      {[](GameRuntime& r) {
         r.job.emplace();
         r.running_since = "now";
       },
       "A download is already running."},
      {[](GameRuntime& r) { r.running_since = "now"; }, "Close the game before updating."},
      {[](GameRuntime& r) { r.exe_in_use = true; }, "Close the game before updating."},
  };
  for (const auto& row : rows) {
    l.runtime().update("dayhaven", [&](GameRuntime& r) {
      r = GameRuntime{};
      r.paused_kind = JobKind::Update;
      row.set(r);
    });
    EXPECT_EQ(l.start_job("dayhaven", JobKind::Install).error(), row.error);
    l.runtime().read("dayhaven", [](const GameRuntime* r) {
      EXPECT_EQ(r->paused_kind, JobKind::Update) << "a refusal changes nothing";
    });
  }
  EXPECT_EQ(l.resume_job("ghost").error(), "unknown game");
  EXPECT_TRUE(env.fakes.app->events().empty());
}

TEST(Jobs, InstallsWithAPauseAndAResumeInTheMiddleOfTheDownload) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  auto& l = env.start_limited(256);
  l.refresh("dayhaven");
  ASSERT_EQ(env.state(), "notInstalled");

  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  EXPECT_EQ(env.state(), "working");
  ASSERT_TRUE(wait_until([&] { return env.downloading(); }));
  l.stop_job("dayhaven", StopMode::Pause);
  ASSERT_TRUE(env.job_done());

  // Paused where it stopped: the kind, the last progress, the staged data; no event.
  auto v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "paused") << v.to_json();
  const auto& paused = std::get<GameState::Paused>(v.state.value);
  EXPECT_EQ(paused.job, JobKind::Install);
  ASSERT_TRUE(paused.progress);
  EXPECT_GT(paused.progress->download_done, 0u);
  EXPECT_LT(paused.progress->download_done, paused.progress->download_total);
  EXPECT_TRUE(fs::exists(env.install_dir() / ".orvel/staging/b1"));
  EXPECT_TRUE(env.fakes.app->events_named("job-finished").empty());
  EXPECT_EQ(env.fakes.tray->menus().back()[3].text, "Resume downloads");
  const auto stopped_at = paused.progress->download_done;

  // A refresh keeps it paused; resume finishes it without the limit, reusing what was staged.
  l.refresh("dayhaven");
  EXPECT_EQ(env.state(), "paused");
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.download_limit_kbps = 0; }));
  ASSERT_TRUE(l.resume_job("dayhaven"));
  ASSERT_TRUE(env.job_done());
  v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "ready") << v.to_json();
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), game_files(1, kBig));
  EXPECT_FALSE(fs::exists(env.install_dir() / ".orvel/staging/b1"));
  const auto finished = env.fakes.app->events_named("job-finished");
  ASSERT_EQ(finished.size(), 1u);
  auto payload = orvel_core::json::from_json<orvel_core::json::Value>(finished[0].payload);
  ASSERT_TRUE(payload);
  const auto& report = orvel_test::member(*payload, "report");
  EXPECT_EQ(orvel_test::text_of(orvel_test::member(*payload, "kind")), "install");
  EXPECT_LT(number(orvel_test::member(report, "downloadedBytes")),
            number(orvel_test::member(report, "plannedDownloadBytes")))
      << finished[0].payload;
  EXPECT_GT(stopped_at, 0u);
  // Resumed, the job went on from where it stood: the same whole, never a step back.
  expect_progress_never_went_back(env);
}

TEST(Jobs, CancelsARunningJobAndAPausedOne) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  auto& l = env.start_limited(256);
  const fs::path staging = env.install_dir() / ".orvel/staging";

  // Cancel while downloading: nothing left of the job.
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(wait_until([&] { return env.downloading(); }));
  l.stop_job("dayhaven", StopMode::Cancel);
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(env.state(), "notInstalled") << env.view_json();
  EXPECT_FALSE(fs::exists(staging));
  l.runtime().read("dayhaven", [](const GameRuntime* r) {
    EXPECT_FALSE(r->progress);
    EXPECT_FALSE(r->job_error);
  });

  // Pause, then cancel the paused job: its staging goes on the job thread, and the next refresh
  // agrees.
  ASSERT_NO_FATAL_FAILURE(pause_an_install(env));
  ASSERT_TRUE(fs::exists(staging));
  l.stop_job("dayhaven", StopMode::Pause);  // nothing runs: no effect
  EXPECT_EQ(env.state(), "paused");
  l.stop_job("dayhaven", StopMode::Cancel);
  EXPECT_EQ(env.state(), "notInstalled");
  ASSERT_TRUE(env.job_done());
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(env.state(), "notInstalled");
  l.refresh("dayhaven");
  EXPECT_EQ(env.state(), "notInstalled");
  EXPECT_TRUE(env.fakes.app->events_named("job-finished").empty());
}

// The install folder's `.orvel` swapped for a link to a folder of the user's that holds a staging
// folder of its own: cancelling the paused job, a refresh and a new start all leave that folder
// exactly as it was (nothing emptied, no lock file made there), and the start fails naming the
// link.
TEST(Jobs, NothingReachesThroughALinkWhereTheStateFolderBelongs) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  auto& l = env.start_limited(256);
  ASSERT_NO_FATAL_FAILURE(pause_an_install(env));
  ASSERT_EQ(env.state(), "paused");
  const fs::path state = env.install_dir() / ".orvel";
  const fs::path outside = env.dir / "Documents";
  orvel_test::write_file(outside / "staging/b0/precious.txt", "the user's");
  fs::remove_all(state);
  fs::create_directory_symlink(outside, state);
  const auto before = orvel_test::tree_of(outside);

  l.stop_job("dayhaven", StopMode::Cancel);
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(orvel_test::tree_of(outside), before) << "the cancel reached through the link";
  l.refresh("dayhaven");
  EXPECT_EQ(orvel_test::tree_of(outside), before) << "the refresh reached through the link";
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(orvel_test::tree_of(outside), before) << "the job reached through the link";
  EXPECT_EQ(env.state(), "error") << env.view_json();
  EXPECT_NE(env.view_json().find(state.string()), std::string::npos) << env.view_json();
}

TEST(Jobs, CancellingAPausedJobAnswersWhileARecoveryHoldsTheFolder) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  auto& l = env.start_limited(256);
  const fs::path staging = env.install_dir() / ".orvel/staging";
  ASSERT_NO_FATAL_FAILURE(pause_an_install(env));
  ASSERT_EQ(env.state(), "paused");

  // A refresh finishing an interrupted update holds the folder for as long as that takes.
  auto recovery = l.folder_claims().try_claim_for_recovery(env.install_dir());
  ASSERT_TRUE(recovery);
  const auto changes = env.changes().size();
  auto cancel = std::async(std::launch::async, [&] { l.stop_job("dayhaven", StopMode::Cancel); });
  const bool answered = cancel.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) recovery.reset();  // lets the waiting cancel end with the test
  ASSERT_TRUE(answered) << "the cancel waited for the folder";
  EXPECT_EQ(env.state(), "notInstalled");
  EXPECT_GT(env.changes().size(), changes) << "the pages saw the cancel at once";

  // Until the staged data is gone, a refresh does not offer it for resuming.
  l.refresh("dayhaven");
  EXPECT_EQ(env.state(), "notInstalled");
  EXPECT_TRUE(fs::exists(staging));

  recovery.reset();
  ASSERT_TRUE(env.job_done());
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(env.state(), "notInstalled");
  l.refresh("dayhaven");
  EXPECT_EQ(env.state(), "notInstalled");
}

TEST(Jobs, AJobStartedRightAfterACancelNeverFailsOnTheDiscard) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  auto& l = env.start_limited(256);
  ASSERT_NO_FATAL_FAILURE(pause_an_install(env));

  // The staged data is removed before the job starts, or the job keeps it: either way it runs.
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.download_limit_kbps = 0; }));
  l.stop_job("dayhaven", StopMode::Cancel);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(env.state(), "ready") << env.view_json();
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), game_files(1, kBig));
}

#ifdef ORVEL_FAULT_INJECTION
// A job cancelled with its staged data discarded removes that data while it still holds the
// folder and still counts as running: a start meanwhile is refused as a running job instead of
// having its own staged data pulled from under it, and the next start after it runs to the end.
TEST(Jobs, ACancelledJobTidiesItsFolderBeforeAnotherJobMayStart) {
  using orvel::platform::fault::Op;
  struct Row {
    std::string what;
    bool move;  // the cancelled job moves the game from the folder it is installed in
  };
  for (const Row& row : {Row{"an install", false}, Row{"a move to another folder", true}}) {
    SCOPED_TRACE(row.what);
    Env env;
    auto& l = env.start_limited(256);
    const fs::path from = env.install_dir();
    fs::path target = from;
    if (row.move) {
      env.content.publish("dayhaven", "b1", game_files(1));
      env.install_current();
      env.content.publish("dayhaven", "b2", game_files(2, kBig));
      target = env.dir / "Games/moved";
      EXPECT_TRUE(l.change_settings([&](settings::Settings& s) {
        s.game("dayhaven").install_dir = target.string();
        s.game("dayhaven").moving_from = from.string();
      }));
    } else {
      env.content.publish("dayhaven", "b1", game_files(1, kBig));
    }
    const fs::path staged =
        target / ".orvel/staging" / (row.move ? "b2" : "b1") / "files" / "data/world.bin";
    ASSERT_TRUE(l.start_job("dayhaven", row.move ? JobKind::Move : JobKind::Install));
    ASSERT_TRUE(wait_until([&] { return fs::exists(staged); }));

    // The cancelled job caught half way through removing its staged data.
    orvel::platform::fault::ScopedHold tidying(Op::Remove, staged.string());
    l.stop_job("dayhaven", StopMode::Cancel);
    ASSERT_TRUE(tidying.wait_reached(std::chrono::seconds(60)));
    EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.download_limit_kbps = 0; }));
    const auto meanwhile = l.start_job("dayhaven", JobKind::Install);
    tidying.release();
    ASSERT_TRUE(env.job_done());
    ASSERT_FALSE(meanwhile) << "a job started while the cancelled one still held the folder";
    EXPECT_EQ(meanwhile.error(), "A download is already running.");
    EXPECT_FALSE(fs::exists(target / ".orvel/staging"));
    EXPECT_FALSE(fs::exists(target)) << "the folder the cancelled job made stays behind";

    // The folder the game is in now takes the next job, which runs to its end.
    const auto game = l.settings().games.at("dayhaven");
    ASSERT_EQ(game.install_dir, from.string());
    ASSERT_TRUE(l.start_job("dayhaven", row.move ? JobKind::Update : JobKind::Install));
    ASSERT_TRUE(env.job_done());
    EXPECT_EQ(env.state(), "ready") << env.view_json();
    EXPECT_EQ(orvel_test::tree_of(from), game_files(row.move ? 2 : 1, kBig));
  }
}

// The folder a cancelled move was moving to is held against picks while the move tidies it and
// gives the old folder back: a pick of it then is refused as for a folder being emptied. A pick
// of it made while the move still ran answers success and stands: the move then leaves that
// folder chosen and in place, keeps the old one as it is, and ends. Whatever else changed
// meanwhile (the channel and the pin, another folder picked first), no pick that answered success
// is undone and no picked folder is removed.
TEST(Jobs, APickOfTheFolderACancelledMoveTidiesIsRefusedOrStands) {
  using orvel::platform::fault::Op;
  struct Row {
    std::string what;
    bool while_tidying;  // else while the move runs, before the cancel
    bool other_first;    // another folder is picked just before
  };
  const Row rows[] = {
      {"picked again while the move runs", false, false},
      {"picked while the move tidies it", true, false},
      {"another folder picked while the move tidies, then the one moved to", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Env env;
    auto& l = env.start_limited(256);
    const fs::path from = env.install_dir();
    const fs::path target = env.dir / "Games/moved";
    const fs::path other = env.dir / "Games/other";
    env.content.publish("dayhaven", "b1", game_files(1));
    env.install_current();
    env.content.publish("dayhaven", "b2", game_files(2, kBig));
    EXPECT_TRUE(l.change_settings([&](settings::Settings& s) {
      s.game("dayhaven").install_dir = target.string();
      s.game("dayhaven").moving_from = from.string();
    }));
    const fs::path staged = target / ".orvel/staging/b2/files/data/world.bin";
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Move));
    ASSERT_TRUE(wait_until([&] { return fs::exists(staged); }));

    std::expected<GameView, std::string> picked = std::unexpected("not picked");
    const auto pick_meanwhile = [&] {
      ASSERT_NO_FATAL_FAILURE(orvel_test::change_channel_and_pin_and_back(l));
      if (row.other_first) {
        const auto chosen = l.choose_install_dir("dayhaven", other.string(), false);
        ASSERT_TRUE(chosen) << chosen.error();
      }
      picked = l.choose_install_dir("dayhaven", target.string(), false);
    };
    {
      // The cancelled move caught half way through removing its staged data.
      orvel::platform::fault::ScopedHold tidying(Op::Remove, staged.string());
      if (!row.while_tidying) {
        ASSERT_NO_FATAL_FAILURE(pick_meanwhile());
      }
      l.stop_job("dayhaven", StopMode::Cancel);
      ASSERT_TRUE(tidying.wait_reached(std::chrono::seconds(60)));
      if (row.while_tidying) {
        ASSERT_NO_FATAL_FAILURE(pick_meanwhile());
      }
    }
    ASSERT_TRUE(env.job_done());

    const auto game = settings::load(l.data_folder()).value().games.at("dayhaven");
    EXPECT_EQ(game.moving_from, std::nullopt) << "the move is over";
    EXPECT_EQ(orvel_test::tree_of(from), game_files(1)) << "a cancelled move keeps the old folder";
    EXPECT_FALSE(fs::exists(target / ".orvel/staging"));
    if (row.while_tidying) {
      EXPECT_FALSE(picked) << "picked while the move tidied it";
    } else {
      EXPECT_TRUE(picked) << picked.error();
    }
    if (picked) {
      EXPECT_EQ(game.install_dir, target.string()) << "the pick that answered success was undone";
      EXPECT_TRUE(fs::is_directory(target)) << "the picked folder was removed";
    } else {
      EXPECT_EQ(picked.error(),
                "The launcher is removing the game from this folder right now. Pick it again "
                "once that is done.");
      EXPECT_EQ(game.install_dir, (row.other_first ? other : from).string());
      EXPECT_FALSE(fs::exists(target)) << "the move left its folder behind";
    }
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Jobs, ACancelledJobTidiesItsFolderBeforeAnotherJobMayStart)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Jobs, APickOfTheFolderACancelledMoveTidiesIsRefusedOrStands)
#endif

TEST(Jobs, ExactlyOneOfTwoConcurrentStartsRuns) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();
  env.choose_folder();
  for (int round = 0; round < 20; ++round) {
    // Jobs wait while the folder is held, so the winner is still running when the loser asks.
    auto hold = l.folder_claims().try_claim_for_recovery(env.install_dir());
    ASSERT_TRUE(hold);
    std::barrier sync(2);
    std::expected<void, std::string> results[2];
    std::thread a([&] {
      sync.arrive_and_wait();
      results[0] = l.start_job("dayhaven", JobKind::Install);
    });
    std::thread b([&] {
      sync.arrive_and_wait();
      results[1] = l.start_job("dayhaven", JobKind::Repair);
    });
    a.join();
    b.join();
    ASSERT_NE(results[0].has_value(), results[1].has_value()) << round;
    const auto& loser = results[0] ? results[1] : results[0];
    EXPECT_EQ(loser.error(), "A download is already running.");
    hold.reset();
    ASSERT_TRUE(env.job_done());
  }
  EXPECT_EQ(env.state(), "ready");
}

TEST(Jobs, AThreadThatCannotStartLeavesNoJobBehind) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();
  env.choose_folder();
  l.refresh("dayhaven");
  l.stop_threads();  // from now on no thread of the launcher starts
  const auto events = env.fakes.app->events_named("game-changed").size();
  EXPECT_EQ(l.start_job("dayhaven", JobKind::Install).error(), "the launcher is shutting down");
  EXPECT_FALSE(l.is_busy("dayhaven"));
  // The pages saw it working, then not.
  const auto changes = env.changes();
  ASSERT_EQ(changes.size(), events + 2);
  EXPECT_EQ(
      orvel_test::text_of(orvel_test::member(orvel_test::member(changes[events], "state"), "kind")),
      "working");
  EXPECT_EQ(
      orvel_test::text_of(orvel_test::member(orvel_test::member(changes.back(), "state"), "kind")),
      "notInstalled");
  EXPECT_EQ(env.fakes.tray->menus().back().size(), 6u) << "no pause item";
}

TEST(Jobs, RepairsADamagedFileAndReportsIt) {
  Env env;
  auto& l = env.start_installed();
  orvel_test::write_file(env.install_dir() / "data/world.bin", "damaged");
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Repair));
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(env.state(), "ready");
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), game_files(1));
  const auto finished = env.fakes.app->events_named("job-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].target, ports::EventTarget::all());
  EXPECT_TRUE(std::regex_match(
      finished[0].payload,
      std::regex(R"(\{"gameId":"dayhaven","kind":"repair","report":\{"buildId":"b1",)"
                 R"("downloadedBytes":[1-9]\d*,"filesDeleted":0,"filesIntact":2,"filesRebuilt":1,)"
                 R"("plannedDownloadBytes":[1-9]\d*,"reusedBytes":\d+,"seconds":[0-9.e-]+,)"
                 R"("version":"v-b1"\}\})")))
      << finished[0].payload;

  // Resume with nothing paused starts the last kind again.
  ASSERT_TRUE(l.resume_job("dayhaven"));
  l.runtime().read("dayhaven",
                   [](const GameRuntime* r) { EXPECT_EQ(r->last_kind, JobKind::Repair); });
  ASSERT_TRUE(env.job_done());
}

TEST(Jobs, ResumeStartsWhatTheGameNeeds) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();
  env.choose_folder();
  struct Row {
    std::function<void(GameRuntime&)> set;
    JobKind started;
  };
  const Row rows[] = {
      {[](GameRuntime&) {}, JobKind::Install},
      {[](GameRuntime& r) {
         r.installed = InstalledBuild{"b0", "0", 0};
       },
       JobKind::Update},
      {[](GameRuntime& r) { r.last_kind = JobKind::Repair; }, JobKind::Repair},
      {[](GameRuntime& r) {
         r.last_kind = JobKind::Repair;
         r.paused_kind = JobKind::Update;
       },
       JobKind::Update},
  };
  for (const auto& row : rows) {
    auto hold = l.folder_claims().try_claim_for_recovery(env.install_dir());
    l.runtime().update("dayhaven", [&](GameRuntime& r) {
      r = GameRuntime{};
      row.set(r);
    });
    ASSERT_TRUE(l.resume_job("dayhaven"));
    l.runtime().read("dayhaven", [&](const GameRuntime* r) {
      EXPECT_EQ(r->job->kind, row.started);
      EXPECT_FALSE(r->paused_kind);
    });
    l.stop_job("dayhaven", StopMode::Cancel);
    hold.reset();
    ASSERT_TRUE(env.job_done());
  }
}

// A FIFO or a socket where a job keeps a file of its own in the install folder never holds the
// job's thread in an open waiting for a peer. At the lock file it fails the job at once (a lock
// file is never replaced: a lock held on the old one would not be seen); at the staging folder's
// done log or at a staged file it is removed and the file made anew, and the job goes on.
TEST(Jobs, AFifoOrSocketAtAFileOfTheJobNeverHoldsItAndOnlyTheLockFileFailsIt) {
  struct Row {
    std::string rel;
    bool socket;
    std::optional<std::string_view> failed_op;  // the failed step's word; none: the job ends well
  };
  const Row rows[] = {{".orvel/launcher.lock", false, "open"},
                      {".orvel/launcher.lock", true, "open"},
                      {".orvel/staging/b1/done.log", false, std::nullopt},
                      {".orvel/staging/b1/done.log", true, std::nullopt},
                      {".orvel/staging/b1/files/data/world.bin", false, std::nullopt},
                      {".orvel/staging/b1/files/data/world.bin", true, std::nullopt}};
  for (const auto& [rel, socket, failed_op] : rows) {
    SCOPED_TRACE(rel + (socket ? " (socket)" : " (FIFO)"));
    Env env;
    env.content.publish("dayhaven", "b1", game_files(1));
    auto& l = env.start();
    env.choose_folder();
    const fs::path fifo = env.install_dir() / rel;
    fs::create_directories(fifo.parent_path());
    if (socket) {
      orvel_test::bind_unix_socket(fifo);
    } else {
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    orvel_core::log::ScopedCapture log;
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
    const bool ended = env.job_done();
    if (!ended && !socket) {
      // A reader that stays and a writer that comes and goes end every wait for a peer, so that
      // the test ends.
      const orvel::platform::FileHandle reader(
          ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      orvel::platform::FileHandle(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(env.job_done());
    }
    ASSERT_TRUE(ended) << "the job waited for a peer of the FIFO";
    if (failed_op) {
      EXPECT_EQ(env.state(), "error") << env.view_json();
      EXPECT_TRUE(
          log.contains(fmt::format("Install of dayhaven failed: could not {} {}: {}", *failed_op,
                                   fifo.string(), orvel_core::fsutil::kNotRegularFile)));
    } else {
      EXPECT_EQ(env.state(), "ready") << env.view_json();
      EXPECT_EQ(orvel_test::read_file(env.install_dir() / "data/world.bin"),
                game_files(1).at("data/world.bin"));
    }
  }
}

#ifdef ORVEL_FAULT_INJECTION
// A cancel reaches a job whose thread is at the open of a staged file that a FIFO took the place
// of: the open answers at once, and the job ends.
TEST(Jobs, ACancelEndsAJobCaughtOpeningAFifo) {
  using orvel::platform::fault::Op;
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();
  env.choose_folder();
  const fs::path staged = env.install_dir() / ".orvel/staging/b1/files/data/world.bin";
  orvel::platform::fault::ScopedHold opening(Op::Open, staged.string());
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(opening.wait_reached(std::chrono::seconds(60)));
  ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0);
  l.stop_job("dayhaven", StopMode::Cancel);
  opening.release();
  const bool ended = env.job_done();
  // A reader that stays ends the wait of an open for writing, so that the test ends.
  orvel::platform::FileHandle reader;
  if (!ended) {
    reader = orvel::platform::FileHandle(::open(staged.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(env.job_done());
  }
  ASSERT_TRUE(ended) << "the cancelled job waited for a peer of the FIFO";
  EXPECT_NE(env.state(), "working") << env.view_json();
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Jobs, ACancelEndsAJobCaughtOpeningAFifo)
#endif

// The mirror goes away in the middle of an install: the job waits for it with its progress kept,
// pause and resume work meanwhile, and once the mirror is back the job ends installed without
// anyone asking. Nothing was shown as an error, and the progress never went back.
TEST(Jobs, ADownloadRidesOutALostConnection) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  env.choose_folder();
  // One connection, chunks sent slowly: the job is in the middle of its download when the
  // mirror goes.
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.connections = 1; }));
  env.mirror->fail("/games/dayhaven/chunks/", ContentMirror::Fault::Slow);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(wait_until([&] { return env.downloading(); }));
  env.mirror->heal();
  env.mirror->fail("/", ContentMirror::Fault::Gone);

  ASSERT_TRUE(wait_until([&] { return waits_for_connection(env); })) << env.view_json();
  auto v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "working") << v.to_json();
  const auto& working = std::get<GameState::Working>(v.state.value);
  ASSERT_TRUE(working.waiting) << v.to_json();
  EXPECT_GT(working.waiting->retry_at, 0u);
  ASSERT_TRUE(working.progress);
  EXPECT_GT(working.progress->percent, 0);
  EXPECT_LT(working.progress->percent, 100);
  EXPECT_NE(v.to_json().find(R"("waiting":{"retryAt":)"), std::string::npos) << v.to_json();
  l.runtime().read("dayhaven", [](const GameRuntime* r) { EXPECT_FALSE(r->job_error); });
  // A copy: `v` gets the paused view below.
  const auto waited = working.progress;

  // Paused while it waits: paused where it stood, and offline from the pause on, while no server
  // has answered: the check that follows the job is held meanwhile (and its try, if it makes one
  // now), everything else is still gone. Once the held check answers, online again.
  const std::string channel = "/" + env.content.channel_file("dayhaven", "live")
                                        .lexically_relative(env.content.root)
                                        .generic_string();
  env.mirror->fail_first(channel, ContentMirror::Fault::Hold);
  l.stop_job("dayhaven", StopMode::Pause);
  ASSERT_TRUE(wait_until(
      [&] { return l.runtime().read("dayhaven", [](const GameRuntime* r) { return !r->job; }); }));
  v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "paused") << v.to_json();
  EXPECT_EQ(std::get<GameState::Paused>(v.state.value).progress, waited);
  EXPECT_TRUE(std::get<GameState::Paused>(v.state.value).offline) << v.to_json();
  EXPECT_NE(v.to_json().find(R"("offline":true)"), std::string::npos) << v.to_json();
  env.mirror->heal();
  ASSERT_TRUE(env.job_done());
  v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "paused") << v.to_json();
  EXPECT_FALSE(std::get<GameState::Paused>(v.state.value).offline) << v.to_json();

  // Resumed while the mirror is away again, it waits again.
  env.mirror->fail("/", ContentMirror::Fault::Gone);
  ASSERT_TRUE(l.resume_job("dayhaven"));
  ASSERT_TRUE(wait_until([&] { return waits_for_connection(env); })) << env.view_json();

  env.mirror->heal();
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(env.state(), "ready") << env.view_json();
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), game_files(1, kBig));
  EXPECT_EQ(env.fakes.app->events_named("job-finished").size(), 1u);
  for (const auto& change : env.changes()) {
    EXPECT_NE(orvel_test::text_of(orvel_test::member(orvel_test::member(change, "state"), "kind")),
              "error");
  }
  expect_progress_never_went_back(env);
}

// Cancelled while it waits for its connection, a first install ends like any cancelled one: no
// error, nothing staged, and the folder it made gone again.
TEST(Jobs, ACancelEndsAJobThatWaitsForItsConnection) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  env.choose_folder();
  env.mirror->fail("/", ContentMirror::Fault::Unavailable);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(wait_until([&] { return waits_for_connection(env); })) << env.view_json();
  l.stop_job("dayhaven", StopMode::Cancel);
  ASSERT_TRUE(env.job_done());
  l.runtime().read("dayhaven", [](const GameRuntime* r) {
    EXPECT_FALSE(r->job);
    EXPECT_FALSE(r->job_error);
    EXPECT_FALSE(r->paused_kind);
    EXPECT_FALSE(r->progress);
  });
  EXPECT_FALSE(fs::exists(env.install_dir()));
  EXPECT_TRUE(env.fakes.app->events_named("job-finished").empty());
}

// A cancelled first install leaves the folder as the user gave it: a folder the launcher made goes
// again (with the parents it made), one the user gave stays, holding what it held, without the
// launcher's lock file or state folder; so choosing it again finds no files of the launcher's.
// The same for a running install and for a paused one.
TEST(Jobs, ACancelledFirstInstallLeavesTheFolderAsTheUserGaveIt) {
  struct Row {
    std::string what;
    std::string folder;                      // below the test folder
    std::optional<orvel_test::Files> given;  // what the folder holds first; none: not there
    bool paused;                             // cancelled after a pause, else while it runs
  };
  const orvel_test::Files nothing;
  const orvel_test::Files notes = {{"notes.txt", "the user's"}};
  const Row rows[] = {
      {"a folder that was not there, running", "New/Game", std::nullopt, false},
      {"a folder that was not there, paused", "New/Game", std::nullopt, true},
      {"an empty folder, running", "Empty", nothing, false},
      {"an empty folder, paused", "Empty", nothing, true},
      {"a folder with the user's files, running", "Mine", notes, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Env env;
    env.content.publish("dayhaven", "b1", game_files(1, kBig));
    auto& l = env.start_limited(256);
    const fs::path folder = env.dir / row.folder;
    if (row.given) {
      fs::create_directories(folder);
      for (const auto& [path, bytes] : *row.given)
        orvel_test::write_file(folder / path, bytes);
    }
    EXPECT_TRUE(l.change_settings(
        [&](settings::Settings& s) { s.game("dayhaven").install_dir = folder.string(); }));
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
    ASSERT_TRUE(wait_until([&] { return env.downloading(); }));
    if (row.paused) {
      l.stop_job("dayhaven", StopMode::Pause);
      ASSERT_TRUE(env.job_done());
      ASSERT_EQ(env.state(), "paused");
    }
    l.stop_job("dayhaven", StopMode::Cancel);
    ASSERT_TRUE(env.job_done());
    EXPECT_EQ(env.state(), "notInstalled") << env.view_json();
    if (!row.given) {
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_FALSE(fs::exists(folder.parent_path())) << "the parent it made";
      EXPECT_TRUE(fs::exists(env.dir.path())) << "what was there before";
      continue;
    }
    EXPECT_EQ(orvel_test::tree_of(folder), *row.given);
    EXPECT_FALSE(fs::exists(folder / ".orvel"));
    const auto check = l.check_install_dir("dayhaven", folder.string());
    ASSERT_TRUE(check) << check.error();
    EXPECT_FALSE(check->existing_install);
    EXPECT_EQ(check->not_empty, !row.given->empty());
  }
}

// The folders a cancelled first install made go only through the folder that stood above them: a
// link put in place of one of them meanwhile leads to a folder that stays, empty as it is.
TEST(Jobs, ACancelledFirstInstallRemovesNoFolderThroughALinkPutInPlaceOfOneItMade) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  auto& l = env.start_limited(256);
  const fs::path folder = env.dir / "New/Game";
  EXPECT_TRUE(l.change_settings(
      [&](settings::Settings& s) { s.game("dayhaven").install_dir = folder.string(); }));
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(wait_until([&] { return env.downloading(); }));
  l.stop_job("dayhaven", StopMode::Pause);
  ASSERT_TRUE(env.job_done());
  fs::rename(env.dir / "New", env.dir / "Elsewhere");
  fs::create_directory_symlink(env.dir / "Elsewhere", env.dir / "New");

  l.stop_job("dayhaven", StopMode::Cancel);
  ASSERT_TRUE(env.job_done());
  EXPECT_TRUE(fs::is_directory(env.dir / "Elsewhere/Game"));
  EXPECT_TRUE(fs::is_symlink(env.dir / "New"));
}

// The wait of a job for its connection ends at its deadline, when asked to try now, or (false)
// when the job is stopped; an ask from before the wait is one the try just made answered.
TEST(Jobs, AWaitForTheConnectionEndsAsAskedOrWhenStopped) {
  using namespace std::chrono_literals;
  const auto sleeps_until = [](orvel_test::TestClock& clock, std::function<void()> at_first) {
    clock.on_sleep([at_first, first = true](std::chrono::nanoseconds) mutable {
      if (std::exchange(first, false)) at_first();
    });
  };
  {
    SCOPED_TRACE("asked to try now");
    orvel_test::TestClock clock;
    JobControl control;
    sleeps_until(clock, [&] { control.retry_now(); });
    EXPECT_TRUE(control.wait_to_retry(clock, clock.now() + 24h, {}));
    EXPECT_LE(clock.slept(), 1s);
  }
  {
    SCOPED_TRACE("stopped");
    orvel_test::TestClock clock;
    JobControl control;
    orvel_core::CancelFlag cancel;
    sleeps_until(clock, [&] { cancel.raise(); });
    EXPECT_FALSE(control.wait_to_retry(clock, clock.now() + 24h, cancel));
    EXPECT_LE(clock.slept(), 1s);
  }
  {
    SCOPED_TRACE("asked before the wait");
    orvel_test::TestClock clock;
    JobControl control;
    control.retry_now();
    const auto deadline = clock.now() + 12s;
    EXPECT_TRUE(control.wait_to_retry(clock, deadline, {}));
    EXPECT_GE(clock.now(), deadline);
    for (const auto slept : clock.sleeps())
      EXPECT_LE(slept, orvel_core::remote::kCancelSlice);
  }
}

TEST(Jobs, RecordsFailuresForThePages) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();
  env.choose_folder();

  // Another launcher works on the folder.
  {
    fs::create_directories(env.install_dir() / ".orvel");
    const int fd =
        ::open((env.install_dir() / ".orvel/launcher.lock").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    orvel_core::log::ScopedCapture log;
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
    ASSERT_TRUE(env.job_done());
    ::close(fd);
    orvel_core::json::Writer w;
    l.view("dayhaven").state.serialize(w);
    EXPECT_EQ(w.text(),
              R"({"kind":"error","message":"Another Orvel Launcher is updating this game folder )"
              R"(right now. Try again when it has finished.","code":"io","retryable":true})");
    EXPECT_TRUE(log.contains("Install of dayhaven failed: could not lock "));
    EXPECT_FALSE(fs::exists(env.install_dir() / ".orvel/staging"));
    EXPECT_TRUE(fs::exists(env.install_dir() / ".orvel/launcher.lock"));
  }

  // A job of another game installed in the same folder holds it: this launcher's own, and the
  // failure says so instead of naming another launcher.
  {
    auto other = l.folder_claims().claim_for_job(env.install_dir(), {});
    ASSERT_TRUE(other);
    orvel_core::log::ScopedCapture log;
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
    ASSERT_TRUE(env.job_done());
    orvel_core::json::Writer w;
    l.view("dayhaven").state.serialize(w);
    EXPECT_EQ(
        w.text(),
        R"({"kind":"error","message":"A download of another game is using this game )"
        R"(folder right now. Try again when it has finished.","code":"io","retryable":true})");
    EXPECT_TRUE(
        log.contains("Install of dayhaven failed: a job of this launcher is using this "
                     "folder"));
    EXPECT_FALSE(log.contains("another launcher"));
  }

  // The chunks are gone from the server: an HTTP error, shown until a job starts again.
  fs::remove_all(env.content.root / "games/dayhaven/chunks");
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(env.job_done());
  l.refresh("dayhaven");
  auto v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "error");
  EXPECT_EQ(std::get<GameState::Error>(v.state.value).message,
            "A file is missing on the download server. Please try again in a few minutes.");
  l.runtime().read("dayhaven", [](const GameRuntime* r) { EXPECT_TRUE(r->progress); });

  // A channel document older than one seen: refused before anything is downloaded.
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.seen_seq["dayhaven/live"] = 5; }));
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Install));
  ASSERT_TRUE(env.job_done());
  v = l.view("dayhaven");
  EXPECT_EQ(std::get<GameState::Error>(v.state.value).code, "signature");
  EXPECT_TRUE(env.fakes.app->events_named("job-finished").empty());
}

TEST(Jobs, ARefreshWhileAJobAppliesChangesNothingOfIt) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1, kBig));
  Env::Options o;
  o.http = true;
  o.real_clock = true;
  auto& l = env.start(o);
  env.choose_folder();
  env.install_current();
  env.content.publish("dayhaven", "b2", game_files(2, kBig));
  env.mirror->fail("/games/dayhaven/chunks/", ContentMirror::Fault::Slow);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Update));
  int refreshes = 0;
  while (l.is_busy("dayhaven")) {
    l.refresh("dayhaven");
    ++refreshes;
  }
  ASSERT_TRUE(env.job_done());
  EXPECT_GT(refreshes, 0);
  EXPECT_EQ(env.state(), "ready") << env.view_json();
  EXPECT_EQ(orvel_test::tree_of(env.install_dir()), game_files(2, kBig));
  EXPECT_EQ(env.fakes.app->events_named("job-finished").size(), 1u);
}

TEST(Jobs, UsesTheConnectionsWithinTheDownloadLimit) {
  struct Row {
    std::uint64_t connections;
    std::uint64_t limit;
    std::size_t workers;
  };
  const Row rows[] = {{8, 0, 8},   {0, 0, 1},    {100, 0, 32}, {8, 1000, 3},
                      {8, 100, 1}, {8, 2048, 8}, {1, 4096, 1}, {32, 8192, 32}};
  for (const auto& row : rows)
    EXPECT_EQ(download_workers(row.connections, row.limit), row.workers)
        << row.connections << " " << row.limit;
}

}  // namespace
}  // namespace orvel_launcher::launcher
