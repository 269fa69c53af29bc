// Refresh: what a game's record says after a check of its folder and its channel, from a content
// folder and from an HTTP mirror that misbehaves.
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fault_hooks.h"
#include "launcher_env.h"
#include "orvel/applier.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_test::Content;
using orvel_test::ContentMirror;
using orvel_test::Env;
using orvel_test::game_files;
using orvel_test::write_file;

constexpr std::string_view kSecret = "qa0123456789abcdefsecret";

// Leaves an update of the game's folder to the channel's current build committed but not
// applied, as a crash right after the commit point leaves it. The files in `unchanged` are the
// same in both builds: the update moves nothing into their place.
void leave_interrupted_update(Env& env, const orvel_test::Files& files,
                              const std::set<std::string>& unchanged = {}) {
  auto& l = *env.launcher;
  auto doc = l.client().fetch_channel("dayhaven", "live", std::nullopt, 0, {});
  ASSERT_TRUE(doc);
  auto manifest = l.client().fetch_manifest("dayhaven", doc->build, {});
  ASSERT_TRUE(manifest);
  const auto staging =
      orvel_core::install::Installation(env.install_dir()).staging_dir(doc->build.build_id);
  orvel_core::applier::Journal journal{doc->build.build_id, "live", {}, {}};
  for (const auto& f : manifest->manifest->files) {
    if (unchanged.contains(f.path)) continue;
    write_file(staging / "files" / f.path, files.at(f.path));
    journal.moves.push_back(f.path);
  }
  write_file(staging / "manifest.json.zst",
             std::string(manifest->bytes->begin(), manifest->bytes->end()));
  write_file(staging / "commit.json", orvel_core::applier::render_journal(journal));
}

// Holds the folder's lock file the way another launcher process does.
struct ForeignLock {
  int fd = -1;
  explicit ForeignLock(const fs::path& install_dir) {
    fs::create_directories(install_dir / ".orvel");
    fd = ::open((install_dir / ".orvel/launcher.lock").c_str(), O_WRONLY | O_CREAT, 0666);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~ForeignLock() { ::close(fd); }
};

TEST(Refresh, FollowsTheGameFromNotInstalledToAnUpdate) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();

  // No folder: the channel's build, not installed.
  l.refresh("dayhaven");
  auto v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "notInstalled") << v.to_json();
  EXPECT_EQ(v.latest->build_id, "b1");
  EXPECT_EQ(v.installed, std::nullopt);
  EXPECT_EQ(env.changes().size(), 1u);
  EXPECT_EQ(l.settings().seen_seq.at("dayhaven/live"), 1u);

  // Installed and on the channel's build: ready, no manifest fetched, no estimate.
  env.choose_folder();
  env.install_current();
  l.refresh("dayhaven");
  v = l.view("dayhaven");
  EXPECT_EQ(v.state.kind(), "ready");
  EXPECT_GT(v.installed->installed_bytes, 200'000u);
  l.runtime().read("dayhaven", [](const GameRuntime* r) {
    EXPECT_EQ(r->download_estimate, std::nullopt);
    EXPECT_FALSE(r->cached_manifest);
  });

  // A newer build: an update whose download counts only the chunks the folder lacks.
  env.content.publish("dayhaven", "b2", [] {
    auto files = game_files(1);
    files["data/readme.txt"] = "build 2\n";
    return files;
  }());
  const auto settings_before = orvel_test::read_file(l.settings_path());
  l.refresh("dayhaven");
  v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "updateAvailable") << v.to_json();
  EXPECT_EQ(v.latest->build_id, "b2");
  EXPECT_LT(v.latest->download_bytes, 1000u) << "only the changed file's chunk";
  EXPECT_EQ(l.settings().seen_seq.at("dayhaven/live"), 2u);
  EXPECT_NE(orvel_test::read_file(l.settings_path()), settings_before);
  EXPECT_EQ(l.launch_exe("dayhaven"), std::string(orvel_test::kExe)) << "the manifest is cached";

  // The same document again saves nothing.
  const auto saved = orvel_test::read_file(l.settings_path());
  l.refresh("dayhaven");
  EXPECT_EQ(orvel_test::read_file(l.settings_path()), saved);

  // Maintenance outranks the update.
  env.content.rewrite_channel("dayhaven", "live", [](orvel_core::model::ChannelDoc& d) {
    d.seq = 3;
    d.maintenance = orvel_core::model::Maintenance{"Back at noon", std::nullopt};
  });
  l.refresh("dayhaven");
  EXPECT_EQ(env.state(), "maintenance");

  // A state file of another game: not installed.
  write_file(env.install_dir() / ".orvel/state.json", R"({"gameId":"other"})");
  l.refresh("dayhaven");
  EXPECT_EQ(l.view("dayhaven").installed, std::nullopt);
}

TEST(Refresh, ShowsFailedChecksAsOfflineOrAsErrors) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  Env::Options o;
  o.http = true;
  o.real_clock = true;
  o.games = {"dayhaven", "unpublished"};
  auto& l = env.start(o);
  env.choose_folder();
  env.install_current();
  l.refresh("dayhaven");
  ASSERT_EQ(env.state(), "ready");
  const std::string channel = "/games/dayhaven/macos-arm64/channels/";
  const std::string published = orvel_test::read_file(env.content.channel_file("dayhaven", "live"));

  struct Row {
    std::string what;
    std::function<void()> arrange;
    std::string state;
  };
  const std::vector<Row> rows = {
      {"the server answers 503",
       [&] { env.mirror->fail(channel, ContentMirror::Fault::Unavailable); },
       R"({"kind":"offline","installedVersion":"v-b1"})"},
      {"every connection is cut short",
       [&] { env.mirror->fail(channel, ContentMirror::Fault::Drop); },
       R"({"kind":"offline","installedVersion":"v-b1"})"},
      {"a slow body still arrives", [&] { env.mirror->fail(channel, ContentMirror::Fault::Slow); },
       R"({"kind":"ready","installedVersion":"v-b1"})"},
      {"one dropped connection is retried",
       [&] { env.mirror->fail(channel, ContentMirror::Fault::Drop, 1); },
       R"({"kind":"ready","installedVersion":"v-b1"})"},
      {"a document signed by an unknown key",
       [&] {
         const auto file = env.content.channel_file("dayhaven", "live");
         const auto stranger = orvel_core::signing::testing::TestKey::generate();
         auto env_doc = orvel_core::json::from_json<orvel_core::signing::Envelope>(
             orvel_test::read_file(file));
         write_file(file,
                    orvel_core::signing::testing::signed_json(stranger, "k9", env_doc->payload));
       },
       R"({"kind":"error","message":"update information could not be verified: signed with )"
       R"(unknown key 'k9'","code":"signature","retryable":false})"},
  };
  for (const auto& row : rows) {
    env.mirror->heal();
    row.arrange();
    orvel_core::log::ScopedCapture log;
    l.refresh("dayhaven");
    orvel_core::json::Writer w;
    l.view("dayhaven").state.serialize(w);
    EXPECT_EQ(w.text(), row.state) << row.what;
    if (row.state.find("ready") == std::string::npos) {
      EXPECT_TRUE(log.contains("checking dayhaven/live failed: ")) << row.what;
      // A failed check drops the document but keeps the channel's newest build.
      l.runtime().read("dayhaven", [&](const GameRuntime* r) {
        EXPECT_FALSE(r->channel_doc) << row.what;
        EXPECT_TRUE(r->channel_newest) << row.what;
      });
    }
  }

  // A channel the server does not have.
  l.refresh("unpublished");
  orvel_core::json::Writer w;
  l.view("unpublished").state.serialize(w);
  EXPECT_EQ(w.text(),
            R"({"kind":"error","message":"This game is not available on this channel yet.",)"
            R"("code":"notPublished","retryable":true})");

  // A document older than one seen before.
  write_file(env.content.channel_file("dayhaven", "live"), published);
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.seen_seq["dayhaven/live"] = 9; }));
  env.mirror->heal();
  l.refresh("dayhaven");
  EXPECT_NE(env.view_json().find("received an older channel document (seq 1 < 9)"),
            std::string::npos);
}

TEST(Refresh, InfersAResumableJobFromTheStagingFolder) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  auto& l = env.start();
  env.choose_folder();
  const fs::path staging = env.install_dir() / ".orvel/staging/b1";
  const auto set = [&](auto change) { l.runtime().update("dayhaven", change); };

  struct Row {
    std::string what;
    bool installed;
    bool staged;
    std::function<void(GameRuntime&)> before;
    std::optional<JobKind> paused;
    bool progress_kept;
  };
  const auto progress = [](GameRuntime& r) { r.progress.emplace().percent = 40; };
  const std::vector<Row> rows = {
      {"an interrupted install", false, true, progress, JobKind::Install, true},
      {"an interrupted update", true, true, progress, JobKind::Update, true},
      {"a failed job is not paused", false, true,
       [](GameRuntime& r) { r.job_error = UiError::not_published(); }, std::nullopt, false},
      {"an empty staging folder ends a paused install", false, false,
       [&](GameRuntime& r) {
         progress(r);
         r.paused_kind = JobKind::Install;
       },
       std::nullopt, false},
      {"but not a paused repair", true, false,
       [&](GameRuntime& r) {
         progress(r);
         r.paused_kind = JobKind::Repair;
       },
       JobKind::Repair, true},
  };
  for (const auto& row : rows) {
    fs::remove_all(env.install_dir());
    if (row.installed) env.install_current();
    if (row.staged) write_file(staging / "files/data/world.bin", "part");
    set([&](GameRuntime& r) {
      r = GameRuntime{};
      row.before(r);
    });
    l.refresh("dayhaven");
    l.runtime().read("dayhaven", [&](const GameRuntime* r) {
      EXPECT_EQ(r->paused_kind, row.paused) << row.what;
      EXPECT_EQ(r->progress.has_value(), row.progress_kept) << row.what;
    });
  }
}

TEST(Refresh, FinishesAnInterruptedUpdateUnlessSomeoneWorksOnTheFolder) {
  Env env;
  auto& l = env.start_installed();
  env.content.publish("dayhaven", "b2", game_files(2));
  const auto interrupted = [&] { leave_interrupted_update(env, game_files(2)); };
  const fs::path journal = env.install_dir() / ".orvel/staging/b2/commit.json";

  // Another launcher holds the folder: the update is left for it.
  interrupted();
  {
    ForeignLock other(env.install_dir());
    l.refresh("dayhaven");
  }
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(l.view("dayhaven").installed->build_id, "b1");

  // A job of this launcher holds it: the same.
  {
    auto claim = l.folder_claims().claim_for_job(env.install_dir(), {});
    ASSERT_TRUE(claim);
    l.refresh("dayhaven");
  }
  EXPECT_TRUE(fs::exists(journal));

  // Nobody: the update is finished and the game is ready on it.
  orvel_core::log::ScopedCapture log;
  l.refresh("dayhaven");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_TRUE(log.contains("finishing interrupted update to b2"));
  EXPECT_EQ(env.state(), "ready");
  EXPECT_EQ(orvel_test::read_file(env.install_dir() / "data/world.bin"),
            game_files(2).at("data/world.bin"));
}

#ifdef ORVEL_FAULT_INJECTION
// A refresh caught finishing an interrupted update, with the folder claimed for its recovery,
// until it is destroyed.
struct CaughtRecovery {
  std::future<void> refreshed;  // joined after the hold is let go
  orvel::platform::fault::ScopedHold recovering;

  CaughtRecovery(Env& env, const fs::path& staged)
      : recovering(orvel::platform::fault::Op::Rename, staged.string()) {
    refreshed = std::async(std::launch::async, [&env] { env.launcher->refresh("dayhaven"); });
    EXPECT_TRUE(recovering.wait_reached(std::chrono::seconds(60)));
  }
};
#endif

// A refresh that finds the folder held by other work (a refresh of this launcher finishing an
// interrupted update there, another launcher) takes what is staged there for that work's, not
// for a job to resume: the game shows no paused job that does not exist. Once the folder is
// quiet a refresh finishes the update and the game is ready on it.
TEST(Refresh, AFolderHeldForItsCheckShowsNoJob) {
  struct Row {
    std::string what;
    std::function<std::shared_ptr<void>(Env&)> hold;
  };
  std::vector<Row> rows = {
      {"this launcher's recovery claims the folder",
       [](Env& env) -> std::shared_ptr<void> {
         auto claim = env.launcher->folder_claims().try_claim_for_recovery(env.install_dir());
         EXPECT_TRUE(claim);
         return std::make_shared<std::optional<FolderClaims::Claim>>(std::move(claim));
       }},
      {"another launcher holds the folder's lock file",
       [](Env& env) -> std::shared_ptr<void> {
         return std::make_shared<ForeignLock>(env.install_dir());
       }},
  };
#ifdef ORVEL_FAULT_INJECTION
  rows.push_back({"another refresh is caught finishing the update", [](Env& env) {
                    return std::make_shared<CaughtRecovery>(
                        env, env.install_dir() / ".orvel/staging/b2/files/data/world.bin");
                  }});
#endif
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Env env;
    auto& l = env.start_installed();
    env.content.publish("dayhaven", "b2", game_files(2));
    ASSERT_NO_FATAL_FAILURE(leave_interrupted_update(env, game_files(2)));
    {
      const auto held = row.hold(env);
      l.refresh("dayhaven");
      EXPECT_EQ(env.state(), "updateAvailable") << env.view_json();
      EXPECT_FALSE(
          l.runtime().read("dayhaven", [](const GameRuntime* r) { return r->paused_kind; }));
    }
    l.refresh("dayhaven");
    EXPECT_EQ(env.state(), "ready") << env.view_json();
    EXPECT_EQ(l.view("dayhaven").installed->build_id, "b2");
  }
}

TEST(Refresh, AJobStartedDuringARecoveryWaitsForIt) {
  Env env;
  auto& l = env.start_installed();

  // A recovery holds the folder: the job waits instead of failing on the lock file.
  auto recovery = l.folder_claims().try_claim_for_recovery(env.install_dir());
  ASSERT_TRUE(recovery);
  ASSERT_TRUE(l.start_job("dayhaven", JobKind::Repair));
  EXPECT_FALSE(l.folder_claims().try_claim_for_recovery(env.install_dir()));
  EXPECT_TRUE(l.is_busy("dayhaven"));
  recovery.reset();
  ASSERT_TRUE(env.job_done());
  EXPECT_EQ(env.state(), "ready") << env.view_json();
  EXPECT_EQ(env.fakes.app->events_named("job-finished").size(), 1u);

  // And the real race, many times: a refresh that recovers against a job that starts.
  for (std::uint32_t round = 0; round < 8; ++round) {
    fs::remove_all(env.install_dir());
    env.install_current();
    env.content.publish("dayhaven", fmt::format("r{}", round), game_files(10 + round));
    leave_interrupted_update(env, game_files(10 + round));
    std::thread refresher([&] { l.refresh("dayhaven"); });
    const auto started = l.start_job("dayhaven", JobKind::Update);
    refresher.join();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(env.job_done());
    EXPECT_EQ(env.state(), "ready") << round << env.view_json();
    for (const auto& e : env.fakes.app->events())
      ASSERT_EQ(e.payload.find("Another Orvel Launcher"), std::string::npos) << round;
  }
}

#ifdef ORVEL_FAULT_INJECTION
// A job that waits for its folder while a refresh finishes an interrupted update there ends as
// soon as it is cancelled or paused, however long the recovery takes, and leaves the folder to
// the recovery: what is staged there is the recovery's, and the update it finishes is whole.
TEST(Refresh, AJobWaitingForARecoveryEndsWhenItIsStopped) {
  for (const StopMode mode : {StopMode::Cancel, StopMode::Pause}) {
    SCOPED_TRACE(mode == StopMode::Cancel ? "cancelled" : "paused");
    Env env;
    auto& l = env.start_installed();
    env.content.publish("dayhaven", "b2", game_files(2));
    leave_interrupted_update(env, game_files(2));
    const fs::path staged = env.install_dir() / ".orvel/staging/b2/files/data/world.bin";
    std::future<void> refreshed;
    bool ended = false;
    {
      // The recovery caught moving a staged file into place for as long as the test lets it: a
      // minute, when the stopped job does not end long before.
      orvel::platform::fault::ScopedHold recovering(orvel::platform::fault::Op::Rename,
                                                    staged.string());
      refreshed = std::async(std::launch::async, [&] { l.refresh("dayhaven"); });
      ASSERT_TRUE(recovering.wait_reached(std::chrono::seconds(60)));
      ASSERT_TRUE(l.start_job("dayhaven", JobKind::Update));
      ASSERT_TRUE(orvel_test::wait_until(
          [&] { return l.folder_claims().waiting(env.install_dir()) == 1; }));
      l.stop_job("dayhaven", mode);
      ended = env.job_done();
      EXPECT_TRUE(fs::exists(staged)) << "the stopped job took the recovery's staged data";
    }
    refreshed.get();
    ASSERT_TRUE(ended) << "the job waited for the recovery after it was stopped";
    l.runtime().read("dayhaven", [&](const GameRuntime* r) {
      EXPECT_FALSE(r->job_error) << r->job_error->message;
      if (mode == StopMode::Pause) {
        EXPECT_EQ(r->paused_kind, JobKind::Update);
      }
    });

    l.refresh("dayhaven");
    const GameView v = l.view("dayhaven");
    EXPECT_EQ(v.state.kind(), "ready") << v.to_json();
    ASSERT_TRUE(v.installed) << v.to_json();
    EXPECT_EQ(v.installed->build_id, "b2");
    EXPECT_EQ(orvel_test::tree_of(env.install_dir()), game_files(2));
  }
}

// A newer channel document whose sequence floor cannot be stored is not shown: a floor that is
// not on disk would let an older document back in after a restart. The check fails with the
// save's reason, and the next refresh that can store the floor shows the document.
TEST(Refresh, ADocumentWhoseFloorCannotBeStoredIsAFailedCheck) {
  Env env;
  auto& l = env.start_installed();
  env.content.publish("dayhaven", "b2", game_files(2));
  const auto seen = l.settings().seen_seq;
  {
    const orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Rename,
                                                     "settings.json", ENOSPC);
    l.refresh("dayhaven");
  }
  const auto v = l.view("dayhaven");
  ASSERT_EQ(v.state.kind(), "error") << v.to_json();
  EXPECT_NE(v.to_json().find("could not save settings: could not replace " +
                             l.settings_path().string() + ": No space left on device"),
            std::string::npos)
      << v.to_json();
  EXPECT_EQ(l.settings().seen_seq, seen);
  l.refresh("dayhaven");
  EXPECT_EQ(l.view("dayhaven").state.kind(), "updateAvailable") << l.view("dayhaven").to_json();
  EXPECT_EQ(l.settings().seen_seq.at("dayhaven/live"), 2u);
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Refresh, AJobWaitingForARecoveryEndsWhenItIsStopped)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Refresh, ADocumentWhoseFloorCannotBeStoredIsAFailedCheck)
#endif

// A FIFO in the place of the executable that an interrupted update's recovery marks executable:
// neither a refresh's recovery nor a job's own waits for a peer of it with the folder claimed.
// The refresh leaves the update to a later try; a repair gives it up, checks every file and
// puts the executable back.
TEST(Refresh, AFifoAtAnExecutableARecoveryMarksIsNeverWaitedFor) {
  for (const bool refresh_first : {true, false}) {
    SCOPED_TRACE(refresh_first ? "a refresh, then a repair" : "a repair");
    Env env;
    Content::Publish executable;
    executable.executable = true;
    env.content.publish("dayhaven", "b1", game_files(1), executable);
    auto& l = env.start();
    env.choose_folder();
    env.install_current();
    env.content.publish("dayhaven", "b2", game_files(2), executable);
    leave_interrupted_update(env, game_files(2), {std::string(orvel_test::kExe)});
    const fs::path exe = env.install_dir() / orvel_test::kExe;
    ASSERT_TRUE(fs::remove(exe));
    ASSERT_EQ(::mkfifo(exe.c_str(), 0700), 0);
    // A reader that stays and a writer that comes and goes end every wait for a peer, so that the
    // test ends.
    orvel::platform::FileHandle reader;
    const auto end_waits = [&] {
      reader = orvel::platform::FileHandle(::open(exe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      orvel::platform::FileHandle(::open(exe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    };
    orvel_core::log::ScopedCapture log;
    if (refresh_first) {
      auto refreshed = std::async(std::launch::async, [&] { l.refresh("dayhaven"); });
      const bool answered =
          refreshed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      if (!answered) end_waits();
      refreshed.get();
      EXPECT_TRUE(answered) << "the refresh's recovery waited for a peer of the FIFO";
      EXPECT_TRUE(
          log.contains(fmt::format("could not finish an interrupted update of dayhaven: "
                                   "could not read {}: {}",
                                   exe.string(), orvel_core::fsutil::kNotRegularFile)));
      EXPECT_TRUE(fs::exists(env.install_dir() / ".orvel/staging/b2/commit.json"));
    }
    ASSERT_TRUE(l.start_job("dayhaven", JobKind::Repair));
    const bool ended = env.job_done();
    if (!ended) {
      end_waits();
      ASSERT_TRUE(env.job_done());
    }
    EXPECT_TRUE(ended) << "the repair's recovery waited for a peer of the FIFO";
    EXPECT_EQ(env.state(), "ready") << env.view_json();
    auto want = game_files(2);
    want[std::string(orvel_test::kExe)] += orvel_test::kRunnable;
    EXPECT_EQ(orvel_test::tree_of(env.install_dir(), {.runnable = true}), want);
  }
}

TEST(Refresh, NoticesAGameRunningOutsideTheLauncher) {
  Env env;
  auto& l = env.start_installed();
  // A real program in the executable's place, started by someone else.
  const fs::path exe = env.install_dir() / orvel_test::kExe;
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  orvel_test::ChildProcess game({exe.string(), "60"});
  ASSERT_TRUE(orvel_test::wait_until([&] { return orvel_core::fsutil::is_in_use(exe); }));

  l.refresh("dayhaven");
  EXPECT_EQ(
      env.view_json().find(R"("state":{"kind":"playing","startedAt":""})") != std::string::npos,
      true)
      << env.view_json();
  EXPECT_EQ(l.start_job("dayhaven", JobKind::Repair).error(), "Close the game before updating.");
  // While the launcher's own game runs, refresh never blames an outside one.
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.running_since = "2026-03-01T00:00:00Z"; });
  l.refresh("dayhaven");
  l.runtime().read("dayhaven", [](const GameRuntime* r) { EXPECT_FALSE(r->exe_in_use); });
}

TEST(Refresh, PinsAQaChannelAndNeverShowsItsSecret) {
  Env env;
  env.content.publish("dayhaven", "b1", game_files(1));
  Content::Publish qa;
  qa.channel = "qa";
  qa.hidden = std::string(kSecret);
  env.content.publish("dayhaven", "q1", game_files(3), qa);
  Env::Options o;
  o.http = true;
  o.real_clock = true;
  auto& l = env.start(o);
  orvel_core::log::ScopedCapture log;
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "qa"; }));

  // Without the secrets file "qa" is read from its public path, which has nothing.
  l.refresh("dayhaven");
  EXPECT_EQ(env.state(), "error");
  EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, std::nullopt);

  // With it: the hidden folder, and the channel's current build pinned.
  env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", kSecret));
  l.refresh("dayhaven");
  auto v = l.view("dayhaven");
  EXPECT_EQ(v.state.kind(), "notInstalled") << v.to_json();
  EXPECT_EQ(v.pinned_build, "q1");
  EXPECT_EQ(l.settings().seen_seq.at("dayhaven/qa#hidden"), 1u);

  // A newer QA build: the pin holds, and the view points the newer one out.
  env.content.publish("dayhaven", "q2", game_files(4), qa);
  l.refresh("dayhaven");
  v = l.view("dayhaven");
  EXPECT_EQ(v.latest->build_id, "q1");
  EXPECT_TRUE(v.latest->required);
  ASSERT_TRUE(v.qa_newer);
  EXPECT_EQ(v.qa_newer->build_id, "q2");

  // The history is not on the mirror yet: the pin stays, the channel's newest is shown.
  const auto history = env.content.history_file("dayhaven", "qa", std::string(kSecret));
  const auto kept = orvel_test::read_file(history);
  fs::remove(history);
  l.refresh("dayhaven");
  EXPECT_TRUE(log.contains("could not read the picked build (download server answered HTTP 404"));
  EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "q1");
  EXPECT_EQ(l.view("dayhaven").latest->build_id, "q2");
  write_file(history, kept);

  // A failing hidden folder: every text stays free of the secret.
  env.mirror->fail("/games/dayhaven/macos-arm64/hidden/", ContentMirror::Fault::Unavailable);
  l.refresh("dayhaven");
  EXPECT_EQ(env.state(), "offline");
  EXPECT_TRUE(log.contains("<redacted>"));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.message.find(kSecret), std::string::npos) << line.message;
  for (const auto& e : env.fakes.app->events())
    EXPECT_EQ(e.payload.find(kSecret), std::string::npos) << e.payload;
  EXPECT_EQ(orvel_test::read_file(l.settings_path()).find(kSecret), std::string::npos);
}

// The mirror's path of a file of the content folder.
std::string served_path(const Env& env, const fs::path& file) {
  return "/" + file.lexically_relative(env.content.root).generic_string();
}

// Runs `older` on a thread of its own, holding its read of the mirror (`held`) until `change`
// has run: `older` read the game's choice before the change and acts on it after.
template <class Older, class Change>
void across_a_change(Env& env, const fs::path& held, Older older, Change change) {
  const std::string path = served_path(env, held);
  const std::size_t asked = env.mirror->count(path);
  env.mirror->fail(path, ContentMirror::Fault::Hold, 1);
  std::thread thread(older);
  const bool holding = orvel_test::wait_until([&] { return env.mirror->count(path) > asked; });
  if (holding) change();
  env.mirror->heal();
  thread.join();
  EXPECT_TRUE(holding);
}

// A refresh that read the game's choice before the user changed it, and whose read of the
// mirror (`held`) is answered only after the change's own refresh stored its result.
template <class Change>
void refresh_across_a_change(Env& env, const fs::path& held, Change change) {
  across_a_change(
      env, held, [&] { env.launcher->refresh("dayhaven"); }, change);
}

TEST(Refresh, AnOlderRefreshNeverStoresOverANewerChoiceOfChannelBuildOrFolder) {
  Content::Publish qa;
  qa.channel = "qa";
  qa.hidden = std::string(kSecret);
  Env::Options o;
  o.http = true;
  // Over the mirror, with "b1" published and installed.
  const auto start_installed = [&](Env& env) -> Launcher& {
    env.content.publish("dayhaven", "b1", game_files(1));
    auto& l = env.start(o);
    env.choose_folder();
    env.install_current();
    return l;
  };

  {
    SCOPED_TRACE("the QA channel chosen while a refresh reads the live one");
    Env env;
    env.content.publish("dayhaven", "b1", game_files(1));
    env.content.publish("dayhaven", "q1", game_files(3), qa);
    auto& l = env.start(o);
    env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", kSecret));
    env.choose_folder();
    env.install_current();
    l.refresh("dayhaven");
    ASSERT_EQ(env.state(), "ready");

    refresh_across_a_change(env, env.content.channel_file("dayhaven", "live"), [&] {
      const auto v = l.set_channel("dayhaven", "qa");
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->state.kind(), "updateAvailable") << v->to_json();
    });
    const auto v = l.view("dayhaven");
    EXPECT_EQ(v.state.kind(), "updateAvailable") << v.to_json();
    EXPECT_EQ(v.latest->build_id, "q1");
  }
  {
    SCOPED_TRACE("the pin removed while a refresh resolves it");
    Env env;
    env.content.publish("dayhaven", "b1", game_files(1));
    env.content.publish("dayhaven", "q1", game_files(3), qa);
    env.content.publish("dayhaven", "q2", game_files(4), qa);
    auto& l = env.start(o);
    env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", kSecret));
    EXPECT_TRUE(l.change_settings([](settings::Settings& s) {
      s.game("dayhaven").channel = "qa";
      s.game("dayhaven").pinned_build = "q1";
    }));
    l.refresh("dayhaven");
    ASSERT_EQ(l.view("dayhaven").latest->build_id, "q1");

    // Without a pin the channel follows its current build again, q2.
    refresh_across_a_change(env, env.content.history_file("dayhaven", "qa", std::string(kSecret)),
                            [&] {
                              const auto v = l.set_pinned_build("dayhaven", std::nullopt);
                              ASSERT_TRUE(v) << v.error();
                              EXPECT_EQ(v->latest->build_id, "q2") << v->to_json();
                            });
    const auto v = l.view("dayhaven");
    EXPECT_EQ(v.latest->build_id, "q2") << v.to_json();
    EXPECT_EQ(v.pinned_build, "q2");
    EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "q2");
  }
  {
    SCOPED_TRACE("the folder that holds the game chosen while a refresh reads an empty one");
    Env env;
    auto& l = start_installed(env);
    const std::string installed = env.install_dir().string();
    const fs::path empty = env.dir / "Empty";
    fs::create_directories(empty);
    EXPECT_TRUE(
        l.change_settings([&](settings::Settings& s) { s.game("dayhaven").install_dir = empty; }));
    l.refresh("dayhaven");
    ASSERT_EQ(env.state(), "notInstalled");

    refresh_across_a_change(env, env.content.channel_file("dayhaven", "live"), [&] {
      const auto v = l.choose_install_dir("dayhaven", installed, false);
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->state.kind(), "ready") << v->to_json();
    });
    EXPECT_EQ(env.state(), "ready") << env.view_json();
  }
  {
    SCOPED_TRACE("the game uninstalled while a refresh reads its folder");
    Env env;
    auto& l = start_installed(env);
    l.refresh("dayhaven");
    ASSERT_EQ(env.state(), "ready");

    refresh_across_a_change(env, env.content.channel_file("dayhaven", "live"), [&] {
      const auto v = l.uninstall("dayhaven");
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->installed, std::nullopt) << v->to_json();
    });
    EXPECT_EQ(l.view("dayhaven").installed, std::nullopt) << env.view_json();
  }
}

// What a refresh, a job or a pin request read of the game's choice before a newer one never
// changes the pin afterwards: it clears no pin, sets none and pins no build of its own.
TEST(Refresh, AnEarlierReadOfTheChoiceNeverChangesThePinOfANewerOne) {
  constexpr std::string_view kOtherSecret = "qb0123456789abcdefsecret";
  const auto on = [](std::string channel, std::string_view secret) {
    Content::Publish how;
    how.channel = std::move(channel);
    how.hidden = std::string(secret);
    return how;
  };
  Env::Options o;
  o.http = true;
  // Two QA channels: qa with q1 and q2, qb with r1 and r2 (the newest last).
  const auto start = [&](Env& env) -> Launcher& {
    env.content.publish("dayhaven", "b1", game_files(1));
    env.content.publish("dayhaven", "q1", game_files(3), on("qa", kSecret));
    env.content.publish("dayhaven", "q2", game_files(4), on("qa", kSecret));
    env.content.publish("dayhaven", "r1", game_files(5), on("qb", kOtherSecret));
    env.content.publish("dayhaven", "r2", game_files(6), on("qb", kOtherSecret));
    auto& l = env.start(o);
    env.write_secrets(
        fmt::format(R"({{"dayhaven/qa":"{}","dayhaven/qb":"{}"}})", kSecret, kOtherSecret));
    return l;
  };
  const auto pin_r1_on_qb = [](Launcher& l) {
    ASSERT_TRUE(l.set_channel("dayhaven", "qb"));
    const auto v = l.set_pinned_build("dayhaven", "r1");
    ASSERT_TRUE(v) << v.error();
  };
  const auto qa_document = [](const Env& env) {
    return env.content.channel_file("dayhaven", "qa", std::string(kSecret));
  };

  {
    SCOPED_TRACE("a build of another QA channel pinned while a refresh reads qa");
    Env env;
    auto& l = start(env);
    EXPECT_TRUE(
        l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "qa"; }));
    l.refresh("dayhaven");
    ASSERT_EQ(l.settings().games.at("dayhaven").pinned_build, "q2");
    orvel_core::log::ScopedCapture log;

    refresh_across_a_change(env, qa_document(env), [&] { pin_r1_on_qb(l); });
    EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "r1");
    EXPECT_FALSE(log.contains("no longer on qa"));
    l.refresh("dayhaven");
    EXPECT_EQ(l.view("dayhaven").latest->build_id, "r1") << env.view_json();
  }
  {
    SCOPED_TRACE("a build of another QA channel pinned while a job reads qa");
    Env env;
    auto& l = start(env);
    env.choose_folder();
    EXPECT_TRUE(l.change_settings([](settings::Settings& s) {
      s.game("dayhaven").channel = "qa";
      s.game("dayhaven").pinned_build = "q1";
    }));
    orvel_core::log::ScopedCapture log;

    // The commands refuse a switch while a job runs; the choice changes here as they store it.
    across_a_change(
        env, qa_document(env),
        [&] {
          const auto started = l.start_job("dayhaven", JobKind::Install);
          EXPECT_TRUE(started) << started.error();
          EXPECT_TRUE(env.job_done());
        },
        [&] {
          orvel_test::choose_channel(l, "dayhaven", "qb");
          EXPECT_TRUE(l.change_choice("dayhaven", [](settings::GameSettings& game) {
            game.pinned_build = "r1";
            return true;
          }));
        });
    EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "r1");
    EXPECT_FALSE(log.contains("no longer on qa"));
    const auto v = l.view("dayhaven");
    // The job installed what the game followed when it started.
    ASSERT_TRUE(v.installed) << v.to_json();
    EXPECT_EQ(v.installed->build_id, "q1");
    EXPECT_EQ(v.latest->build_id, "r1") << v.to_json();
  }
  {
    SCOPED_TRACE("qa chosen again while a refresh that read it before reads its document");
    Env env;
    auto& l = start(env);
    EXPECT_TRUE(
        l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "qa"; }));

    // The held read answers qa's document as it was when asked: q2 its newest.
    refresh_across_a_change(env, qa_document(env), [&] {
      env.content.publish("dayhaven", "q3", game_files(7), on("qa", kSecret));
      // The refresh of the choice itself cannot read qa, so it pins nothing.
      env.mirror->fail(served_path(env, qa_document(env)), ContentMirror::Fault::Unavailable);
      ASSERT_TRUE(l.set_channel("dayhaven", std::nullopt));
      ASSERT_TRUE(l.set_channel("dayhaven", "qa"));
      EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, std::nullopt);
    });
    EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, std::nullopt);
    l.refresh("dayhaven");
    EXPECT_EQ(l.view("dayhaven").latest->build_id, "q3") << env.view_json();
    EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "q3");
  }
  {
    SCOPED_TRACE("another channel chosen while a pin request reads qa's history");
    Env env;
    auto& l = start(env);
    EXPECT_TRUE(
        l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "qa"; }));
    l.refresh("dayhaven");

    std::optional<std::expected<GameView, std::string>> pinned;
    across_a_change(
        env, env.content.history_file("dayhaven", "qa", std::string(kSecret)),
        [&] { pinned = l.set_pinned_build("dayhaven", "q1"); },
        [&] { ASSERT_TRUE(l.set_channel("dayhaven", "qb")); });
    ASSERT_TRUE(pinned);
    ASSERT_FALSE(*pinned) << "q1 was pinned on qb";
    EXPECT_EQ(pinned->error(), text::kChoiceChanged);
    EXPECT_EQ(l.settings().games.at("dayhaven").channel, "qb");
    EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "r2");
  }
}

// The hidden QA channel of the game's tests below.
Content::Publish hidden_qa() {
  Content::Publish qa;
  qa.channel = "qa";
  qa.hidden = std::string(kSecret);
  return qa;
}

// The game followed on its hidden QA channel, served over HTTP: b1 on live, q1 and q2 on qa.
Launcher& start_on_qa(Env& env) {
  env.content.publish("dayhaven", "b1", game_files(1));
  env.content.publish("dayhaven", "q1", game_files(3), hidden_qa());
  env.content.publish("dayhaven", "q2", game_files(4), hidden_qa());
  Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  env.write_secrets(fmt::format(R"({{"dayhaven/qa":"{}"}})", kSecret));
  EXPECT_TRUE(l.change_settings([](settings::Settings& s) { s.game("dayhaven").channel = "qa"; }));
  return l;
}

// Two refreshes of a QA channel read the same choice, with no pin: the one whose answer is held
// gets the older document, while the other pins the newer build and stores it. The pin both
// found is the one they show.
TEST(Refresh, TwoRefreshesOfOneChoiceShowTheBuildItsPinNames) {
  const Content::Publish qa = hidden_qa();
  Env env;
  auto& l = start_on_qa(env);

  // The held read answers qa's document as it was when asked: q2 its newest.
  refresh_across_a_change(env, env.content.channel_file("dayhaven", "qa", std::string(kSecret)),
                          [&] {
                            env.content.publish("dayhaven", "q3", game_files(7), qa);
                            l.refresh("dayhaven");
                            ASSERT_EQ(l.view("dayhaven").latest->build_id, "q3");
                          });
  EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "q3");
  const auto v = l.view("dayhaven");
  ASSERT_TRUE(v.latest) << v.to_json();
  EXPECT_EQ(v.latest->build_id, "q3") << v.to_json();
  EXPECT_EQ(v.pinned_build, "q3");
  EXPECT_FALSE(v.qa_newer) << "an older build is no newer one: " << v.to_json();
}

// A mirror whose history lags behind its channel document: the older of two refreshes of one
// choice finds the pin the newer one set from a newer document, q3, missing from that history.
// Only a document no older than any read of the channel so far may clear a pin.
TEST(Refresh, AnOlderDocumentNeverClearsAPinSetFromANewerOne) {
  const Content::Publish qa = hidden_qa();
  Env env;
  auto& l = start_on_qa(env);
  const auto history = env.content.history_file("dayhaven", "qa", std::string(kSecret));
  orvel_core::log::ScopedCapture log;

  // The held read answers qa's document as it was when asked: q2 its newest.
  std::string caught_up;
  refresh_across_a_change(env, env.content.channel_file("dayhaven", "qa", std::string(kSecret)),
                          [&] {
                            const auto lagging = orvel_test::read_file(history);
                            env.content.publish("dayhaven", "q3", game_files(7), qa);
                            l.refresh("dayhaven");
                            ASSERT_EQ(l.settings().games.at("dayhaven").pinned_build, "q3");
                            caught_up = orvel_test::read_file(history);
                            write_file(history, lagging);
                          });
  EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "q3");
  EXPECT_EQ(settings::load(l.data_folder()).value().games.at("dayhaven").pinned_build, "q3");
  EXPECT_FALSE(log.contains("no longer on qa"));
  auto v = l.view("dayhaven");
  ASSERT_TRUE(v.latest) << v.to_json();
  EXPECT_EQ(v.latest->build_id, "q3") << v.to_json();
  EXPECT_EQ(v.pinned_build, "q3");

  // A newer document whose history really lacks the pinned build still clears it, and the
  // channel's newest is followed again.
  write_file(history, caught_up);
  env.content.publish("dayhaven", "q4", game_files(8), qa);
  env.content.rewrite<orvel_core::model::HistoryDoc>(history, [](orvel_core::model::HistoryDoc& h) {
    std::erase_if(h.entries,
                  [](const orvel_core::model::HistoryEntry& e) { return e.build_id == "q3"; });
  });
  l.refresh("dayhaven");
  EXPECT_TRUE(log.contains("the picked build q3 is no longer on qa"));
  EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, std::nullopt);
  EXPECT_EQ(l.view("dayhaven").latest->build_id, "q4") << env.view_json();
  l.refresh("dayhaven");
  EXPECT_EQ(l.settings().games.at("dayhaven").pinned_build, "q4");
}

}  // namespace
}  // namespace orvel_launcher::launcher
