// Power cuts: what the seam's power-cut model keeps of unflushed changes, and the engine's jobs
// (install, update, repair) cut at every file operation. After a cut the folder is rewritten to
// what the storage device holds; the restart must then find the old or the new build with an
// install state true to it, and the job run again must finish the new build.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_fixture.h"
#include "fault_hooks.h"
#include "orvel/applier.h"
#include "orvel/engine.h"
#include "orvel/install.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/power_cut.h"
#include "orvel/remote.h"
#include "temp_dir.h"

#ifdef ORVEL_FAULT_INJECTION

namespace orvel_core {
namespace {

namespace fs = std::filesystem;
namespace platform = orvel::platform;
using orvel_test::Build;
using orvel_test::kRunnable;
using orvel_test::make_build;
using orvel_test::noise;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;
using platform::fault::Loss;
using platform::fault::PowerCut;
using Tree = std::map<std::string, std::string>;

// Files (path → content, runnable ones marked) and folders (path + "/") below `root`; empty when
// a cut left no `root` at all.
Tree tree_of(const fs::path& root) {
  if (!fs::exists(root)) return {};
  return orvel_test::tree_of(root, {.folders = true, .runnable = true});
}

// --- The model ---------------------------------------------------------------------------------

// Seam calls as the engine makes them; each fails the test when the seam fails.
struct Seam {
  static platform::FileHandle open(const fs::path& p, int flags) {
    platform::FileHandle f;
    EXPECT_EQ(platform::open_file(p.c_str(), flags, 0644, f), 0) << p;
    return f;
  }
  static void write(const platform::FileHandle& f, std::string_view bytes) {
    std::size_t written = 0;
    EXPECT_EQ(platform::write_some(f.get(), bytes.data(), bytes.size(), written), 0);
    EXPECT_EQ(written, bytes.size());
  }
  static void create(const fs::path& p, std::string_view bytes) {
    write(open(p, O_WRONLY | O_CREAT | O_TRUNC), bytes);
  }
  static void append(const fs::path& p, std::string_view bytes) {
    write(open(p, O_WRONLY | O_APPEND), bytes);
  }
  static void flush(const fs::path& p) {
    // The seam opens a folder only when asked for one.
    const int flags = fs::is_directory(p) ? O_RDONLY | O_DIRECTORY : O_RDONLY;
    EXPECT_EQ(platform::full_flush(open(p, flags).get()), 0) << p;
  }
  static void rename(const fs::path& from, const fs::path& to) {
    EXPECT_EQ(platform::rename_file(from.c_str(), to.c_str()), 0);
  }
  static void mkdir(const fs::path& p) { EXPECT_EQ(platform::make_folder(p.c_str(), 0755), 0); }
};

TEST(PowerCut, KeepsOnlyWhatWasFlushedOfNamesAndData) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> act;
    Loss loss;
    Tree expected;
  };
  const Tree start{{"a.txt", "old"}, {"d/", ""}, {"d/b.txt", "bee"}};
  const std::vector<Case> cases{
      {"a flushed file whose folder was not flushed is gone",
       [](const fs::path& r) {
         Seam::create(r / "new.txt", "new");
         Seam::flush(r / "new.txt");
       },
       Loss::Unflushed, start},
      {"a flushed file in a flushed folder stays",
       [](const fs::path& r) {
         Seam::create(r / "new.txt", "new");
         Seam::flush(r / "new.txt");
         Seam::flush(r);
       },
       Loss::Unflushed,
       [&] {
         Tree t = start;
         t["new.txt"] = "new";
         return t;
       }()},
      {"a file whose name was flushed but not its data is empty",
       [](const fs::path& r) {
         Seam::create(r / "new.txt", "new");
         Seam::flush(r);
       },
       Loss::Unflushed,
       [&] {
         Tree t = start;
         t["new.txt"] = "";
         return t;
       }()},
      {"unflushed writes over flushed data are dropped",
       [](const fs::path& r) {
         Seam::create(r / "a.txt", "replaced");
         Seam::append(r / "d/b.txt", " and more");
       },
       Loss::Unflushed, start},
      {"a rename, a removal and a new folder come undone without a folder flush",
       [](const fs::path& r) {
         Seam::rename(r / "a.txt", r / "d/a.txt");
         EXPECT_EQ(platform::remove_file((r / "d/b.txt").c_str()), 0);
         Seam::mkdir(r / "e");
         Seam::flush(r / "e");
       },
       Loss::Unflushed, start},
      {"a rename is durable where the folders were flushed",
       [](const fs::path& r) {
         Seam::rename(r / "a.txt", r / "d/a.txt");
         Seam::flush(r / "d");
         Seam::flush(r);
       },
       Loss::Unflushed,
       {{"d/", ""}, {"d/a.txt", "old"}, {"d/b.txt", "bee"}}},
      {"a folder made and flushed needs its parent flushed too",
       [](const fs::path& r) {
         Seam::mkdir(r / "e");
         Seam::create(r / "e/f.txt", "f");
         Seam::flush(r / "e/f.txt");
         Seam::flush(r / "e");
       },
       Loss::Unflushed, start},
      {"with the names kept an unflushed new file keeps a prefix of its writes",
       [](const fs::path& r) { Seam::create(r / "new.txt", "new"); }, Loss::NamesKept,
       [&] {
         Tree t = start;
         t["new.txt"] = "?";  // checked as a prefix below
         return t;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "root";
    write_file(root / "a.txt", "old");
    write_file(root / "d/b.txt", "bee");
    PowerCut cut(root);
    c.act(root);
    cut.restore(c.loss, 7);
    Tree got = tree_of(root);
    if (c.expected.contains("new.txt") && c.expected.at("new.txt") == "?") {
      ASSERT_TRUE(got.contains("new.txt"));
      EXPECT_TRUE(std::string("new").starts_with(got["new.txt"])) << got["new.txt"];
      got["new.txt"] = "?";
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(PowerCut, AnUnflushedAppendSurvivesCutAtAnyByte) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "log", "line 1\n");
  std::set<std::string> seen;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    PowerCut cut(root);
    Seam::append(root / "log", "line 2\n");
    Seam::append(root / "log", "line 3\n");
    cut.restore(Loss::TornData, seed);
    const std::string log = read_file(root / "log");
    EXPECT_TRUE(std::string("line 1\nline 2\nline 3\n").starts_with(log)) << log;
    EXPECT_TRUE(log.starts_with("line 1\n")) << log;
    seen.insert(log);
    write_file(root / "log", "line 1\n");
  }
  EXPECT_GE(seen.size(), 6u) << "the cut should land at many bytes";
}

TEST(PowerCut, StopsEveryOperationFromTheCutOn) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "a.txt", "old");
  PowerCut cut(root);
  cut.cut_at(2);
  platform::FileHandle f;
  ASSERT_EQ(platform::open_file((root / "a.txt").c_str(), O_WRONLY, 0, f), 0);
  EXPECT_FALSE(cut.cut_happened());
  std::size_t written = 0;
  EXPECT_EQ(platform::write_some(f.get(), "new", 3, written), EIO);
  EXPECT_EQ(platform::remove_file((root / "a.txt").c_str()), EIO);
  EXPECT_TRUE(cut.cut_happened());
  EXPECT_EQ(cut.operations(), 3u);
  EXPECT_EQ(read_file(root / "a.txt"), "old");
  f.reset();
  // A root made during the recording is durable only once its parent was flushed.
  const fs::path made = dir / "made";
  {
    PowerCut unflushed(made);
    Seam::mkdir(made);
    unflushed.restore(Loss::Unflushed, 1);
    EXPECT_FALSE(fs::exists(made));
  }
  PowerCut flushed(made);
  Seam::mkdir(made);
  Seam::flush(dir.path());
  flushed.restore(Loss::Unflushed, 1);
  EXPECT_TRUE(fs::is_directory(made));
}

// --- The engine --------------------------------------------------------------------------------

// A build as the folder should hold it: its files and folders, and the install state's build.
struct Expected {
  std::string what;
  Tree tree;
  std::optional<std::string> build_id;  // none: no install state
  bool stamps_true = true;              // the state's stamps match the files
};

Tree tree_of_build(const Build& b) {
  Tree t;
  for (const auto& f : b.manifest.files) {
    const std::string& path = f.path;
    t[path] = b.contents.at(path) + (f.x ? std::string(kRunnable) : "");
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      t[path.substr(0, slash) + "/"] = "";
  }
  for (const auto& d : b.manifest.dirs)
    t[d + "/"] = "";
  return t;
}

// Copies a folder with its files' modification times, so that recorded stamps still match.
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_regular_file()) {
      fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
    }
  }
}

struct PowerEnv {
  TempDir dir;
  fs::path server = dir / "server";
  fs::path root = dir / "game";
  install::Installation installation{root};
  remote::DirRemote remote{server.string()};

  Result<engine::JobSummary> run(const Build& b, progress::JobKind kind) {
    b.publish_chunks(server);
    engine::JobOptions options;
    options.channel = "live";
    options.download_workers = 2;
    options.threads = 2;
    options.margin = 0;
    options.kind = kind;
    return engine::run_job(installation, remote, std::make_shared<model::Manifest>(b.manifest),
                           std::make_shared<std::vector<std::uint8_t>>(b.raw), options, {}, {});
  }

  // Why the folder is not `e`; empty when it is.
  std::string differs(const Expected& e) const {
    if (tree_of(root) != e.tree) return "the files are not those of " + e.what;
    auto state = installation.read_state();
    if (!state) return "state.json cannot be read: " + state.error().message();
    if (!*state) return e.build_id ? "state.json is missing" : "";
    if (!e.build_id) return "state.json names " + (*state)->build_id + " over no build";
    if ((*state)->build_id != *e.build_id) {
      return "state.json names " + (*state)->build_id + " over " + e.what;
    }
    if (!e.stamps_true) return "";
    std::set<std::string> files;
    for (const auto& [path, content] : e.tree)
      if (!path.ends_with('/')) files.insert(path);
    for (const auto& [path, stamp] : (*state)->stamps) {
      if (!files.erase(path)) return "state.json lists " + path + ", not a file of the build";
      if (orvel_test::stamp_at(root / path) != stamp)
        return "state.json's stamp of " + path + " is wrong";
    }
    return files.empty() ? "" : "state.json lacks " + *files.begin();
  }
};

struct Scenario {
  std::string name;
  progress::JobKind kind;
  const Build& target;
  Expected before, after;
  std::function<void()> prepare;  // puts the folder into its starting state
};

Build v1_build() {
  return make_build("b1",
                    {{"game", "#!/bin/sh\necho one\n", true},
                     {"data/p0.bin", noise(3000, 0)},
                     {"data/p1.bin", noise(3000, 1)},
                     {"data/p2.bin", noise(2500, 2)},
                     {"data/x/inner.bin", noise(1500, 3)},
                     {"misc", "a file that becomes a folder"},
                     {"old/gone.txt", "dropped by b2"},
                     {"empty.txt", ""}},
                    {"saves"}, "game");
}

Build v2_build() {
  std::string p1 = noise(3000, 1);
  p1.replace(1200, 300, noise(300, 11));
  return make_build("b2",
                    {{"game", "#!/bin/sh\necho two\n", true},
                     {"data/p0.bin", noise(3000, 0)},
                     {"data/p1.bin", p1},
                     {"data/p2.bin", noise(2800, 12)},
                     {"data/x", "a folder that became a file"},
                     {"misc/inside.txt", "inside the new folder"},
                     {"new/deep/fresh.bin", noise(2000, 13)},
                     {"empty.txt", ""}},
                    {"saves"}, "game");
}

// Cuts the scenario's job at its file operations, each cut with one of the loss models in turn:
// every third operation while it stages, every one of the last 80 (commit, apply and the removal
// of the journal), and after it ended with each model. Checks the restart and the next run.
void check_power_cuts(PowerEnv& env, const Scenario& s) {
  s.prepare();
  std::uint64_t total;
  {
    PowerCut counting(env.root);
    auto done = env.run(s.target, s.kind);
    ASSERT_TRUE(done) << done.error().message();
    total = counting.operations();
  }
  ASSERT_GT(total, 100u);
  constexpr Loss kLosses[] = {Loss::Unflushed, Loss::TornData, Loss::NamesKept};
  std::vector<std::pair<std::uint64_t, Loss>> cuts;
  const std::uint64_t dense_from = total - 80;
  for (std::uint64_t n = 1; n <= total; n += n < dense_from ? 3 : 1)
    cuts.emplace_back(n, kLosses[cuts.size() % 3]);
  for (const Loss loss : kLosses)
    cuts.emplace_back(total + 1, loss);

  std::map<std::string, int> outcomes;
  for (const auto& [n, loss] : cuts) {
    SCOPED_TRACE(s.name + ": power cut at operation " + std::to_string(n) + " of " +
                 std::to_string(total) + ", loss model " + std::to_string(static_cast<int>(loss)));
    s.prepare();
    {
      PowerCut cut(env.root);
      // A cut after the job's end is no cut during it: how many operations a job takes varies a
      // little with how its complete files happened to be grouped for flushing.
      if (n <= total) cut.cut_at(n);
      auto cut_run = env.run(s.target, s.kind);
      if (n > total) {
        // The job reported success: a power cut now must not take any of it back.
        ASSERT_TRUE(cut_run) << cut_run.error().message();
        ASSERT_FALSE(cut.cut_happened());
      }
      cut.restore(loss, n);
    }
    if (n > total) {
      ASSERT_EQ(env.differs(s.after), "") << "after the job reported success";
    }
    // The restart: an interrupted update is finished, else the old build stands.
    auto recovered = applier::recover(env.installation);
    ASSERT_TRUE(recovered) << recovered.error().message();
    const std::string not_before = env.differs(s.before);
    const std::string not_after = env.differs(s.after);
    ASSERT_TRUE(not_before.empty() || not_after.empty()) << not_before << "; " << not_after;
    ++outcomes[not_after.empty() ? "after" : "before"];
    auto again = env.run(s.target, s.kind);
    ASSERT_TRUE(again) << again.error().message();
    ASSERT_EQ(env.differs(s.after), "") << "after the job ran again";
  }
  // The cuts reached both sides of the commit.
  EXPECT_GT(outcomes["before"], 10);
  EXPECT_GT(outcomes["after"], 10);
}

Expected expected_of(const Build& b, std::string what) {
  return {std::move(what), tree_of_build(b), b.manifest.build_id};
}

TEST(PowerLoss, AnInstallCutAtAnyOperationLeavesNothingOrTheBuild) {
  PowerEnv env;
  const Build v1 = v1_build();
  const Scenario s{"install",
                   progress::JobKind::Install,
                   v1,
                   {"no build", {}, std::nullopt},
                   expected_of(v1, "b1"),
                   [&] { fs::remove_all(env.root); }};
  check_power_cuts(env, s);
}

TEST(PowerLoss, AnUpdateCutAtAnyOperationLeavesTheOldOrTheNewBuild) {
  PowerEnv env;
  const Build v1 = v1_build(), v2 = v2_build();
  ASSERT_TRUE(env.run(v1, progress::JobKind::Install));
  const fs::path installed = env.dir / "installed-b1";
  copy_tree(env.root, installed);
  const Scenario s{
      "update", progress::JobKind::Update, v2, expected_of(v1, "b1"), expected_of(v2, "b2"), [&] {
        copy_tree(installed, env.root);
      }};
  check_power_cuts(env, s);
}

TEST(PowerLoss, ARepairCutAtAnyOperationLeavesTheDamageOrTheRepairedBuild) {
  PowerEnv env;
  const Build v1 = v1_build();
  ASSERT_TRUE(env.run(v1, progress::JobKind::Install));
  std::string damaged = noise(3000, 1);
  damaged[100] ^= 1;
  write_file(env.root / "data/p1.bin", damaged);
  fs::remove(env.root / "data/p0.bin");
  const fs::path broken = env.dir / "broken-b1";
  copy_tree(env.root, broken);
  Expected before{"the damaged b1", tree_of(env.root), "b1", false};
  const Scenario s{"repair", progress::JobKind::Repair, v1,
                   before,   expected_of(v1, "b1"),     [&] { copy_tree(broken, env.root); }};
  check_power_cuts(env, s);
}

}  // namespace
}  // namespace orvel_core

#else

ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(PowerCut, KeepsOnlyWhatWasFlushedOfNamesAndData)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(PowerCut, AnUnflushedAppendSurvivesCutAtAnyByte)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(PowerCut, StopsEveryOperationFromTheCutOn)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(PowerLoss, AnInstallCutAtAnyOperationLeavesNothingOrTheBuild)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(PowerLoss, AnUpdateCutAtAnyOperationLeavesTheOldOrTheNewBuild)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(PowerLoss,
                                  ARepairCutAtAnyOperationLeavesTheDamageOrTheRepairedBuild)

#endif
