/*
 * Exercises how an install folder is recorded, read back, checked and uninstalled, on real files
 * in temporary folders. `manifest_bytes` turns a list of small files into a compressed manifest
 * and `sample_state` supplies a matching state; `Installed` puts both on disk beside the files, so
 * the uninstall and quick-check tests can damage one detail and watch the outcome. Reads separate
 * three answers: an error, a value, or none, the last with a logged warning when the file is
 * damaged. Tests that need a failure or a pause at an exact disk operation are compiled only with
 * fault injection, and the mount test runs in a child process.
 */
#include "orvel/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "io_error.h"
#include "isolated_child.h"
#include "orvel/fsutil.h"
#include "orvel/hash.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "temp_dir.h"

namespace orvel_core::install {
namespace {

namespace fs = std::filesystem;
using error::IoOp;
using orvel_test::expect_io;
using orvel_test::os_text;
using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;

// One file of a made-up build. `path` is relative to the install root and goes into the JSON
// unescaped, so it must hold no quote, backslash or control character.
struct BuildFile {
  std::string path;
  std::string content;
};

// A valid compressed manifest of `files` (each one chunk, at most 1,024 bytes) and `dirs`.
std::vector<std::uint8_t> manifest_bytes(const std::vector<BuildFile>& files,
                                         const std::vector<std::string>& dirs = {}) {
  std::string file_list, chunk_list, dir_list;
  std::size_t total = 0, chunks = 0;
  for (const auto& f : files) {
    // An empty file has no chunk: its list stays `[]` and takes no number. For contents "abc", ""
    // and "x" the lists are [0], [] and [1].
    std::string positions;
    if (!f.content.empty()) {
      positions = std::to_string(chunks++);
      // The whole content is the one chunk, so chunk id and file hash are the same BLAKE3 value.
      // Equal contents are not merged: two files holding "abc" give two entries with the same id.
      chunk_list += fmt::format("{}{{\"id\":\"{}\",\"size\":{},\"stored\":{}}}",
                                chunk_list.empty() ? "" : ",", hash::blake3(f.content),
                                f.content.size(), f.content.size());
    }
    file_list += fmt::format("{}{{\"path\":\"{}\",\"size\":{},\"hash\":\"{}\",\"chunks\":[{}]}}",
                             file_list.empty() ? "" : ",", f.path, f.content.size(),
                             hash::blake3(f.content), positions);
    total += f.content.size();
  }
  // Folders are listed in the order given, without adding their parents.
  for (const auto& d : dirs)
    dir_list += fmt::format("{}\"{}\"", dir_list.empty() ? "" : ",", d);
  // The text goes through `fmt::format`, so a doubled brace stands for one literal brace and a
  // single pair marks an argument. The ids and version are those of `sample_state`, so manifest
  // and state describe the same build.
  const std::string json = fmt::format(
      R"({{"schema":1,"gameId":"orbit","buildId":"b-1","version":"1.0","platform":"macos",)"
      R"("createdAt":"2026-01-01T00:00:00Z","launch":{{"exe":""}},)"
      R"("chunking":{{"algo":"fastcdc2020","min":64,"avg":256,"max":1024}},"totalSize":{},)"
      R"("files":[{}],"dirs":[{}],"chunks":[{}]}})",
      total, file_list, dir_list, chunk_list);
  // `ZSTD_compressBound` gives the worst-case size, so the output always has room; the second
  // resize cuts the buffer to the bytes really written.
  std::vector<std::uint8_t> out(ZSTD_compressBound(json.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), json.data(), json.size(), 3));
  return out;
}

// The stamps stay empty for tests to fill. These values are repeated in `kStateHead` and in the
// expected texts of the render tests, so a change here must be made there too.
InstallState sample_state() {
  InstallState s;
  s.game_id = "orbit";
  s.build_id = "b-1";
  s.version = "1.0";
  s.channel = "live";
  s.updated_at = "2026-03-01T09:05:07Z";
  return s;
}

// The required members of `sample_state` in the object form, without braces.
const std::string kStateHead =
    R"("schema":1,"gameId":"orbit","buildId":"b-1","version":"1.0","channel":"live",)"
    R"("updatedAt":"2026-03-01T09:05:07Z")";

// An install folder holding the files of a build and its recorded manifest and state.
struct Installed {
  // `build` has been moved from once the members are set, so the body must use `files`. `files` is
  // declared before `install` and so is initialised first.
  Installed(const fs::path& root, std::vector<BuildFile> build, std::vector<std::string> dirs = {})
      : files(std::move(build)), install(root) {
    for (const auto& f : files)
      write_file(root / f.path, f.content);
    // These folders may be empty, so writing the files would not have made them.
    for (const auto& d : dirs)
      fs::create_directories(root / d);
    // A constructor cannot use ASSERT, which returns from the function on failure; a failed write
    // is therefore reported here and the test runs on.
    EXPECT_TRUE(install.write_installed(manifest_bytes(files, dirs), sample_state()));
  }
  std::vector<BuildFile> files;
  Installation install;
};

TEST(StateFile, HasItsExactPrettyForm) {
  InstallState s = sample_state();
  // The stamps go in as Zeta, a/b, Alpha and come out in byte order, where capitals sort before
  // small letters: Alpha, Zeta, a/b. The negative time shows that `mtime` is signed.
  s.stamps["Zeta.bin"] = {12, -5};
  // Far above 2^53, so a detour through a double would change the last digits.
  s.stamps["a/b.bin"] = {0, 1'700'000'000'123'456'789};
  // 2^64 - 1, the largest unsigned 64-bit size, must be written without turning negative.
  s.stamps["Alpha.bin"] = {18446744073709551615u, 0};
  EXPECT_EQ(render_state(s), R"({
  "schema": 1,
  "gameId": "orbit",
  "buildId": "b-1",
  "version": "1.0",
  "channel": "live",
  "updatedAt": "2026-03-01T09:05:07Z",
  "stamps": {
    "Alpha.bin": {
      "size": 18446744073709551615,
      "mtime": 0
    },
    "Zeta.bin": {
      "size": 12,
      "mtime": -5
    },
    "a/b.bin": {
      "size": 0,
      "mtime": 1700000000123456789
    }
  }
})");
}

TEST(StateFile, EmptyStampsAndEscapedTexts) {
  InstallState s = sample_state();
  s.version = "1.0 \"beta\" \\ \b\f\n\r\t\x01\x1f caf\xC3\xA9";
  // The expected text is three adjacent literals joined into one, because a raw string would take
  // \xC3 as four plain characters.
  EXPECT_EQ(render_state(s), R"({
  "schema": 1,
  "gameId": "orbit",
  "buildId": "b-1",
  "version": "1.0 \"beta\" \\ \b\f\n\r\t\u0001\u001f caf)"
                             "\xC3\xA9"
                             R"(",
  "channel": "live",
  "updatedAt": "2026-03-01T09:05:07Z",
  "stamps": {}
})");
}

TEST(ReadState, RoundTripsWhatWriteInstalledRecorded) {
  TempDir dir;
  // The folder does not exist yet; `write_installed` has to make it.
  Installation install(dir / "Game");
  InstallState s = sample_state();
  // The stamp is recorded as given, not taken from disk: no bin/Game exists here. The final 1
  // would be lost if the time passed through a double.
  s.stamps["bin/Game"] = {1234, 1'600'000'000'000'000'001};
  ASSERT_TRUE(install.write_installed(manifest_bytes({{"bin/Game", "exe"}}), s));
  EXPECT_EQ(read_file(install.state_path()), render_state(s));
  const auto read = install.read_state();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, s);
  const auto manifest = install.read_manifest();
  // Two layers are tested: the outer one fails on a read error, the inner one is empty when there
  // is no usable manifest. Both must hold before `(*manifest)->files` may be touched.
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  ASSERT_EQ((*manifest)->files.size(), 1u);
  EXPECT_EQ((*manifest)->files[0].path, "bin/Game");
}

TEST(ReadState, AFolderWithoutStateGivesNone) {
  TempDir dir;
  Installation install(dir / "Game");
  log::ScopedCapture capture;
  const auto state = install.read_state();
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value());
  const auto manifest = install.read_manifest();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_FALSE(manifest->has_value());
  // A missing record is the normal case of a folder without a game, so unlike a damaged one it
  // must not warn.
  EXPECT_TRUE(capture.lines().empty());
}

TEST(ReadState, AcceptsEveryToleratedForm) {
  // A state text and the stamps it must yield; the other members are expected to equal
  // `sample_state`.
  struct Row {
    std::string text;
    std::map<std::string, FileStamp> stamps;
  };
  // In order: `stamps` left out; an unknown member skipped and a stamp with its members swapped; a
  // stamp name given twice, where the later {5, 6} wins over [1,2]; then the positional array form
  // without and with stamps. In a stamp array the size comes first, so [7,-8] is size 7, time -8.
  const Row rows[] = {
      {"{" + kStateHead + "}", {}},
      {"{" + kStateHead + R"(,"comment":[1,{"x":2}],"stamps":{"a":{"mtime":3,"size":2}}})",
       {{"a", {2, 3}}}},
      {"{" + kStateHead + R"(,"stamps":{"a":[1,2],"a":{"size":5,"mtime":6}}} )", {{"a", {5, 6}}}},
      {R"([1,"orbit","b-1","1.0","live","2026-03-01T09:05:07Z"])", {}},
      {R"([1,"orbit","b-1","1.0","live","2026-03-01T09:05:07Z",{"b":[7,-8]}])", {{"b", {7, -8}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    TempDir dir;
    Installation install(dir.path());
    write_file(install.state_path(), row.text);
    log::ScopedCapture capture;
    const auto state = install.read_state();
    ASSERT_TRUE(state.has_value() && state->has_value());
    InstallState expected = sample_state();
    expected.stamps = row.stamps;
    EXPECT_EQ(**state, expected);
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(ReadState, ADamagedFileIsLoggedAndIgnored) {
  // The reader's position, `offset` columns past the end of `kStateHead` in "{" + kStateHead.
  const auto after_head = [](std::size_t offset) {
    // The brace before the head takes column 1, so the head ends at column size + 1 and the first
    // character after it is at offset 2. In the "trailing characters" row "}" is at 2, the space
    // at 3 and the offending "x" at 4.
    return " at line 1 column " + std::to_string(kStateHead.size() + offset);
  };
  struct Row {
    std::string text;
    std::string reader_message;
  };
  // The messages are compared in full, position included, so they pin where the reader stops: for
  // the repeated `gameId` that is the closing quote of the name, offset 10. A repeated member is
  // damage here, although a repeated stamp name is accepted.
  const Row rows[] = {
      {"{}", "missing field `schema` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct InstallState with 7 elements at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{" + kStateHead + "} x", "trailing characters" + after_head(4)},
      {"{" + kStateHead + R"(,"gameId":"x"})", "duplicate field `gameId`" + after_head(10)},
      {"{" + kStateHead + R"(,"stamps":{"a":{"size":1}}})",
       "missing field `mtime`" + after_head(26)},
      {"{" + kStateHead + R"(,"stamps":{"a":[1]}})",
       "invalid length 1, expected struct FileStamp with 2 elements" + after_head(19)},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {"7", "invalid type: integer `7`, expected struct InstallState at line 1 column 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    TempDir dir;
    Installation install(dir.path());
    write_file(install.state_path(), row.text);
    log::ScopedCapture capture;
    const auto state = install.read_state();
    // Damage is not an error: the call succeeds and gives no state, so only the log line tells it
    // from a missing file.
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE(state->has_value());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, kLogTarget);
    EXPECT_EQ(lines[0].message,
              "ignoring damaged " + install.state_path().string() + ": " + row.reader_message);
    EXPECT_EQ(read_file(install.state_path()), row.text);  // left where it is
  }
}

// No state file larger than its limit was ever written: whatever it claims, it is damaged, and
// nothing near its claimed size is reserved for it.
TEST(ReadState, AFileLargerThanItsLimitIsLoggedAndIgnoredAsADamagedOne) {
  struct Row {
    std::string name;
    std::uintmax_t size;
    bool state;  // else the manifest
  };
  // Both readers get a huge sparse file, which claims its size without filling the disk, and the
  // smallest size that must be refused, one byte past the limit.
  const Row rows[] = {
      {"sparse state", orvel_test::kHugeFileSize, true},
      {"state a byte past its limit", kStateFileLimit + 1, true},
      {"sparse manifest", orvel_test::kHugeFileSize, false},
      {"manifest a byte past its limit", kManifestFileLimit + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    Installation install(dir.path());
    const fs::path path = row.state ? install.state_path() : install.manifest_path();
    orvel_test::make_sparse_file(path, row.size);
    log::ScopedCapture capture;
    if (row.state) {
      const auto state = install.read_state();
      ASSERT_TRUE(state.has_value()) << state.error().message();
      EXPECT_FALSE(state->has_value());
    } else {
      const auto manifest = install.read_manifest();
      ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
      EXPECT_FALSE(manifest->has_value());
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].message,
              "ignoring damaged " + path.string() + ": " + std::string(fsutil::kTooLarge));
    // Only the size is compared; reading the content back would load the whole huge file into
    // memory.
    EXPECT_EQ(fs::file_size(path), row.size) << "left where it is";
  }
}

TEST(ReadState, AnUnreadableFileIsAReadError) {
  TempDir dir;
  Installation install(dir.path());
  // A folder at the file's name makes the read fail with EISDIR. Unlike removed permissions, this
  // also fails for a test run as root.
  fs::create_directories(install.state_path());
  fs::create_directories(install.manifest_path());
  const auto state = install.read_state();
  // A file that cannot be read says nothing about its content, so it must come back as an error
  // and not as none, which would look like a folder without a game.
  ASSERT_FALSE(state.has_value());
  expect_io(state.error(), IoOp::Read, install.state_path(), os_text(EISDIR));
  const auto manifest = install.read_manifest();
  ASSERT_FALSE(manifest.has_value());
  expect_io(manifest.error(), IoOp::Read, install.manifest_path(), os_text(EISDIR));
}

TEST(ReadManifest, ADamagedManifestIsLoggedAndIgnored) {
  TempDir dir;
  Installation install(dir.path());
  write_file(install.manifest_path(), "not zstd");
  log::ScopedCapture capture;
  const auto manifest = install.read_manifest();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_FALSE(manifest->has_value());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the message is fixed; the reason after it may change without failing the
  // test.
  const std::string prefix = "ignoring damaged " + install.manifest_path().string() + ": ";
  EXPECT_EQ(lines[0].message.substr(0, prefix.size()), prefix);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
}

#ifdef ORVEL_FAULT_INJECTION
using orvel::platform::fault::Op;
using orvel::platform::fault::ScopedFailure;

TEST(WriteInstalled, AFailedManifestWriteLeavesTheStateAlone) {
  TempDir dir;
  Installation install(dir.path());
  write_file(install.state_path(), "old state");
  // The manifest is written to a temporary file first, so the failed open is reported as a Create
  // error at the temporary path, not at the manifest's own.
  ScopedFailure fail(Op::Open, "manifest.json.zst", ENOSPC);
  const auto written = install.write_installed(manifest_bytes({}), sample_state());
  ASSERT_FALSE(written.has_value());
  expect_io(written.error(), IoOp::Create, fsutil::temp_path_for(install.manifest_path()),
            os_text(ENOSPC));
  EXPECT_EQ(read_file(install.state_path()), "old state");
}

// The manifest goes first and the state last. A failure between them leaves the new manifest
// beside the old state; the reverse order could leave a state naming a build whose manifest was
// never written.
TEST(WriteInstalled, AFailedStateWriteComesAfterTheNewManifest) {
  TempDir dir;
  Installation install(dir.path());
  write_file(install.state_path(), "old state");
  const auto bytes = manifest_bytes({{"a", "1"}});
  ScopedFailure fail(Op::Rename, "state.json", EROFS);
  const auto written = install.write_installed(bytes, sample_state());
  ASSERT_FALSE(written.has_value());
  expect_io(written.error(), IoOp::Replace, install.state_path(), os_text(EROFS));
  // The manifest is stored byte for byte as passed in, still compressed.
  EXPECT_EQ(read_file(install.manifest_path()), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(read_file(install.state_path()), "old state");
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteInstalled, AFailedManifestWriteLeavesTheStateAlone)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(WriteInstalled, AFailedStateWriteComesAfterTheNewManifest)
#endif

TEST(StampOf, SizeAndNanosecondTime) {
  TempDir dir;
  write_file(dir / "f", "12345");
  // Reads the file's status anew at each call, so it sees the times set just before.
  const auto stamp = [&] {
    struct stat st;
    EXPECT_EQ(::stat((dir / "f").c_str(), &st), 0);
    return stamp_of(st);
  };
  // UTIME_OMIT leaves the access time alone and only the modification time is set. 1,600,000,000
  // seconds and 7 nanoseconds become 1,600,000,000 x 10^9 + 7.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  EXPECT_EQ(stamp(), (FileStamp{5, 1'600'000'000'000'000'007}));
  // One day before 1970 would be negative in nanoseconds; `stamp_of` gives 0 instead.
  const struct timespec old[2] = {{0, UTIME_OMIT}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), old, 0), 0);
  EXPECT_EQ(stamp(), (FileStamp{5, 0}));  // before 1970
}

TEST(QuickCheck, ListsMissingReplacedAndShortFilesInManifestOrder) {
  TempDir dir;
  Installed game(dir / "Game", {{"ok.bin", "abc"},
                                {"gone.bin", "abc"},
                                {"sub/folder.bin", "abc"},
                                {"short.bin", "abcd"},
                                {"linked.bin", "abc"},
                                {"empty.bin", ""}});
  const fs::path root = game.install.root();
  fs::remove(root / "gone.bin");
  fs::remove(root / "sub/folder.bin");
  // A folder standing at a file's name counts as a file to put back, just like a missing one.
  fs::create_directory(root / "sub/folder.bin");
  write_file(root / "short.bin", "abc");
  // Three bytes, the size the manifest gives for linked.bin, so a check that followed the link and
  // compared sizes would wrongly pass it.
  write_file(dir / "elsewhere", "xyz");
  fs::remove(root / "linked.bin");
  fs::create_symlink(dir / "elsewhere", root / "linked.bin");
  const auto manifest = game.install.read_manifest();
  ASSERT_TRUE(manifest && *manifest);
  // A link is no file of the build, whatever it leads to: a repair puts the file back.
  EXPECT_EQ(game.install.quick_check(**manifest),
            (std::vector<std::string>{"gone.bin", "sub/folder.bin", "short.bin", "linked.bin"}));
}

// Asking for the path must make nothing on disk, as the root here does not exist.
TEST(StagingDir, OnlyFormsThePath) {
  Installation install("/x/Game");
  EXPECT_EQ(install.staging_dir("b-1"), fs::path("/x/Game/.orvel/staging/b-1"));
  EXPECT_FALSE(fs::exists("/x/Game"));
}

TEST(Uninstall, RemovesTheBuildItsEmptyFoldersTheStateFolderAndTheRoot) {
  TempDir dir;
  Installed game(dir / "Game", {{"a/b/c.bin", "c"}, {"a/d.bin", "d"}, {"top.bin", "t"}},
                 {"empty/inner", "empty", "logs"});
  // Staged files of another build and the lock file are in no manifest; they go because the state
  // folder is removed as a whole.
  fs::create_directories(game.install.staging_dir("b-2") / "files");
  write_file(game.install.state_dir() / kLockFile, "");
  ASSERT_TRUE(game.install.uninstall().has_value());
  EXPECT_FALSE(fs::exists(dir / "Game"));
}

TEST(Uninstall, KeepsTheUsersOwnFilesAndTheirFolders) {
  TempDir dir;
  Installed game(dir / "Game", {{"a/b/c.bin", "c"}, {"a/d.bin", "d"}, {"top.bin", "t"}}, {"empty"});
  // A file the manifest does not list keeps its folder `a` and so the root, while `a/b`, left
  // empty, still goes.
  write_file(dir / "Game/a/notes.txt", "mine");
  ASSERT_TRUE(game.install.uninstall().has_value());
  EXPECT_EQ(read_file(dir / "Game/a/notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(dir / "Game/a/b"));
  EXPECT_FALSE(fs::exists(dir / "Game/a/d.bin"));
  EXPECT_FALSE(fs::exists(dir / "Game/top.bin"));
  EXPECT_FALSE(fs::exists(dir / "Game/empty"));
  EXPECT_FALSE(fs::exists(dir / "Game/.orvel"));
}

TEST(Uninstall, CarriesOnPastAFileAlreadyMissing) {
  TempDir dir;
  Installed game(dir / "Game", {{"gone.bin", "g"}, {"kept.bin", "k"}});
  // A file that is already gone counts as deleted, so the uninstall can finish.
  fs::remove(dir / "Game/gone.bin");
  ASSERT_TRUE(game.install.uninstall().has_value());
  EXPECT_FALSE(fs::exists(dir / "Game"));
}

TEST(Uninstall, StopsAtAFileThatCannotBeDeleted) {
  TempDir dir;
  Installed game(dir / "Game", {{"first.bin", "1"}, {"stuck.bin", "2"}, {"last.bin", "3"}});
  fs::remove(dir / "Game/stuck.bin");
  // A folder that is not empty at the file's name makes the delete fail with EISDIR.
  fs::create_directories(dir / "Game/stuck.bin/inside");
  const auto result = game.install.uninstall();
  ASSERT_FALSE(result.has_value());
  expect_io(result.error(), IoOp::Delete, dir / "Game/stuck.bin", os_text(EISDIR));
  // Files go in manifest order and the state folder after them. The first file is gone, the one
  // after the failure is untouched, and the record of the install is still there.
  EXPECT_FALSE(fs::exists(dir / "Game/first.bin"));
  EXPECT_TRUE(fs::exists(dir / "Game/last.bin"));
  EXPECT_TRUE(fs::exists(game.install.state_path()));
}

TEST(Uninstall, WithADamagedManifestRemovesOnlyTheStateFolder) {
  TempDir dir;
  Installed game(dir / "Game", {{"game.bin", "g"}});
  // Without a readable manifest nothing tells the build's files from the user's, so game.bin has
  // to stay, and the root with it.
  write_file(game.install.manifest_path(), "damaged");
  log::ScopedCapture capture;
  ASSERT_TRUE(game.install.uninstall().has_value());
  EXPECT_TRUE(capture.contains("ignoring damaged"));
  EXPECT_TRUE(fs::exists(dir / "Game/game.bin"));
  EXPECT_FALSE(fs::exists(game.install.state_dir()));
}

// The root goes only when it is empty; with no manifest to go by, any file in it is left alone.
TEST(Uninstall, AFolderWithoutStateLosesOnlyAnEmptyRoot) {
  TempDir dir;
  fs::create_directories(dir / "Empty");
  ASSERT_TRUE(Installation(dir / "Empty").uninstall().has_value());
  EXPECT_FALSE(fs::exists(dir / "Empty"));
  write_file(dir / "Full/file", "x");
  ASSERT_TRUE(Installation(dir / "Full").uninstall().has_value());
  EXPECT_TRUE(fs::exists(dir / "Full/file"));
}

TEST(Uninstall, AStateFolderLinkIsRemovedNotFollowed) {
  TempDir dir;
  // The link's target holds a file named like the state file, so a removal that followed the link
  // would delete it.
  write_file(dir / "precious/state.json", "keep");
  fs::create_directories(dir / "Game");
  fs::create_directory_symlink(dir / "precious", dir / "Game/.orvel");
  ASSERT_TRUE(Installation(dir / "Game").uninstall().has_value());
  EXPECT_FALSE(fs::exists(dir / "Game"));
  EXPECT_EQ(read_file(dir / "precious/state.json"), "keep");
}

// Another disk mounted in the install folder (a bind mount here; a user may make one with FUSE)
// keeps every file on it, whether it stands where the build has files or inside the state folder:
// the uninstall removes the rest and answers each mount point it left, once.
TEST(Uninstall, LeavesAMountPointWithEverythingOnIt) {
  TempDir dir;
  Installed game(dir / "Game", {{"data/pak.bin", "p"}, {"data/more.bin", "m"}, {"top.bin", "t"}});
  const fs::path root = game.install.root();
  // The file has the same name as one of the build's, so once the disk is mounted over `data` a
  // delete by path would hit it.
  write_file(dir / "disk/pak.bin", "on the other disk");
  write_file(dir / "shader-disk/cache", "on the other disk");
  fs::create_directories(game.install.state_dir() / "shaders");
  ORVEL_EXPECT_IN_CHILD([&] {
    // The child answers with text: an empty string is a pass, anything else the reason for
    // failure. The mounts are made in here to keep them out of the test process.
    if (std::string no = orvel_test::private_mounts(); !no.empty()) return no;
    for (const auto& [from, to] : {std::pair{dir / "disk", root / "data"},
                                   std::pair{dir / "shader-disk", root / ".orvel/shaders"}}) {
      if (std::string no = orvel_test::bind_mount(from, to); !no.empty()) return no;
    }
    std::string failures;
    auto left = game.install.uninstall();
    if (!left) return left.error().message();
    // Compared without sorting: build files are handled before the state folder, so `data` comes
    // first. It is named once although two build files lie below it.
    if (*left != std::vector<fs::path>{root / "data", root / ".orvel/shaders"}) {
      failures += "the answer does not name the two mount points\n";
    }
    // Read through the folders that were mounted, not through the mount points, so the files
    // themselves are checked.
    if (read_file(dir / "disk/pak.bin") != "on the other disk" ||
        read_file(dir / "shader-disk/cache") != "on the other disk") {
      failures += "a file on another disk went\n";
    }
    if (fs::exists(root / "top.bin") || fs::exists(root / ".orvel/state.json")) {
      failures += "the game's own files stay\n";
    }
    return failures;
  });
}

#ifdef ORVEL_FAULT_INJECTION
TEST(Uninstall, AStateFolderThatCannotBeRemovedIsADeleteError) {
  TempDir dir;
  Installed game(dir / "Game", {{"game.bin", "g"}});
  // The failure strikes a file inside the state folder, yet the error names the folder itself,
  // with the cause kept.
  ScopedFailure fail(Op::Remove, "state.json", EBUSY);
  const auto result = game.install.uninstall();
  ASSERT_FALSE(result.has_value());
  expect_io(result.error(), IoOp::Delete, game.install.state_dir(), os_text(EBUSY));
  EXPECT_TRUE(fs::exists(dir / "Game"));
}

// Another empty folder put at the install folder's path while the game is removed is not the
// folder emptied: it stays, and so does the emptied one where it was moved to.
TEST(Uninstall, AnEmptyFolderPutAtThePathMeanwhileIsNotRemoved) {
  TempDir dir;
  Installed game(dir / "Game", {{"game.bin", "g"}});
  // Stops the uninstall just as it is about to remove the emptied state folder, when game.bin is
  // already gone and the root is still to come.
  orvel::platform::fault::ScopedHold hold(Op::RemoveFolder, ".orvel");
  auto removed = std::async(std::launch::async, [&] { return game.install.uninstall(); });
  // The swap must wait until the other thread has reached the hold; done earlier, it could come
  // before the uninstall had opened the folder.
  ASSERT_TRUE(hold.wait_reached(std::chrono::seconds(60)));
  fs::rename(dir / "Game", dir / "Moved");
  fs::create_directory(dir / "Game");
  hold.release();
  // A root left in place is no failure: the game itself was removed.
  ASSERT_TRUE(removed.get());
  EXPECT_TRUE(fs::is_directory(dir / "Game"));
  // That this folder is empty shows the state folder was removed from the folder held open,
  // although its path had changed by then.
  EXPECT_TRUE(fs::is_empty(dir / "Moved"));
}

#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Uninstall, AStateFolderThatCannotBeRemovedIsADeleteError)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Uninstall, AnEmptyFolderPutAtThePathMeanwhileIsNotRemoved)
#endif

// A held folder is locked and written where it is, wherever it is moved, and tells that its path
// leads elsewhere; one made from the path looks at whatever the path holds.
TEST(HeldInstallation, LocksAndWritesTheFolderItHoldsAndTellsWhenItWasMoved) {
  TempDir dir;
  // The folder does not exist beforehand; `hold` makes it and keeps hold of it.
  auto held = Installation::hold(dir / "Game");
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(held->in_place());
  fs::rename(dir / "Game", dir / "Moved");
  // A new folder at the old path is the trap: a lock or write that went by path would land in it.
  fs::create_directory(dir / "Game");
  auto lock = held->lock();
  ASSERT_TRUE(lock) << lock.error().message();
  ASSERT_TRUE(held->write_installed(manifest_bytes({{"a.bin", "a"}}), sample_state()));
  EXPECT_TRUE(fs::exists(dir / "Moved/.orvel/launcher.lock"));
  EXPECT_TRUE(fs::exists(dir / "Moved/.orvel/state.json"));
  EXPECT_TRUE(fs::is_empty(dir / "Game"));
  // The path fails the check both when another folder stands there and, after the removal below,
  // when nothing does; the two give the same error.
  expect_io(held->in_place(), IoOp::Write, dir / "Game", std::string(kMovedAway));
  fs::remove(dir / "Game");
  expect_io(held->in_place(), IoOp::Write, dir / "Game", std::string(kMovedAway));
  // Made from the path alone, it holds no folder to compare with, so it is in place even though
  // nothing exists there.
  EXPECT_TRUE(Installation(dir / "Game").in_place());
}

}  // namespace
}  // namespace orvel_core::install
