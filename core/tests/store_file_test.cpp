// The one way a store reads its file back has three answers: missing, damaged, and could not be
// read. A store that takes the last for either of the others saves its defaults over data it
// could not see; every failure other than a missing file or folder is therefore the error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "io_error.h"
#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"
#include "orvel/store_file.h"
#include "temp_dir.h"

namespace orvel_core::store_file {
namespace {

namespace fs = std::filesystem;
using orvel_test::write_file;

constexpr std::size_t kLimit = 16;

// A store of one number, as the launcher's stores parse theirs.
std::expected<int, std::string> parse_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::unexpected("not a number: " + std::string(text));
  return std::stoi(std::string(text));
}

TEST(StoreFile, TellsAMissingFileFromADamagedOneFromOneThatCouldNotBeRead) {
  struct Row {
    std::string what;
    std::string rel;
    std::function<void(const fs::path& root)> make;
    // The answer: found and value or damage, or the error's cause.
    std::optional<Found> found;
    std::optional<int> value;
    std::string damage_or_cause;
  };
  const Row rows[] = {
      {"missing", "store", [](const fs::path&) {}, Found::Missing, std::nullopt, ""},
      {"its folder missing", "sub/store", [](const fs::path&) {}, Found::Missing, std::nullopt, ""},
      {"read", "store", [](const fs::path& r) { write_file(r / "store", "42"); }, Found::Read, 42,
       ""},
      {"does not parse", "store", [](const fs::path& r) { write_file(r / "store", "4x"); },
       Found::Damaged, std::nullopt, "not a number: 4x"},
      {"empty", "store", [](const fs::path& r) { write_file(r / "store", ""); }, Found::Damaged,
       std::nullopt, "not a number: "},
      {"at its limit", "store",
       [](const fs::path& r) { write_file(r / "store", std::string(kLimit - 2, '0') + "42"); },
       Found::Read, 42, ""},
      {"past its limit", "store",
       [](const fs::path& r) { write_file(r / "store", std::string(kLimit + 1, '7')); },
       Found::Damaged, std::nullopt, std::string(fsutil::kTooLarge)},
      {"a folder in its place", "store",
       [](const fs::path& r) { fs::create_directories(r / "store"); }, std::nullopt, std::nullopt,
       orvel_test::os_text(EISDIR)},
      {"a link in its place", "store",
       [](const fs::path& r) {
         write_file(r / "elsewhere", "42");
         fs::create_symlink(r / "elsewhere", r / "store");
       },
       std::nullopt, std::nullopt, orvel_test::os_text(ELOOP)},
      {"a link on its way", "sub/store",
       [](const fs::path& r) {
         write_file(r / "real/store", "42");
         fs::create_symlink(r / "real", r / "sub");
       },
       std::nullopt, std::nullopt, orvel_test::os_text(ENOTDIR)},
      {"a FIFO in its place", "store",
       [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "store").c_str(), 0600), 0); }, std::nullopt,
       std::nullopt, std::string(fsutil::kNotRegularFile)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    orvel_test::TempDir dir;
    row.make(dir.path());
    auto tree = fsutil::Tree::open(dir.path(), error::IoOp::Open);
    ASSERT_TRUE(tree);
    const auto loaded = load<int>(*tree, row.rel, kLimit, parse_number);
    if (!row.found) {
      ASSERT_FALSE(loaded) << "answered as if it had been read";
      const auto* io = loaded.error().as<error::Io>();
      ASSERT_NE(io, nullptr) << loaded.error().message();
      EXPECT_EQ(io->op, error::IoOp::Read);
      EXPECT_EQ(reason(loaded.error()), row.damage_or_cause);
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->found, *row.found);
    EXPECT_EQ(loaded->value, row.value);
    EXPECT_EQ(loaded->damage, row.damage_or_cause);
  }
}

#ifdef ORVEL_FAULT_INJECTION
// A read that fails for a moment (a disk error, too many open files,
// no memory, a file the user may not read) says so, whatever the file holds.
TEST(StoreFile, AFailedOpenIsAnErrorNamingTheFileAndItsCause) {
  for (const int cause : {EIO, EMFILE, ENFILE, ENOMEM, EACCES, EPERM}) {
    SCOPED_TRACE(cause);
    orvel_test::TempDir dir;
    write_file(dir / "store", "42");
    auto tree = fsutil::Tree::open(dir.path(), error::IoOp::Open);
    ASSERT_TRUE(tree);
    {
      const orvel::platform::fault::ScopedFailure failing(orvel::platform::fault::Op::Open,
                                                          "/store", cause);
      const auto loaded = load<int>(*tree, "store", kLimit, parse_number);
      orvel_test::expect_io(loaded, error::IoOp::Read, dir / "store", orvel_test::os_text(cause));
    }
    const auto again = load<int>(*tree, "store", kLimit, parse_number);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value, 42);
  }
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(StoreFile, AFailedOpenIsAnErrorNamingTheFileAndItsCause)
#endif

}  // namespace
}  // namespace orvel_core::store_file
