#include "orvel/planner.h"
#include "orvel/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "orvel/chunker.h"
#include "orvel/hash.h"
#include "orvel/install.h"
#include "orvel/log.h"
#include "orvel/model.h"
#include "orvel/platform/file_ops.h"
#include "orvel/progress.h"
#include "planner_scan.h"  // the re-chunking step itself, to see what it keeps
#include "temp_dir.h"

namespace orvel_core::planner {
namespace {

using orvel_test::TempDir;
using orvel_test::write_file;

constexpr chunker::Sizes kSmall{64, 256, 1024};
constexpr std::string_view kGame = "orvel-test";

std::string random_text(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9e3779b97f4a7c15 + 1;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct FileSpec {
  std::string path;
  std::string content;
};

// A build as the publishing side makes it: files cut with the real chunker, a chunk table with
// one entry per distinct id (unless `extra_chunks` appends more), compressed JSON decoded back
// through the real manifest reader.
struct Build {
  std::vector<FileSpec> files;
  std::shared_ptr<const model::Manifest> manifest;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::string game;
  std::string id;

  Build(std::string build_id, std::vector<FileSpec> specs, std::string game_id = std::string(kGame))
      : files(std::move(specs)), game(std::move(game_id)), id(std::move(build_id)) {
    const auto cutter = *chunker::Cutter::create(kSmall);
    std::vector<std::string> chunk_json;
    std::map<Hash32, std::size_t> position;
    std::vector<std::string> file_json;
    std::uint64_t total = 0;
    for (const auto& f : files) {
      std::vector<std::size_t> refs;
      auto rest = bytes_of(f.content);
      while (!rest.empty()) {
        const auto piece = rest.first(cutter.cut(rest));
        rest = rest.subspan(piece.size());
        const Hash32 id = hash::blake3(piece);
        auto [it, added] = position.try_emplace(id, chunk_json.size());
        if (added) {
          chunk_json.push_back(fmt::format(R"({{"id":"{}","size":{},"stored":{}}})", id,
                                           piece.size(), piece.size() / 2 + 1));
        }
        refs.push_back(it->second);
      }
      file_json.push_back(fmt::format(R"({{"path":"{}","size":{},"hash":"{}","chunks":[{}]}})",
                                      f.path, f.content.size(), hash::blake3(f.content),
                                      fmt::join(refs, ",")));
      total += f.content.size();
    }
    const std::string json = fmt::format(
        R"({{"schema":1,"gameId":"{}","buildId":"{}","version":"1.0","platform":"macos",)"
        R"("createdAt":"2026-01-01T00:00:00Z","launch":{{"exe":"","args":[]}},)"
        R"("chunking":{{"algo":"fastcdc2020","min":{},"avg":{},"max":{}}},"totalSize":{},)"
        R"("files":[{}],"dirs":[],"chunks":[{}]}})",
        game, id, kSmall.min, kSmall.avg, kSmall.max, total, fmt::join(file_json, ","),
        fmt::join(chunk_json, ","));
    std::vector<std::uint8_t> packed(ZSTD_compressBound(json.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), json.data(), json.size(), 3));
    auto decoded = model::Manifest::decode(packed);
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message());
    manifest = std::make_shared<const model::Manifest>(std::move(*decoded));
    bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(packed));
  }

  const model::ManifestFile& file(std::string_view path) const {
    for (const auto& f : manifest->files) {
      if (f.path == path) return f;
    }
    ADD_FAILURE() << "no file " << path;
    return manifest->files.front();
  }
  Hash32 chunk_id(std::string_view path, std::size_t n) const {
    return manifest->chunks[file(path).chunks[n]].id;
  }
};

std::int64_t mtime_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void set_mtime(const std::filesystem::path& p, std::int64_t ns) {
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Writes the build's files into `root`.
void write_build(const TempDir& root, const Build& build) {
  for (const auto& f : build.files)
    write_file(root / f.path, f.content);
}

// Records `build` as installed in `root`, with the stamps of the files now on disk.
void record_installed(const TempDir& root, const Build& build) {
  install::InstallState state;
  state.schema = 1;
  state.game_id = build.game;
  state.build_id = build.id;
  state.version = "1.0";
  state.channel = "live";
  state.updated_at = "2026-01-01T00:00:00Z";
  for (const auto& f : build.files) {
    struct stat st {};
    if (::stat((root / f.path).c_str(), &st) != 0) continue;
    state.stamps[f.path] =
        install::FileStamp{static_cast<std::uint64_t>(st.st_size), mtime_of(root / f.path)};
  }
  auto written = install::Installation{root.path()}.write_installed(*build.bytes, state);
  ASSERT_TRUE(written.has_value()) << written.error().message();
}

// Overwrites a file with other bytes of the same size, keeping its modification time.
void change_keeping_stamp(const std::filesystem::path& p, std::size_t at) {
  const auto mtime = mtime_of(p);
  std::string content = orvel_test::read_file(p);
  content[at] = static_cast<char>(content[at] ^ 0x5a);
  write_file(p, content);
  set_mtime(p, mtime);
}

// Makes every open of the build's files in `root` fail, so a test can show none is attempted
// (a build without the seam's hooks cannot, and then only checks the results).
struct NoOpens {
#ifdef ORVEL_FAULT_INJECTION
  std::vector<std::unique_ptr<orvel::platform::fault::ScopedFailure>> failures;
  NoOpens(const TempDir& root, const Build& build) {
    for (const auto& f : build.files) {
      failures.push_back(std::make_unique<orvel::platform::fault::ScopedFailure>(
          orvel::platform::fault::Op::Open, (root / f.path).string(), EIO));
    }
  }
#else
  NoOpens(const TempDir&, const Build&) {}
#endif
};

struct Job {
  CancelFlag cancel;
  progress::Tracker tracker{progress::JobKind::Update};
  std::vector<std::filesystem::path> source_roots;
  std::size_t threads = 4;
  bool repair = false;

  Result<Plan> plan(const TempDir& root, const Build& target) {
    return planner::plan(install::Installation{root.path()}, target.manifest, target.bytes,
                         PlanOptions{cancel, tracker, source_roots, threads, repair});
  }
};

// The paths of the planned files, in plan order.
std::vector<std::string> planned_paths(const Plan& p) {
  std::vector<std::string> out;
  for (const auto& f : p.files)
    out.push_back(p.manifest->files[f.index].path);
  return out;
}

const ChunkJob* job_for(const Plan& p, const Hash32& id) {
  for (const auto& job : p.jobs) {
    if (p.manifest->chunks[job.chunk].id == id) return &job;
  }
  return nullptr;
}

using Paths = std::vector<std::string>;

// Three files installed; the new build changes only b.bin.
struct UpdateFixture {
  TempDir root;
  Build old_build{"b-1",
                  {{"a.bin", random_text(1, 5000)},
                   {"b.bin", random_text(2, 6000)},
                   {"dir/c.bin", random_text(3, 3000)}}};
  Build new_build{"b-2",
                  {{"a.bin", random_text(1, 5000)},
                   {"b.bin", random_text(2, 3000) + random_text(22, 3500)},
                   {"dir/c.bin", random_text(3, 3000)}}};
  UpdateFixture() {
    write_build(root, old_build);
    record_installed(root, old_build);
  }
};

TEST(Planner, StampCurrentUpdateOpensNoFile) {
  UpdateFixture fx;
  // Content changed behind the stamp's back: only reading the file could notice.
  change_keeping_stamp(fx.root / "a.bin", 100);
  // Any attempt to open a game file would fail and be logged.
  NoOpens no_opens(fx.root, fx.new_build);
  log::ScopedCapture log;
  Job run;
  auto p = run.plan(fx.root, fx.new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(planned_paths(*p), Paths{"b.bin"});
  EXPECT_EQ(p->files_intact, 2u);
  EXPECT_EQ(run.tracker.phase(), progress::Phase::Preparing);
  EXPECT_EQ(run.tracker.check_total.load(), 0u);
  // The old b.bin still holds its first 3000 bytes, which the new version begins with: the
  // installed manifest names those chunks, and they are offered from the old file.
  const auto* first = job_for(*p, fx.new_build.chunk_id("b.bin", 0));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->source.has_value());
  EXPECT_EQ(first->source->root, nullptr);
  EXPECT_EQ(first->source->path, "b.bin");
  EXPECT_EQ(first->source->offset, 0u);
  EXPECT_EQ(p->build_size, 6500u);
  EXPECT_TRUE(p->deletes.empty());
  EXPECT_EQ(p->manifest, fx.new_build.manifest);
  EXPECT_EQ(p->manifest_bytes, fx.new_build.bytes);
}

TEST(Planner, RepairHashesEveryMatchingFileAndFindsASameSizeChange) {
  UpdateFixture fx;
  change_keeping_stamp(fx.root / "a.bin", 4000);
  Job run;
  run.repair = true;
  auto p = run.plan(fx.root, fx.new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(planned_paths(*p), (Paths{"a.bin", "b.bin"}));
  EXPECT_EQ(p->files_intact, 1u);
  EXPECT_EQ(run.tracker.phase(), progress::Phase::Verifying);
  // a.bin and dir/c.bin are hashed; b.bin is an older version and rebuilt unread.
  EXPECT_EQ(run.tracker.check_total.load(), 8000u);
  EXPECT_EQ(run.tracker.check_done.load(), 8000u);
  // The damaged file still offers its chunks (staging rejects the damaged one by its digest);
  // the chunk that holds the damaged byte is among them.
  const auto& a = fx.new_build.file("a.bin");
  std::uint64_t offset = 0;
  for (std::size_t n = 0; n < a.chunks.size(); ++n) {
    const auto& chunk = fx.new_build.manifest->chunks[a.chunks[n]];
    const auto* job = job_for(*p, chunk.id);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->source.has_value());
    EXPECT_EQ(job->source->path, "a.bin");
    EXPECT_EQ(job->source->offset, offset);
    offset += chunk.size;
  }
}

TEST(Planner, TouchedModificationTimeCostsOneHashAndNoRebuild) {
  UpdateFixture fx;
  set_mtime(fx.root / "dir/c.bin", mtime_of(fx.root / "dir/c.bin") - 5'000'000'000);
  Job run;
  auto p = run.plan(fx.root, fx.new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(planned_paths(*p), Paths{"b.bin"});
  EXPECT_EQ(p->files_intact, 2u);
  EXPECT_EQ(run.tracker.phase(), progress::Phase::Verifying);
  EXPECT_EQ(run.tracker.check_total.load(), 3000u);
  EXPECT_EQ(run.tracker.check_done.load(), 3000u);
}

TEST(Planner, FilesThatNeedNoReadingAreDecidedByTheirStatus) {
  UpdateFixture fx;
  std::filesystem::remove(fx.root / "a.bin");
  std::filesystem::remove(fx.root / "dir/c.bin");
  std::filesystem::create_directories(fx.root / "dir/c.bin");  // a folder where a file belongs
  Job run;
  run.threads = 0;
  auto p = run.plan(fx.root, fx.new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(planned_paths(*p), (Paths{"a.bin", "b.bin", "dir/c.bin"}));
  EXPECT_EQ(p->files_intact, 0u);
  EXPECT_EQ(run.tracker.check_total.load(), 0u);
  EXPECT_EQ(p->build_size, 5000u + 6500u + 3000u);
}

TEST(Planner, SharedChunksBecomeOneJobWithEveryDestination) {
  TempDir root;
  // Zeros cut at the maximum chunk size: one.bin holds the same 1024-byte chunk three times,
  // two.bin once more.
  const std::string zeros(1024, '\0');
  Build build{
      "b-1",
      {{"one.bin", zeros + zeros + zeros}, {"own.bin", random_text(8, 3000)}, {"two.bin", zeros}}};
  Job run;
  auto p = run.plan(root, build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_EQ(p->files.size(), 3u);

  const auto* zero_job = job_for(*p, hash::blake3(zeros));
  ASSERT_NE(zero_job, nullptr);
  const std::vector<Dest> zero_dests = {{0, 0}, {0, 1024}, {0, 2048}, {2, 0}};
  EXPECT_EQ(zero_job->dests, zero_dests);

  std::uint64_t stored = 0;
  std::set<Hash32> seen;
  for (const auto& job : p->jobs) {
    EXPECT_FALSE(job.source.has_value());
    EXPECT_TRUE(seen.insert(p->manifest->chunks[job.chunk].id).second);
    stored += p->manifest->chunks[job.chunk].stored;
  }
  EXPECT_EQ(p->download_stored, stored);
  EXPECT_EQ(p->reuse_size, 0u);
  EXPECT_TRUE(p->deletes.empty());
  // Every byte of every planned file is covered exactly once.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> at;
  for (const auto& job : p->jobs) {
    for (const auto& d : job.dests)
      at[{d.file, d.offset}] = p->manifest->chunks[job.chunk].size;
  }
  std::uint64_t covered = 0;
  for (const auto& [key, size] : at)
    covered += size;
  EXPECT_EQ(covered, p->build_size);
}

TEST(Planner, FreshInstallOverPresentFilesRechunksThemAndPrefersIntactSources) {
  TempDir root;
  const std::string head = random_text(10, 2000);
  Build build{"b-1",
              {{"keep.bin", head + random_text(11, 3000)},
               {"changed.bin", head + random_text(12, 4000)},
               {"new.bin", head.substr(0, 1500) + random_text(13, 1000)}}};
  write_file(root / "keep.bin", build.files[0].content);
  // changed.bin holds the same head (so the same leading chunks) and other bytes after it.
  write_file(root / "changed.bin", head + random_text(14, 1000));
  Job run;
  auto p = run.plan(root, build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(planned_paths(*p), (Paths{"changed.bin", "new.bin"}));
  EXPECT_EQ(p->files_intact, 1u);
  EXPECT_EQ(run.tracker.check_total.load(), 5000u + 3000u);
  EXPECT_TRUE(p->deletes.empty());

  // The head's first chunk lies in keep.bin (intact) and in changed.bin (re-chunked): the
  // intact file wins.
  const auto* first = job_for(*p, build.chunk_id("new.bin", 0));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->source.has_value());
  EXPECT_EQ(first->source->path, "keep.bin");
  EXPECT_EQ(first->source->offset, 0u);

  // The new tail of changed.bin is nowhere on disk: downloaded.
  const auto& changed = build.file("changed.bin");
  const auto* last = job_for(*p, build.manifest->chunks[changed.chunks.back()].id);
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->source.has_value());
  EXPECT_GT(p->reuse_size, 0u);
  EXPECT_GT(p->download_stored, 0u);
}

TEST(Planner, RechunkedRegionsOfAResizedFileBecomeSources) {
  TempDir root;
  const std::string a = random_text(20, 3000), b = random_text(21, 3000);
  Build old_build{"b-1", {{"data.bin", a + b}}};
  Build new_build{"b-2", {{"data.bin", a + random_text(22, 2000) + b}}};
  write_build(root, old_build);
  record_installed(root, old_build);
  // The user cut the file down: no longer the installed size, so its content is unknown.
  const std::string on_disk = b + random_text(23, 100);
  write_file(root / "data.bin", on_disk);
  Job run;
  auto p = run.plan(root, new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_EQ(planned_paths(*p), Paths{"data.bin"});
  EXPECT_EQ(run.tracker.check_total.load(), 3100u);

  // Where the chunks of the file on disk lie, cut independently here.
  const auto cutter = *chunker::Cutter::create(kSmall);
  std::map<Hash32, std::uint64_t> on_disk_at;
  std::uint64_t offset = 0;
  for (auto rest = bytes_of(on_disk); !rest.empty();) {
    const auto piece = rest.first(cutter.cut(rest));
    on_disk_at.try_emplace(hash::blake3(piece), offset);
    offset += piece.size();
    rest = rest.subspan(piece.size());
  }
  std::size_t reused = 0;
  for (const auto& job : p->jobs) {
    const auto found = on_disk_at.find(p->manifest->chunks[job.chunk].id);
    if (found == on_disk_at.end()) {
      EXPECT_FALSE(job.source.has_value());
      continue;
    }
    ASSERT_TRUE(job.source.has_value());
    EXPECT_EQ(job.source->path, "data.bin");
    EXPECT_EQ(job.source->offset, found->second);
    ++reused;
  }
  // Chunk boundaries fall back into step a little way into b, so most of b is reused.
  EXPECT_GE(reused, 2u);
}

// A re-chunked file is cut whole, but only the first place of each chunk the build has is kept:
// what it costs in memory follows the build, not the size of the file on disk.
TEST(Planner, RechunkingKeepsOnlyThePlacesOfChunksTheBuildHas) {
  const std::string head = random_text(40, 3000);
  const Build build{"b-1", {{"data.bin", head + random_text(41, 3000)}}};
  detail::ChunkIds wanted;
  for (const auto& chunk : build.manifest->chunks)
    wanted.insert(chunk.id);
  struct Row {
    std::string name;
    std::string on_disk;
  };
  const Row rows[] = {
      {"none of its chunks", random_text(42, 256 * 1024)},
      {"its head twice among other bytes",
       head + random_text(43, 128 * 1024) + head + random_text(44, 128 * 1024)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir root;
    write_file(root / "data.bin", row.on_disk);
    // What the file holds, cut independently: every piece, and the first place of each piece the
    // build has.
    const auto cutter = *chunker::Cutter::create(kSmall);
    std::size_t pieces = 0;
    std::set<Hash32> seen;
    std::vector<std::pair<Hash32, std::uint64_t>> usable;
    std::uint64_t offset = 0;
    for (auto rest = bytes_of(row.on_disk); !rest.empty(); ++pieces) {
      const auto piece = rest.first(cutter.cut(rest));
      const Hash32 id = hash::blake3(piece);
      if (wanted.contains(id) && seen.insert(id).second) usable.emplace_back(id, offset);
      offset += piece.size();
      rest = rest.subspan(piece.size());
    }
    ASSERT_GT(pieces, 500u);

    CancelFlag cancel;
    progress::Tracker tracker{progress::JobKind::Install};
    auto tree = fsutil::Tree::open(root.path(), error::IoOp::Open);
    ASSERT_TRUE(tree);
    const auto outcome = detail::scan_file(*tree, build.file("data.bin"),
                                           {detail::FileCheck::Rechunk, row.on_disk.size()},
                                           build.manifest->chunking, wanted, cancel, tracker);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_FALSE(outcome->intact);
    EXPECT_EQ(outcome->chunks.size(), usable.size()) << "kept of " << pieces << " pieces cut";
    EXPECT_TRUE(outcome->chunks == usable) << "each at its first place";
    EXPECT_EQ(tracker.check_done.load(), row.on_disk.size()) << "the whole file was cut";
  }
}

TEST(Planner, SourceRootsServeOnlyTheSameGame) {
  TempDir root, same_game, other_game, no_game;
  const std::string content = random_text(30, 4000);
  Build target{"b-2", {{"x.bin", content}}};
  Build same{"b-1", {{"y.bin", content}}};
  Build other{"b-1", {{"x.bin", content}}, "other-game"};
  write_build(same_game, same);
  record_installed(same_game, same);
  write_build(other_game, other);
  record_installed(other_game, other);
  write_file(no_game / "x.bin", content);

  Job run;
  run.source_roots = {other_game.path(), no_game.path(), same_game.path()};
  auto p = run.plan(root, target);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_FALSE(p->jobs.empty());
  for (const auto& job : p->jobs) {
    ASSERT_TRUE(job.source.has_value());
    ASSERT_NE(job.source->root, nullptr);
    EXPECT_EQ(*job.source->root, same_game.path());
    EXPECT_EQ(job.source->path, "y.bin");
  }
  // Every source of one folder shares one path object.
  EXPECT_EQ(p->jobs.front().source->root, p->jobs.back().source->root);
  EXPECT_EQ(p->download_stored, 0u);
  EXPECT_EQ(p->reuse_size, 4000u);

  Job foreign_only;
  foreign_only.source_roots = {other_game.path(), no_game.path()};
  auto q = foreign_only.plan(root, target);
  ASSERT_TRUE(q.has_value());
  for (const auto& job : q->jobs)
    EXPECT_FALSE(job.source.has_value());
}

TEST(Planner, DeletesOnlyInstalledFilesTheBuildDrops) {
  TempDir root;
  Build old_build{"b-1",
                  {{"Keep.bin", random_text(40, 500)}, {"Gone/Old.bin", random_text(41, 500)}}};
  Build new_build{"b-2", {{"Keep.bin", random_text(40, 500)}}};
  write_build(root, old_build);
  record_installed(root, old_build);
  write_file(root / "user-notes.txt", "mine");
  Job run;
  auto p = run.plan(root, new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->deletes, Paths{"Gone/Old.bin"});
  EXPECT_EQ(p->files_intact, 1u);
}

// Linux disks are case-sensitive, so a file renamed only in letter case cannot be found under
// both spellings here. The fixture puts the file where a case-insensitive disk would find it (the
// new spelling) while the installed manifest and stamps keep the old one: the lookup must still
// pair them by their lower-cased paths.
TEST(Planner, PathsDifferingOnlyInCaseAreOneFile) {
  TempDir root;
  const std::string content = random_text(50, 2500);
  Build old_build{"b-1", {{"Data/Map.BIN", content}, {"other.bin", random_text(51, 10)}}};
  Build new_build{"b-2", {{"data/map.bin", content}}};
  write_build(root, old_build);
  record_installed(root, old_build);
  std::filesystem::rename(root / "Data", root / "data");
  std::filesystem::rename(root / "data/Map.BIN", root / "data/map.bin");
  // Renaming kept the modification time, so the stamp recorded under "Data/Map.BIN" matches.
  NoOpens no_opens(root, new_build);
  Job run;
  auto p = run.plan(root, new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->files_intact, 1u);
  EXPECT_TRUE(p->files.empty());
  EXPECT_EQ(p->deletes, Paths{"other.bin"});
}

#ifdef ORVEL_FAULT_INJECTION
TEST(Planner, UnreadableFileIsLoggedAndRebuilt) {
  UpdateFixture fx;
  // A file of another size than installed is re-chunked; its open fails as a permission problem
  // would.
  write_file(fx.root / "dir/c.bin", random_text(60, 3001));
  orvel::platform::fault::ScopedFailure denied(orvel::platform::fault::Op::Open,
                                               (fx.root / "dir/c.bin").string(), EACCES);
  log::ScopedCapture log;
  Job run;
  auto p = run.plan(fx.root, fx.new_build);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(planned_paths(*p), (Paths{"b.bin", "dir/c.bin"}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, text::kLogTarget);
  EXPECT_EQ(lines[0].message,
            fmt::format("could not read dir/c.bin: could not open {}: {} (os error {}); it will be "
                        "rebuilt",
                        (fx.root / "dir/c.bin").string(), std::strerror(EACCES), EACCES));
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Planner, UnreadableFileIsLoggedAndRebuilt)
#endif

TEST(Planner, UnsupportedChunkingSettingsRebuildFilesOfUnknownContent) {
  TempDir root;
  Build build{"b-1", {{"a.bin", random_text(61, 900)}}};
  write_build(root, build);
  // Only a manifest made by hand can carry such settings: decoding refuses them.
  auto odd = std::make_shared<model::Manifest>(*build.manifest);
  odd->chunking.algo = "fastcdc";
  log::ScopedCapture log;
  Job run;
  auto p = planner::plan(install::Installation{root.path()}, odd, build.bytes,
                         PlanOptions{run.cancel, run.tracker, {}, 2, false});
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(planned_paths(*p), Paths{"a.bin"});
  EXPECT_TRUE(
      log.contains("could not read a.bin: invalid data: unsupported chunking settings "
                   "Chunking { algo: \"fastcdc\", min: 64, avg: 256, max: 1024 }; it will "
                   "be rebuilt"));
}

TEST(Planner, UnreadableInstallStateFailsThePlan) {
  UpdateFixture fx;
  std::filesystem::remove(fx.root / ".orvel/state.json");
  std::filesystem::create_directories(fx.root / ".orvel/state.json");
  Job run;
  auto p = run.plan(fx.root, fx.new_build);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind(), error::Kind::Io);
  EXPECT_EQ(run.tracker.check_total.load(), 0u);
}

TEST(Planner, StateOfAnotherGameCountsAsNone) {
  TempDir root;
  Build mine{"b-1", {{"a.bin", random_text(70, 700)}}};
  write_build(root, mine);
  record_installed(root, Build{"b-1", {{"a.bin", random_text(70, 700)}}, "other-game"});
  Job run;
  auto p = run.plan(root, mine);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  // Nothing is known of the file: re-chunked, found intact, nothing deleted.
  EXPECT_EQ(p->files_intact, 1u);
  EXPECT_EQ(run.tracker.check_total.load(), 700u);
}

TEST(Planner, CancelStopsThePlan) {
  UpdateFixture fx;
  for (const bool repair : {true, false}) {
    Job run;
    run.repair = repair;  // with files to hash, and with none
    run.cancel.raise();
    auto p = run.plan(fx.root, fx.new_build);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().is<error::Cancelled>());
  }
}

TEST(Planner, EstimateCountsStoredBytesOfChunksTheInstalledBuildLacks) {
  const std::string shared = random_text(80, 3000);
  Build installed{"b-1", {{"a.bin", shared}}};
  Build target{"b-2", {{"a.bin", shared}, {"b.bin", random_text(81, 2000)}}};
  std::uint64_t all = 0, fresh = 0;
  for (const auto& chunk : target.manifest->chunks)
    all += chunk.stored;
  for (const auto c : target.file("b.bin").chunks)
    fresh += target.manifest->chunks[c].stored;

  EXPECT_EQ(estimate(nullptr, *target.manifest).download_bytes, all);
  EXPECT_EQ(estimate(target.manifest.get(), *target.manifest).download_bytes, 0u);
  EXPECT_EQ(estimate(installed.manifest.get(), *target.manifest).download_bytes, fresh);

  // An id listed twice in the target's table counts twice.
  model::Manifest doubled = *target.manifest;
  doubled.chunks.push_back(doubled.chunks.back());
  EXPECT_EQ(estimate(installed.manifest.get(), doubled).download_bytes,
            fresh + doubled.chunks.back().stored);
}

}  // namespace
}  // namespace orvel_core::planner
