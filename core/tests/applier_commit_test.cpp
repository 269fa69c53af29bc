// Commit journal, apply and recovery, on real folders with real manifests.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_fixture.h"
#include "fault_hooks.h"
#include "io_error.h"
#include "orvel/applier.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "temp_dir.h"

namespace orvel_core::applier {
namespace {

namespace fs = std::filesystem;
using orvel_test::Build;
using orvel_test::make_build;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::tree_of;
using orvel_test::write_file;

// The whole text is compared, so indentation, key order, one move per line, the escaped quotes and
// the empty list written as `[]` are all part of the format, as is the absence of a final newline.
TEST(Journal, IsWrittenInItsExactPrettyForm) {
  const Journal j{"b-2", "live", {"a.txt", "dir/\"q\".bin"}, {}};
  EXPECT_EQ(render_journal(j),
            "{\n"
            "  \"buildId\": \"b-2\",\n"
            "  \"channel\": \"live\",\n"
            "  \"moves\": [\n"
            "    \"a.txt\",\n"
            "    \"dir/\\\"q\\\".bin\"\n"
            "  ],\n"
            "  \"deletes\": []\n"
            "}");
  // Parsing the rendered text must give back an equal journal, so the escaping of the quotes has
  // to be undone exactly.
  auto back = parse_journal(render_journal(j));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, j);
}

TEST(Journal, ReadsBothFormsAndNamesWhatIsWrong) {
  // The array form has no keys: its position decides the meaning, in the order build id, channel,
  // moves, deletes.
  EXPECT_EQ(parse_journal(R"(["b","c",["m"],["d"]])").value(), (Journal{"b", "c", {"m"}, {"d"}}));
  // The object form goes by key, so the order is free, and the unknown key `x` is ignored rather
  // than refused.
  EXPECT_EQ(parse_journal(R"({"deletes":[],"x":1,"moves":[],"channel":"c","buildId":"b"})").value(),
            (Journal{"b", "c", {}, {}}));
  // The columns show where the parser notices each fault. A missing field is known at the closing
  // brace, character 40; a repeated key at the closing quote of its second use, character 24;
  // trailing text at the `x`, character 17, after a 15-character array and a space.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"({"buildId":"b","channel":"c","moves":[]})",
       "invalid data: JSON: missing field `deletes` at line 1 column 40"},
      {R"({"buildId":"b","buildId":"b"})",
       "invalid data: JSON: duplicate field `buildId` at line 1 column 24"},
      {R"(["b","c",[],[]] x)", "invalid data: JSON: trailing characters at line 1 column 17"},
  };
  for (const auto& [text, message] : bad) {
    auto j = parse_journal(text);
    ASSERT_FALSE(j) << text;
    EXPECT_TRUE(j.error().is<error::Invalid>());
    EXPECT_EQ(j.error().message(), message);
  }
}

// An install folder with an installed old build and a staged, committed new one.
struct Fixture {
  // The order of the members matters: `root` is built from `dir` and `installation` from `root`,
  // and members are initialized in the order they are declared.
  TempDir dir;
  fs::path root = dir / "game";
  install::Installation installation{root};

  // Installs `b`'s files directly (as an earlier apply would have left them).
  void install_files(const Build& b) {
    // Writes contents and nothing else: no state or manifest is recorded, so a test that needs the
    // old build on record must call write_installed itself.
    for (const auto& [path, content] : b.contents)
      write_file(paths::to_native(root, path), content);
  }

  // Stages `b`'s files (those in `moves`) and writes the journal, as commit would.
  fs::path commit(const Build& b, std::vector<std::string> moves, std::vector<std::string> deletes,
                  std::string channel = "live") {
    const fs::path staging = installation.staging_dir(b.manifest.build_id);
    // Each move must name a file of `b`, as `at` throws for an unknown path. With no moves the
    // staging folder gets no `files` folder.
    for (const auto& path : moves)
      write_file(paths::to_native(staging / "files", path), b.contents.at(path));
    // Recovery is handed the installation alone, so it depends on this staged copy to learn what
    // the new build holds.
    EXPECT_TRUE(fsutil::write_atomic(staging / "manifest.json.zst", kStagedManifestLimit, b.raw));
    // Both lists are moved from here, so the loop over `moves` has to come first. The member keeps
    // the journal for apply_now, and a test may change it there without touching commit.json on
    // disk.
    journal =
        Journal{b.manifest.build_id, std::move(channel), std::move(moves), std::move(deletes)};
    // These checks use EXPECT because ASSERT returns without a value, which does not compile in a
    // function that returns a path.
    EXPECT_TRUE(
        fsutil::write_atomic(staging / "commit.json", kJournalLimit, render_journal(journal)));
    return staging;
  }

  // Call commit first: this passes the journal held in memory and does not read commit.json.
  // Recovery takes the other route, from the file on disk.
  Status apply_now(const Build& b) {
    progress::Tracker tracker(progress::JobKind::Update);
    return apply(installation, installation.staging_dir(b.manifest.build_id), journal, b.manifest,
                 b.raw, tracker);
  }

  Journal journal;
};

TEST(Apply, MovesDeletesPrunesAndRecordsTheInstallState) {
  Fixture f;
  // Each old file stands for one case: a folder emptied by the update, an unchanged file, a file
  // deleted beside a user's own, a name that changes case, a deleted file in a folder the next
  // build lists, and a file that is replaced.
  const Build old = make_build("b1", {{"maps/old/a.map", "old a"},
                                      {"maps/keep.map", "keep"},
                                      {"user/b.dat", "b"},
                                      {"Data/X.txt", "x1"},
                                      {"listed/gone.txt", "g"},
                                      {"game", "1"}});
  // maps/keep.map has the same content in both builds, so it is left out of the moves below and
  // must survive without a staged copy. The `true` on `game` is what the permission check further
  // down looks for.
  const Build next = make_build("b2",
                                {{"maps/keep.map", "keep"},
                                 {"data/x.txt", "x2"},
                                 {"new/deep/n.bin", orvel_test::noise(3000, 1)},
                                 {"game", "2", true}},
                                {"listed", "made/by/dirs"}, "game");
  f.install_files(old);
  write_file(f.root / "user/mine.txt", "the user's own file");
  const fs::path staging =
      f.commit(next, {"data/x.txt", "new/deep/n.bin", "game"},
               {"maps/old/a.map", "user/b.dat", "Data/X.txt", "listed/gone.txt"});
  std::vector<progress::Phase> phases;
  progress::Tracker tracker(progress::JobKind::Update,
                            [&](const progress::Progress& p) { phases.push_back(p.phase); });
  ASSERT_TRUE(apply(f.installation, staging, f.journal, next.manifest, next.raw, tracker));
  // The whole list is compared, so apply must report the finalizing phase once and no other.
  EXPECT_EQ(phases, std::vector<progress::Phase>{progress::Phase::Finalizing});

  auto expected = next.contents;
  expected["user/mine.txt"] = "the user's own file";
  // On this case-sensitive system the old spelling stays: the new build names that file too.
  expected["Data/X.txt"] = "x1";
  // Comparing the whole tree catches leftovers as well as missing or wrong files.
  EXPECT_EQ(tree_of(f.root), expected);
  EXPECT_FALSE(fs::exists(f.root / "maps/old")) << "an emptied folder is removed";
  EXPECT_TRUE(fs::is_directory(f.root / "listed")) << "a folder the build lists is kept";
  EXPECT_TRUE(fs::is_directory(f.root / "made/by/dirs"));
  EXPECT_TRUE(fs::is_directory(f.root / "user")) << "it still holds the user's file";
  EXPECT_EQ(fs::status(f.root / "game").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_FALSE(fs::exists(staging));

  // Two checks in one: the read succeeded, and it found a record.
  auto state = f.installation.read_state();
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((*state)->build_id, "b2");
  EXPECT_EQ((*state)->channel, "live");
  // With the lookups below, this proves there is one stamp per manifest file and no more: four
  // here, including maps/keep.map, which was not moved, but not user/mine.txt or the old
  // Data/X.txt.
  EXPECT_EQ((*state)->stamps.size(), next.manifest.files.size());
  for (const auto& file : next.manifest.files) {
    // The stamp must match the file as it now stands in the install folder, so a stamp of the
    // replaced file would fail here.
    EXPECT_EQ((*state)->stamps.at(file.path), *orvel_test::stamp_at(f.root / file.path))
        << file.path;
  }
  auto installed = f.installation.read_manifest();
  ASSERT_TRUE(installed && *installed);
  EXPECT_EQ((*installed)->build_id, "b2");
}

// An update that merely drops files has an empty move list, and must still run the deletes, record
// the new build and remove its staging folder.
TEST(Apply, ACommitWithNothingToMoveStillDeletesAndRecords) {
  Fixture f;
  const Build old = make_build("b1", {{"a.txt", "a"}, {"b.txt", "b"}});
  const Build next = make_build("b2", {{"a.txt", "a"}});
  f.install_files(old);
  f.commit(next, {}, {"b.txt"});
  ASSERT_TRUE(f.apply_now(next));
  EXPECT_EQ(tree_of(f.root), next.contents);
  EXPECT_FALSE(fs::exists(f.installation.staging_dir("b2")));
}

// Recovery has to accept three states at once: a.txt is in place and has no staged copy, b.txt is
// still staged, and c.txt is not yet deleted.
TEST(Recover, FinishesAnUpdateInterruptedAfterSomeMoves) {
  Fixture f;
  const Build old = make_build("b1", {{"a.txt", "a1"}, {"b.txt", "b1"}, {"c.txt", "c1"}});
  const Build next = make_build("b2", {{"a.txt", "a2"}, {"b.txt", "b2"}});
  f.install_files(old);
  const fs::path staging = f.commit(next, {"a.txt", "b.txt"}, {"c.txt"});
  // The first move happened before the crash.
  fs::rename(staging / "files/a.txt", f.root / "a.txt");
  log::ScopedCapture log;
  ASSERT_TRUE(recover(f.installation));
  EXPECT_TRUE(log.contains("finishing interrupted update to b2"));
  EXPECT_EQ(tree_of(f.root), next.contents);
  EXPECT_EQ(f.installation.read_state().value()->build_id, "b2");
  EXPECT_FALSE(fs::exists(staging));
}

// A staged file that vanished while the old build's file is still in place: never taken as moved,
// whether the old file has another size or the same one.
TEST(Recover, AVanishedStagedFileBesideTheOldFileIsMissingData) {
  // The new content `a22` has three bytes. The old `a1` has two, so its size gives it away; `a99`
  // has three, so a check by size alone would take it for the moved file.
  for (const std::string old_content : {"a1", "a99"}) {
    SCOPED_TRACE(old_content);
    Fixture f;
    const Build old = make_build("b1", {{"a.txt", old_content}, {"b.txt", "b1"}});
    const Build next = make_build("b2", {{"a.txt", "a22"}, {"b.txt", "b2"}});
    f.install_files(old);
    // Puts the old build on record with the stamps of its files, which the untouched a.txt still
    // matches when recovery meets it.
    install::InstallState state{1, "demo", "b1", "v-b1", "live", "2026-01-01T00:00:00Z", {}};
    for (const auto& [path, content] : old.contents)
      state.stamps[path] = *orvel_test::stamp_at(f.root / path);
    ASSERT_TRUE(f.installation.write_installed(old.raw, state));
    // b.txt is listed first so that the journal's order agrees with the crash acted out below:
    // b.txt moved, a.txt not.
    const fs::path staging = f.commit(next, {"b.txt", "a.txt"}, {});
    // b.txt was moved before the crash; a.txt's staged copy then vanished.
    fs::rename(staging / "files/b.txt", f.root / "b.txt");
    fs::remove(staging / "files/a.txt");
    auto recovered = recover(f.installation);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().message(),
              "invalid data: update data for a.txt is missing; run Verify & repair");
    // The failed recovery must leave the old build on record although b.txt already holds the new
    // content.
    EXPECT_EQ(f.installation.read_state().value()->build_id, "b1");
  }
}

// Only a staging folder that does not exist holds no journal: one that cannot be read may.
TEST(Recover, AStagingFolderThatCannotBeReadIsAnError) {
  {
    // Opening a plain file as a folder gives ENOTDIR, which must be reported and not mistaken for
    // a folder that is absent.
    Fixture f;
    write_file(f.root / ".orvel/staging", "a file where the folder belongs");
    orvel_test::expect_io(recover(f.installation), error::IoOp::Read, f.root / ".orvel/staging",
                          orvel_test::os_text(ENOTDIR));
  }
  {
    // A link where the staging folder belongs is refused, naming it: a journal behind it would
    // lead the recovery out of the install folder.
    Fixture f;
    fs::create_directories(f.root / ".orvel");
    fs::create_directories(f.dir / "elsewhere/b1");
    // `{}` lacks the journal's required fields, so following the link would end in a parse error.
    // Getting ENOTDIR for the link itself shows that the journal was not reached.
    write_file(f.dir / "elsewhere/b1/commit.json", "{}");
    fs::create_directory_symlink(f.dir / "elsewhere", f.root / ".orvel/staging");
    orvel_test::expect_io(recover(f.installation), error::IoOp::Read, f.root / ".orvel/staging",
                          orvel_test::os_text(ENOTDIR));
  }
  {
    // Links inside it are no staging folders of ours, and nothing is read through them.
    Fixture f;
    fs::create_directories(f.root / ".orvel/staging");
    // The link's target is its own name, so any attempt to resolve it fails.
    fs::create_symlink("loop", f.root / ".orvel/staging/loop");
    // The target does not exist yet, which a symbolic link allows; the next line creates it. Its
    // `{}` would not parse as a journal, so the success below shows that it was not read.
    fs::create_directory_symlink(f.dir / "elsewhere", f.root / ".orvel/staging/b1");
    write_file(f.dir / "elsewhere/commit.json", "{}");
    ASSERT_TRUE(recover(f.installation));
    EXPECT_EQ(read_file(f.dir / "elsewhere/commit.json"), "{}");
  }
}

TEST(Recover, LeavesStagingWithoutAJournalAndMissingFoldersAlone) {
  Fixture f;
  ASSERT_TRUE(recover(f.installation)) << "no install folder at all";
  // Files staged without a commit.json belong to an update that was not committed. Recovery must
  // neither install them nor delete them, as a later stage can resume from them.
  write_file(f.installation.staging_dir("b9") / "files/a.txt", "half");
  ASSERT_TRUE(recover(f.installation));
  EXPECT_EQ(read_file(f.installation.staging_dir("b9") / "files/a.txt"), "half");
  EXPECT_FALSE(fs::exists(f.root / "a.txt"));
}

#ifdef ORVEL_FAULT_INJECTION
TEST(Apply, AFailedMoveKeepsTheJournalAndRecoveryFinishesLater) {
  Fixture f;
  const Build next = make_build("b2", {{"a.txt", "a"}, {"b.txt", "b"}});
  const fs::path staging = f.commit(next, {"a.txt", "b.txt"}, {});
  {
    // The failure lasts until the end of this block, so the recovery below meets working renames.
    // The error has to name the destination in the install folder, not the staged source.
    orvel::platform::fault::ScopedFailure fail(orvel::platform::fault::Op::Rename, "b.txt", EIO);
    auto applied = f.apply_now(next);
    orvel_test::expect_io(applied, error::IoOp::Replace, f.root / "b.txt",
                          orvel_test::os_text(EIO));
  }
  EXPECT_TRUE(fs::exists(staging / "commit.json"));
  ASSERT_TRUE(recover(f.installation));
  EXPECT_EQ(tree_of(f.root), next.contents);
}

// A rename or a deletion is durable only once its folder is flushed: the journal may not go
// before, or a power cut could leave half of each build behind the old state.
TEST(Apply, FlushesEveryFolderItChangedBeforeTheJournalGoes) {
  namespace fault = orvel::platform::fault;
  Fixture f;
  const Build old = make_build("b1", {{"old/gone.txt", "g"}, {"keep.txt", "k"}});
  const Build next = make_build("b2", {{"keep.txt", "k"}, {"new/deep/n.bin", "n"}});
  f.install_files(old);
  const fs::path staging = f.commit(next, {"new/deep/n.bin"}, {"old/gone.txt"});
  {
    // The failing folder is one that the move itself needs created. Its flush error must end apply
    // while commit.json is still there, so that the update can be finished later.
    fault::ScopedFailure fail(fault::Op::Flush, (f.root / "new/deep").native(), EIO);
    orvel_test::expect_io(f.apply_now(next), error::IoOp::Flush, f.root / "new/deep",
                          orvel_test::os_text(EIO));
  }
  EXPECT_TRUE(fs::exists(staging / "commit.json"));

  // Each of these changes: the root gains `new` and loses `old`, `new` gains `deep`, `deep` gains
  // the file, and the state folder takes the new record.
  const std::vector<fs::path> folders{f.root, f.root / "new", f.root / "new/deep",
                                      f.installation.state_dir()};
  // Counted after the failed run, so its flushes do not help: recovery must flush every one of
  // these folders itself, whatever the first run had already done.
  std::vector<std::uint64_t> before;
  for (const auto& folder : folders)
    before.push_back(fault::flush_count(folder.native()));
  ASSERT_TRUE(recover(f.installation));
  EXPECT_EQ(tree_of(f.root), next.contents);
  for (std::size_t i = 0; i < folders.size(); ++i)
    EXPECT_GT(fault::flush_count(folders[i].native()), before[i]) << folders[i];
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Apply, AFailedMoveKeepsTheJournalAndRecoveryFinishesLater)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Apply, FlushesEveryFolderItChangedBeforeTheJournalGoes)
#endif

TEST(Apply, RefusesJournalPathsThatLeaveTheInstallFolder) {
  // Both lists lead to changes on disk, so each is tried with a path that climbs out of the
  // install folder.
  for (const bool in_moves : {true, false}) {
    SCOPED_TRACE(in_moves);
    Fixture f;
    const Build next = make_build("b2", {{"a.txt", "a"}});
    write_file(f.dir / "outside.txt", "precious");
    // The journal written to disk here is valid. The bad path is added below to the copy in
    // memory, which is the one apply_now passes on.
    f.commit(next, {"a.txt"}, {});
    if (in_moves) {
      write_file(f.installation.staging_dir("b2") / "evil.txt", "evil");
      f.journal.moves.push_back("../../../evil.txt");
    } else {
      f.journal.deletes.push_back("../outside.txt");
    }
    auto applied = f.apply_now(next);
    ASSERT_FALSE(applied);
    // Compares up to the first `../`, which the paths of both rounds share.
    EXPECT_TRUE(applied.error().message().starts_with("invalid data: unsafe path '../"))
        << applied.error().message();
    EXPECT_EQ(read_file(f.dir / "outside.txt"), "precious");
    EXPECT_FALSE(fs::exists(f.root / "../../evil.txt"));
    EXPECT_TRUE(fs::exists(f.installation.staging_dir("b2") / "commit.json"));
  }
}

// A journal that can never be finished: the error stays for everyone but a repair job, which
// gives the journal up and checks every file again.
TEST(Recover, ARepairGivesUpAJournalThatCanNeverBeFinished) {
  // `damage` runs on a freshly committed update. `error` is the start of the expected message,
  // since some endings come from the system or from zstd, and may hold `{staging}` for a path not
  // known until the fixture exists.
  struct Case {
    std::string name;
    std::function<void(Fixture&)> damage;
    std::string error;
  };
  const Build next = make_build("b2", {{"a.txt", "a"}, {"b.txt", "b"}});
  const std::vector<Case> cases = {
      {"staged file gone",
       [](Fixture& f) { fs::remove(f.installation.staging_dir("b2") / "files/b.txt"); },
       "invalid data: update data for b.txt is missing; run Verify & repair"},
      {"journal not JSON",
       [](Fixture& f) { write_file(f.installation.staging_dir("b2") / "commit.json", "{"); },
       "invalid data: JSON: EOF while parsing an object at line 1 column 1"},
      {"journal unreadable",
       [](Fixture& f) {
         const fs::path j = f.installation.staging_dir("b2") / "commit.json";
         // A folder in the journal's place makes the read fail for any user, whereas removed
         // permissions would not stop root. The file must go first, as its name has to be free.
         fs::remove(j);
         fs::create_directory(j);
       },
       "could not read"},
      {"manifest damaged",
       [](Fixture& f) {
         write_file(f.installation.staging_dir("b2") / "manifest.json.zst", "not zstd");
       },
       "downloaded data failed its integrity check (zstd: "},
      // Larger than any the launcher writes: damaged too, and never reserved at its claimed size.
      {"journal huge",
       [](Fixture& f) {
         orvel_test::make_sparse_file(f.installation.staging_dir("b2") / "commit.json");
       },
       "could not read {staging}/commit.json: larger than the most it may hold"},
      {"manifest huge",
       [](Fixture& f) {
         orvel_test::make_sparse_file(f.installation.staging_dir("b2") / "manifest.json.zst");
       },
       "could not read {staging}/manifest.json.zst: larger than the most it may hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.commit(next, {"a.txt", "b.txt"}, {});
    c.damage(f);
    std::string error = c.error;
    // Fills in this round's own temporary folder; 9 is the length of `{staging}`. Messages without
    // the placeholder stay as they are.
    if (const auto at = error.find("{staging}"); at != std::string::npos)
      error.replace(at, 9, f.installation.staging_dir("b2").string());
    // Run twice to show that a failed recovery changes nothing that would let the next one pass or
    // fail differently.
    for (int i = 0; i < 2; ++i) {
      auto failed = recover(f.installation);
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().message().starts_with(error)) << failed.error().message();
    }
    // Starts after the two failed runs, so their log lines are not among those checked.
    log::ScopedCapture log;
    ASSERT_TRUE(recover(f.installation, Stuck::GiveUp));
    EXPECT_FALSE(fs::exists(f.installation.staging_dir("b2")));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, log::Level::Warn);
    EXPECT_EQ(lines.back().target, "orvel_core::applier");
    // The start and the end are checked apart because `error` may be just the first part of the
    // message between them.
    EXPECT_TRUE(
        lines.back().message.starts_with("giving up the interrupted update to b2: " + error))
        << lines.back().message;
    EXPECT_TRUE(lines.back().message.ends_with("; checking every file again"));
    // With the staging folder gone, even a recovery without GiveUp succeeds, so later jobs are no
    // longer stopped.
    ASSERT_TRUE(recover(f.installation)) << "nothing is left to finish";
  }
}

#ifdef ORVEL_FAULT_INJECTION
// Any failure of apply stops every other job at the journal, but a repair, which checks every
// file anyway, gives the journal up.
TEST(Recover, OtherFailuresStopOtherJobsButARepairGivesThemUp) {
  Fixture f;
  const Build next = make_build("b2", {{"a.txt", "a"}});
  f.commit(next, {"a.txt"}, {});
  // This failure stays active to the end of the test, so both recoveries meet it. The first keeps
  // the journal; the second hits the same error, logs it and deletes the staging folder.
  orvel::platform::fault::ScopedFailure fail(orvel::platform::fault::Op::Rename, "a.txt", EIO);
  EXPECT_FALSE(recover(f.installation));
  EXPECT_TRUE(fs::exists(f.installation.staging_dir("b2") / "commit.json"));
  log::ScopedCapture log;
  EXPECT_TRUE(recover(f.installation, Stuck::GiveUp));
  EXPECT_FALSE(fs::exists(f.installation.staging_dir("b2")));
  EXPECT_TRUE(log.contains("giving up the interrupted update to b2: could not replace "));
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Recover, OtherFailuresStopOtherJobsButARepairGivesThemUp)
#endif

// A path that changes type between builds: the old build's files go first, then the move.
TEST(Apply, APathThatChangesTypeBetweenBuildsIsMovedAfterTheDeletes) {
  {
    SCOPED_TRACE("folder becomes a file");
    Fixture f;
    const Build old = make_build("b1", {{"data/x/f1", "1"}, {"data/x/sub/f2", "2"}});
    const Build next = make_build("b2", {{"data/x", "now a file"}});
    f.install_files(old);
    // Both deletes have to happen, and the emptied `data/x/sub` and `data/x` have to be removed,
    // before a file can take the name `data/x`.
    f.commit(next, {"data/x"}, {"data/x/f1", "data/x/sub/f2"});
    auto applied = f.apply_now(next);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(tree_of(f.root), next.contents);
  }
  {
    SCOPED_TRACE("file becomes a folder");
    Fixture f;
    const Build old = make_build("b1", {{"data", "was a file"}, {"other", "o"}});
    const Build next = make_build("b2", {{"data/x", "inside"}, {"other", "o"}});
    f.install_files(old);
    // The reverse order of need: the file `data` must be gone before a folder of that name can be
    // made for `data/x`.
    f.commit(next, {"data/x"}, {"data"});
    ASSERT_TRUE(f.apply_now(next));
    EXPECT_EQ(tree_of(f.root), next.contents);
    ASSERT_TRUE(f.installation.read_state().value());
  }
  {
    SCOPED_TRACE("a user's file still blocks the move");
    Fixture f;
    const Build old = make_build("b1", {{"data/x/f1", "1"}});
    const Build next = make_build("b2", {{"data/x", "now a file"}});
    f.install_files(old);
    write_file(f.root / "data/x/mine.txt", "user");
    // Deleting f1 does not empty `data/x`, because mine.txt is in neither list. The folder
    // therefore stays, and the move onto its name must fail.
    f.commit(next, {"data/x"}, {"data/x/f1"});
    // The first round applies and the second recovers from the journal that the first left behind.
    // By then f1 may already be gone, and the error must still be about `data/x`.
    for (int run = 0; run < 2; ++run) {
      auto applied = run == 0 ? f.apply_now(next) : recover(f.installation);
      ASSERT_FALSE(applied);
      const auto* io = applied.error().as<error::Io>();
      // `as` gives null for an error of another kind, so this has to stop the test before `io` is
      // used.
      ASSERT_NE(io, nullptr) << applied.error().message();
      EXPECT_EQ(io->path, (f.root / "data/x").native());
      EXPECT_EQ(read_file(f.root / "data/x/mine.txt"), "user");
    }
  }
}

}  // namespace
}  // namespace orvel_core::applier
