/*
 * Writes report archives through a door on a temporary folder and reads them back with `read_zip`,
 * which checks the stored header fields as well as the contents. The first test covers the format:
 * the date and mode are fixed, so they do not depend on when or where the archive is made. The
 * second, built only with fault injection, covers replacing an existing archive and a write that
 * fails. Both also list the folder, since a leftover partial file would show up there.
 */
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door.h"
#include "fault_hooks.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/reports/report_archive.h"
#include "report_zip.h"
#include "temp_dir.h"

namespace orvel_launcher::report {
namespace {

namespace fs = std::filesystem;

TEST(ReportArchive, WritesDeflatedEntriesWithTheFixedDateAndMode) {
  orvel_test::TempDir dir;
  // The entries cover a folder in the name, a long repetitive log, a name outside ASCII, bytes
  // with a leading NUL (hence the explicit length 9) and an empty file, which must be marked as
  // deflated like the others.
  const std::vector<ZipEntry> entries = {
      {"report.json", "{\n  \"id\": \"R-0A1B2C\"\n}"},
      {"game/Player.log", std::string(100'000, 'x')},
      {"crashes/Orvel ümlaut.ips", std::string("\0\1\2binary", 9)},
      {"system.txt", ""},
  };
  const fs::path path = dir / "Orvel problem report 2025-03-14 0930 R-0A1B2C.zip";
  auto tree = orvel_test::door(dir.path());
  ASSERT_TRUE(write_zip(tree, path.filename().native(), entries));
  const auto read = orvel_test::read_zip(path);
  // Stops the test on a mismatch, because the loop indexes `read` by the positions of `entries`.
  ASSERT_EQ(read.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = read[i];
    EXPECT_EQ(e.name, entries[i].name);
    EXPECT_EQ(e.bytes, entries[i].bytes) << e.name;
    EXPECT_EQ(e.method, 8) << e.name;                // deflate
    EXPECT_EQ(e.flags & 1, 0) << e.name;             // not encrypted
    EXPECT_EQ(e.dos_time, 0) << e.name;              // 00:00:00
    // A DOS date packs years since 1980, month and day: 0 << 9 | 1 << 5 | 1 = 0x21.
    EXPECT_EQ(e.dos_date, 0x21) << e.name;           // 1980-01-01
    EXPECT_EQ(e.made_by_system, 3) << e.name;        // Unix
    // The upper 16 bits hold the Unix mode: 0x81A4 is octal 100644.
    EXPECT_EQ(e.attributes, 0x81A40000u) << e.name;  // regular file 0644
    EXPECT_EQ(e.comment_length, 0) << e.name;
  }
  // Level 6 deflate shrinks the repeated log well below its size.
  EXPECT_LT(fs::file_size(path), 2'000u);
  // Nothing but the archive is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

#ifdef ORVEL_FAULT_INJECTION
TEST(ReportArchive, ReplacesAnOlderArchiveAndLeavesNoPartOneOnFailure) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "Orvel problem report 2025-03-14 0930 R-0A1B2C.zip";
  // This is no zip at all, so reading one entry back below proves that the content was replaced.
  orvel_test::write_file(path, "an older archive of the same minute");
  const std::vector<ZipEntry> entries = {{"report.json", "{}"}};
  auto tree = orvel_test::door(dir.path());
  ASSERT_TRUE(write_zip(tree, path.filename().native(), entries));
  EXPECT_EQ(orvel_test::read_zip(path).size(), 1u);

  const fs::path fresh = dir / "Orvel problem report 2025-03-14 0931 R-0A1B2D.zip";
  {
    // The failure is tied to the id in the new archive's name, which the older one lacks, and ends
    // with this block.
    orvel::platform::fault::ScopedFailure full(orvel::platform::fault::Op::Write, "R-0A1B2D",
                                               ENOSPC);
    const auto written = write_zip(tree, fresh.filename().native(), entries);
    ASSERT_FALSE(written);
    // The message gives the full path although only the file name was passed in.
    EXPECT_EQ(written.error(),
              "Can’t write " + fresh.string() + ": No space left on device (os error 28)");
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    left.push_back(e.path().filename().string());
  // Only the first archive remains: neither the failed one nor a temporary file beside it.
  EXPECT_EQ(left, std::vector<std::string>{path.filename().string()});
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(ReportArchive, ReplacesAnOlderArchiveAndLeavesNoPartOneOnFailure)
#endif

}  // namespace
}  // namespace orvel_launcher::report
