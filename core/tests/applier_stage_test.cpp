// Staging a plan's files: downloads and copies in parallel, resuming, the retry rules, the
// first-error rule and the flush-before-done rule, on real folders, real zstd chunks and real
// BLAKE3 ids.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "applier_done_log.h"
#include "build_fixture.h"
#include "fault_hooks.h"
#include "io_error.h"
#include "isolated_child.h"
#include "orvel/applier.h"
#include "orvel/fsutil.h"
#include "orvel/layout.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "stage_fixture.h"
#include "temp_dir.h"

namespace orvel_core::applier {
namespace {

namespace fs = std::filesystem;
#ifdef ORVEL_FAULT_INJECTION
namespace fault = orvel::platform::fault;
#endif
using orvel_test::Build;
using orvel_test::lines_of;
using orvel_test::make_build;
using orvel_test::noise;
using orvel_test::read_file;
using orvel_test::StageEnv;
using orvel_test::write_file;
using progress::Phase;
using progress::Tracker;

std::uint64_t stored_total(const Build& b) {
  std::uint64_t n = 0;
  for (const auto& c : b.manifest.chunks)
    n += c.stored;
  return n;
}

// The chunk ids of one file of a build.
std::set<Hash32> ids_of(const Build& b, std::string_view path) {
  std::set<Hash32> ids;
  for (const auto c : b.manifest.find_file(path)->chunks)
    ids.insert(b.manifest.chunks[c].id);
  return ids;
}

std::string path_of(const Build& b, const Hash32& id) {
  return layout::chunk_path(b.manifest.game_id, id);
}

TEST(Stage, FirstRunBuildsEveryFileAndListsEachAfterItsFlush) {
  StageEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(5000, 1)},
                                    {"dir/b.bin", noise(3000, 2)},
                                    {"empty.txt", ""},
                                    {"deep/er/c.bin", noise(700, 3)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
#ifdef ORVEL_FAULT_INJECTION
  std::map<std::string, std::uint64_t> flushes_before;
  for (const auto& [path, content] : b.contents)
    flushes_before[path] = fault::flush_count((env.staging(b) / "files" / path).native());
#endif
  std::vector<Phase> phases;
  Tracker tracker(progress::JobKind::Install,
                  [&](const progress::Progress& p) { phases.push_back(p.phase); });
  ASSERT_TRUE(env.stage(plan, tracker));

  EXPECT_EQ(env.staged(b), b.contents);
  EXPECT_EQ(read_file(env.staging(b) / "manifest.json.zst"),
            std::string(b.raw.begin(), b.raw.end()));
  const auto done = lines_of(read_file(env.staging(b) / "done.log"));
  EXPECT_EQ(std::set<std::string>(done.begin(), done.end()),
            (std::set<std::string>{"a.bin", "dir/b.bin", "empty.txt", "deep/er/c.bin"}));
#ifdef ORVEL_FAULT_INJECTION
  // Every listed file was flushed in this run, the empty one too.
  for (const auto& path : done) {
    EXPECT_GT(fault::flush_count((env.staging(b) / "files" / path).native()), flushes_before[path])
        << path;
  }
#endif
  EXPECT_EQ(tracker.files_done.load(), 4u);
  EXPECT_EQ(tracker.files_total.load(), 4u);
  EXPECT_EQ(tracker.download_done.load(), static_cast<std::int64_t>(stored_total(b)));
  EXPECT_EQ(tracker.download_total.load(), stored_total(b));
  EXPECT_NE(std::find(phases.begin(), phases.end(), Phase::Downloading), phases.end());
  EXPECT_EQ(staged_bytes(env.installation, plan), b.manifest.total_size);
}

#ifdef ORVEL_FAULT_INJECTION
TEST(Stage, AFileThatCannotBeFlushedIsNotListedAsDoneNorAnyFileFlushedWithIt) {
  StageEnv env;
  // The empty files need no write: they are flushed together, as one group, before the workers
  // start.
  const Build b = make_build(
      "b1", {{"a.bin", noise(900, 1)}, {"blank/one", ""}, {"empty.txt", ""}, {"blank/two", ""}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  const fs::path empty = env.staging(b) / "files/empty.txt";
  fault::ScopedFailure fail(fault::Op::Flush, "empty.txt", EIO);
  auto staged = env.stage(plan);
  orvel_test::expect_io(staged, error::IoOp::Flush, empty, orvel_test::os_text(EIO));
  EXPECT_EQ(read_file(env.staging(b) / "done.log"), "");
  for (const auto* path : {"blank/one", "empty.txt", "blank/two"}) {
    EXPECT_EQ(fault::flush_count((env.staging(b) / "files" / path).native()), 0u) << path;
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Stage,
                                  AFileThatCannotBeFlushedIsNotListedAsDoneNorAnyFileFlushedWithIt)
#endif

// Games can have far more files than a process may hold open (a soft limit of 1,024 is common):
// the empty files, flushed in one group before the workers start, and the small files that
// complete faster than their flushes must not all be open at once.
TEST(Stage, ManyMoreFilesThanTheOpenFileLimitAreStaged) {
  StageEnv env;
  std::vector<orvel_test::FileSpec> files;
  std::set<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    const std::string name = fmt::format("d{}/f{}", i % 10, i);
    files.push_back({name, i % 3 == 0 ? std::string() : noise(200 + i % 500, i)});
    names.insert(name);
  }
  const Build b = make_build("b1", std::move(files));
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto staged = env.stage(plan);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  ASSERT_TRUE(staged) << staged.error().message();
  const auto done = lines_of(read_file(env.staging(b) / "done.log"));
  EXPECT_EQ(std::set<std::string>(done.begin(), done.end()), names);
  EXPECT_EQ(env.staged(b), b.contents);
}

// A link put among the staged files (by another program, or a hostile one) never takes a write
// out of the install folder: the file's folder is a type conflict naming the link.
TEST(Stage, ALinkAmongTheStagedFoldersIsRefusedAndNothingIsWrittenThroughIt) {
  StageEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(900, 1)}, {"data/b.bin", noise(700, 2)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  const fs::path outside = env.dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(env.staging(b) / "files");
  fs::create_directory_symlink(outside, env.staging(b) / "files/data");

  orvel_test::expect_io(env.stage(plan), error::IoOp::Create, env.staging(b) / "files/data",
                        orvel_test::os_text(ENOTDIR));
  EXPECT_TRUE(fs::is_empty(outside));
}

// A hard link needs no rights beyond the file's own, and a game writes its own install folder:
// one planted at a staged file's name (where it passes for an unfinished file) or at the done
// log never takes the stager's bytes, names or mode changes to the file elsewhere; the stager
// makes its own file there, and the build commits whole.
TEST(Stage, AHardLinkAtAStagedFileOrTheDoneLogTakesNothingOutside) {
  for (const std::string_view at : {"files/bin/game", "done.log"}) {
    SCOPED_TRACE(at);
    StageEnv env;
    const Build b = make_build("b1", {{"bin/game", noise(900, 1)}, {"a.bin", noise(700, 2)}});
    b.publish_chunks(env.server);
    const auto plan = env.plan(b);
    const fs::path outside = env.dir / "bashrc";
    const std::string theirs(900, 'u');
    write_file(outside, theirs);
    ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
    fs::create_directories((env.staging(b) / at).parent_path());
    fs::create_hard_link(outside, env.staging(b) / at);

    ASSERT_TRUE(env.stage(plan));
    Tracker tracker(progress::JobKind::Install);
    auto committed = commit(env.installation, plan, "live", tracker);
    ASSERT_TRUE(committed) << committed.error().message();
    EXPECT_EQ(read_file(outside), theirs);
    struct stat st;
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u) << "the game's file shares the outside file";
    EXPECT_EQ(read_file(env.root / "bin/game"), b.contents.at("bin/game"));
  }
}

// A staged file that gains another name between the stage and the commit is never made the
// game's file: the commit refuses the staging folder as incomplete, and the file elsewhere keeps
// its mode.
TEST(Commit, RefusesAStagedFileThatHasAnotherName) {
  StageEnv env;
  const Build b = make_build("b1", {{"bin/game", noise(900, 1)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  ASSERT_TRUE(env.stage(plan));
  const fs::path outside = env.dir / "elsewhere";
  fs::create_hard_link(env.staging(b) / "files/bin/game", outside);
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  Tracker tracker(progress::JobKind::Install);
  auto committed = commit(env.installation, plan, "live", tracker);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(), "invalid data: staging is incomplete (bin/game)");
  EXPECT_FALSE(fs::exists(env.root / "bin/game"));
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Another disk mounted among other builds' staging folders (a bind mount here; a user may make
// one with FUSE) keeps every file on it: the stage leaves the mount point, says so, and succeeds.
TEST(Stage, AMountAmongOtherBuildsStagingFoldersStaysWithWhatIsOnIt) {
  StageEnv env;
  const Build b = make_build("b3", {{"a.bin", noise(500, 1)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  const fs::path other_disk = env.dir / "other-disk";
  write_file(other_disk / "files/x", "on the other disk");
  const fs::path old_build = env.root / ".orvel/staging/old-build";
  fs::create_directories(old_build);
  ORVEL_EXPECT_IN_CHILD([&] {
    if (std::string no = orvel_test::private_mounts(); !no.empty()) return no;
    if (std::string no = orvel_test::bind_mount(other_disk, old_build); !no.empty()) return no;
    log::ScopedCapture log;
    std::string failures;
    if (auto staged = env.stage(plan); !staged) failures += staged.error().message() + "\n";
    if (read_file(other_disk / "files/x") != "on the other disk") failures += "a file went\n";
    if (!log.contains(
            fmt::format("left {} in place: another disk is mounted there", old_build.string()))) {
      failures += "the log does not say what was left\n";
    }
    return failures;
  });
}

TEST(Stage, ResumeChecksOnlyUnfinishedFilesAndFetchesOnlyWhatIsMissing) {
  StageEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(4000, 1)},
                                    {"b.bin", noise(4000, 2)},
                                    {"d.bin", noise(4000, 4)},
                                    {"c.bin", noise(4000, 3)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  // The first run cannot get the last chunk of c.bin, the last one queued: its one download
  // worker has written every chunk queued before it, so the other files complete.
  const Hash32 missing = b.manifest.chunks[b.manifest.find_file("c.bin")->chunks.back()].id;
  env.remote.script = [&](std::string_view path, int, std::vector<std::uint8_t>&) -> Status {
    if (path == path_of(b, missing)) return std::unexpected(Error::http_status(503, "x"));
    return {};
  };
  Tracker first_tracker(progress::JobKind::Install);
  auto first = env.stage(plan, first_tracker, {}, 1);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is<error::HttpStatus>());
  EXPECT_EQ(staged_bytes(env.installation, plan), b.manifest.total_size)
      << "created files count in full";
  env.remote.script = nullptr;
  const auto done = lines_of(read_file(env.staging(b) / "done.log"));
  ASSERT_EQ(std::set<std::string>(done.begin(), done.end()),
            (std::set<std::string>{"a.bin", "b.bin", "d.bin"}));

  // Between the runs: b.bin loses its last byte, d.bin disappears.
  fs::resize_file(env.staging(b) / "files/b.bin", 3999);
  fs::remove(env.staging(b) / "files/d.bin");
  const int calls_before = env.remote.total_calls();
  std::vector<Phase> phases;
  Tracker tracker(progress::JobKind::Install,
                  [&](const progress::Progress& p) { phases.push_back(p.phase); });
  ASSERT_TRUE(env.stage(plan, tracker));
  EXPECT_EQ(env.staged(b), b.contents);
  EXPECT_NE(std::find(phases.begin(), phases.end(), Phase::Verifying), phases.end());
  EXPECT_EQ(tracker.check_total.load(), 8000u) << "b.bin and c.bin are checked, not a.bin";
  EXPECT_EQ(tracker.check_done.load(), 8000u);
  EXPECT_EQ(tracker.files_done.load(), 4u);
  // Fetched again: the chunk c.bin lacked, b.bin's cut last chunk and all of d.bin.
  for (const auto& id : ids_of(b, "a.bin"))
    EXPECT_EQ(env.remote.calls(path_of(b, id)), 1);
  EXPECT_EQ(env.remote.calls(path_of(b, missing)), 2);
  const auto b_last = b.manifest.chunks[b.manifest.find_file("b.bin")->chunks.back()].id;
  EXPECT_EQ(env.remote.calls(path_of(b, b_last)), 2);
  for (const auto& id : ids_of(b, "d.bin"))
    EXPECT_EQ(env.remote.calls(path_of(b, id)), 2);
  EXPECT_EQ(env.remote.total_calls() - calls_before,
            2 + static_cast<int>(ids_of(b, "d.bin").size()));
}

// A run that goes on after an interrupted one measures the whole job's transfer: what the first
// run staged counts as done, so the job's figures go on from where they stood, while the counters
// and the summary's downloaded bytes stay what this run fetched.
TEST(Stage, ARunAfterAnInterruptedOneMeasuresTheWholeJob) {
  StageEnv env;
  const Build b = make_build(
      "b1", {{"a.bin", noise(4000, 1)}, {"b.bin", noise(4000, 2)}, {"c.bin", noise(4000, 3)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  const auto& missing = b.manifest.chunks[b.manifest.find_file("c.bin")->chunks.back()];
  env.remote.script = [&](std::string_view path, int, std::vector<std::uint8_t>&) -> Status {
    if (path == path_of(b, missing.id)) return std::unexpected(Error::download("x", "gone"));
    return {};
  };
  const auto transfers = [](std::vector<progress::Progress>& seen) {
    return [&seen](const progress::Progress& p) {
      if (p.phase == Phase::Downloading) seen.push_back(p);
    };
  };
  std::vector<progress::Progress> first_seen, second_seen;
  Tracker first(progress::JobKind::Install, transfers(first_seen));
  ASSERT_FALSE(env.stage(plan, first, {}, 1));
  env.remote.script = nullptr;
  Tracker second(progress::JobKind::Install, transfers(second_seen));
  ASSERT_TRUE(env.stage(plan, second, {}, 1));

  const std::uint64_t whole = stored_total(b);
  ASSERT_FALSE(first_seen.empty());
  ASSERT_FALSE(second_seen.empty());
  for (const auto& p : first_seen)
    EXPECT_EQ(p.total_bytes, whole);
  for (const auto& p : second_seen)
    EXPECT_EQ(p.total_bytes, whole) << "the whole job, not what is left of it";
  EXPECT_EQ(second_seen.front().done_bytes, whole - missing.stored)
      << "everything but the missing chunk was staged by the first run";
  const auto end = second.snapshot();
  EXPECT_DOUBLE_EQ(end.percent, 100);
  EXPECT_EQ(end.done_bytes, whole);
  EXPECT_EQ(second.download_done.load(), static_cast<std::int64_t>(missing.stored))
      << "the counter is this run's";
  EXPECT_EQ(second.download_total.load(), missing.stored);
}

// The disk-space check subtracts what is already staged: a file that is only sized (sparse, as a
// file system that cannot reserve space leaves it) must not count as written.
TEST(Stage, StagedBytesCountOnlyTheSpaceAFileHolds) {
  StageEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(300000, 1)}, {"b.bin", noise(200000, 2)}});
  const auto plan = env.plan(b);
  EXPECT_EQ(staged_bytes(env.installation, plan), 0u);
  fs::create_directories(env.staging(b) / "files");
  write_file(env.staging(b) / "files/a.bin", noise(300000, 1));
  { std::ofstream sparse(env.staging(b) / "files/b.bin"); }
  fs::resize_file(env.staging(b) / "files/b.bin", 200000);
  EXPECT_EQ(staged_bytes(env.installation, plan), 300000u);
}

// A build of three small files, "a.bin", "b.bin" and "c.bin", staged in full once, with its
// plan: the done log's lines are tried against it.
struct ThreeStaged {
  Build build = make_build(
      "b1", {{"a.bin", noise(1500, 1)}, {"b.bin", noise(1500, 2)}, {"c.bin", noise(1500, 3)}});
  planner::Plan plan;

  explicit ThreeStaged(StageEnv& env) {
    build.publish_chunks(env.server);
    plan = env.plan(build);
    EXPECT_TRUE(env.stage(plan));
  }
};

TEST(Stage, DoneLogLinesAfterOneThatIsNotUtf8AreNotTrusted) {
  StageEnv env;
  const ThreeStaged three(env);
  const Build& b = three.build;
  const auto& plan = three.plan;
  write_file(env.staging(b) / "done.log", "a.bin\r\n\n\xff\nb.bin\nc.bin");
#ifdef ORVEL_FAULT_INJECTION
  const auto flushed_b = fault::flush_count((env.staging(b) / "files/b.bin").native());
#endif
  Tracker tracker(progress::JobKind::Install);
  const int calls = env.remote.total_calls();
  ASSERT_TRUE(env.stage(plan, tracker));
  EXPECT_EQ(tracker.check_total.load(), 3000u) << "b.bin and c.bin are hashed again";
  EXPECT_EQ(env.remote.total_calls(), calls) << "their regions all hold the right bytes";
#ifdef ORVEL_FAULT_INJECTION
  // Found intact without a write in this run, b.bin is still flushed before it is listed.
  EXPECT_EQ(fault::flush_count((env.staging(b) / "files/b.bin").native()), flushed_b + 1);
#endif
  const auto done = lines_of(read_file(env.staging(b) / "done.log"));
  ASSERT_EQ(done.size(), 6u) << "the cut last line was taken off before anything was appended";
  EXPECT_EQ(done[3], "b.bin");
  EXPECT_EQ(std::set<std::string>(done.end() - 2, done.end()),
            (std::set<std::string>{"b.bin", "c.bin"}));
}

// No run writes a done log past its limit. Its lines up to the limit count; those beyond are not
// trusted and go, as a cut last line does, so the log is never held in memory past the limit.
TEST(Stage, DoneLogLinesPastItsLimitAreNotTrusted) {
  StageEnv env;
  const ThreeStaged three(env);
  const Build& b = three.build;
  const auto& plan = three.plan;
  // "a.bin", then a hole of zeros up to the limit (one long line, stored as nothing), then
  // "b.bin" and "c.bin" past it.
  const fs::path log = env.staging(b) / "done.log";
  write_file(log, "a.bin\n");
  fs::resize_file(log, kDoneLogLimit);
  std::ofstream(log, std::ios::binary | std::ios::app) << "\nb.bin\nc.bin\n";
  Tracker tracker(progress::JobKind::Install);
  const int calls = env.remote.total_calls();
  ASSERT_TRUE(env.stage(plan, tracker));
  EXPECT_EQ(tracker.check_total.load(), 3000u) << "b.bin and c.bin are hashed again";
  EXPECT_EQ(env.remote.total_calls(), calls) << "their regions all hold the right bytes";
  const auto done = lines_of(read_file(log));
  ASSERT_EQ(done.size(), 3u) << "everything past the first line was cut off";
  EXPECT_EQ(done[0], "a.bin");
  EXPECT_EQ(std::set<std::string>(done.begin() + 1, done.end()),
            (std::set<std::string>{"b.bin", "c.bin"}));
}

// The log never grows past what it is read with: lines that would take it past its limit are not
// written, and their files are left for a later run to check again; what fits still goes in.
TEST(DoneLog, NeverGrowsPastItsLimit) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "done.log";
  auto tree = fsutil::Tree::open(dir.path(), error::IoOp::Open);
  ASSERT_TRUE(tree);
  {
    detail::DoneLog log(16);
    ASSERT_TRUE(log.open(*tree, "done.log"));
    const std::vector<std::string_view> first = {"a.bin"};
    const std::vector<std::string_view> past = {"b.bin", "c.bin"};
    const std::vector<std::string_view> fits = {"data/d"};
    ASSERT_TRUE(log.append(first));
    EXPECT_TRUE(log.append(past)) << "the files are staged all the same";
    ASSERT_TRUE(log.append(fits));
    EXPECT_TRUE(log.append(first)) << "a line past the limit, once more";
  }
  EXPECT_EQ(read_file(path), "a.bin\ndata/d\n");
  detail::DoneLog again(16);
  const auto listed = again.open(*tree, "done.log");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::unordered_set<std::string>{"a.bin", "data/d"}));
}

TEST(Stage, ALastLineCutShortNeverMarksAnotherFileDone) {
  StageEnv env;
  // "data/pak1" is a prefix of "data/pak10": a cut "data/pak10" line names it.
  const Build b = make_build("b1", {{"data/pak10", noise(900, 2)}, {"data/pak1", noise(4000, 1)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  // The first run (one download worker, in plan order) finishes data/pak10 only; data/pak1 never
  // gets its last chunk.
  const Hash32 last = b.manifest.chunks[b.manifest.find_file("data/pak1")->chunks.back()].id;
  env.remote.script = [&](std::string_view path, int, std::vector<std::uint8_t>&) -> Status {
    if (path == path_of(b, last)) return std::unexpected(Error::http_status(503, "x"));
    return {};
  };
  Tracker first_tracker(progress::JobKind::Install);
  ASSERT_FALSE(env.stage(plan, first_tracker, {}, 1));
  ASSERT_EQ(read_file(env.staging(b) / "done.log"), "data/pak10\n");
  env.remote.script = nullptr;
  // A power cut took the line's last two bytes, and data/pak1 is all zeros again.
  write_file(env.staging(b) / "done.log", "data/pak1");
  write_file(env.staging(b) / "files/data/pak1", std::string(4000, '\0'));
  Tracker tracker(progress::JobKind::Install);
  ASSERT_TRUE(env.stage(plan, tracker));
  EXPECT_EQ(env.staged(b), b.contents);
  EXPECT_EQ(tracker.check_total.load(), 4900u) << "neither file is trusted without hashing";
  const auto done = lines_of(read_file(env.staging(b) / "done.log"));
  EXPECT_EQ(std::set<std::string>(done.begin(), done.end()),
            (std::set<std::string>{"data/pak1", "data/pak10"}));
  EXPECT_EQ(done.size(), 2u) << "the cut line is gone";
}

TEST(Stage, AChunkWithThreeDestinationsIsFetchedOnce) {
  StageEnv env;
  const std::string p = noise(300, 1), q = noise(200, 2);
  const Build b = make_build("b1", {{"x.bin", "", false, {p, q, p}}, {"y.bin", "", false, {p}}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  ASSERT_EQ(plan.jobs.size(), 2u);
  EXPECT_EQ(plan.jobs[0].dests.size(), 3u);
  ASSERT_TRUE(env.stage(plan));
  EXPECT_EQ(env.staged(b), b.contents);
  EXPECT_EQ(env.remote.calls(path_of(b, hash::blake3(p))), 1);
}

// Installs `b` the way a finished job leaves it: files in place, state and manifest recorded.
void install(StageEnv& env, const Build& b) {
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  ASSERT_TRUE(env.stage(plan));
  Tracker tracker(progress::JobKind::Install);
  ASSERT_TRUE(commit(env.installation, plan, "live", tracker));
}

TEST(Stage, ChunksOfAVanishedLocalSourceAreDownloaded) {
  StageEnv env;
  const std::string head = noise(3000, 1);
  install(env, make_build("b1", {{"a.bin", head + noise(500, 2)}}));
  const Build next = make_build("b2", {{"a.bin", head + noise(500, 3)}});
  next.publish_chunks(env.server);
  const auto plan = env.plan(next);
  ASSERT_GT(plan.reuse_size, 0u);
  fs::remove(env.root / "a.bin");
  log::ScopedCapture log;
  Tracker tracker(progress::JobKind::Update);
  ASSERT_TRUE(env.stage(plan, tracker));
  EXPECT_EQ(env.staged(next), next.contents);
  EXPECT_TRUE(log.contains("cannot reuse " + (env.root / "a.bin").string() + ": " +
                           orvel_test::os_text(ENOENT)));
  EXPECT_EQ(tracker.local_total.load(), 0u);
  EXPECT_EQ(tracker.local_done.load(), 0u);
  EXPECT_EQ(tracker.download_total.load(), stored_total(next));
}

#ifdef ORVEL_FAULT_INJECTION
// An installed file the engine reads, swapped for a FIFO after it was looked at: neither the
// plan's check of it nor the copy of its chunks while staging waits for a peer. The file counts
// as unreadable, and what it would have given is downloaded.
TEST(Stage, AnInstalledFileSwappedForAFifoIsNeverWaitedFor) {
  struct Row {
    std::string what;
    bool in_plan;  // swapped while the plan reads it; else while staging copies from it
  };
  for (const Row& row : {Row{"the plan's check", true}, Row{"the copy of its chunks", false}}) {
    SCOPED_TRACE(row.what);
    StageEnv env;
    const std::string head = noise(3000, 1);
    install(env, make_build("b1", {{"a.bin", head + noise(500, 2)}}));
    const Build next = make_build("b2", {{"a.bin", head + noise(500, 3)}});
    next.publish_chunks(env.server);
    const fs::path source = env.root / "a.bin";
    // A reader that stays and a writer that comes and goes end every wait for a peer, so that
    // the test ends.
    orvel::platform::FileHandle reader;
    const auto end_waits = [&] {
      reader =
          orvel::platform::FileHandle(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      orvel::platform::FileHandle(::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    };
    // Runs `work` held at the open of `held`, swaps the file for a FIFO meanwhile, and answers
    // whether the work ended without a peer.
    const auto swapped_during = [&](const fs::path& held, auto work) {
      fault::ScopedHold opening(fault::Op::Open, held.string());
      auto done = std::async(std::launch::async, work);
      EXPECT_TRUE(opening.wait_reached(std::chrono::seconds(60)));
      EXPECT_TRUE(fs::remove(source));
      EXPECT_EQ(::mkfifo(source.c_str(), 0600), 0);
      opening.release();
      const bool answered = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      if (!answered) end_waits();
      done.get();
      return answered;
    };
    log::ScopedCapture log;
    planner::Plan plan;
    if (row.in_plan) {
      // Of another size than installed: the plan cuts it to find what it can give.
      write_file(source, head + noise(700, 4));
      EXPECT_TRUE(swapped_during(source, [&] { plan = env.plan(next); }))
          << "the plan waited for a peer of the FIFO";
      EXPECT_TRUE(
          log.contains(fmt::format("could not read a.bin: could not open {}: {}; it will "
                                   "be rebuilt",
                                   source.string(), fsutil::kNotRegularFile)));
      ASSERT_TRUE(env.stage(plan));
    } else {
      plan = env.plan(next);
      ASSERT_GT(plan.reuse_size, 0u);
      Status staged;
      EXPECT_TRUE(swapped_during(env.staging(next) / "files/a.bin", [&] {
        staged = env.stage(plan);
      })) << "staging waited for a peer of the FIFO";
      ASSERT_TRUE(staged) << staged.error().message();
      EXPECT_TRUE(log.contains(
          fmt::format("cannot reuse {}: {}", source.string(), fsutil::kNotRegularFile)));
    }
    EXPECT_EQ(env.staged(next), next.contents);
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Stage, AnInstalledFileSwappedForAFifoIsNeverWaitedFor)
#endif

TEST(Stage, ALocalSourceWhoseBytesChangedGivesOnlyTheChangedChunksToDownload) {
  StageEnv env;
  const std::string body = noise(6000, 1);
  install(env, make_build("b1", {{"a.bin", body + "old"}}));
  const Build next = make_build("b2", {{"a.bin", body + "new"}});
  next.publish_chunks(env.server);
  const auto plan = env.plan(next);
  // Damage one byte in the middle of the installed file, keeping its size.
  std::string damaged = read_file(env.root / "a.bin");
  damaged[3000] ^= 0x55;
  write_file(env.root / "a.bin", damaged);
  log::ScopedCapture log;
  Tracker tracker(progress::JobKind::Update);
  const int calls = env.remote.total_calls();
  ASSERT_TRUE(env.stage(plan, tracker));
  EXPECT_EQ(env.staged(next), next.contents);
  EXPECT_FALSE(log.contains("cannot reuse"));
  EXPECT_GT(tracker.local_done.load(), 0u);
  EXPECT_EQ(tracker.local_done.load(), tracker.local_total.load());
  // The damaged chunk and the changed tail: nothing else.
  EXPECT_LE(env.remote.total_calls() - calls, 3);
}

// A body that decodes to the chunk with one byte changed: the right size, the wrong digest.
void spoil(std::vector<std::uint8_t>& body, std::size_t size) {
  std::string plain(size, '\0');
  ASSERT_EQ(ZSTD_decompress(plain.data(), size, body.data(), body.size()), size);
  plain[0] ^= 1;
  const std::string packed = orvel_test::zstd(plain);
  body.assign(packed.begin(), packed.end());
}

TEST(Stage, AChunkFailingItsDigestIsFetchedUpToThreeTimes) {
  for (const int failures : {2, 3}) {
    SCOPED_TRACE(failures);
    StageEnv env;
    const Build b = make_build("b1", {{"a.bin", noise(2000, 1)}});
    b.publish_chunks(env.server);
    const auto& bad = b.manifest.chunks[1];
    env.remote.script = [&](std::string_view path, int before,
                            std::vector<std::uint8_t>& body) -> Status {
      if (path == path_of(b, bad.id) && before < failures) spoil(body, bad.size);
      return {};
    };
    log::ScopedCapture log;
    Tracker tracker(progress::JobKind::Install);
    auto staged = env.stage(env.plan(b), tracker);
    const std::string warning =
        fmt::format("chunk {} failed verification, downloading again", bad.id);
    int warnings = 0;
    for (const auto& line : log.lines())
      warnings += line.message == warning && line.target == "orvel_core::applier";
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(env.remote.calls(path_of(b, bad.id)), std::min(failures + 1, 3));
    if (failures == 2) {
      ASSERT_TRUE(staged) << staged.error().message();
      EXPECT_EQ(env.staged(b), b.contents);
      EXPECT_EQ(tracker.download_done.load(), static_cast<std::int64_t>(stored_total(b)))
          << "only the good body counts";
    } else {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().message(),
                Error::integrity(fmt::format("chunk {}", bad.id)).message());
    }
  }
}

TEST(Stage, ARemoteFailureIsNotTriedAgain) {
  StageEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(2000, 1)}});
  b.publish_chunks(env.server);
  const Hash32 gone = b.manifest.chunks[0].id;
  fs::remove(env.server / path_of(b, gone));
  auto staged = env.stage(env.plan(b));
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().is<error::HttpStatus>()) << staged.error().message();
  EXPECT_EQ(env.remote.calls(path_of(b, gone)), 1);
}

#ifdef ORVEL_FAULT_INJECTION
TEST(Stage, AWriteErrorWinsOverTheCancellationsItCausesButACancelWinsOverAll) {
  for (const bool cancel_too : {false, true}) {
    SCOPED_TRACE(cancel_too);
    StageEnv env;
    const Build b = make_build("b1", {{"a.bin", noise(20000, 1)}, {"b.bin", noise(20000, 2)}});
    b.publish_chunks(env.server);
    const auto plan = env.plan(b);
    CancelFlag cancel;
    env.remote.script = [&](std::string_view, int, std::vector<std::uint8_t>&) -> Status {
      if (cancel_too) cancel.raise();
      return {};
    };
    fault::ScopedFailure fail(fault::Op::Write, "b.bin", EIO);
    Tracker tracker(progress::JobKind::Install);
    auto staged = env.stage(plan, tracker, cancel, 4);
    ASSERT_FALSE(staged);
    if (cancel_too) {
      EXPECT_TRUE(staged.error().is<error::Cancelled>()) << staged.error().message();
    } else {
      orvel_test::expect_io(staged, error::IoOp::Write, env.staging(b) / "files/b.bin",
                            orvel_test::os_text(EIO));
    }
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Stage,
                                  AWriteErrorWinsOverTheCancellationsItCausesButACancelWinsOverAll)
#endif

TEST(Stage, OtherBuildsStagingFoldersAreDeletedButAStrayFileStays) {
  StageEnv env;
  const Build b = make_build("b3", {{"a.bin", noise(500, 1)}});
  b.publish_chunks(env.server);
  const fs::path staging_root = env.root / ".orvel/staging";
  write_file(staging_root / "b1/files/x", "old");
  write_file(staging_root / "b2/commit.json", "{}");
  write_file(staging_root / "stray.txt", "keep me");
  ASSERT_TRUE(env.stage(env.plan(b)));
  EXPECT_FALSE(fs::exists(staging_root / "b1"));
  EXPECT_FALSE(fs::exists(staging_root / "b2"));
  EXPECT_EQ(read_file(staging_root / "stray.txt"), "keep me");
}

#ifdef ORVEL_FAULT_INJECTION
// The staged files' names and the journal's must be durable before the first move.
TEST(Commit, FlushesTheStagedFoldersAndTheJournalsFolder) {
  StageEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(900, 1)}, {"sub/b.bin", noise(900, 2)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  ASSERT_TRUE(env.stage(plan));
  const std::vector<fs::path> folders{env.staging(b), env.staging(b) / "files",
                                      env.staging(b) / "files/sub", env.staging(b).parent_path()};
  std::vector<std::uint64_t> before;
  for (const auto& folder : folders)
    before.push_back(fault::flush_count(folder.native()));
  Tracker tracker(progress::JobKind::Install);
  ASSERT_TRUE(commit(env.installation, plan, "live", tracker));
  for (std::size_t i = 0; i < folders.size(); ++i)
    EXPECT_GT(fault::flush_count(folders[i].native()), before[i]) << folders[i];
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Commit, FlushesTheStagedFoldersAndTheJournalsFolder)
#endif

TEST(Commit, RefusesAnIncompleteStagingFolderAndWritesNothing) {
  StageEnv env;
  const Build b = make_build("b1", {{"a.bin", noise(900, 1)}, {"b.bin", noise(900, 2)}});
  b.publish_chunks(env.server);
  const auto plan = env.plan(b);
  ASSERT_TRUE(env.stage(plan));
  fs::resize_file(env.staging(b) / "files/b.bin", 10);
  Tracker tracker(progress::JobKind::Install);
  auto committed = commit(env.installation, plan, "live", tracker);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message(), "invalid data: staging is incomplete (b.bin)");
  EXPECT_FALSE(fs::exists(env.staging(b) / "commit.json"));
  EXPECT_FALSE(fs::exists(env.root / "a.bin"));
}

}  // namespace
}  // namespace orvel_core::applier
