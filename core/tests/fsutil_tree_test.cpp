// fsutil::Tree: work below a root that never follows a symbolic link below it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "io_error.h"
#include "isolated_child.h"
#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"
#include "temp_dir.h"
#include "unix_socket.h"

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
constexpr std::size_t kTreeLimit = 1 << 20;

mode_t entry_mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

Tree open_tree(const fs::path& root) {
  auto tree = Tree::open(root, IoOp::Open);
  EXPECT_TRUE(tree) << tree.error().message();
  return std::move(*tree);
}

Status write_through(Tree& tree, std::string_view rel, std::string_view text) {
  auto file = tree.create_file(rel);
  if (!file) return std::unexpected(std::move(file.error()));
  std::size_t written = 0;
  EXPECT_EQ(orvel::platform::write_some(file->get(), text.data(), text.size(), written), 0);
  EXPECT_EQ(written, text.size());
  return {};
}

// An install folder whose "data" leads to a folder outside it, and a file where a folder could be.
struct LinkedRoot {
  TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";

  LinkedRoot() {
    write_file(outside / "pak", "the user's own file");
    write_file(root / "file", "a file");
    write_file(root / "real/pak", "the build's");
    fs::create_directory_symlink(outside, root / "data");
    fs::create_symlink(outside / "pak", root / "real/linked");
  }
};

TEST(Tree, ALinkWhereAFolderIsExpectedIsATypeConflictAndNeverFollowed) {
  LinkedRoot f;
  Tree tree = open_tree(f.root);
  struct Case {
    std::string what;
    Status result;
    IoOp op;
    std::string named;  // below the root
    int cause;
  };
  const auto folder = [&](std::string_view rel, IoOp op, bool create) -> Status {
    auto fd = tree.folder(rel, op, create);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return {};
  };
  Case cases[] = {
      {"walk through the link", folder("data/x", IoOp::Replace, false), IoOp::Replace, "data",
       ENOTDIR},
      {"create below the link", folder("data/x", IoOp::CreateFolder, true), IoOp::CreateFolder,
       "data", ENOTDIR},
      {"the link as the folder itself", folder("data", IoOp::Flush, false), IoOp::Flush, "data",
       ENOTDIR},
      {"create below a file", folder("file/x", IoOp::CreateFolder, true), IoOp::CreateFolder,
       "file", EEXIST},
      {"walk through a file", folder("file/x", IoOp::Replace, false), IoOp::Replace, "file",
       ENOTDIR},
      {"a missing folder", folder("missing/x", IoOp::Flush, false), IoOp::Flush, "missing", ENOENT},
      {"a parent component", folder("real/../..", IoOp::Replace, true), IoOp::Replace, "real/..",
       EINVAL},
      {"create a file below the link", write_through(tree, "data/new", "x"), IoOp::Create, "data",
       ENOTDIR},
      {"replace a file below the link", tree.write_atomic("data/state.json", kTreeLimit, "{}"),
       IoOp::CreateFolder, "data", ENOTDIR},
      {"executable below the link", tree.set_executable("data/pak"), IoOp::Read, "data", ENOTDIR},
      {"executable at a link", tree.set_executable("real/linked"), IoOp::Read, "real/linked",
       ELOOP},
      {"open a link",
       [&]() -> Status {
         auto file = tree.open_file("real/linked", O_RDONLY);
         if (!file) return std::unexpected(std::move(file.error()));
         return {};
       }(),
       IoOp::Open, "real/linked", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_io(c.result, c.op, f.root / c.named, os_text(c.cause));
  }
  // Deleting below the link, or flushing it, reaches nothing and leaves the outside alone.
  EXPECT_TRUE(tree.remove_file("data/pak"));
  EXPECT_TRUE(tree.flush("data"));
  EXPECT_FALSE(tree.remove_empty_folder("data"));
  auto status = tree.status("data/pak");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);
  // A link at the file itself is replaced, never written through.
  ASSERT_TRUE(write_through(tree, "real/linked", "new"));
  EXPECT_EQ(read_file(f.root / "real/linked"), "new");
  EXPECT_FALSE(fs::is_symlink(f.root / "real/linked"));
  EXPECT_EQ(read_file(f.outside / "pak"), "the user's own file");
  EXPECT_FALSE(fs::exists(f.outside / "new"));
  EXPECT_EQ(fs::directory_iterator(f.outside)->path().filename(), "pak");
}

// The window a check-then-write leaves: the folder is swapped for a link to an outside folder
// after the tree reached it. Every later write, move and deletion lands in the folder the tree
// opened (now under another name), never outside; a tree opened afterwards refuses the link.
TEST(Tree, AFolderSwappedForALinkAfterItWasReachedIsStillTheOneWrittenTo) {
  LinkedRoot f;
  fs::remove(f.root / "data");
  write_file(f.root / "data/old", "old");
  write_file(f.root / "staged/fresh", "fresh");
  write_file(f.root / "staged/game", "#!");
  Tree game = open_tree(f.root);
  Tree staged = open_tree(f.root);
  ASSERT_TRUE(write_through(game, "data/first", "1"));

  fs::rename(f.root / "data", f.root / "original");
  fs::create_directory_symlink(f.outside, f.root / "data");
  write_file(f.outside / "old", "outside old");

  ASSERT_TRUE(write_through(game, "data/second", "2"));
  ASSERT_TRUE(game.move(staged, "staged/fresh", "data/fresh"));
  ASSERT_TRUE(game.move(staged, "staged/game", "data/game"));
  ASSERT_TRUE(game.set_executable("data/game"));
  ASSERT_TRUE(game.remove_file("data/old"));
  ASSERT_TRUE(game.write_atomic("data/state.json", kTreeLimit, "{}"));
  ASSERT_TRUE(game.flush("data"));

  EXPECT_EQ(read_file(f.root / "original/first"), "1");
  EXPECT_EQ(read_file(f.root / "original/second"), "2");
  EXPECT_EQ(read_file(f.root / "original/fresh"), "fresh");
  EXPECT_EQ(entry_mode(f.root / "original/game") & 0111, 0111u);
  EXPECT_FALSE(fs::exists(f.root / "original/old"));
  EXPECT_EQ(read_file(f.outside / "old"), "outside old");
  EXPECT_EQ(read_file(f.outside / "pak"), "the user's own file");
  EXPECT_EQ(read_file(f.root / "original/state.json"), "{}");
  EXPECT_FALSE(fs::exists(f.outside / "second"));
  EXPECT_FALSE(fs::exists(f.outside / "state.json"));
  EXPECT_FALSE(fs::exists(f.outside / "fresh"));

  Tree later = open_tree(f.root);
  expect_io(write_through(later, "data/third", "3"), IoOp::Create, f.root / "data",
            os_text(ENOTDIR));
  EXPECT_FALSE(fs::exists(f.outside / "third"));
}

TEST(Tree, MovesCreateTheFoldersAndReplaceALinkAtTheTarget) {
  LinkedRoot f;
  write_file(f.root / "staged/a", "a");
  Tree game = open_tree(f.root);
  Tree staged = open_tree(f.root);
  fs::create_directories(f.root / "deep/er");
  fs::create_symlink(f.outside / "pak", f.root / "deep/er/a");
  ASSERT_TRUE(game.move(staged, "staged/a", "deep/er/a"));
  EXPECT_EQ(read_file(f.root / "deep/er/a"), "a");
  EXPECT_FALSE(fs::is_symlink(f.root / "deep/er/a"));
  EXPECT_EQ(read_file(f.outside / "pak"), "the user's own file");
  ASSERT_TRUE(write_through(game, "new/folders/b", "b"));
  EXPECT_EQ(read_file(f.root / "new/folders/b"), "b");
  expect_io(game.move(staged, "staged/gone", "c"), IoOp::Replace, f.root / "c", os_text(ENOENT));
  expect_io(game.move(staged, "staged", "real"), IoOp::Replace, f.root / "real",
            os_text(ENOTEMPTY));
}

// Reads, listings, locks, removals of whole folders and moves within one tree refuse a link at
// any folder of the path and name the link; a link at the last part of a removal is removed
// itself; nothing outside is read, listed, locked or touched.
TEST(Tree, ReadsListsLocksAndRemovalsNeverPassALinkAndNameIt) {
  LinkedRoot f;
  write_file(f.outside / "staging/b0/precious.txt", "the user's staged");
  fs::create_directories(f.root / "state/staging/b1");
  write_file(f.root / "state/staging/b1/mine", "ours");
  fs::create_directory_symlink(f.outside / "staging", f.root / "state/staging/b0");
  Tree tree = open_tree(f.root);

  const auto status_of = [](const auto& result) -> Status {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  struct Case {
    std::string what;
    Status result;
    IoOp op;
    std::string named;
    int cause;
  };
  Case cases[] = {
      {"read below a link", status_of(tree.read_file("data/pak", kTreeLimit)), IoOp::Read, "data",
       ENOTDIR},
      {"read a link", status_of(tree.read_file("real/linked", kTreeLimit)), IoOp::Read,
       "real/linked", ELOOP},
      {"open deep below a link",
       status_of(tree.open_file("state/staging/b0/precious.txt", O_RDONLY)), IoOp::Open,
       "state/staging/b0", ENOTDIR},
      {"list a link", status_of(tree.list("data")), IoOp::Read, "data", ENOTDIR},
      {"list a missing folder", status_of(tree.list("missing")), IoOp::Read, "missing", ENOENT},
      {"lock below a link", status_of(tree.lock_file("data/launcher.lock")), IoOp::CreateFolder,
       "data", ENOTDIR},
      {"make folders below a link", tree.make_folders("data/staging"), IoOp::CreateFolder, "data",
       ENOTDIR},
      {"move out below a link", tree.move(tree, "data/pak", "taken"), IoOp::Replace, "data",
       ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_io(c.result, c.op, f.root / c.named, os_text(c.cause));
  }
  // A link where a removed tree stands is removed itself; one above it leaves the tree alone.
  ASSERT_TRUE(tree.remove_tree("data/staging"));
  ASSERT_TRUE(tree.remove_tree("state/staging"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.root / "state/staging")));
  ASSERT_TRUE(tree.remove_tree("data"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.root / "data")));
  EXPECT_EQ(read_file(f.outside / "staging/b0/precious.txt"), "the user's staged");
  EXPECT_EQ(read_file(f.outside / "pak"), "the user's own file");

  // Within the tree: a move keeps its source while it walks to the target; a listing, a read
  // and a lock reach what is really below the root.
  ASSERT_TRUE(tree.move(tree, "real/pak", "moved/deep/pak"));
  EXPECT_EQ(*tree.read_file("moved/deep/pak", kTreeLimit), "the build's");
  auto names = tree.list("moved");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"deep"});
  auto lock = tree.lock_file("state/launcher.lock");
  ASSERT_TRUE(lock) << lock.error().message();
  expect_io(tree.lock_file("state/launcher.lock"), IoOp::Lock, f.root / "state/launcher.lock",
            os_text(EWOULDBLOCK));
}

// What may stand at the name of a file the launcher makes or keeps: nothing written through it
// may reach a file elsewhere, and nothing in it may hold a writer waiting for a peer.
enum class Planted { HardLink, Fifo, Socket, SymbolicLink };

void plant(Planted what, const fs::path& at, const fs::path& outside_file) {
  fs::create_directories(at.parent_path());
  switch (what) {
    case Planted::HardLink:
      fs::create_hard_link(outside_file, at);
      break;
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Planted::Socket:
      orvel_test::bind_unix_socket(at);
      break;
    case Planted::SymbolicLink:
      fs::create_symlink(outside_file, at);
      break;
  }
}

// A file the launcher makes anew (`create_file`) or keeps writing (`open_own_file`, a log) is a
// regular file with one name: whatever else stands at its name is removed and the file made
// there, so the file elsewhere keeps its bytes and its mode. Only a symbolic link at a kept file
// is refused rather than removed: it may be the user's own set-up.
TEST(Tree, WhatStandsAtAFileOfTheLaunchersOwnIsReplacedNeverWrittenThrough) {
  const Planted kinds[] = {Planted::HardLink, Planted::Fifo, Planted::Socket,
                           Planted::SymbolicLink};
  for (const Planted what : kinds) {
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "planted " << static_cast<int>(what)
                                        << (kept ? ", kept file" : ", made anew"));
      LinkedRoot f;
      ASSERT_EQ(::chmod((f.outside / "pak").c_str(), 0600), 0);
      plant(what, f.root / "logs/own.log", f.outside / "pak");
      Tree tree = open_tree(f.root);
      auto file = kept ? tree.open_own_file("logs/own.log", O_WRONLY | O_APPEND)
                       : tree.create_file("logs/own.log");
      if (kept && what == Planted::SymbolicLink) {
        expect_io(file, IoOp::Open, f.root / "logs/own.log", os_text(ELOOP));
        EXPECT_TRUE(fs::is_symlink(f.root / "logs/own.log"));
      } else {
        ASSERT_TRUE(file) << file.error().message();
        std::size_t written = 0;
        EXPECT_EQ(orvel::platform::write_some(file->get(), "ours", 4, written), 0);
        struct stat st;
        ASSERT_EQ(::lstat((f.root / "logs/own.log").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(read_file(f.root / "logs/own.log"), "ours");
      }
      EXPECT_EQ(read_file(f.outside / "pak"), "the user's own file");
      EXPECT_EQ(entry_mode(f.outside / "pak"), 0600);
    }
  }
  // A kept file of its own is appended to, not made anew.
  LinkedRoot f;
  write_file(f.root / "own.log", "earlier\n");
  Tree tree = open_tree(f.root);
  auto file = tree.open_own_file("own.log", O_WRONLY | O_APPEND);
  ASSERT_TRUE(file) << file.error().message();
  std::size_t written = 0;
  EXPECT_EQ(orvel::platform::write_some(file->get(), "later\n", 6, written), 0);
  EXPECT_EQ(read_file(f.root / "own.log"), "earlier\nlater\n");
}

// The execute bits go only on a file of the launcher's own: a hard link to a file elsewhere keeps
// that file's mode.
TEST(SetExecutable, NeverChangesAFileThroughAHardLink) {
  LinkedRoot f;
  ASSERT_EQ(::chmod((f.outside / "pak").c_str(), 0600), 0);
  fs::create_hard_link(f.outside / "pak", f.root / "game");
  Tree tree = open_tree(f.root);
  auto set = tree.set_executable("game");
  expect_io(set, IoOp::SetPermissions, f.root / "game", std::string(kNotOwnFile));
  EXPECT_EQ(entry_mode(f.outside / "pak"), 0600);
}

// A file in the launcher's folders may be another name of any file of the user's: a report reads
// only a file with one name, and says which it left out.
TEST(Tree, AReportReadsNoFileWithAnotherName) {
  LinkedRoot f;
  fs::create_hard_link(f.outside / "pak", f.root / "linked.log");
  Tree tree = open_tree(f.root);
  auto refused = tree.open_report_file("linked.log");
  expect_io(refused, IoOp::Open, f.root / "linked.log", std::string(kNotOwnFile));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(not_own(refused.error()));
  EXPECT_TRUE(tree.open_report_file("file"));
  expect_io(tree.open_report_file("real/linked"), IoOp::Open, f.root / "real/linked",
            os_text(ELOOP));
}

// A removal never crosses into another mount below the root (a bind mount here; a user may make
// one with FUSE): the mount point stays with everything under it, and so do the folders holding
// it, and the removal answers which it left.
TEST(Tree, ARemovalLeavesAMountPointAndWhatIsUnderIt) {
  // Made here and removed here, once the child and its mounts are gone.
  LinkedRoot f;
  ORVEL_EXPECT_IN_CHILD([&f] {
    if (std::string no = orvel_test::private_mounts(); !no.empty()) return no;
    std::string failures;
    const auto expect = [&](bool holds, const std::string& what) {
      if (!holds) failures += std::string(what) + "\n";
    };
    write_file(f.outside / "sub/deep", "the other disk's");
    for (const char* rel : {"staging/old/a/mnt", "staging/old/b", "shaders", "whole"}) {
      fs::create_directories(f.root / rel);
    }
    write_file(f.root / "staging/old/a/ours", "ours");
    write_file(f.root / "staging/old/b/ours", "ours");
    write_file(f.root / "staging/old/file", "");
    for (const auto& [from, to] :
         {std::pair{f.outside, f.root / "staging/old/a/mnt"},
          std::pair{f.outside / "pak", f.root / "staging/old/file"},
          std::pair{f.outside, f.root / "shaders"}, std::pair{f.outside, f.root / "whole"}}) {
      if (std::string no = orvel_test::bind_mount(from, to); !no.empty()) return no;
    }
    Tree tree = open_tree(f.root);
    auto left = tree.remove_tree("staging/old");
    if (left) std::sort(left->begin(), left->end());
    expect(left && *left == std::vector<std::string>{"staging/old/a/mnt", "staging/old/file"},
           left ? "the removal answers " + fmt::format("{}", fmt::join(*left, ", "))
                : left.error().message());
    expect(!fs::exists(f.root / "staging/old/a/ours") && !fs::exists(f.root / "staging/old/b"),
           "what is on this side is removed");
    left = tree.remove_tree("shaders/sub");
    expect(left && *left == std::vector<std::string>{"shaders"},
           "a removal beyond a mount point answers the mount point");
    left = tree.remove_tree("whole");
    expect(left && *left == std::vector<std::string>{"whole"}, "a mount point itself stays");
    auto file = tree.remove_file("shaders/pak");
    expect(!file && crosses_mount(file.error()), "a file beyond a mount point stays");
    file = tree.remove_file("staging/old/file");
    expect(!file && crosses_mount(file.error()), "a file mounted over another stays");
    expect(read_file(f.outside / "pak") == "the user's own file" &&
               read_file(f.outside / "sub/deep") == "the other disk's",
           "the mounted files are all there");
    return failures;
  });
}

// However deep a tree is, its removal holds a few descriptors: with the common limit of open
// files, a tree a game made 10,000 folders deep goes, and leaves the process its descriptors.
TEST(Tree, RemovesATreeOfAnyDepthWithAFewDescriptors) {
  TempDir dir;
  ORVEL_EXPECT_IN_CHILD([&dir] {
    fs::create_directories(dir / "staging/old");
    int at = ::open((dir / "staging/old").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < 10'000 && at >= 0; ++level) {
      if (::mkdirat(at, "d", 0700) != 0) return std::string("mkdirat failed");
      const int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = next;
    }
    if (at < 0) return std::string("could not make the tree");
    const int deepest = ::openat(at, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(deepest);
    ::close(at);
    if (std::string no = orvel_test::limit_open_files(64); !no.empty()) return no;
    Tree tree = open_tree(dir.path());
    auto left = tree.remove_tree("staging/old");
    if (!left) return left.error().message();
    if (!left->empty()) return std::string("something was left");
    if (fs::exists(dir / "staging/old")) return std::string("the tree stays");
    return std::string();
  });
}

// A folder the launcher removes by name once its work there is done goes only while the name
// still holds the folder it worked in: one put in its place, or reached through a link planted
// above it since, stays.
TEST(Tree, RemovesItsRootOnlyWhileTheNameStillHoldsIt) {
  TempDir dir;
  fs::create_directories(dir / "parent/root");
  {
    Tree tree = open_tree(dir / "parent/root");
    EXPECT_TRUE(tree.remove_root_if_empty());
    EXPECT_FALSE(fs::exists(dir / "parent/root"));
  }
  fs::create_directories(dir / "parent/root");
  fs::create_directories(dir / "outside/root");
  Tree moved = open_tree(dir / "parent/root");
  fs::rename(dir / "parent", dir / "moved");
  fs::create_directory_symlink(dir / "outside", dir / "parent");
  EXPECT_FALSE(moved.remove_root_if_empty());
  EXPECT_TRUE(fs::exists(dir / "outside/root"));
  fs::remove(dir / "parent");
  fs::create_directories(dir / "parent/root");
  Tree replaced = open_tree(dir / "moved/root");
  fs::remove(dir / "moved/root");
  fs::create_directory(dir / "moved/root");
  EXPECT_FALSE(replaced.remove_root_if_empty());
  EXPECT_TRUE(fs::exists(dir / "moved/root"));
  write_file(dir / "parent/root/file", "");
  EXPECT_FALSE(open_tree(dir / "parent/root").remove_root_if_empty());
}

TEST(Tree, ClonesAndSubtreesAreDoorsOfTheirOwnThatStillRefuseLinks) {
  LinkedRoot f;
  Tree tree = open_tree(f.root);
  auto clone = tree.clone();
  ASSERT_TRUE(clone) << clone.error().message();
  // The clone holds the folder itself: renamed behind its back, it is still the one written to.
  fs::rename(f.root, f.dir / "renamed");
  ASSERT_TRUE(clone->write_atomic("real/new", kTreeLimit, "through the clone"));
  EXPECT_EQ(read_file(f.dir / "renamed/real/new"), "through the clone");
  EXPECT_EQ(clone->root(), f.root);

  auto made = clone->subtree("logs/deep", true);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->root(), f.root / "logs/deep");
  EXPECT_TRUE(fs::is_directory(f.dir / "renamed/logs/deep"));
  expect_io(made->read_file("missing", kTreeLimit), IoOp::Read, f.root / "logs/deep/missing",
            os_text(ENOENT));
  // A subtree through a link is refused, made or not, and nothing is made beyond it.
  expect_io(clone->subtree("data"), IoOp::Open, f.root / "data", os_text(ENOTDIR));
  expect_io(clone->subtree("data/logs", true), IoOp::Open, f.root / "data", os_text(ENOTDIR));
  EXPECT_FALSE(fs::exists(f.outside / "logs"));

  // A file opened for appending is created with the mode asked for, never through a link.
  auto log = made->open_file("launcher.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(log) << log.error().message();
  EXPECT_EQ(entry_mode(f.dir / "renamed/logs/deep/launcher.log"), 0600u);
  expect_io(clone->open_file("real/linked", O_WRONLY | O_CREAT | O_APPEND, 0600), IoOp::Open,
            f.root / "real/linked", os_text(ELOOP));
  EXPECT_EQ(read_file(f.outside / "pak"), "the user's own file");
}

TEST(SetExecutable, AddsTheExecuteBitsUnlessAllAreSet) {
  TempDir dir;
  const std::pair<mode_t, mode_t> rows[] = {
      {0711, 0711}, {0777, 0777}, {0640, 0755},   {0644, 0755},
      {0600, 0755}, {0750, 0755}, {04644, 04755}, {0100, 0755},
  };
  Tree tree = open_tree(dir.path());
  for (const auto& [before, after] : rows) {
    const std::string name = fmt::format("f{:o}", before);
    write_file(dir / name, "#!");
    ASSERT_EQ(::chmod((dir / name).c_str(), before), 0);
    ASSERT_TRUE(tree.set_executable(name).has_value());
    EXPECT_EQ(entry_mode(dir / name), after) << std::oct << before;
  }
}

#ifdef ORVEL_FAULT_INJECTION
using orvel::platform::fault::Op;
using orvel::platform::fault::ScopedFailure;

TEST(SetExecutable, FailuresNameTheFile) {
  TempDir dir;
  Tree tree = open_tree(dir.path());
  expect_io(tree.set_executable("missing"), IoOp::Read, dir / "missing", os_text(ENOENT));
  write_file(dir / "game", "x");
  {
    ScopedFailure fail(Op::SetMode, "game", EPERM);
    expect_io(tree.set_executable("game"), IoOp::SetPermissions, dir / "game", os_text(EPERM));
  }
  // The change must outlast a power cut: a failing flush fails the call, bits set or not.
  ScopedFailure fail(Op::Flush, "game", EIO);
  expect_io(tree.set_executable("game"), IoOp::Flush, dir / "game", os_text(EIO));
  ASSERT_EQ(::chmod((dir / "game").c_str(), 0755), 0);
  expect_io(tree.set_executable("game"), IoOp::Flush, dir / "game", os_text(EIO));
}

// Across volumes a move copies under the target's name (a link there replaced, not followed),
// flushes the copy and deletes the source.
TEST(Tree, AMoveAcrossVolumesCopiesWithoutFollowingALink) {
  LinkedRoot f;
  write_file(f.root / "staged/a", "across");
  ASSERT_EQ(::chmod((f.root / "staged/a").c_str(), 0751), 0);
  fs::create_symlink(f.outside / "pak", f.root / "real/a");
  Tree game = open_tree(f.root);
  Tree staged = open_tree(f.root);
  const auto flushes = orvel::platform::fault::flush_count();
  {
    ScopedFailure exdev(Op::Rename, "staged/a", EXDEV);
    ASSERT_TRUE(game.move(staged, "staged/a", "real/a"));
  }
  EXPECT_EQ(read_file(f.root / "real/a"), "across");
  EXPECT_EQ(entry_mode(f.root / "real/a"), 0751u);
  EXPECT_FALSE(fs::exists(f.root / "staged/a"));
  EXPECT_EQ(read_file(f.outside / "pak"), "the user's own file");
  EXPECT_EQ(orvel::platform::fault::flush_count(), flushes + 1);
}

// Walking folders changes nothing on disk: it is no seam operation (crash and power-cut tests
// count only what changes something), while an operation below a walked folder still matches a
// failure by its full path.
TEST(Tree, WalkingFoldersIsNoOperationButFailuresSeeTheFullPath) {
  TempDir dir;
  fs::create_directories(dir / "a/b/c");
  const auto before = orvel::platform::fault::operation_count();
  {
    Tree tree = open_tree(dir.path());
    ASSERT_TRUE(tree.folder("a/b/c", IoOp::Open));
    ASSERT_TRUE(tree.folder("a/b", IoOp::Open));
  }
  EXPECT_EQ(orvel::platform::fault::operation_count(), before);
  Tree tree = open_tree(dir.path());
  ScopedFailure fail(Op::Flush, (dir / "a/b").native(), EIO);
  expect_io(tree.flush("a/b"), IoOp::Flush, dir / "a/b", os_text(EIO));
  EXPECT_TRUE(tree.flush("a"));
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(SetExecutable, FailuresNameTheFile)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Tree, AMoveAcrossVolumesCopiesWithoutFollowingALink)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(Tree, WalkingFoldersIsNoOperationButFailuresSeeTheFullPath)
#endif

}  // namespace
}  // namespace orvel_core::fsutil
