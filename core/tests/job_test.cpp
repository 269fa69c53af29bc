// The job driver from start to end: recovery, planning, the disk-space test, staging, the in-use
// refusal and the commit, on real folders with a folder remote.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "build_fixture.h"
#include "child_process.h"
#include "fault_hooks.h"
#include "orvel/engine.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "stage_fixture.h"
#include "temp_dir.h"

namespace orvel_core::engine {
namespace {

namespace fs = std::filesystem;
using orvel_test::Build;
using orvel_test::make_build;
using orvel_test::noise;
using orvel_test::read_file;
using orvel_test::tree_of;
using orvel_test::write_file;
using progress::JobKind;
namespace platform = orvel::platform;

struct JobEnv : orvel_test::StageEnv {
  Result<JobSummary> run(const Build& b, JobKind kind, const CancelFlag& cancel = {},
                         progress::Callback callback = {}, std::uint64_t margin = 0) {
    b.publish_chunks(server);
    JobOptions options;
    options.channel = "live";
    options.download_workers = 3;
    options.threads = 2;
    options.margin = margin;
    options.kind = kind;
    return run_job(installation, remote, std::make_shared<model::Manifest>(b.manifest),
                   std::make_shared<std::vector<std::uint8_t>>(b.raw), options, cancel,
                   std::move(callback));
  }
};

TEST(RunJob, InstallsThenUpdatesReusingWhatIsOnDisk) {
  JobEnv env;
  const std::string big = noise(20000, 1);
  const Build v1 =
      make_build("b1", {{"a.bin", big}, {"old.txt", "old"}, {"same.bin", noise(3000, 2)}});
  std::vector<progress::Phase> phases;
  auto first = env.run(v1, JobKind::Install, {},
                       [&](const progress::Progress& p) { phases.push_back(p.phase); });
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(tree_of(env.root), v1.contents);
  EXPECT_EQ(first->build_id, "b1");
  EXPECT_EQ(first->version, "v-b1");
  EXPECT_EQ(first->files_rebuilt, 3u);
  EXPECT_EQ(first->downloaded_bytes, first->planned_download_bytes);
  EXPECT_EQ(first->reused_bytes, 0u);
  EXPECT_GE(first->seconds, 0.0);
  EXPECT_EQ(phases.front(), progress::Phase::Preparing);
  EXPECT_EQ(phases.back(), progress::Phase::Done);

  const Build v2 =
      make_build("b2", {{"a.bin", big.substr(0, 15000) + noise(100, 3) + big.substr(15000)},
                        {"same.bin", noise(3000, 2)}});
  auto second = env.run(v2, JobKind::Update);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(tree_of(env.root), v2.contents);
  EXPECT_EQ(second->files_rebuilt, 1u);
  EXPECT_EQ(second->files_intact, 1u);
  EXPECT_EQ(second->files_deleted, 1u);
  EXPECT_GT(second->reused_bytes, 15000u);
  EXPECT_EQ(second->downloaded_bytes, second->planned_download_bytes);
  EXPECT_LT(second->downloaded_bytes, first->downloaded_bytes / 4);
  EXPECT_EQ(env.installation.read_state().value()->build_id, "b2");
}

// A link planted at any folder below the install folder (the state folder, its staging folder, a
// folder of the game) fails the job with an error that names the link, before anything beside or
// beyond it is touched: the other builds' staging folders it leads to are never emptied, and
// nothing is created there.
TEST(RunJob, ALinkAtAFolderBelowTheInstallFolderIsRefusedBeforeAnythingOutsideIsTouched) {
  struct Row {
    std::string link;  // below the install folder, leading to the outside folder
    std::string outside_layout;
  };
  const Row rows[] = {
      {".orvel", "staging/b0/precious.txt"},
      {".orvel/staging", "b0/precious.txt"},
      {".orvel/staging/b1", "files/a.bin"},
      {"data", "precious.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    JobEnv env;
    const fs::path outside = env.dir / "outside";
    write_file(outside / row.outside_layout, "the user's own");
    const auto before = tree_of(outside);
    fs::create_directories((env.root / row.link).parent_path());
    fs::create_directory_symlink(outside, env.root / row.link);
    const Build b = make_build("b1", {{"data/a.bin", noise(900, 1)}, {"top.bin", "t"}});
    auto result = env.run(b, JobKind::Install);
    ASSERT_FALSE(result);
    const auto* io = result.error().as<error::Io>();
    ASSERT_NE(io, nullptr) << result.error().message();
    EXPECT_EQ(io->path, (env.root / row.link).string()) << result.error().message();
    EXPECT_EQ(io->source.os_code, ENOTDIR) << result.error().message();
    EXPECT_EQ(tree_of(outside), before);
  }
}

TEST(RunJob, ACurrentFolderStillCommitsAndStillNeedsItsMargin) {
  JobEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(900, 1)}});
  ASSERT_TRUE(env.run(b, JobKind::Install));
  auto again = env.run(b, JobKind::Update);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files_rebuilt, 0u);
  EXPECT_EQ(again->downloaded_bytes, 0u);
  EXPECT_FALSE(fs::exists(env.root / ".orvel/staging/b1"));

  auto full = env.run(b, JobKind::Update, {}, {}, UINT64_MAX / 2);
  ASSERT_FALSE(full);
  const auto* space = full.error().as<error::DiskSpace>();
  ASSERT_NE(space, nullptr) << full.error().message();
  EXPECT_EQ(space->path, env.root.string());
  EXPECT_EQ(space->need, UINT64_MAX / 2);
}

TEST(RunJob, ACancelBeforeTheCommitLeavesTheFolderAlone) {
  JobEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(900, 1)}});
  ASSERT_TRUE(env.run(b, JobKind::Install));
  const auto stamp_before = read_file(env.root / ".orvel/state.json");
  CancelFlag cancel;
  auto cancelled = env.run(b, JobKind::Update, cancel, [&](const progress::Progress&) {
    cancel.raise();  // the first snapshot comes before planning
  });
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<error::Cancelled>());
  EXPECT_EQ(read_file(env.root / ".orvel/state.json"), stamp_before);
}

TEST(RunJob, RefusesToCommitWhileTheGameRunsAndReusesTheStagedFilesAfterwards) {
  JobEnv env;
  const Build v1 = make_build("b1", {{"game", read_file("/bin/sleep"), true}}, {}, "game");
  ASSERT_TRUE(env.run(v1, JobKind::Install));
  const Build v2 = make_build(
      "b2", {{"game", read_file("/bin/sleep"), true}, {"data.bin", noise(5000, 1)}}, {}, "game");
  auto running = std::make_unique<orvel_test::ChildProcess>(
      std::vector<std::string>{(env.root / "game").string(), "30"});
  EXPECT_EQ(running_exe(env.installation, v2.manifest), (env.root / "game").string());
  auto refused = env.run(v2, JobKind::Update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            (env.root / "game").string() + " is in use; close the game and try again");
  EXPECT_FALSE(fs::exists(env.root / "data.bin"));
  running.reset();
  auto after = env.run(v2, JobKind::Update);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->downloaded_bytes, 0u) << "everything was staged by the refused job";
  EXPECT_EQ(tree_of(env.root), v2.contents);
}

TEST(RunJob, NothingRunsForAnEmptyOrMissingExecutable) {
  JobEnv env;
  const Build b = make_build("b1", {{"a.bin", "a"}});
  EXPECT_EQ(running_exe(env.installation, b.manifest), std::nullopt);
  const Build with_exe = make_build("b1", {{"game", "x"}}, {}, "game");
  EXPECT_EQ(running_exe(env.installation, with_exe.manifest), std::nullopt);
}

// A manifest that names "x" both as a file and as the folder of "x/y", as bytes: the checks of
// today refuse it, so it is written past them.
// A symbolic link below the install folder (placed by the game or another program) must never
// carry a write, a rename or a deletion outside: it is a type conflict, not a folder.
TEST(RunJob, NeverWritesOrDeletesThroughALinkInTheInstallFolder) {
  JobEnv env;
  const fs::path outside = env.dir / "outside";
  write_file(outside / "pak", "the user's own file");
  const Build v1 = make_build("b1", {{"data/pak", noise(3000, 1)}, {"a.txt", "a"}});

  // An install into a folder whose "data" leads elsewhere fails and names the link.
  fs::create_directories(env.root);
  fs::create_directory_symlink(outside, env.root / "data");
  auto refused = env.run(v1, JobKind::Install);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "could not replace " + (env.root / "data").string() +
                                           ": Not a directory (os error 20)");
  EXPECT_EQ(read_file(outside / "pak"), "the user's own file");

  // Installed for real, then "data" is swapped for the link: the update that drops data/pak and
  // the uninstall leave the outside file alone.
  fs::remove(env.root / "data");
  ASSERT_TRUE(env.run(v1, JobKind::Repair));
  EXPECT_EQ(tree_of(env.root), v1.contents);
  fs::remove_all(env.root / "data");
  fs::create_directory_symlink(outside, env.root / "data");
  const Build v2 = make_build("b2", {{"a.txt", "a2"}});
  ASSERT_TRUE(env.run(v2, JobKind::Update));
  EXPECT_EQ(read_file(outside / "pak"), "the user's own file");
  EXPECT_EQ(read_file(env.root / "a.txt"), "a2");
  ASSERT_TRUE(env.installation.uninstall());
  EXPECT_EQ(read_file(outside / "pak"), "the user's own file");
}

std::string overlapping_manifest() {
  Build b = make_build("b0", {{"x", "1"}, {"z/y", "2"}});
  b.manifest.files[1].path = "x/y";
  json::Writer w;
  model::write_json(w, b.manifest);
  return orvel_test::zstd(w.text());
}

TEST(RunJob, OnlyARepairGivesUpAJournalThatCanNeverBeFinished) {
  struct Stuck {
    const char* name;
    std::function<void(const fs::path& staging, const Build& b)> leave;
    const char* error;  // the start of the error every other job stops with
  };
  const Stuck cases[] = {
      {"a journal that is not JSON",
       [](const fs::path& staging, const Build&) {
         write_file(staging / "commit.json", "not json");
       },
       "invalid data: JSON: "},
      {"a journal that names a path outside the folder",
       [](const fs::path& staging, const Build& b) {
         write_file(staging / "manifest.json.zst", std::string(b.raw.begin(), b.raw.end()));
         write_file(staging / "commit.json",
                    applier::render_journal({"b1", "live", {}, {"../outside.txt"}}));
       },
       "invalid data: unsafe path '../outside.txt'"},
      {"a build whose path is a file and a folder",
       [](const fs::path& staging, const Build&) {
         write_file(staging / "files/x/y", "2");
         write_file(staging / "manifest.json.zst", overlapping_manifest());
         write_file(staging / "commit.json",
                    applier::render_journal({"b0", "live", {"x/y", "x"}, {}}));
       },
       "invalid data: 'x' is both a file and a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobEnv env;
    const Build b = make_build("b1", {{"a.bin", noise(900, 1)}});
    ASSERT_TRUE(env.run(b, JobKind::Install));
    write_file(env.dir / "outside.txt", "not the launcher's");
    c.leave(env.root / ".orvel/staging/b0", b);
    for (const auto kind : {JobKind::Install, JobKind::Update}) {
      auto stuck = env.run(b, kind);
      ASSERT_FALSE(stuck);
      EXPECT_TRUE(stuck.error().message().starts_with(c.error)) << stuck.error().message();
    }
    log::ScopedCapture log;
    auto repaired = env.run(b, JobKind::Repair);
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_TRUE(log.contains("giving up the interrupted update to b"));
    EXPECT_FALSE(fs::exists(env.root / ".orvel/staging/b0"));
    EXPECT_EQ(tree_of(env.root), b.contents);
    EXPECT_EQ(read_file(env.dir / "outside.txt"), "not the launcher's");
  }
}

TEST(RunJob, OnlyARepairLooksInsideFilesWhoseStampStillMatches) {
  JobEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(4000, 1)}});
  ASSERT_TRUE(env.run(b, JobKind::Install));
  // Damage a byte without changing the size or the modification time.
  const fs::path a = env.root / "a.bin";
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  std::string bytes = read_file(a);
  bytes[100] ^= 1;
  write_file(a, bytes);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  auto update = env.run(b, JobKind::Update);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->files_rebuilt, 0u);
  auto repair = env.run(b, JobKind::Repair);
  ASSERT_TRUE(repair);
  EXPECT_EQ(repair->files_rebuilt, 1u);
  EXPECT_EQ(tree_of(env.root), b.contents);
}

#ifdef ORVEL_FAULT_INJECTION
// Every file below `root`, `.orvel` included, with its content.
std::map<std::string, std::string> everything_in(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return out;
}

// The folder is renamed away while the job updates it and another folder (a copy of it as it
// was then) is put at its path: the job carries on in the folder it holds, touches nothing of
// the other one, and fails, saying so, instead of answering that the path holds the build.
TEST(RunJob, AFolderMovedWhileItIsUpdatedFailsTheJobAndNothingReachesTheFolderAtItsPath) {
  struct Row {
    std::string name;
    platform::fault::Op op;
    std::string at;           // the first operation of this kind on a path holding this is held
    std::string build_after;  // of the folder moved
  };
  const Row rows[] = {
      {"when the journal appears", platform::fault::Op::Rename, "commit.json", "b2"},
      {"while staging", platform::fault::Op::Rename, "staging/b2/manifest.json.zst", "b1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JobEnv env;
    const Build v1 = make_build("b1", {{"a.bin", noise(3000, 1)}, {"old.txt", "old"}});
    const Build v2 = make_build("b2", {{"a.bin", noise(3000, 2)}, {"new/b.bin", noise(900, 3)}});
    ASSERT_TRUE(env.run(v1, JobKind::Install));
    const fs::path moved = env.dir / "moved";
    std::map<std::string, std::string> other_folder;
    platform::fault::ScopedHold hold(row.op, row.at);
    auto job = std::async(std::launch::async, [&] { return env.run(v2, JobKind::Update); });
    ASSERT_TRUE(hold.wait_reached(std::chrono::seconds(60)));
    fs::rename(env.root, moved);
    fs::copy(moved, env.root, fs::copy_options::recursive);
    other_folder = everything_in(env.root);
    hold.release();
    auto result = job.get();

    ASSERT_FALSE(result);
    const auto* io = result.error().as<error::Io>();
    ASSERT_NE(io, nullptr) << result.error().message();
    EXPECT_EQ(io->path, env.root.string());
    EXPECT_EQ(io->source.display(), install::kMovedAway);
    EXPECT_EQ(everything_in(env.root), other_folder) << "the folder at the path was written";
    auto state = install::Installation(moved).read_state();
    ASSERT_TRUE(state && *state);
    EXPECT_EQ((*state)->build_id, row.build_after);
    EXPECT_EQ(tree_of(moved), row.build_after == "b2" ? v2.contents : v1.contents);
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(
    RunJob, AFolderMovedWhileItIsUpdatedFailsTheJobAndNothingReachesTheFolderAtItsPath)
#endif

}  // namespace
}  // namespace orvel_core::engine
