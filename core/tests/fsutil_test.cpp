#include "orvel/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fault_hooks.h"
#include "io_error.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/power_cut.h"
#include "temp_dir.h"

namespace orvel_core::fsutil {
namespace {

namespace fs = std::filesystem;
using error::IoOp;
using orvel_test::expect_io;
using orvel_test::os_text;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;

// More than any file these tests write.
constexpr std::size_t kRoomy = 1 << 20;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::string tmp_name(const std::string& name) {
  return name + ".tmp" + std::to_string(::getpid());
}

TEST(TempPath, IsTheFinalNameWithTmpAndTheProcessId) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(temp_path_for("/g/.orvel/state.json"), fs::path("/g/.orvel/state.json.tmp" + pid));
  EXPECT_EQ(temp_path_for("settings.json"), fs::path("settings.json.tmp" + pid));
  EXPECT_EQ(temp_path_for("/g/dir/"), fs::path("/g/dir.tmp" + pid));
}

// The start-up clean-up removes what this names: a name it takes wrongly would lose a file.
TEST(TempTarget, NamesTheFinalFileOfATemporaryNameAndNothingElse) {
  const std::string own = temp_path_for("state.json").filename().string();
  EXPECT_EQ(temp_target(own), std::optional<std::string_view>("state.json"));
  struct Row {
    std::string name;
    std::optional<std::string_view> target;
  };
  const Row rows[] = {
      {"settings.json.tmp4242", "settings.json"},
      {"a.tmp1.tmp2", "a.tmp1"},  // the last infix is the temporary's
      {"x.tmp0", "x"},
      {"settings.json", std::nullopt},
      {"settings.json.tmp", std::nullopt},     // no process id
      {"settings.json.tmp12x", std::nullopt},  // not a process id
      {"settings.json.tmp-12", std::nullopt},  // not a process id
      {"settings.json.tmp12.", std::nullopt},  // more after it
      {".tmp12", std::nullopt},                // no final name
      {"notes.tmp12.txt", std::nullopt},       // the user's file
      {"settings.json.TMP12", std::nullopt},   // not the infix it writes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(temp_target(row.name), row.target);
  }
}

// What goes is a temporary file of the names asked for, in the folder asked for; a link goes
// itself and what it points to stays; a folder that is reached only through a link holds none.
TEST(RemoveTemporaries, RemovesOnlyTheTemporaryFilesOfTheNamesItIsGiven) {
  TempDir dir;
  const fs::path root = dir / "root";
  const std::vector<std::string> gone = {"state.json.tmp4242", "state.json.tmp7",
                                         "manifest.json.zst.tmp1"};
  const std::vector<std::string> kept = {"state.json",        "state.json.tmp",
                                         "state.json.tmp12x", "notes.json.tmp5",
                                         "state.json.bak",    "sub/state.json.tmp9"};
  for (const auto& name : gone)
    write_file(root / "folder" / name, "left");
  for (const auto& name : kept)
    write_file(root / "folder" / name, "kept");
  write_file(dir / "outside", "the user's");
  fs::create_symlink(dir / "outside", root / "folder/state.json.tmp88");
  fs::create_symlink(root / "folder", root / "linked");
  const auto ours = [](std::string_view name) {
    return name == "state.json" || name == "manifest.json.zst";
  };
  auto tree = Tree::open(root, IoOp::Open);
  ASSERT_TRUE(tree) << tree.error().message();

  auto through_link = remove_temporaries(*tree, "linked", ours);
  ASSERT_TRUE(through_link) << through_link.error().message();
  EXPECT_EQ(*through_link, 0u);
  EXPECT_TRUE(fs::exists(root / "folder" / gone.front())) << "removed through a link";
  auto missing = remove_temporaries(*tree, "missing", ours);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, 0u);
  EXPECT_FALSE(fs::exists(root / "missing"));

  auto removed = remove_temporaries(*tree, "folder", ours);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, gone.size() + 1);
  for (const auto& name : gone)
    EXPECT_FALSE(fs::exists(root / "folder" / name)) << name;
  for (const auto& name : kept)
    EXPECT_EQ(read_file(root / "folder" / name), "kept") << name;
  EXPECT_FALSE(fs::is_symlink(root / "folder/state.json.tmp88"));
  EXPECT_EQ(read_file(dir / "outside"), "the user's");
}

// One entry that cannot go is the error, and the others still go.
TEST(RemoveTemporaries, AnEntryThatCannotBeRemovedIsTheErrorAndTheRestStillGo) {
  TempDir dir;
  fs::create_directories(dir / "state.json.tmp3/inside");
  write_file(dir / "state.json.tmp4", "left");
  auto tree = Tree::open(dir.path(), IoOp::Open);
  ASSERT_TRUE(tree) << tree.error().message();
  expect_io(
      remove_temporaries(*tree, "", [](std::string_view name) { return name == "state.json"; }),
      IoOp::Delete, dir / "state.json.tmp3", os_text(EISDIR));
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp4"));
  EXPECT_TRUE(fs::is_directory(dir / "state.json.tmp3/inside"));
}

TEST(WriteAtomic, CreatesMissingFoldersAndTheFile) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/state.json";
  ASSERT_TRUE(write_atomic(target, kRoomy, std::string_view("{}")).has_value());
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(mode_of(target), kFileMode & ~current_umask());
  EXPECT_EQ(mode_of(dir / "a/b"), kFolderMode & ~current_umask());
  EXPECT_FALSE(fs::exists(dir / ("a/b/c/" + tmp_name("state.json"))));
}

TEST(WriteAtomic, ReplacesContentAndWritesEmptyFiles) {
  TempDir dir;
  const fs::path target = dir / "f";
  write_file(target, "old content that is longer");
  ASSERT_TRUE(write_atomic(target, kRoomy, std::string_view("new")).has_value());
  EXPECT_EQ(read_file(target), "new");
  ASSERT_TRUE(write_atomic(target, kRoomy, std::string_view()).has_value());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(WriteAtomic, FailuresNameTheirStepAndPath) {
  TempDir dir;
  write_file(dir / "plain", "x");
  fs::create_directories(dir / "busy/dir/inside");
  fs::create_directories(dir / ("t/" + tmp_name("f")));
  struct Row {
    fs::path target;
    IoOp op;
    fs::path named;
    int code;
  };
  const Row rows[] = {
      // a file where a folder must be created
      {dir / "plain/sub/f", IoOp::CreateFolder, dir / "plain/sub", ENOTDIR},
      // a folder where the temporary file must be created (it is created exclusively)
      {dir / "t/f", IoOp::Create, dir / ("t/" + tmp_name("f")), EEXIST},
      // a folder that is not empty where the target is
      {dir / "busy/dir", IoOp::Replace, dir / "busy/dir", EISDIR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target.native());
    expect_io(write_atomic(row.target, kRoomy, std::string_view("data")), row.op, row.named,
              os_text(row.code));
  }
}

TEST(WriteAtomic, NulBytesInThePathFailUnderTheStepsWord) {
  TempDir dir;
  const fs::path in_folder = dir.path().native() + std::string("/a\0b/f", 6);
  expect_io(write_atomic(in_folder, kRoomy, std::string_view("x")), IoOp::CreateFolder,
            dir.path().native() + std::string("/a\0b", 4), std::string(kNulInPath));
  const fs::path in_name = dir.path().native() + std::string("/f\0g", 4);
  expect_io(write_atomic(in_name, kRoomy, std::string_view("x")), IoOp::Create,
            temp_path_for(in_name), std::string(kNulInPath));
}

TEST(WriteAtomic, SecretFilesAreNeverReadableByOthers) {
  TempDir dir;
  const fs::path target = dir / "tickets.json";
  // A temporary file left readable by an earlier attempt loses the extra bits before any data.
  write_file(dir / tmp_name("tickets.json"), "stale");
  ::chmod((dir / tmp_name("tickets.json")).c_str(), 0644);
  ASSERT_TRUE(
      write_atomic(target, kRoomy, std::string_view("secret"), kPrivateFileMode).has_value());
  EXPECT_EQ(read_file(target), "secret");
  EXPECT_EQ(mode_of(target), 0600);
}

// The temporary name is predictable: a link planted there must not redirect the write.
TEST(WriteAtomic, NeverWritesThroughALinkAtTheTemporaryName) {
  TempDir dir;
  write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / tmp_name("state.json"));
  ASSERT_TRUE(write_atomic(dir / "state.json", kRoomy, std::string_view("new")).has_value());
  EXPECT_EQ(read_file(dir / "state.json"), "new");
  EXPECT_EQ(read_file(dir / "victim"), "keep");
}

// What its reader would refuse is never written: a file one byte past its limit would be read as
// a damaged one and lost at the next write. The old file stays, and nothing else is touched.
TEST(WriteAtomic, NothingPastTheLimitIsWrittenAndTheOldFileStays) {
  constexpr std::size_t kLimit = 16;
  struct Row {
    std::string name;
    std::function<Status(const fs::path& root, std::string_view rel, std::string_view bytes)> write;
  };
  const Row rows[] = {
      {"by path", [](const fs::path& root, std::string_view rel,
                     std::string_view bytes) { return write_atomic(root / rel, kLimit, bytes); }},
      {"below a tree",
       [](const fs::path& root, std::string_view rel, std::string_view bytes) -> Status {
         auto tree = Tree::open(root, IoOp::Open);
         if (!tree) return std::unexpected(std::move(tree.error()));
         return tree->write_atomic(rel, kLimit, bytes);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    write_file(dir / "settings.json", "old");
    const std::string at_limit(kLimit, 'a');
    const std::string past_limit(kLimit + 1, 'b');

    expect_io(row.write(dir.path(), "settings.json", past_limit), IoOp::Write,
              dir / "settings.json", std::string(kTooLarge));
    EXPECT_EQ(read_file(dir / "settings.json"), "old");
    expect_io(row.write(dir.path(), "new/state.json", past_limit), IoOp::Write,
              dir / "new/state.json", std::string(kTooLarge));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file and no folder made";

    ASSERT_TRUE(row.write(dir.path(), "settings.json", at_limit));
    EXPECT_EQ(read_file(dir / "settings.json"), at_limit);
    auto read = fsutil::read_file(dir / "settings.json", kLimit);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, at_limit) << "what is written is read back";
  }
}

#ifdef ORVEL_FAULT_INJECTION
using orvel::platform::fault::Op;
using orvel::platform::fault::ScopedFailure;

TEST(WriteAtomic, ASecretsTemporaryFileIsPrivateFromItsCreation) {
  TempDir dir;
  const fs::path target = dir / "secrets.json";
  // Caught before its first byte is written, the temporary file is private already.
  orvel::platform::fault::ScopedHold hold(Op::Write, "secrets.json");
  auto saved = std::async(std::launch::async, [&] {
    return write_atomic(target, kRoomy, std::string_view("secret"), kPrivateFileMode);
  });
  ASSERT_TRUE(hold.wait_reached(std::chrono::seconds(60)));
  EXPECT_EQ(mode_of(dir / tmp_name("secrets.json")), 0600);
  hold.release();
  EXPECT_TRUE(saved.get().has_value());
}

// Both forms of the save. `root` exists; `rel` is below it.
struct SaveForm {
  std::string name;
  std::function<Status(const fs::path& root, std::string_view rel, std::string_view bytes)> save;
};

std::vector<SaveForm> save_forms() {
  return {
      {"by path", [](const fs::path& root, std::string_view rel,
                     std::string_view bytes) { return write_atomic(root / rel, kRoomy, bytes); }},
      {"below a tree",
       [](const fs::path& root, std::string_view rel, std::string_view bytes) -> Status {
         auto tree = Tree::open(root, IoOp::Open);
         if (!tree) return std::unexpected(std::move(tree.error()));
         return tree->write_atomic(rel, kRoomy, bytes);
       }},
  };
}

using orvel_test::names_in;

// On a full disk the temporary file would hold the space the next save needs: whichever step
// fails, it goes, and the target keeps its old content.
TEST(WriteAtomic, AFailedSaveRemovesItsTemporaryFileAndLeavesTheTargetAsItWas) {
  struct Step {
    Op op;
    int code;
    IoOp reported;
    bool names_temp;  // the error names the temporary file (else the target)
  };
  const Step steps[] = {
      {Op::Write, ENOSPC, IoOp::Write, true},
      {Op::Flush, EIO, IoOp::Flush, true},
      {Op::Rename, EIO, IoOp::Replace, false},
  };
  for (const auto& form : save_forms()) {
    for (const auto& step : steps) {
      SCOPED_TRACE(form.name + ", failing " + std::string(error::op_word(step.reported)));
      TempDir dir;
      write_file(dir / "state.json", "old");
      write_file(dir / "beside", "not the save's");
      {
        ScopedFailure fail(step.op, "state.json", step.code);
        expect_io(form.save(dir.path(), "state.json", "new"), step.reported,
                  step.names_temp ? dir / tmp_name("state.json") : dir / "state.json",
                  os_text(step.code));
      }
      EXPECT_EQ(read_file(dir / "state.json"), "old");
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"beside", "state.json"}));
    }
  }
}

// The rename is done when the folder cannot be flushed: the save still fails, naming the folder,
// as a power cut could take the new name back; the temporary file is gone with the rename.
TEST(WriteAtomic, AFolderThatCannotBeFlushedFailsTheSave) {
  for (const auto& form : save_forms()) {
    SCOPED_TRACE(form.name);
    TempDir dir;
    const fs::path folder = dir / "saves";
    write_file(folder / "state.json", "old");
    std::optional<ScopedFailure> fail;
    orvel::platform::fault::ScopedHold renaming(Op::Rename, "state.json");
    auto saved =
        std::async(std::launch::async, [&] { return form.save(folder, "state.json", "new"); });
    ASSERT_TRUE(renaming.wait_reached(std::chrono::seconds(60)));
    // From the rename on, a flush of the folder fails; the file's own came before.
    fail.emplace(Op::Flush, folder.native(), EIO);
    renaming.release();
    expect_io(saved.get(), IoOp::Flush, folder, os_text(EIO));
    fail.reset();
    EXPECT_EQ(read_file(folder / "state.json"), "new");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.json"});
  }
}

// The power goes before each operation of a save in turn, then once after all of them: a save
// answered as done finds its new content after the cut (a folder it made included), and one that
// failed finds the old content or the new, never anything else.
TEST(WriteAtomic, ASaveAnsweredAsDoneOutlastsAPowerCut) {
  using orvel::platform::fault::Loss;
  using orvel::platform::fault::PowerCut;
  struct Target {
    std::string rel;
    std::optional<std::string> old;  // none: the file and its folders are new
  };
  const Target targets[] = {{"settings.json", "old"}, {"made/deeper/state.json", std::nullopt}};
  for (const auto& form : save_forms()) {
    for (const auto& target : targets) {
      SCOPED_TRACE(form.name + ", " + target.rel);
      TempDir dir;
      const fs::path root = dir / "root";
      bool answered_after_every_operation = false;
      for (std::uint64_t cut_at = 1; !answered_after_every_operation; ++cut_at) {
        SCOPED_TRACE(cut_at);
        ASSERT_LT(cut_at, 100u) << "a save takes a few operations";
        fs::remove_all(root);
        fs::create_directories(root);
        if (target.old) write_file(root / target.rel, *target.old);
        Status saved;
        {
          PowerCut cut(root);
          cut.cut_at(cut_at);
          saved = form.save(root, target.rel, "new");
          answered_after_every_operation = !cut.cut_happened();
          cut.restore(Loss::Unflushed, cut_at);
        }
        const std::optional<std::string> after = fs::exists(root / target.rel)
                                                     ? std::optional(read_file(root / target.rel))
                                                     : std::nullopt;
        if (saved) {
          EXPECT_EQ(after, "new");
        } else {
          EXPECT_TRUE(after == target.old || after == "new") << after.value_or("(missing)");
        }
        if (answered_after_every_operation) {
          EXPECT_TRUE(saved) << saved.error().message();
        }
      }
    }
  }
}

TEST(WriteAtomic, FlushesTheDataBeforeTheRename) {
  TempDir dir;
  const fs::path target = dir / "commit.json";
  const auto before = orvel::platform::fault::flush_count(temp_path_for(target).native());
  ASSERT_TRUE(write_atomic(target, kRoomy, std::string_view("{}")).has_value());
  EXPECT_EQ(orvel::platform::fault::flush_count(temp_path_for(target).native()), before + 1);
}

// The child side of the crash test below: replaces three files, each with write_atomic.
TEST(WriteAtomicCrashChild, ReplacesThreeFiles) {
  const char* folder = std::getenv("ORVEL_CRASH_TEST_DIR");
  if (folder == nullptr) GTEST_SKIP() << "runs only as the child of the crash test";
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(
        write_atomic(fs::path(folder) / name, kRoomy, "new " + std::string(name) + " content"));
  }
}

TEST(WriteAtomic, ACrashAtAnyOperationLeavesEachFileOldOrNew) {
  TempDir dir;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  bool finished = false;
  for (int crash_at = 1; crash_at < 100 && !finished; ++crash_at) {
    SCOPED_TRACE(crash_at);
    for (const char* name : {"a", "b", "c"})
      write_file(dir / name, std::string("old ") + name);
    orvel_test::ChildProcess child(
        {self.string(), "--gtest_filter=WriteAtomicCrashChild.ReplacesThreeFiles"},
        {"ORVEL_CRASH_TEST_DIR=" + dir.path().string(),
         "ORVEL_CRASH_AFTER_OPS=" + std::to_string(crash_at)});
    const int status = child.wait();
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
    }
    for (const char* name : {"a", "b", "c"}) {
      const std::string content = read_file(dir / name);
      EXPECT_TRUE(content == std::string("old ") + name ||
                  content == std::string("new ") + name + " content")
          << name << ": " << content;
    }
  }
  EXPECT_TRUE(finished);
}

// The child side of the stall test below: writes "a", then "mount/b" on the stalled path.
TEST(StallChild, WritesTwoFiles) {
  const char* folder = std::getenv("ORVEL_STALL_TEST_DIR");
  if (folder == nullptr) GTEST_SKIP() << "runs only as the child of the stall test";
  ASSERT_TRUE(write_atomic(fs::path(folder) / "a", kRoomy, "a"));
  ASSERT_TRUE(create_folders(fs::path(folder) / "mount"));
  ASSERT_TRUE(write_atomic(fs::path(folder) / "mount" / "b", kRoomy, "b"));
}

TEST(FaultInjection, AnOperationOnTheStalledPathNeverReturns) {
  TempDir dir;
  TempDir output;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path stalled = dir / "mount";
  orvel_test::ChildProcess child(
      {self.string(), "--gtest_filter=StallChild.WritesTwoFiles"},
      {"ORVEL_STALL_TEST_DIR=" + dir.path().string(), "ORVEL_STALL_PATH=" + stalled.string()},
      output.path());
  const std::string said = "injected stall: a file operation on " + stalled.string();
  // Generous: the line comes as soon as the child has started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(output / "stderr").find(said) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(read_file(output / "stderr").find(said), std::string::npos)
      << read_file(output / "stderr");
  EXPECT_EQ(read_file(dir / "a"), "a") << "operations elsewhere go on";
  EXPECT_FALSE(fs::exists(stalled)) << "the stalled operation happened";
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid(), &status, WNOHANG), 0) << "the stalled child ended";
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteAtomic, ASecretsTemporaryFileIsPrivateFromItsCreation)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteAtomic,
                                  AFailedSaveRemovesItsTemporaryFileAndLeavesTheTargetAsItWas)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteAtomic, AFolderThatCannotBeFlushedFailsTheSave)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteAtomic, ASaveAnsweredAsDoneOutlastsAPowerCut)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteAtomic, FlushesTheDataBeforeTheRename)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteAtomicCrashChild, ReplacesThreeFiles)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteAtomic, ACrashAtAnyOperationLeavesEachFileOldOrNew)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(StallChild, WritesTwoFiles)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FaultInjection, AnOperationOnTheStalledPathNeverReturns)
#endif

// A folder on another file system than the test's temporary folder, when the machine has one.
std::optional<fs::path> other_volume(const fs::path& here) {
  struct stat a, b;
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0) return std::nullopt;
  if (a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0) return std::nullopt;
  return fs::path("/dev/shm");
}

TEST(RenameReplace, AcrossVolumesCopiesContentAndBitsThenDeletesTheSource) {
  TempDir dir;
  const auto shm = other_volume(dir.path());
  if (!shm) GTEST_SKIP() << "no second file system at hand";
  const fs::path target = *shm / ("orvel-rename-" + std::to_string(::getpid()));
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove(p); }
  } cleanup{target};
  write_file(target, "previous");
  write_file(dir / "src", "moved bytes");
  ::chmod((dir / "src").c_str(), 0640);
  ASSERT_TRUE(rename_replace(dir / "src", target).has_value());
  EXPECT_EQ(read_file(target), "moved bytes");
  EXPECT_EQ(mode_of(target), 0640);
  EXPECT_FALSE(fs::exists(dir / "src"));
  // A copy over a folder fails as a copy naming the target.
  write_file(dir / "src", "x");
  const fs::path folder = *shm / ("orvel-rename-folder-" + std::to_string(::getpid()));
  Cleanup folder_cleanup{folder};
  fs::create_directory(folder);
  expect_io(rename_replace(dir / "src", folder), IoOp::Copy, folder, os_text(EISDIR));
  EXPECT_TRUE(fs::exists(dir / "src"));
}

#ifdef ORVEL_FAULT_INJECTION
TEST(RenameReplace, CopyFallbackSucceedsWhenTheSourceCannotBeDeleted) {
  TempDir dir;
  write_file(dir / "src", "data");
  ScopedFailure cross(Op::Rename, "src", EXDEV);
  ScopedFailure stuck(Op::Remove, "src", EACCES);
  const auto flushes = orvel::platform::fault::flush_count((dir / "dst").native());
  ASSERT_TRUE(rename_replace(dir / "src", dir / "dst").has_value());
  EXPECT_EQ(read_file(dir / "dst"), "data");
  EXPECT_EQ(read_file(dir / "src"), "data");
  EXPECT_EQ(orvel::platform::fault::flush_count((dir / "dst").native()), flushes + 1);
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(RenameReplace, CopyFallbackSucceedsWhenTheSourceCannotBeDeleted)
#endif

TEST(RenameReplace, OtherRenameFailuresAreReturnedAsReplace) {
  TempDir dir;
  write_file(dir / "src", "data");
  expect_io(rename_replace(dir / "src", dir / "missing/dst"), IoOp::Replace, dir / "missing/dst",
            os_text(ENOENT));
  EXPECT_TRUE(fs::exists(dir / "src"));
}

std::uint64_t free_of(const fs::path& p) {
  struct statvfs vfs;
  EXPECT_EQ(::statvfs(p.c_str(), &vfs), 0);
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

TEST(AvailableSpace, MeasuresTheNearestExistingAncestor) {
  TempDir dir;
  // The free count moves with other tests' writes; compare volumes by a second measurement.
  const auto here = available_space(dir.path());
  ASSERT_TRUE(here.has_value());
  EXPECT_NEAR(static_cast<double>(*here), static_cast<double>(free_of(dir.path())), 64e6);
  const auto missing = available_space(dir / "not/yet/created/Game");
  ASSERT_TRUE(missing.has_value());
  EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(free_of(dir.path())), 64e6);
  if (const auto shm = other_volume(dir.path())) {
    const auto there = available_space(*shm / "Missing/Games");
    ASSERT_TRUE(there.has_value());
    EXPECT_NEAR(static_cast<double>(*there), static_cast<double>(free_of(*shm)), 64e6);
  }
  // A file in the way of the path still measures the volume holding the file.
  write_file(dir / "file", "x");
  EXPECT_TRUE(available_space(dir / "file/sub").has_value());
}

TEST(AvailableSpace, NulInThePathIsAQueryFailure) {
  const fs::path bad = std::string("/tmp/a\0b", 8);
  const auto r = available_space(bad);
  ASSERT_FALSE(r.has_value());
  const auto* io = r.error().as<error::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->op, IoOp::QueryFreeSpace);
  EXPECT_EQ(io->source.display(), kNulInPath);
}

// A FIFO put at a file's name would hold a plain open until a writer came.
TEST(ReadFile, ReadsARegularFileAndRefusesAnythingElseAtOnce) {
  TempDir dir;
  write_file(dir / "file", "bytes");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  const std::vector<fs::path> paths = {dir / "file", dir / "fifo", dir / "folder", "/dev/null",
                                       dir / "missing"};
  auto read = std::async(std::launch::async, [&] {
    std::vector<Result<std::string>> results;
    for (const auto& path : paths)
      results.push_back(fsutil::read_file(path, 1024));
    return results;
  });
  if (read.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "a read waited for a writer";
    // A writer that comes and goes ends that wait, so that the test ends.
    const orvel::platform::FileHandle writer(
        ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  const auto results = read.get();
  EXPECT_EQ(results[0], "bytes");
  expect_io(results[1], IoOp::Read, dir / "fifo", std::string(fsutil::kNotRegularFile));
  expect_io(results[2], IoOp::Read, dir / "folder", os_text(EISDIR));
  expect_io(results[3], IoOp::Read, "/dev/null", std::string(fsutil::kNotRegularFile));
  expect_io(results[4], IoOp::Read, dir / "missing", os_text(ENOENT));
}

// The size a file claims never decides what is reserved: a sparse file claims more than memory
// holds. A file of /proc claims no bytes at all and gives more while it is read, as a file that
// grows between the look at its size and its end does.
TEST(ReadFile, AFileLargerThanTheLimitFailsWithoutBeingKeptOrReserved) {
  TempDir dir;
  constexpr std::size_t kLimit = 100'000;
  write_file(dir / "at-limit", std::string(kLimit, 'x'));
  write_file(dir / "past-limit", std::string(kLimit + 1, 'x'));
  orvel_test::make_sparse_file(dir / "sparse");
  struct stat proc;
  ASSERT_EQ(::stat("/proc/self/status", &proc), 0);
  ASSERT_TRUE(S_ISREG(proc.st_mode));
  ASSERT_EQ(proc.st_size, 0);
  struct Row {
    fs::path path;
    std::size_t limit;
    bool fits;
  };
  const Row rows[] = {
      {dir / "at-limit", kLimit, true},    {dir / "past-limit", kLimit, false},
      {dir / "sparse", kLimit, false},     {"/proc/self/status", 16, false},
      {"/proc/self/status", kLimit, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string() + " within " + std::to_string(row.limit));
    for (const bool named : {false, true}) {
      const auto read =
          named ? read_named_file(row.path, row.limit) : fsutil::read_file(row.path, row.limit);
      if (row.fits) {
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_FALSE(read->empty());
        EXPECT_LE(read->capacity(), row.limit) << "reserved past the limit";
      } else {
        expect_io(read, IoOp::Read, row.path, std::string(kTooLarge));
        EXPECT_TRUE(is_too_large(read.error()));
      }
    }
  }
  const auto missing = fsutil::read_file(dir / "missing", kLimit);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(is_too_large(missing.error()));
}

TEST(RemoveFile, DeletesFilesAndLinksAndAcceptsMissingOnes) {
  TempDir dir;
  write_file(dir / "f", "x");
  write_file(dir / "target", "x");
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_TRUE(remove_file(dir / "f").has_value());
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(remove_file(dir / "f").has_value());
  EXPECT_TRUE(remove_file(dir / "link").has_value());
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "target"));
}

TEST(RemoveFile, AFolderIsADeleteFailure) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  expect_io(remove_file(dir / "folder"), IoOp::Delete, dir / "folder", os_text(EISDIR));
#ifdef ORVEL_FAULT_INJECTION
  write_file(dir / "locked", "x");
  ScopedFailure fail(Op::Remove, "locked", EACCES);
  expect_io(remove_file(dir / "locked"), IoOp::Delete, dir / "locked", os_text(EACCES));
#endif
}

TEST(RemoveTree, RemovesEverythingBeneathWithoutFollowingLinks) {
  TempDir dir;
  write_file(dir / "outside/keep.txt", "keep");
  write_file(dir / "tree/a/b/c.bin", "c");
  write_file(dir / "tree/top.bin", "t");
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/link");
  auto root = Tree::open(dir.path(), IoOp::Delete);
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->remove_tree("tree").has_value());
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside/keep.txt"), "keep");
  EXPECT_TRUE(root->remove_tree("tree").has_value());  // already gone
  fs::create_directory_symlink(dir / "outside", dir / "link");
  ASSERT_TRUE(root->remove_tree("link").has_value());
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
}

#ifdef ORVEL_FAULT_INJECTION
TEST(RemoveTree, AFailureNamesTheTreeWithTheEntrysCause) {
  TempDir dir;
  write_file(dir / "tree/a/stuck.bin", "x");
  ScopedFailure fail(Op::Remove, "stuck.bin", EBUSY);
  auto root = Tree::open(dir.path(), IoOp::Delete);
  ASSERT_TRUE(root);
  expect_io(root->remove_tree("tree"), IoOp::Delete, dir / "tree", os_text(EBUSY));
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(RemoveTree, AFailureNamesTheTreeWithTheEntrysCause)
#endif

// Starts a copy of /bin/sleep named like a game, so the process list shows that path, and waits
// until it does: posix_spawn may return before the child has run exec. The game sleeps far longer
// than the test runs and is killed at its end.
struct RunningGame {
  explicit RunningGame(const fs::path& exe)
      : path(exe),
        process((fs::create_directories(exe.parent_path()),
                 fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing),
                 std::vector<std::string>{exe.string(), "3600"})) {
    const fs::path image = fs::path("/proc") / std::to_string(process.pid()) / "exe";
    const fs::path wanted = fs::canonical(path);
    // Within milliseconds; a minute at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::error_code error;
    while (fs::read_symlink(image, error) != wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::path path;
  orvel_test::ChildProcess process;
};

TEST(IsInUse, SeesARunningExecutableByPathOrThroughALink) {
  TempDir dir;
  RunningGame game(dir / "Game.app/Contents/MacOS/Game");
  EXPECT_TRUE(is_in_use(game.path));
  fs::create_symlink(game.path, dir / "link");
  EXPECT_TRUE(is_in_use(dir / "link"));
  EXPECT_TRUE(is_in_use(dir.path() / "Game.app/Contents/./MacOS//Game"));
  fs::copy_file("/bin/sleep", dir / "Other");
  EXPECT_FALSE(is_in_use(dir / "Other"));
  EXPECT_FALSE(is_in_use(dir / "missing"));
}

TEST(IsInUse, AReplacedBinaryStillCountsWhileItsProcessRuns) {
  TempDir dir;
  RunningGame game(dir / "Game");
  write_file(dir / "Game.new", "new build");
  fs::rename(dir / "Game.new", game.path);
  EXPECT_TRUE(is_in_use(game.path));
  ::kill(game.process.pid(), SIGKILL);
  game.process.wait();
  EXPECT_FALSE(is_in_use(game.path));
}

TEST(ProcessListNames, MatchesComponentByComponent) {
  const fs::path game = "/Applications/Game.app/Contents/MacOS/Game";
  struct Row {
    std::string list;
    bool expected;
  };
  const Row rows[] = {
      {"/sbin/launchd\n/Applications/Game.app/Contents/MacOS/Game\n", true},
      {"/Applications//Game.app/Contents/MacOS/Game", true},
      {"/Applications/Game.app/./Contents/MacOS/Game/", true},
      {"  /Applications/Game.app/Contents/MacOS/Game\t\r\n", true},
      {"\xC2\xA0/Applications/Game.app/Contents/MacOS/Game\xE3\x80\x80", true},  // U+00A0, U+3000
      {"\xFF\xFE\n/Applications/Game.app/Contents/MacOS/Game", true},  // a damaged line elsewhere
      {"/applications/game.app/Contents/MacOS/Game", false},           // case counts
      {"/Applications/Game.app/Contents/MacOS/Game2", false},
      {"/Applications/Game.app/Contents/MacOS", false},
      {"Applications/Game.app/Contents/MacOS/Game", false},
      {"", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(process_list_names(row.list, game), row.expected) << row.list;
}

}  // namespace
}  // namespace orvel_core::fsutil
