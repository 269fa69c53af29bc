/*
 * Tests how report archives are named, listed and pruned, and how crash reports and logs are
 * picked out of a folder. The folder tests write small files into a temporary folder, set their
 * modification times by hand, and then run the code under test through the handle that `door`
 * opens. The times are set because the order in which files are kept or listed rests on them, and
 * files written in a quick loop would be too close together to tell apart. The name rules are
 * checked with tables of plain strings, without touching the disk.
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

#include "door.h"
#include "orvel_launcher/reports/report_files.h"
#include "temp_dir.h"

namespace orvel_launcher::report {
namespace {

namespace fs = std::filesystem;
using orvel_test::names_in;

constexpr std::int64_t kSecond = 1'000'000'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets the modification time of `p` itself (a link is not followed).
void set_mtime(const fs::path& p, std::int64_t ns) {
  // The first element is the access time, the second the modification time; both get the same
  // value. `ns` must not be negative, or the remainder would be an invalid nanosecond part.
  // 2'500'000'000 becomes 2 s and 500'000'000 ns.
  const timespec times[2] = {{ns / kSecond, ns % kSecond}, {ns / kSecond, ns % kSecond}};
  // A failed ASSERT only leaves this helper, so the calling test goes on with the file's old time.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The name the launcher gives its `i`-th archive of a test.
std::string archive(int i, bool answer = false) {
  return archive_name("2025-03-14 0930", fmt::format("R-{:06}", i), answer);
}

TEST(ReportFiles, TellsArchivesByTheirExtension) {
  struct Row {
    std::string name;
    bool zip;
  };
  // Something must stand before the extension: "..zip" has the stem ".", while ".zip" has none.
  // Case counts, and the extension must come last.
  const Row rows[] = {{"a.zip", true},  {"a.b.zip", true}, {"..zip", true}, {".zip", false},
                      {"a.ZIP", false}, {"a.zipx", false}, {"zip", false},  {"a.zip.tmp1", false}};
  for (const auto& row : rows)
    EXPECT_EQ(is_zip(row.name), row.zip) << row.name;
}

TEST(ReportFiles, TellsTheLaunchersArchivesByTheirNames) {
  struct Row {
    std::string name;
    bool launchers;
  };
  // The first two rows are also the expected results of `archive_name` below, so they must stay in
  // first and second place.
  const Row rows[] = {
      {"Orvel problem report 2025-03-14 0930 R-0A1B2C.zip", true},
      {"Orvel problem report 2025-03-14 0930 R-0A1B2C answer.zip", true},
      {"Orvel problem report 2025-03-14 0930 T-9.x_1.zip", true},
      {"Orvel problem report 2025-03-14 0930 .zip", false},
      {"Orvel problem report 2025-03-14 0930 R-1 answer", false},
      {"Orvel problem report 2025-3-14 0930 R-1.zip", false},
      {"Orvel problem report 2025-03-14 930 R-1.zip", false},
      {"Orvel problem report 2025-03-14 0930 R 1.zip", false},
      {"Orvel problem report 2025-03-14 0930 R-1.ZIP", false},
      {"orvel problem report 2025-03-14 0930 R-1.zip", false},
      {"holiday.zip", false},
      {"R-0A1B2C.zip", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_report_archive(row.name), row.launchers) << row.name;
  // Names the launcher makes must be names it recognises, or pruning would pass over its own
  // archives.
  EXPECT_EQ(archive_name("2025-03-14 0930", "R-0A1B2C", false), rows[0].name);
  EXPECT_EQ(archive_name("2025-03-14 0930", "R-0A1B2C", true), rows[1].name);
}

TEST(ReportFiles, PruningKeepsTheTenNewestArchives) {
  orvel_test::TempDir dir;
  auto tree = orvel_test::door(dir.path());
  // All times lie in the past, and `base + i` seconds makes a higher `i` the newer archive.
  const std::int64_t base = now_ns() - 1000 * kSecond;
  for (int i = 0; i < 9; ++i) {
    // Archive 4 is an answer, to show that answers are counted together with first reports.
    const auto p = dir / archive(i, i == 4);
    orvel_test::write_file(p, "z");
    set_mtime(p, base + i * kSecond);
  }
  // Capitals are no archive, nor is the user's own: neither counted nor deleted.
  const std::string capitals = archive(90).substr(0, archive(90).size() - 3) + "ZIP";
  for (const std::string& other :
       {capitals, std::string("holiday.zip"), std::string("notes.txt")}) {
    orvel_test::write_file(dir / other, "z");
    set_mtime(dir / other, base - 100 * kSecond);
  }

  // Ten archives: nothing to do.
  orvel_test::write_file(dir / archive(9), "z");
  set_mtime(dir / archive(9), base + 9 * kSecond);
  prune_reports(tree, "");
  // Ten archives and the three other files, which are older than all the archives and would go
  // first if they were counted.
  EXPECT_EQ(names_in(dir.path()).size(), 13u);

  // Twelve: the two oldest go. A folder named like an archive takes a place in the count but is
  // never removed.
  orvel_test::write_file(dir / archive(10), "z");
  set_mtime(dir / archive(10), base + 10 * kSecond);
  fs::create_directory(dir / archive(50));
  // The folder ties with archive 5. Newest first, the ten places go to 10, 9, 8, 7, 6, 5 and 50 in
  // either order, 4, 3 and 2, so 1 and 0 are deleted. Were the folder not counted, archive 1 would
  // stay.
  set_mtime(dir / archive(50), base + 5 * kSecond);
  prune_reports(tree, "");
  std::vector<std::string> kept = {capitals, "holiday.zip", "notes.txt", archive(50), archive(10)};
  for (int i = 2; i < 10; ++i)
    kept.push_back(archive(i, i == 4));
  // The comparison goes by position, so the expected names are put in sorted order.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
  EXPECT_TRUE(report_files(tree, "missing").empty());
  // Pruning a folder that doesn't exist must simply return.
  prune_reports(tree, "missing");
}

TEST(ReportFiles, PruningCutsEqualTimesInListingOrder) {
  orvel_test::TempDir dir;
  auto tree = orvel_test::door(dir.path());
  const std::int64_t t = now_ns() - 100 * kSecond;
  for (int i = 0; i < 11; ++i) {
    const auto p = dir / "reports" / archive(i);
    orvel_test::write_file(p, "z");
    set_mtime(p, t);
  }
  // With equal times the order is whatever the listing gives, so the test asks for it before
  // pruning instead of assuming an order by name.
  const auto listed = report_files(tree, "reports");
  ASSERT_EQ(listed.size(), 11u);
  prune_reports(tree, "reports");
  EXPECT_FALSE(fs::exists(dir / "reports" / listed.back().name));
  // Writing the bound as `i + 1 < size` leaves out the last entry, which was just checked as
  // deleted.
  for (std::size_t i = 0; i + 1 < listed.size(); ++i)
    EXPECT_TRUE(fs::exists(dir / "reports" / listed[i].name)) << listed[i].name;
}

TEST(ReportFiles, PicksRecentCrashReportsAndSkipsLinks) {
  orvel_test::TempDir dir;
  const std::int64_t now = now_ns();
  struct Row {
    std::string name;
    std::int64_t age_seconds;  // negative: in the future
    bool recent;
  };
  // The name must begin with one of two words in any case, and the age may be up to 72 hours: 71
  // hours passes, 72 hours and one second doesn't. A time in the future counts as recent.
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
  auto tree = orvel_test::door(dir.path());
  for (const auto& row : rows)
    EXPECT_EQ(is_recent_crash_file(tree, row.name, now), row.recent) << row.name;
  // The link, the folder and the missing file have names that would match, so only what is found
  // at the name can rule them out.
  fs::create_symlink(dir / "Orvel-2025-03-14.ips", dir / "orvel-link.ips");
  EXPECT_FALSE(is_recent_crash_file(tree, "orvel-link.ips", now));
  fs::create_directory(dir / "orvel-folder.ips");
  EXPECT_FALSE(is_recent_crash_file(tree, "orvel-folder.ips", now));
  EXPECT_FALSE(is_recent_crash_file(tree, "orvel-missing.ips", now));
}

TEST(ReportFiles, ListsRegularFilesNewestFirst) {
  orvel_test::TempDir dir;
  const std::int64_t t = now_ns() - 100 * kSecond;
  const char* names[] = {"b.log", "a.log", "c.log"};
  // Seconds before `t`, matched to `names` by index: a.log is 1 s old, b.log 5 s and c.log 9 s.
  const int ages[] = {5, 1, 9};
  for (int i = 0; i < 3; ++i) {
    orvel_test::write_file(dir / names[i], "x");
    set_mtime(dir / names[i], t - ages[i] * kSecond);
  }
  fs::create_directory(dir / "sub");
  // The link and the folder are newer than the three files, so they would head the list if they
  // were let in.
  fs::create_symlink(dir / "a.log", dir / "newest-link.log");
  auto tree = orvel_test::door(dir.path());
  EXPECT_EQ(files_newest_first(tree), (std::vector<std::string>{"a.log", "b.log", "c.log"}));
  // The door was opened before its folder went away; listing through it must then give nothing
  // instead of failing.
  fs::remove_all(dir.path());
  EXPECT_TRUE(files_newest_first(tree).empty());
}

}  // namespace
}  // namespace orvel_launcher::report
