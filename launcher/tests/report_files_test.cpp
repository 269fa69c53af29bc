/*
 * Checks how problem report archives are recognised, pruned and ordered, and which crash logs
 * count as recent, against real files in a temporary folder. Each test that depends on age writes
 * its files, then sets their modification times by hand, so the outcome rests on chosen times and
 * not on how fast the test runs. The time must be set after the write, because writing moves it to
 * the present. Results are read back from the folder or from the returned lists.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvel_launcher/report_files.h"
#include "temp_dir.h"

namespace orvel_launcher::report {
namespace {

namespace fs = std::filesystem;
using orvel_test::names_in;

constexpr std::int64_t kSecond = 1'000'000'000;

// Nanoseconds since the Unix epoch, the scale that `utimensat` works on, so chosen ages can be
// subtracted directly.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets the modification time of `p` itself (a link is not followed).
void set_mtime(const fs::path& p, std::int64_t ns) {
  // The first element is the access time, the second the modification time; both get the same
  // value, split into whole seconds and the rest.
  const timespec times[2] = {{ns / kSecond, ns % kSecond}, {ns / kSecond, ns % kSecond}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(ReportFiles, TellsArchivesByTheirExtension) {
  struct Row {
    std::string name;
    bool zip;
  };
  // A name needs something before its last dot: "..zip" has the stem "." and passes, while ".zip"
  // is a hidden name without an extension. The match is case-sensitive and looks at the last
  // extension only.
  const Row rows[] = {{"a.zip", true},  {"a.b.zip", true}, {"..zip", true}, {".zip", false},
                      {"a.ZIP", false}, {"a.zipx", false}, {"zip", false},  {"a.zip.tmp1", false}};
  for (const auto& row : rows)
    EXPECT_EQ(is_zip(row.name), row.zip) << row.name;
}

TEST(ReportFiles, PruningKeepsTheTenNewestArchives) {
  orvel_test::TempDir dir;
  // Archive i is dated base + i seconds, so a higher number means newer and all of them lie in the
  // past.
  const std::int64_t base = now_ns() - 1000 * kSecond;
  for (int i = 0; i < 9; ++i) {
    const auto p = dir / fmt::format("r{}.zip", i);
    orvel_test::write_file(p, "z");
    set_mtime(p, base + i * kSecond);
  }
  // Capitals are no archive: neither counted nor deleted.
  orvel_test::write_file(dir / "OLD.ZIP", "z");
  set_mtime(dir / "OLD.ZIP", base - 100 * kSecond);
  orvel_test::write_file(dir / "notes.txt", "z");
  set_mtime(dir / "notes.txt", base - 100 * kSecond);

  // Ten archives: nothing to do.
  orvel_test::write_file(dir / "r9.zip", "z");
  set_mtime(dir / "r9.zip", base + 9 * kSecond);
  prune_reports(dir.path());
  // Ten archives plus OLD.ZIP and notes.txt, both older than the archives and still there.
  EXPECT_EQ(names_in(dir.path()).size(), 12u);

  // Twelve: the two oldest go. A folder named like an archive takes a place in the count but is
  // never removed.
  orvel_test::write_file(dir / "r10.zip", "z");
  set_mtime(dir / "r10.zip", base + 10 * kSecond);
  fs::create_directory(dir / "folder.zip");
  // With r0 to r10 the folder makes twelve, so r0 and r1 go. Were it not counted, there would be
  // eleven and r1 would stay.
  set_mtime(dir / "folder.zip", base + 5 * kSecond);
  prune_reports(dir.path());
  const auto names = names_in(dir.path());
  // The expected names are in byte order: capitals first, and r10 before r2.
  EXPECT_EQ(names, (std::vector<std::string>{"OLD.ZIP", "folder.zip", "notes.txt", "r10.zip",
                                             "r2.zip", "r3.zip", "r4.zip", "r5.zip", "r6.zip",
                                             "r7.zip", "r8.zip", "r9.zip"}));
  EXPECT_TRUE(report_files(dir / "missing").empty());
  prune_reports(dir / "missing");
}

TEST(ReportFiles, PruningCutsEqualTimesInListingOrder) {
  orvel_test::TempDir dir;
  const std::int64_t t = now_ns() - 100 * kSecond;
  for (int i = 0; i < 11; ++i) {
    const auto p = dir / ("same" + std::to_string(i) + ".zip");
    orvel_test::write_file(p, "z");
    set_mtime(p, t);
  }
  // The listing must be taken before pruning: with equal times its order decides, and the eleventh
  // and last entry is the one to go.
  const auto listed = report_files(dir.path());
  ASSERT_EQ(listed.size(), 11u);
  prune_reports(dir.path());
  EXPECT_FALSE(fs::exists(listed.back().path));
  for (std::size_t i = 0; i + 1 < listed.size(); ++i)
    EXPECT_TRUE(fs::exists(listed[i].path)) << listed[i].path;
}

TEST(ReportFiles, PicksRecentCrashReportsAndSkipsLinks) {
  orvel_test::TempDir dir;
  const std::int64_t now = now_ns();
  struct Row {
    std::string name;
    std::int64_t age_seconds;  // negative: in the future
    bool recent;
  };
  // The limit lies at 72 hours: 71 hours passes, one second over 72 does not. A time in the future
  // still counts as recent, and the name's beginning matches in either case.
  const Row rows[] = {
      {"Orvel-2025-03-14.ips", 10, true},
      {"ZentraFold_crash.log", 71 * 3600, true},
      {"orvel-old.ips", 72 * 3600 + 1, false},
      {"orvel-tomorrow.ips", -86'400, true},
      {"Other-app.ips", 10, false},
  };
  for (const auto& row : rows) {
    orvel_test::write_file(dir / row.name, "crash");
    set_mtime(dir / row.name, now - row.age_seconds * kSecond);
  }
  for (const auto& row : rows)
    EXPECT_EQ(is_recent_crash_file(dir / row.name, now), row.recent) << row.name;
  // Link and target both have a fitting name and a recent time, so being a link is the sole ground
  // for refusal.
  fs::create_symlink(dir / "Orvel-2025-03-14.ips", dir / "orvel-link.ips");
  EXPECT_FALSE(is_recent_crash_file(dir / "orvel-link.ips", now));
  fs::create_directory(dir / "orvel-folder.ips");
  EXPECT_FALSE(is_recent_crash_file(dir / "orvel-folder.ips", now));
  EXPECT_FALSE(is_recent_crash_file(dir / "orvel-missing.ips", now));
}

TEST(ReportFiles, ListsRegularFilesNewestFirst) {
  orvel_test::TempDir dir;
  const std::int64_t t = now_ns() - 100 * kSecond;
  const char* names[] = {"b.log", "a.log", "c.log"};
  const int ages[] = {5, 1, 9};
  for (int i = 0; i < 3; ++i) {
    orvel_test::write_file(dir / names[i], "x");
    set_mtime(dir / names[i], t - ages[i] * kSecond);
  }
  fs::create_directory(dir / "sub");
  // Link and folder are created now, about 100 seconds after the newest log's time, so they would
  // come first if they were listed.
  fs::create_symlink(dir / "a.log", dir / "newest-link.log");
  std::vector<std::string> got;
  for (const auto& p : files_newest_first(dir.path()))
    got.push_back(p.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"a.log", "b.log", "c.log"}));
  EXPECT_TRUE(newest_first(dir / "a.log", dir / "b.log"));
  EXPECT_FALSE(newest_first(dir / "b.log", dir / "a.log"));
  // A file whose time cannot be read sorts as the oldest.
  EXPECT_TRUE(newest_first(dir / "c.log", dir / "missing.log"));
  // The missing file starts in front, so it can only end up last by being sorted there.
  std::vector<fs::path> with_missing = {dir / "missing.log", dir / "c.log", dir / "a.log"};
  sort_newest_first(with_missing);
  EXPECT_EQ(with_missing.back(), dir / "missing.log");
  EXPECT_TRUE(files_newest_first(dir / "missing").empty());
}

}  // namespace
}  // namespace orvel_launcher::report
