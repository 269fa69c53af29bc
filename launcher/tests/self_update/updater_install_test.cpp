// Replacing the installed launcher folder: a good update replaces it whole, a hostile or broken
// one leaves it untouched with nothing left beside it, a process killed at any file operation of
// the installation leaves the old or the new launcher whole, and the next start tidies up.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fault_hooks.h"
#include "orvel/platform/file_ops.h"
#include "orvel_launcher/self_update/updater_install.h"
#include "updater_fixture.h"

namespace orvel_launcher::updater {
namespace {

namespace fs = std::filesystem;
using orvel_test::make_app_folder;
using orvel_test::names_in;
using orvel_test::snapshot;
using orvel_test::TarBuilder;
using orvel_test::TempDir;

// An installed launcher 1.0.0 with a file of someone else's beside its folder, and the files of
// launcher 2.0.0 to update it to.
struct Installed {
  // Members are initialised in this order and each path is built from an earlier one, so dir has
  // to stay first and install has to come before app.
  TempDir dir;
  fs::path install = dir / "install";
  fs::path app = install / "orvel-launcher";
  fs::path v2 = dir / "v2";

  // The 2.0.0 tree is built once here, outside the install folder, so later calls of reset() leave
  // it alone.
  Installed() {
    make_app_folder(v2, "2.0.0");
    // Together with old-only.txt in the installed launcher, this tells a replacement from a merge:
    // a merged folder would hold both files and match neither snapshot.
    orvel_test::write_file(v2 / "resources/new-in-2.txt", "only in 2.0.0");
    reset();
  }

  // Removing the whole install folder also clears temporary folders that a killed installation
  // left, so each round starts from the same state.
  void reset() {
    fs::remove_all(install);
    make_app_folder(app, "1.0.0");
    orvel_test::write_file(app / "old-only.txt", "dropped by 2.0.0");
    orvel_test::write_file(install / "neighbour.txt", "not the launcher's");
  }

  // The lock lives until this function returns, so calls can follow one another. A test that still
  // holds a lock on the same folder gets the lock's error here instead of an installation result.
  std::expected<void, std::string> install_bytes(const std::vector<std::uint8_t>& archive) {
    auto lock = InstallLock::try_acquire(app);
    if (!lock) return std::unexpected(lock.error());
    return install_archive(archive, app, "OrvelLauncher", *lock);
  }

  std::vector<std::string> beside() const { return names_in(install); }
};

// Compared with the complete listing, so one forgotten temporary folder beside the launcher is
// enough to fail a check.
const std::vector<std::string> kAlone{"neighbour.txt", "orvel-launcher"};

TEST(UpdateInstall, AGoodUpdateReplacesTheWholeFolder) {
  Installed s;
  const auto archive =
      TarBuilder().tree(s.v2).hardlink("./lib/again.so", "./lib/libpieces.so.1").gzip();
#ifdef ORVEL_FAULT_INJECTION
  // The counter keeps running across the process, so its value before the installation is
  // subtracted below.
  const auto flushes = orvel::platform::fault::flush_count();
#endif
  const auto ok = s.install_bytes(archive);
  ASSERT_TRUE(ok) << ok.error();
  auto expected = snapshot(s.v2);
  // The tree on disk has no again.so, since the link exists only in the archive. Once installed it
  // must look exactly like the file it links to.
  expected["lib/again.so"] = expected["lib/libpieces.so.1"];
  EXPECT_EQ(snapshot(s.app), expected);
  EXPECT_EQ(s.beside(), kAlone);
  EXPECT_EQ(orvel_test::read_file(s.install / "neighbour.txt"), "not the launcher's");
#ifdef ORVEL_FAULT_INJECTION
  // Every file (the hard link shares one) and folder of the new launcher, its own folder and the
  // parent folder.
  std::uint64_t flushed = 0;
  // Each comparison adds 0 or 1, so entries of another kind, such as symbolic links, are not
  // expected to be flushed.
  for (const auto& [rel, what] : expected)
    flushed += what.starts_with("file ") || what.starts_with("folder ");
  // One is taken off for the shared hard link and two are added for the launcher's own folder and
  // its parent: 10 files and 3 folders would need 13 - 1 + 2 = 14 flushes. More are allowed.
  EXPECT_GE(orvel::platform::fault::flush_count() - flushes, flushed - 1 + 2);
#endif
}

// One installed launcher serves all rows without a reset, because each refusal must leave it
// exactly as the next row needs it.
TEST(UpdateInstall, HostileOrBrokenUpdatesLeaveTheInstalledLauncherUntouched) {
  Installed s;
  const std::string outside = (s.dir / "outside").string();
  // Gives a row the executable, app.json and an empty lib, so what the row adds is the reason for
  // its refusal. A new builder is returned each time and rows do not share entries.
  const auto base = [] {
    TarBuilder t;
    t.file("./OrvelLauncher", "#!/bin/sh\n", 0755).file("./app.json", "{}").folder("./lib");
    return t;
  };
  const auto good = TarBuilder().tree(s.v2).gzip();
  struct Row {
    std::string name;
    std::vector<std::uint8_t> archive;
    std::string error;
  };
  // Each error is a fragment searched for in the message, not the full text. In the later-link
  // row, "lib/up/../outside" reads as lib/outside, inside the tree. With lib/up pointing to "..",
  // lib/up is the tree's root, the next ".." is the install folder, and the target becomes
  // install/outside. The check therefore has to take links into account that come later in the
  // archive.
  const Row rows[] = {
      {"an absolute path", base().file(outside, "x").gzip(), "unsafe path: " + outside},
      {"a parent path", base().file("../outside", "x").gzip(), "unsafe path: ../outside"},
      {"a parent step inside a path", base().file("lib/../../outside", "x").gzip(), "unsafe path"},
      {"a link to an absolute path", base().symlink("lib/etc", "/etc").gzip(),
       "link that leaves its folder: lib/etc"},
      {"a link out of the folder", base().symlink("lib/up", "../../outside").gzip(),
       "link that leaves its folder: lib/up"},
      {"a link through a later link that points up",
       base().symlink("out", "lib/up/../outside").symlink("lib/up", "..").gzip(),
       "link that leaves its folder: out"},
      {"a file beneath a link", base().symlink("alias", "lib").file("alias/x", "x").gzip(),
       "unsafe path: alias/x"},
      {"a link over a folder", base().symlink("lib", "/tmp").gzip(), "contains lib twice"},
      {"a hard link out of the folder", base().hardlink("h", "../outside").gzip(),
       "link that leaves its folder: h"},
      {"a hard link to nothing", base().hardlink("h", "missing").gzip(),
       "link that leaves its folder: h"},
      {"a character device", base().special("dev", AE_IFCHR).gzip(), "special file: dev"},
      {"a block device", base().special("disk", AE_IFBLK).gzip(), "special file: disk"},
      {"a FIFO", base().special("pipe", AE_IFIFO).gzip(), "special file: pipe"},
      {"a file listed twice", base().file("app.json", "again").gzip(), "contains app.json twice"},
      {"no executable", TarBuilder().file("app.json", "{}").gzip(),
       "does not contain the launcher’s executable OrvelLauncher"},
      {"an executable without execute permission",
       TarBuilder().file("OrvelLauncher", "x", 0644).gzip(), "executable OrvelLauncher"},
      {"an executable that is a folder", TarBuilder().folder("OrvelLauncher").gzip(),
       "executable OrvelLauncher"},
      {"an executable that is a link",
       TarBuilder().file("real", "x", 0755).symlink("OrvelLauncher", "real").gzip(),
       "executable OrvelLauncher"},
      {"not an archive", orvel_test::bytes_of("this is not a compressed tar"),
       "not a readable compressed tar archive"},
      {"a cut archive",
       std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       "not a readable compressed tar archive"},
  };
  const auto before = snapshot(s.app);
  for (const auto& row : rows) {
    const auto got = s.install_bytes(row.archive);
    ASSERT_FALSE(got) << row.name;
    EXPECT_NE(got.error().find(row.error), std::string::npos) << row.name << ": " << got.error();
    EXPECT_EQ(snapshot(s.app), before) << row.name;
    // Extraction works in a folder directly inside install, so an escape by one level, such as
    // "../outside", would show up in this listing.
    EXPECT_EQ(s.beside(), kAlone) << row.name;
    // Catches the absolute path, which names this very file one level above install.
    EXPECT_FALSE(fs::exists(s.dir / "outside")) << row.name;
  }
}

#ifdef ORVEL_FAULT_INJECTION
// A folder of the new tree swapped for a link to an outside folder while the extraction works:
// the files still to come never land outside, the installation fails and the old launcher stays.
TEST(UpdateInstall, AFolderOfTheNewTreeSwappedForALinkMeanwhileFailsTheInstallation) {
  using orvel::platform::fault::Op;
  using orvel::platform::fault::ScopedHold;
  Installed s;
  const fs::path outside = s.dir / "outside";
  fs::create_directories(outside);
  const auto archive = TarBuilder()
                           .file("./OrvelLauncher", "#!/bin/sh\n", 0755)
                           .folder("./lib")
                           .file("./lib/first.so", "first")
                           .file("./lib/payload.so", "payload")
                           .gzip();
  // Written by the installing thread and read after join(), so it needs no other synchronisation.
  std::expected<void, std::string> installed;
  {
    // Stops the installation as it is about to open lib/payload.so, when lib already exists and a
    // file is still to come.
    ScopedHold hold(Op::Open, "lib/payload.so");
    std::thread installing([&] { installed = s.install_bytes(archive); });
    ASSERT_TRUE(hold.wait_reached(std::chrono::seconds(60)));
    // The extraction folder is the only ".orvel-launcher.update-*" beside the launcher.
    fs::path lib;
    for (const auto& e : fs::directory_iterator(s.install)) {
      if (e.path().filename().string().starts_with(".orvel-launcher.update-"))
        lib = e.path() / "lib";
    }
    ASSERT_FALSE(lib.empty());
    // The real folder is moved rather than deleted, and a link takes its name. Code that opens lib
    // by its path again would then follow the link into outside.
    fs::rename(lib, outside / "moved-away");
    fs::create_directory_symlink(outside, lib);
    // The swap must be complete before the held open continues, and the thread must have ended
    // before the result is read.
    hold.release();
    installing.join();
  }
  ASSERT_FALSE(installed) << "the installation reported success";
  // A followed link would have put payload.so next to moved-away.
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"moved-away"});
  EXPECT_EQ(orvel_test::read_file(s.app / "old-only.txt"), "dropped by 2.0.0");
  EXPECT_EQ(s.beside(), kAlone) << "the extraction folder was left behind";
}
#else
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(UpdateInstall,
                                  AFolderOfTheNewTreeSwappedForALinkMeanwhileFailsTheInstallation)
#endif

TEST(UpdateInstall, RefusesAMissingFolderAndFileSystemsThatCannotSwap) {
  Installed s;
  const auto archive = TarBuilder().tree(s.v2).gzip();
  {
    // The lock is for the real launcher, so the refusal comes from the missing target folder. The
    // block ends the lock before install_bytes takes its own.
    auto lock = InstallLock::try_acquire(s.app);
    ASSERT_TRUE(lock);
    const auto got = install_archive(archive, s.install / "elsewhere", "OrvelLauncher", *lock);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("is not a folder"), std::string::npos) << got.error();
  }
#ifdef ORVEL_FAULT_INJECTION
  const auto before = snapshot(s.app);
  // EINVAL is what Linux reports when a file system does not support the exchange flag of a
  // rename. The new tree must then be cleaned up while the old launcher stays.
  orvel::platform::fault::ScopedFailure no_swap(orvel::platform::fault::Op::Exchange,
                                                "orvel-launcher", EINVAL);
  const auto got = s.install_bytes(archive);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("could not replace"), std::string::npos) << got.error();
  EXPECT_EQ(snapshot(s.app), before);
  EXPECT_EQ(s.beside(), kAlone);
#endif
}

// The lock holds the folder the launcher is installed in: the extraction and the swap happen
// there, even after it was moved and another folder with a launcher was put at its path.
TEST(UpdateInstall, TheInstallationWorksInTheFolderItLockedWhereverThatFolderIsNow) {
  Installed s;
  const auto archive = TarBuilder().tree(s.v2).gzip();
  auto lock = InstallLock::try_acquire(s.app);
  ASSERT_TRUE(lock) << lock.error();
  const fs::path moved = s.dir / "moved";
  fs::rename(s.install, moved);
  make_app_folder(s.app, "1.0.0-other");
  // Covers the whole folder now at the old path, so a temporary folder left there would be noticed
  // as well as a changed launcher.
  const auto other = snapshot(s.install);
  const auto ok = install_archive(archive, s.app, "OrvelLauncher", *lock);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(snapshot(s.install), other) << "the folder at the path was written";
  EXPECT_EQ(snapshot(moved / s.app.filename()), snapshot(s.v2));
  EXPECT_EQ(names_in(moved), kAlone);
}

TEST(UpdateInstall, OneInstallationAtATimeAndLeftoversGoAtTheNextStart) {
  Installed s;
  auto first = InstallLock::try_acquire(s.app);
  ASSERT_TRUE(first) << first.error();
  // A second attempt fails even within the same process, so the lock belongs to its holder object
  // and not to the process.
  const auto second = InstallLock::try_acquire(s.app);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), text::kAlreadyInstalling);

  // Two names match this launcher's temporary folders. The other two must survive: one belongs to
  // another application, and one lacks the leading dot.
  orvel_test::write_file(s.install / ".orvel-launcher.update-0123456789abcdef/OrvelLauncher", "x");
  orvel_test::write_file(s.install / ".orvel-launcher.update-fedcba9876543210/lib/a", "x");
  orvel_test::write_file(s.install / ".other-app.update-0123456789abcdef/keep", "x");
  orvel_test::write_file(s.install / "orvel-launcher.update-notours", "x");
  const auto before = snapshot(s.app);
  // While an installation runs, its temporary folder is not a leftover.
  EXPECT_EQ(remove_leftovers(s.app), 0u);
  // Six are the launcher, the neighbour file and the four entries just written.
  EXPECT_EQ(s.beside().size(), 6u);

  // Assigning an error destroys the held lock, which releases it.
  first = std::unexpected(std::string("released"));
  EXPECT_EQ(remove_leftovers(s.app), 2u);
  EXPECT_EQ(s.beside(),
            (std::vector<std::string>{".other-app.update-0123456789abcdef", "neighbour.txt",
                                      "orvel-launcher", "orvel-launcher.update-notours"}));
  EXPECT_EQ(snapshot(s.app), before);
  // Cleaning up must not leave the folder locked.
  EXPECT_TRUE(InstallLock::try_acquire(s.app));
}

#ifdef ORVEL_FAULT_INJECTION

// Installs `archive` in a child process killed just before its `k`-th file operation; answers the
// child's wait status.
int install_killed_at(Installed& s, const std::vector<std::uint8_t>& archive, std::uint64_t k) {
  // The child leaves through _exit on each path, so it never returns into the test or runs the
  // destructors of the parent's objects, which it has copies of.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Taken in the child so that it ends with the child, and before the crash point is set, so k
    // counts from the start of install_archive.
    auto lock = InstallLock::try_acquire(s.app);
    if (!lock) ::_exit(3);
    // The child inherits the parent's running count, so the crash point is relative: at a count of
    // 500, k = 3 gives 503.
    orvel::platform::fault::set_crash_at(orvel::platform::fault::operation_count() + k);
    const auto ok = install_archive(archive, s.app, "OrvelLauncher", *lock);
    ::_exit(ok ? 0 : 2);
  }
  int status = 0;
  // Retries when a signal interrupts the wait. Any other failure leaves status 0, which the caller
  // rejects because it does not show a kill.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(UpdateInstall, AKillAtAnyFileOperationLeavesTheOldOrTheNewLauncherWhole) {
  Installed s;
  const auto archive = TarBuilder().tree(s.v2).gzip();
  const auto old_launcher = snapshot(s.app);
  const auto new_launcher = snapshot(s.v2);

  // An undisturbed run measures how many crash points there are. Each k up to this total must hit
  // an operation in the child, or the SIGKILL check below fails.
  const auto start = orvel::platform::fault::operation_count();
  ASSERT_TRUE(s.install_bytes(archive));
  const auto total = orvel::platform::fault::operation_count() - start;
  // Guards against a loop that tests next to nothing because operations are not being counted.
  ASSERT_GT(total, 20u);

  // Stays true once set, so the outcomes must be old launchers followed by new ones. If operation
  // 30 of 40 were the swap, kills at 1 to 30 would find the old launcher and 31 to 40 the new one.
  bool swapped = false;
  for (std::uint64_t k = 1; k <= total; ++k) {
    SCOPED_TRACE("killed before operation " + std::to_string(k) + " of " + std::to_string(total));
    s.reset();
    const int status = install_killed_at(s, archive, k);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto now = snapshot(s.app);
    if (now == new_launcher) {
      swapped = true;
    } else {
      // Once the swap has happened, every later kill must find the new launcher.
      ASSERT_FALSE(swapped);
      ASSERT_EQ(now, old_launcher);
    }
    // Succeeds only if the killed child's lock is gone, since leftovers are kept while an
    // installation holds it. The launcher found after the kill must not change.
    remove_leftovers(s.app);
    EXPECT_EQ(s.beside(), kAlone);
    EXPECT_EQ(snapshot(s.app), now);
  }
  // At least one kill must land after the swap, so the clean-up of the replaced folder is covered
  // too.
  EXPECT_TRUE(swapped);
}

#else

ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(UpdateInstall,
                                  AKillAtAnyFileOperationLeavesTheOldOrTheNewLauncherWhole)

#endif

}  // namespace
}  // namespace orvel_launcher::updater
