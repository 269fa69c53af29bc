// The install-folder check against real folders, with the free space of the volume injected.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "launcher_env.h"
#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/game/folder_check.h"
#include "temp_dir.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
using orvel_test::write_file;

constexpr std::uint64_t kTerabyte = 1ull << 40;

FolderProbe probe_with_free(std::optional<std::uint64_t> free) {
  FolderProbe probe = FolderProbe::system();
  probe.available_space = [free](const fs::path& p) -> orvel_core::Result<std::uint64_t> {
    if (free) return *free;
    return std::unexpected(orvel_core::Error::io(orvel_core::error::IoOp::QueryFreeSpace, p, {}));
  };
  return probe;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FolderCheck, JudgesFoldersInTheOrderOfTheirProblems) {
  orvel_test::TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "full/notes.txt", "mine");
  write_file(root / "installed/.orvel/state.json", "{}");
  write_file(root / "copied/Day Haven.app/Contents/MacOS/DayHaven", "game");
  write_file(root / "file.txt", "a file where a folder should be");
  fs::create_directories(root / "empty");

  struct Row {
    std::string input;  // "{root}" stands for the test's folder
    std::uint64_t required = 5;
    std::optional<std::uint64_t> free = kTerabyte;
    std::optional<std::string> exe;
    FolderCheck expected;  // `path` is the trimmed input
  };
  const auto ok = [](std::uint64_t free, std::uint64_t required = 5) {
    return FolderCheck{{}, free, required, true, true, false, false, false, false, std::nullopt};
  };
  const std::string kShort = "Not enough space: needs 9.3 GB, 9.5 GB free.";
  std::vector<Row> rows = {
      {"Games",
       5,
       kTerabyte,
       {},
       {{}, 0, 5, false, false, false, false, false, false, "Choose a full folder path."}},
      {"  \t ",
       5,
       kTerabyte,
       {},
       {{}, 0, 5, false, false, false, false, false, false, "Choose a full folder path."}},
      {" My Games",
       5,
       kTerabyte,
       {},
       {{}, 0, 5, false, false, false, false, false, true, "Choose a full folder path."}},
      {" / ",
       5,
       kTerabyte,
       {},
       {{},
        0,
        5,
        false,
        false,
        false,
        false,
        false,
        false,
        "Choose a folder inside the drive, not the whole drive."}},
      {"/.",
       5,
       kTerabyte,
       {},
       {{},
        0,
        5,
        false,
        false,
        false,
        false,
        false,
        false,
        "Choose a folder inside the drive, not the whole drive."}},
      {"/Library/Games",
       5,
       kTerabyte,
       {},
       {{},
        kTerabyte,
        5,
        true,
        false,
        true,
        false,
        false,
        false,
        "macOS protects this folder. Pick one in your home folder."}},
      {"/Applications",
       5,
       kTerabyte,
       {},
       {{},
        kTerabyte,
        5,
        true,
        false,
        true,
        false,
        false,
        false,
        "macOS protects this folder. Pick one in your home folder."}},
      {"/usr/local/games",
       0,
       std::nullopt,
       {},
       {{},
        0,
        0,
        true,
        false,
        true,
        false,
        false,
        false,
        "macOS protects this folder. Pick one in your home folder."}},
      {"{root}/New/Game", 5, kTerabyte, {}, ok(kTerabyte)},
      {"  {root}/Library/Games\n", 5, kTerabyte, {}, ok(kTerabyte)},
      {"{root}/empty", 5, kTerabyte, {}, ok(kTerabyte)},
      {"{root}/full",
       5,
       kTerabyte,
       {},
       {{}, kTerabyte, 5, true, true, false, false, true, false, std::nullopt}},
      {"{root}/installed",
       10'000'000'000,
       1,
       {},
       {{}, 1, 10'000'000'000, true, true, false, true, false, false, std::nullopt}},
      {"{root}/copied",
       5,
       kTerabyte,
       "Day Haven.app/Contents/MacOS/DayHaven",
       {{}, kTerabyte, 5, true, true, false, true, false, false, std::nullopt}},
      {"{root}/copied",
       5,
       kTerabyte,
       "Other.app/Contents/MacOS/Other",
       {{}, kTerabyte, 5, true, true, false, false, true, false, std::nullopt}},
      {"{root}/file.txt/Game",
       5,
       kTerabyte,
       {},
       {{},
        kTerabyte,
        5,
        true,
        false,
        false,
        false,
        false,
        false,
        "The launcher can’t write to this folder. Pick another one."}},
      {"{root}/file.txt/My Game",
       5,
       1,
       {},
       {{},
        1,
        5,
        false,
        false,
        false,
        false,
        false,
        true,
        "The launcher can’t write to this folder. Pick another one."}},
      {"{root}/My Games",
       10'000'000'000,
       1,
       {},
       {{},
        1,
        10'000'000'000,
        false,
        true,
        false,
        false,
        false,
        true,
        "The game’s videos don’t play from a folder with a space in its path. Pick another one, "
        "for example /Users/Shared/Orvel."}},
      {"{root}/short",
       10'000'000'000,
       10'200'000'000,
       {},
       {{}, 10'200'000'000, 10'000'000'000, false, true, false, false, false, false, kShort}},
      {"{root}/short", 10'000'000'000, 10'268'435'456, {}, ok(10'268'435'456, 10'000'000'000)},
      {"{root}/unknown",
       1,
       std::nullopt,
       {},
       {{},
        0,
        1,
        false,
        true,
        false,
        false,
        false,
        false,
        "Not enough space: needs 1 B, 0 B free."}},
      {"{root}/unknown", 0, std::nullopt, {}, ok(0, 0)},
      // The longest name a file system holds is fine; one byte more is named as the problem,
      // before a write test that could only fail, wherever on the path it stands.
      {"{root}/" + std::string(255, 'a'), 5, kTerabyte, {}, ok(kTerabyte)},
      {"{root}/" + std::string(256, 'a') + "/Game",
       5,
       kTerabyte,
       {},
       {{},
        kTerabyte,
        5,
        true,
        false,
        false,
        false,
        false,
        false,
        "A folder name in this path is too long. Use a shorter one."}},
      {"{root}/" + std::string(300, 'a'),
       5,
       kTerabyte,
       {},
       {{},
        kTerabyte,
        5,
        true,
        false,
        false,
        false,
        false,
        false,
        "A folder name in this path is too long. Use a shorter one."}},
  };
  const auto before = entries(root);
  for (auto& row : rows) {
    std::string input = row.input;
    if (const auto at = input.find("{root}"); at != std::string::npos)
      input.replace(at, 6, root.string());
    row.expected.path = std::string(orvel_core::fsutil::trim_unicode_space(input));
    EXPECT_EQ(check_folder(input, row.required, row.exe, probe_with_free(row.free)), row.expected)
        << row.input << " gave "
        << orvel_core::json::to_json(
               check_folder(input, row.required, row.exe, probe_with_free(row.free)));
  }
  // The write tests left every folder as they found it: nothing created, no test file.
  EXPECT_EQ(entries(root), before);
}

TEST(FolderCheck, RemovesOnlyTheEmptyFoldersItCreated) {
  orvel_test::TempDir dir;
  const fs::path target = dir / "a/b/c";
  // Someone puts a file into a folder the write test created, while the test writes.
  FolderProbe probe = probe_with_free(kTerabyte);
  const auto write = probe.write_file;
  probe.write_file = [&](const orvel_core::fsutil::Tree& tree, const std::string& name,
                         std::string_view bytes) {
    write_file(dir / "a/b/theirs.txt", "keep me");
    return write(tree, name, bytes);
  };
  const FolderCheck c = check_folder(target.string(), 0, std::nullopt, probe);
  EXPECT_TRUE(c.writable);
  EXPECT_EQ(c.problem, std::nullopt);
  EXPECT_FALSE(fs::exists(target)) << "the emptied folder goes";
  EXPECT_EQ(orvel_test::read_file(dir / "a/b/theirs.txt"), "keep me");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a", "a/b", "a/b/theirs.txt"}));

  // A failed write: not writable, and still nothing left behind.
  probe.write_file = [](const orvel_core::fsutil::Tree&, const std::string&, std::string_view) {
    return false;
  };
  const FolderCheck failed = check_folder((dir / "x/y").string(), 0, std::nullopt, probe);
  EXPECT_FALSE(failed.writable);
  EXPECT_EQ(failed.problem, "The launcher can’t write to this folder. Pick another one.");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// The folders the check made go through the door of the folder it started from: a folder above
// them moved away meanwhile, and a link put in its place to folders of the same names elsewhere,
// never takes a removal there.
TEST(FolderCheck, RemovesTheFoldersItMadeNeverThroughALinkPutAboveThem) {
  orvel_test::TempDir dir;
  fs::create_directories(dir / "outside/b/c");
  FolderProbe probe = probe_with_free(kTerabyte);
  const auto write = probe.write_file;
  probe.write_file = [&](const orvel_core::fsutil::Tree& tree, const std::string& name,
                         std::string_view bytes) {
    fs::rename(dir / "a", dir / "moved");
    fs::create_directory_symlink(dir / "outside", dir / "a");
    return write(tree, name, bytes);
  };
  const FolderCheck c = check_folder((dir / "a/b/c").string(), 0, std::nullopt, probe);
  EXPECT_TRUE(c.writable);
  EXPECT_TRUE(fs::is_directory(dir / "outside/b/c"));
  // The folders it made and still holds go, wherever they were moved.
  EXPECT_FALSE(fs::exists(dir / "moved/b"));
}

// Whatever stands at the write test's name (planted, or left behind) is never written through,
// waited on or removed: the check makes a file of another name, and nothing outside the folder
// changes.
TEST(FolderCheck, TheWriteTestNeverWritesThroughWhatStandsAtItsName) {
  struct Row {
    std::string name;
    std::function<void(const fs::path& probe, const fs::path& outside)> plant;
  };
  const Row rows[] = {
      {"a link to a file outside",
       [](const fs::path& probe, const fs::path& outside) {
         write_file(outside, "the user's own");
         fs::create_symlink(outside, probe);
       }},
      {"a link to a missing file outside",
       [](const fs::path& probe, const fs::path& outside) { fs::create_symlink(outside, probe); }},
      {"a FIFO", [](const fs::path& probe, const fs::path&) {
         ASSERT_EQ(::mkfifo(probe.c_str(), 0600), 0);
       }}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    orvel_test::TempDir dir;
    const fs::path folder = dir / "Games";
    const fs::path outside = dir / "notes.txt";
    fs::create_directories(folder);
    // The first name the check picks is taken by the plant just before the check makes its file.
    FolderProbe probe = probe_with_free(kTerabyte);
    std::string planted;
    probe.write_file = [&](const orvel_core::fsutil::Tree& tree, const std::string& name,
                           std::string_view bytes) {
      if (planted.empty()) {
        planted = name;
        row.plant(tree.shown(name), outside);
      }
      return FolderProbe::system().write_file(tree, name, bytes);
    };
    auto checked = std::async(
        std::launch::async, [&] { return check_folder(folder.string(), 0, std::nullopt, probe); });
    const bool answered = checked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // A reader that stays until the check is over ends the writer's wait, so that the test ends.
    orvel::platform::FileHandle reader;
    if (!answered) {
      reader = orvel::platform::FileHandle(
          ::open((folder / planted).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const FolderCheck c = checked.get();
    EXPECT_TRUE(answered) << "the write test waited for a peer of the FIFO";
    EXPECT_TRUE(c.writable);
    EXPECT_EQ(c.problem, std::nullopt);
    const bool existed = row.name == "a link to a file outside";
    EXPECT_EQ(fs::exists(outside), existed);
    if (existed) {
      EXPECT_EQ(orvel_test::read_file(outside), "the user's own");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{planted})
        << "the check's own file is gone, what it did not make stays";
  }
}

#ifdef ORVEL_FAULT_INJECTION
// Checks of one folder at once (the page's check as the user types, and the one of the pick) each
// make a file of their own: while one is caught with its file made, the others come and go
// without touching it, and every one of them finds the folder writable.
TEST(FolderCheck, ChecksOfOneFolderAtOnceAllFindItWritable) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  orvel_test::TempDir dir;
  const fs::path folder = dir / "Games";
  fs::create_directories(folder);
  const auto check = [&] {
    return check_folder(folder.string(), 0, std::nullopt, probe_with_free(kTerabyte));
  };
  std::future<FolderCheck> first;
  {
    ScopedHold first_writes(Op::Write, std::string(kWriteTestPrefix));
    first = std::async(std::launch::async, check);
    ASSERT_TRUE(first_writes.wait_reached(std::chrono::seconds(60)));
    const std::vector<std::string> caught = entries(folder);
    ASSERT_EQ(caught.size(), 1u);
    std::vector<std::future<FolderCheck>> others;
    for (int i = 0; i < 3; ++i)
      others.push_back(std::async(std::launch::async, check));
    for (auto& other : others) {
      const FolderCheck c = other.get();
      EXPECT_TRUE(c.writable);
      EXPECT_EQ(c.problem, std::nullopt);
    }
    EXPECT_EQ(entries(folder), caught) << "another check took the first one's file";
  }
  const FolderCheck c = first.get();
  EXPECT_TRUE(c.writable);
  EXPECT_EQ(c.problem, std::nullopt);
  EXPECT_TRUE(entries(folder).empty()) << "the test files are gone";
}

// Two checks at once below a folder that does not exist yet, of the same folder or of siblings
// (the page's as the user types "New" letter by letter): the second waits for the first one's
// turn, so the first one's clean-up never removes a folder from under the second's write test;
// both find theirs writable, and every folder they made is gone again afterwards.
TEST(FolderCheck, ASecondCheckOfAMissingFolderWaitsForTheFirstOnesCleanUp) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  for (const char* second_folder : {"Games/New", "Games/Ne"}) {
    SCOPED_TRACE(second_folder);
    orvel_test::TempDir dir;
    auto turns = std::make_shared<FolderTurns>();
    const auto check = [&](const fs::path& folder) {
      return check_folder(folder.string(), 0, std::nullopt, [&] {
        FolderProbe probe = probe_with_free(kTerabyte);
        probe.turns = turns;
        return probe;
      }());
    };
    std::future<FolderCheck> first;
    std::future<FolderCheck> second;
    {
      ScopedHold first_writes(Op::Write, std::string(kWriteTestPrefix));
      first = std::async(std::launch::async, check, dir / "Games/New");
      ASSERT_TRUE(first_writes.wait_reached(std::chrono::seconds(60)));
      ASSERT_TRUE(fs::is_directory(dir / "Games/New")) << "the first check made the folder";
      second = std::async(std::launch::async, check, dir / second_folder);
      ASSERT_TRUE(orvel_test::wait_until([&] { return turns->waiting() == 1; }));
    }
    for (auto* f : {&first, &second}) {
      const FolderCheck c = f->get();
      EXPECT_TRUE(c.writable);
      EXPECT_EQ(c.problem, std::nullopt);
    }
    EXPECT_FALSE(fs::exists(dir / "Games")) << "the folders the checks made are gone";
  }
}

// While a check is caught making its folder (as on a mount that stopped answering), a check
// waits for it only when its folder is at, above or below the caught one's; every other check,
// a folder whose name merely begins alike too, answers meanwhile.
TEST(FolderCheck, ACheckWaitsOnlyForChecksOfFoldersAtAboveOrBelowItsOwn) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  orvel_test::TempDir dir;
  FolderThreads threads;
  auto turns = std::make_shared<FolderTurns>();
  const auto check = [&](const fs::path& folder) {
    return std::async(std::launch::async, [&, folder] {
      FolderProbe probe = probe_with_free(kTerabyte);
      probe.turns = turns;
      return check_folder_within(threads, {.limit = std::chrono::minutes(10), .ends = {}},
                                 folder.string(), 0, std::nullopt, probe);
    });
  };
  const auto answered = [](const std::future<std::expected<FolderCheck, Unanswered>>& f) {
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  };
  std::vector<std::future<std::expected<FolderCheck, Unanswered>>> waiting;
  {
    ScopedHold caught(Op::MakeFolder, (dir / "held").string());
    auto first = check(dir / "held/Game");
    ASSERT_TRUE(caught.wait_reached(std::chrono::seconds(60)));
    for (const char* related : {"held", "held/Game/Deeper", ""})
      waiting.push_back(check(dir / related));
    ASSERT_TRUE(orvel_test::wait_until([&] { return turns->waiting() == waiting.size(); }));
    waiting.push_back(std::move(first));

    for (const char* unrelated : {"other/Game", "held2"}) {
      SCOPED_TRACE(unrelated);
      auto other = check(dir / unrelated);
      ASSERT_TRUE(answered(other)) << "it waited for the caught check";
      const auto c = other.get();
      ASSERT_TRUE(c);
      EXPECT_TRUE(c->writable);
      EXPECT_EQ(c->problem, std::nullopt);
    }
    EXPECT_EQ(turns->waiting(), waiting.size() - 1);
  }
  for (auto& f : waiting) {
    const auto c = f.get();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->writable) << c->path;
  }
  EXPECT_TRUE(entries(dir.path()).empty()) << "every folder a check made is gone";
}

// A check whose folder does not answer in time answers for itself: the folder cannot be used,
// and the sentence says why. Its thread goes on alone and tidies up once the folder answers; a
// check of the same folder meanwhile answers for itself too, and a raised flag ends a wait at
// once.
TEST(FolderCheck, ACheckWhoseFolderDoesNotAnswerAnswersForItself) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  orvel_test::TempDir dir;
  FolderThreads threads;
  auto turns = std::make_shared<FolderTurns>();
  const fs::path folder = dir / "Stuck/Game";
  const auto check = [&](std::chrono::milliseconds limit,
                         std::vector<orvel_core::CancelFlag> ends) {
    FolderProbe probe = probe_with_free(kTerabyte);
    probe.turns = turns;
    return check_folder_within(threads, {.limit = limit, .ends = std::move(ends)},
                               " " + folder.string(), 5, std::nullopt, probe);
  };
  FolderCheck unanswered;
  unanswered.path = folder.string();
  unanswered.required_bytes = 5;
  unanswered.problem =
      "This folder didn’t answer in time. If it’s on a network or removable drive, check that "
      "it’s connected, or pick another one.";
  {
    ScopedHold caught(Op::MakeFolder, (dir / "Stuck").string());
    EXPECT_EQ(check(std::chrono::milliseconds(100), {}), unanswered);
    ASSERT_TRUE(caught.wait_reached(std::chrono::seconds(60)));
    EXPECT_EQ(threads.busy(), 1u);
    // The next check waits for the caught one's turn, as long as its time allows.
    EXPECT_EQ(check(std::chrono::milliseconds(100), {}), unanswered);
    orvel_core::CancelFlag raised;
    raised.raise();
    EXPECT_EQ(check(std::chrono::hours(1), {raised}), std::unexpected(Unanswered::Cancelled));
    // Their threads gave up waiting for the turn; only the caught one still works.
    EXPECT_TRUE(orvel_test::wait_until([&] { return threads.busy() == 1; }));
  }
  EXPECT_TRUE(orvel_test::wait_until([&] { return threads.busy() == 0; }));
  EXPECT_TRUE(entries(dir.path()).empty()) << "the caught check left what it made";
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FolderCheck, ChecksOfOneFolderAtOnceAllFindItWritable)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FolderCheck,
                                  ASecondCheckOfAMissingFolderWaitsForTheFirstOnesCleanUp)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FolderCheck,
                                  ACheckWaitsOnlyForChecksOfFoldersAtAboveOrBelowItsOwn)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FolderCheck, ACheckWhoseFolderDoesNotAnswerAnswersForItself)
#endif

TEST(FolderCheck, WritesItsPagesForm) {
  FolderCheck c{"/Users/anna/Games", 7, 5, true, true, false, false, true, false, std::nullopt};
  EXPECT_EQ(orvel_core::json::to_json(c),
            R"({"path":"/Users/anna/Games","freeBytes":7,"requiredBytes":5,"enoughSpace":true,)"
            R"("writable":true,"systemFolder":false,"existingInstall":false,"notEmpty":true,)"
            R"("spaceInPath":false,"problem":null})");
  c.problem = "Choose a full folder path.";
  EXPECT_TRUE(orvel_core::json::to_json(c).ends_with(R"("problem":"Choose a full folder path."})"));
}

TEST(FolderCheck, ProposesLibraryOrvelInTheHomeFolder) {
  EXPECT_EQ(suggested_install_dir("/Users/anna"), "/Users/anna/Library/Orvel");
  EXPECT_EQ(suggested_install_dir(std::nullopt), "/Users/Shared/Library/Orvel");
  EXPECT_EQ(suggested_install_dir(""), "/Users/Shared/Library/Orvel");
  EXPECT_EQ(suggested_install_dir("/home/\xff"), "/home/\xEF\xBF\xBD/Library/Orvel");
}

// The picker opens where the typed folder is, or as close to it as the disk allows, and in the
// home folder when the typed text leads nowhere.
TEST(FolderCheck, OpensThePickerAtTheTypedFolderOrItsNearestExistingParent) {
  orvel_test::TempDir dir;
  const fs::path games = dir / "Games";
  const fs::path home = dir / "home";
  fs::create_directories(games);
  fs::create_directories(home);
  write_file(games / "notes.txt", "a file, not a folder");
  const std::string h = home.string();
  struct Row {
    std::string typed;
    std::optional<std::string> home;
    std::optional<fs::path> opens_at;
  };
  const std::vector<Row> rows = {
      {games.string(), h, games},
      {games.string() + "/", h, games / ""},
      {" " + games.string() + "/Orvel/City \t", h, games},
      {(games / "notes.txt").string(), h, games},
      {(games / ".." / "Games" / "New").string(), h, games},
      {"/no-such-folder-of-orvel/deeper", h, home},
      {"/", h, home},
      {"Games/Orvel", h, home},
      {"", h, home},
      {"", std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"", (dir / "gone").string(), std::nullopt},
  };
  for (const auto& row : rows) {
    const auto home_view =
        row.home ? std::optional<std::string_view>(*row.home) : std::optional<std::string_view>();
    EXPECT_EQ(picker_start(row.typed, home_view), row.opens_at)
        << "'" << row.typed << "' with home " << row.home.value_or("none");
  }
}

}  // namespace
}  // namespace orvel_launcher::launcher
