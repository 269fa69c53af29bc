// Crash safety for real: orvel-install is killed with SIGKILL at the N-th file operation (write,
// flush, rename, delete, ...) of an install and of an update, for N sampled over the whole run,
// and is then run again. The folder must then hold the target build byte for byte with a valid
// state file, and nothing outside the build may have been touched.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_fixture.h"
#include "fault_hooks.h"
#include "orvel/install.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace orvel_tools {
namespace {

#ifdef ORVEL_FAULT_INJECTION

namespace fs = std::filesystem;
using orvel_test::noise;
using orvel_test::Publisher;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::Tool;
using orvel_test::tree_of;
using orvel_test::write_file;

std::int64_t mtime_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

struct CrashEnv {
  TempDir dir;
  fs::path root = dir / "game";
  fs::path outside = dir / "outside.txt";
  fs::path user_file = root / "user/notes.txt";

  CrashEnv() {
    const fs::path v1 = dir / "v1";
    write_file(v1 / "game", "#!/bin/sh\n");
    fs::permissions(v1 / "game", fs::perms::owner_all, fs::perm_options::add);
    for (int i = 0; i < 6; ++i)
      write_file(v1 / ("data/p" + std::to_string(i) + ".bin"), noise(6000, i));
    write_file(v1 / "data/x/inner.bin", noise(3000, 10));
    write_file(v1 / "misc", "a file that becomes a folder");
    write_file(v1 / "old/gone.txt", "dropped by v2");
    write_file(v1 / "empty.txt", "");
    fs::create_directories(v1 / "saves");
    const fs::path v2 = dir / "v2";
    fs::copy(v1, v2, fs::copy_options::recursive);
    std::string p2 = read_file(v2 / "data/p2.bin");
    p2.replace(2000, 500, noise(500, 20));
    write_file(v2 / "data/p2.bin", p2);
    write_file(v2 / "data/p4.bin", noise(9000, 21));
    fs::remove_all(v2 / "data/x");
    write_file(v2 / "data/x", "a folder that became a file");
    fs::remove(v2 / "misc");
    write_file(v2 / "misc/inside.txt", "inside the new folder");
    fs::remove_all(v2 / "old");
    write_file(v2 / "new/fresh.bin", noise(4000, 22));

    const std::vector<std::string> chunking{"--chunking", "256,1024,4096"};
    v1_only.publish(v1, "b1", chunking);
    both.publish(v1, "b1", chunking);
    both.publish(v2, "b2", chunking);
    write_file(outside, "not the launcher's");
  }

  // A folder of the user's beside the build, and a file outside the install folder.
  void prepare_user_files() { write_file(user_file, "the user's own notes"); }

  Publisher v1_only{dir / "pub1"};
  Publisher both{dir / "pub2"};
};

struct Scenario {
  const Publisher& publisher;
  std::string kind;
  fs::path source;  // the target build's files
  std::string build_id;
  std::function<void()> prepare;  // puts the folder into its starting state
};

// The child's status: 0 when it finished, -SIGKILL when the crash hit.
int run_with_crash(CrashEnv& env, const Scenario& s, std::uint64_t crash_at) {
  Tool tool(s.publisher.install_args(env.root, s.kind), env.dir.path(),
            {"ORVEL_CRASH_AFTER_OPS=" + std::to_string(crash_at)});
  const int status = tool.wait();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -WTERMSIG(status);
}

// The number of file operations of an uninterrupted run.
std::uint64_t operations_of(CrashEnv& env, const Scenario& s) {
  std::uint64_t low = 1, high = 64;
  for (;; high *= 2) {
    if (high > (1u << 24)) {
      ADD_FAILURE() << "the run never finishes";
      return 0;
    }
    s.prepare();
    if (run_with_crash(env, s, high) == 0) break;
    low = high;
  }
  while (high - low > 1) {  // crashing at `low` kills it, at `high` it finishes
    const std::uint64_t mid = (low + high) / 2;
    s.prepare();
    (run_with_crash(env, s, mid) == 0 ? high : low) = mid;
  }
  return low;  // the last operation; a crash just before it still kills the run
}

void check_crashes(CrashEnv& env, const Scenario& s) {
  const std::uint64_t total = operations_of(env, s);
  std::set<std::uint64_t> points;
  for (std::uint64_t i = 1; i <= 12; ++i)
    points.insert(std::max<std::uint64_t>(1, total * i / 13));
  // Commit and apply are the last few dozen operations: sample them densely.
  for (std::uint64_t back = 0; back < 72 && back < total; back += 4)
    points.insert(total - back);
  ASSERT_GE(points.size(), 20u);
  const auto expected = tree_of(s.source, {.folders = true});
  const auto outside_mtime = mtime_of(env.outside);
  std::map<std::string, int> reached;
  for (const std::uint64_t n : points) {
    SCOPED_TRACE("crash at operation " + std::to_string(n) + " of " + std::to_string(total));
    s.prepare();
    const auto user_mtime = mtime_of(env.user_file);
    // A run may take a few operations fewer than the one counted (complete files are flushed and
    // listed in groups as they happen to come): one that ended before operation `n` is checked
    // all the same.
    const int status = run_with_crash(env, s, n);
    ASSERT_TRUE(status == -SIGKILL || status == 0) << status;
    const fs::path staging = env.root / ".orvel/staging";
    bool journal = false, staged = false;
    if (fs::exists(staging)) {
      for (const auto& entry : fs::directory_iterator(staging)) {
        journal = journal || fs::exists(entry.path() / "commit.json");
        staged = staged || fs::exists(entry.path() / "files");
      }
    }
    ++reached[journal ? "committed" : staged ? "staging" : "other"];

    auto again = orvel_test::run_tool(s.publisher.install_args(env.root, s.kind), env.dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    auto tree = tree_of(env.root, {.folders = true});
    EXPECT_EQ(tree.at("user/notes.txt"), "the user's own notes");
    tree.erase("user/notes.txt");
    tree.erase("user/");
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(mtime_of(env.user_file), user_mtime);
    EXPECT_EQ(read_file(env.outside), "not the launcher's");
    EXPECT_EQ(mtime_of(env.outside), outside_mtime);
    auto state = orvel_core::install::Installation(env.root).read_state();
    ASSERT_TRUE(state && *state) << "state.json is missing or damaged";
    EXPECT_EQ((*state)->build_id, s.build_id);
    EXPECT_EQ((*state)->stamps.size(), static_cast<std::size_t>(std::count_if(
                                           expected.begin(), expected.end(),
                                           [](const auto& e) { return !e.first.ends_with('/'); })));
  }
  EXPECT_GE(reached["staging"], 3);
  EXPECT_GE(reached["committed"], 3);
}

TEST(CrashSafety, AnInstallKilledAtAnyFileOperationIsFinishedByTheNextRun) {
  CrashEnv env;
  const Scenario s{env.v1_only, "install", env.dir / "v1", "b1", [&] {
                     fs::remove_all(env.root);
                     env.prepare_user_files();
                   }};
  check_crashes(env, s);
}

TEST(CrashSafety, AnUpdateKilledAtAnyFileOperationIsFinishedByTheNextRun) {
  CrashEnv env;
  fs::remove_all(env.root);
  env.prepare_user_files();
  ASSERT_EQ(
      orvel_test::run_tool(env.v1_only.install_args(env.root, "install"), env.dir.path()).status,
      0);
  // Copies keep their times, so the recorded stamps still match.
  const fs::path installed = env.dir / "installed-v1";
  auto copy = [&](const fs::path& from, const fs::path& to) {
    ASSERT_EQ(
        orvel_test::run_tool({"/bin/cp", "-a", from.string(), to.string()}, env.dir.path()).status,
        0);
  };
  copy(env.root, installed);
  const Scenario s{env.both, "update", env.dir / "v2", "b2", [&] {
                     fs::remove_all(env.root);
                     copy(installed, env.root);
                   }};
  check_crashes(env, s);
}

#else

ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(CrashSafety,
                                  AnInstallKilledAtAnyFileOperationIsFinishedByTheNextRun)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(CrashSafety,
                                  AnUpdateKilledAtAnyFileOperationIsFinishedByTheNextRun)

// A build without the crash-test hooks (every Release build) ignores the variable that would
// otherwise end it at its first file operation.
TEST(CrashSafety, ABuildWithoutTheHooksIgnoresTheCrashVariable) {
  orvel_test::TempDir dir;
  orvel_test::Publisher publisher(dir / "pub");
  orvel_test::write_file(dir / "v1/game", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "v1/game", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  publisher.publish(dir / "v1", "b1");
  const auto r = orvel_test::run_tool(publisher.install_args(dir / "game", "install"), dir.path(),
                                      {"ORVEL_CRASH_AFTER_OPS=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(orvel_test::read_file(dir / "game/game"), "#!/bin/sh\n");
}

#endif

}  // namespace
}  // namespace orvel_tools
