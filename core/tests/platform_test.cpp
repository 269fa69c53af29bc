#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fault_hooks.h"
#include "isolated_child.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/file_time.h"
#include "orvel/platform/pipe.h"
#include "orvel/platform/process_list.h"
#include "orvel/platform/replace_process.h"
#include "orvel/platform/thread_name.h"
#include "temp_dir.h"

namespace orvel::platform {
namespace {

using orvel_test::TempDir;

TEST(ThreadName, LongNamesAreCutToWhatTheSystemKeeps) {
  std::string seen;
  std::thread([&] {
    EXPECT_EQ(set_current_thread_name("job-a-game-with-a-long-id"), 0);
    seen = current_thread_name();
  }).join();
  EXPECT_EQ(max_thread_name_bytes(), 15u);
  EXPECT_EQ(seen, "job-a-game-with");
}

TEST(ThreadName, CutNeverSplitsAUtf8Sequence) {
  // "é" is two bytes; at 15 bytes the cut would fall between them.
  EXPECT_EQ(fit_thread_name("content-abcdef\xC3\xA9", 15), "content-abcdef");
  EXPECT_EQ(fit_thread_name("orvel-pet", 15), "orvel-pet");
  EXPECT_EQ(fit_thread_name("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
}

TEST(FileTime, ModificationTimeInNanosecondsSinceTheEpoch) {
  struct Row {
    std::int64_t seconds;
    long nanos;
    std::int64_t expected;
  };
  const Row rows[] = {
      {1'700'000'000, 123'456'789, 1'700'000'000'123'456'789},
      {0, 5, 5},
      {-1, 999'999'999, 0},  // before 1970
      {std::numeric_limits<std::int64_t>::max() / 1'000'000'000 + 1, 0,
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& row : rows) {
    struct stat st {};
    st.st_mtim.tv_sec = row.seconds;
    st.st_mtim.tv_nsec = row.nanos;
    EXPECT_EQ(mtime_ns(st), row.expected) << row.seconds;
  }
}

TEST(FileTime, ReadsARealFilesTime) {
  TempDir dir;
  orvel_test::write_file(dir / "f", "x");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 42}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(mtime_ns(st), 1'600'000'000'000'000'042);
}

TEST(ProcessList, NamesTheExecutableOfThisProcess) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const ProcessList list = running_executables();
  ASSERT_EQ(list.error, 0);
  EXPECT_NE(list.text.find(std::string(self, n) + "\n"), std::string::npos);
}

TEST(Pipe, BothEndsCloseInProgramsThisProcessStarts) {
  FileHandle read_end, write_end;
  ASSERT_EQ(open_pipe(read_end, write_end), 0);
  for (const int fd : {read_end.get(), write_end.get()})
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
  ASSERT_EQ(::write(write_end.get(), "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(read_end.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

// The new program finds the standard streams and nothing else of the old one open, also what
// was opened without close-on-exec.
TEST(ReplaceProcess, TheNewProgramInheritsOnlyTheStandardStreams) {
  TempDir dir;
  // The shell's own `test` looks at the descriptors of the process the child became.
  char sh[] = "/bin/sh", c[] = "-c",
       script[] = "[ -e /proc/self/fd/2 ] && [ ! -e /proc/self/fd/100 ]";
  char* argv[] = {sh, c, script, nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only system calls and the function under test in the child.
    const int opened = ::open(dir.path().c_str(), O_RDONLY);  // without O_CLOEXEC
    if (opened < 0 || ::dup2(opened, 100) < 0) ::_exit(3);
    (void)replace_process("/bin/sh", argv);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the descriptor was inherited";
}

TEST(ReplaceProcess, AProgramThatCannotStartIsAnErrorNumber) {
  char name[] = "missing";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(replace_process("/nonexistent/missing", argv), ENOENT);
}

TEST(FileOps, OpenWriteFlushRenameRemove) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  FileHandle file;
  ASSERT_EQ(open_file(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, file), 0);
  std::size_t written = 0;
  EXPECT_EQ(write_some(file.get(), "hello", 5, written), 0);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(write_some_at(file.get(), "J", 1, 0, written), 0);
  EXPECT_EQ(full_flush(file.get()), 0);
  EXPECT_EQ(truncate_file(file.get(), 4), 0);
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(rename_file(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(orvel_test::read_file(b), "Jell");
  EXPECT_EQ(open_file(b.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, file), EEXIST);
  EXPECT_EQ(remove_file(b.c_str()), 0);
  EXPECT_EQ(remove_file(b.c_str()), ENOENT);
  EXPECT_EQ(make_folder(a.c_str(), 0700), 0);
  EXPECT_EQ(remove_file(a.c_str()), EISDIR);
  EXPECT_EQ(remove_folder(a.c_str()), 0);
}

// A folder the launcher works in, with a link to an outside folder at a folder of it ("mid"), a
// link deeper down ("a/mid"), and a file where a folder could be.
struct Planted {
  TempDir dir;
  std::filesystem::path root = dir / "root";
  std::filesystem::path outside = dir / "outside";
  FileHandle root_fd;

  Planted() {
    orvel_test::write_file(outside / "precious.txt", "the user's");
    std::filesystem::create_directories(outside / "sub");
    orvel_test::write_file(root / "a/file", "a file");
    orvel_test::write_file(root / "a/real/kept", "kept");
    std::filesystem::create_directory_symlink(outside, root / "mid");
    std::filesystem::create_directory_symlink(outside, root / "a/mid");
    std::filesystem::create_symlink(outside / "precious.txt", root / "a/last");
    EXPECT_EQ(open_folder(root.c_str(), root_fd), 0);
  }
  std::vector<std::string> outside_names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside))
      names.push_back(e.path().lexically_relative(outside).string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Every operation of the door refuses a link at any folder of its path, not only at the last
// part, and a path that is not below the folder; nothing outside is touched, however the kernel
// gets there (openat2, or the walk part by part where it has none).
TEST(FileOps, TheDoorNeverPassesALinkAtAnyFolderOfThePath) {
  const auto run = [](std::string_view way) {
    SCOPED_TRACE(way);
    Planted p;
    const int root = p.root_fd.get();
    const auto open_for = [&](const char* rel, int flags) {
      FileHandle f;
      return open_at(root, rel, flags, 0600, f);
    };
    const auto folder = [&](const char* rel) {
      FileHandle f;
      return open_folder_at(root, rel, f);
    };
    struct Case {
      const char* what;
      int rc;
      int expected;
    };
    const Case cases[] = {
        {"read below a link", open_for("mid/precious.txt", O_RDONLY), ELOOP},
        {"read deep below a link", open_for("a/mid/precious.txt", O_RDONLY), ELOOP},
        {"create below a link", open_for("mid/new", O_WRONLY | O_CREAT | O_EXCL), ELOOP},
        {"truncate below a link", open_for("a/mid/precious.txt", O_WRONLY | O_TRUNC), ELOOP},
        {"open a link to a file", open_for("a/last", O_RDONLY), ELOOP},
        {"folder below a link", folder("a/mid/sub"), ELOOP},
        {"the link as the folder", folder("mid"), ELOOP},
        {"make a folder below a link", make_folder_at(root, "mid/made", 0700), ELOOP},
        {"remove below a link", remove_file_at(root, "a/mid/precious.txt"), ELOOP},
        {"remove a folder below a link", remove_folder_at(root, "mid/sub"), ELOOP},
        {"rename from below a link", rename_at(root, "mid/precious.txt", root, "a/taken"), ELOOP},
        {"rename to below a link", rename_at(root, "a/file", root, "mid/precious.txt"), ELOOP},
        {"a file in the way", open_for("a/file/x", O_RDONLY), ENOTDIR},
        {"a parent part", open_for("a/../../outside/precious.txt", O_RDONLY), EXDEV},
        {"an absolute path", open_for((p.outside / "precious.txt").c_str(), O_RDONLY), EXDEV},
        {"an empty part", remove_file_at(root, "a//file"), EXDEV},
        {"a dot part", remove_file_at(root, "./a/file"), EXDEV},
    };
    for (const Case& c : cases)
      EXPECT_EQ(c.rc, c.expected) << c.what;
    EXPECT_EQ(p.outside_names(), (std::vector<std::string>{"precious.txt", "sub"}));
    EXPECT_EQ(orvel_test::read_file(p.outside / "precious.txt"), "the user's");

    // What is really below the folder is reached at any depth; a link at the last part is
    // renamed or removed itself.
    FileHandle kept;
    ASSERT_EQ(open_at(root, "a/real/kept", O_RDONLY, 0, kept), 0);
    // A mode given with a folder open is not taken for a temporary file's.
    FileHandle real;
    EXPECT_EQ(open_at(root, "a/real", O_RDONLY | O_DIRECTORY, 0600, real), 0);
    EXPECT_EQ(make_folder_at(root, "a/real/made", 0700), 0);
    EXPECT_EQ(rename_at(root, "a/real/kept", root, "a/real/made/kept"), 0);
    EXPECT_EQ(remove_file_at(root, "a/real/made/kept"), 0);
    EXPECT_EQ(remove_folder_at(root, "a/real/made"), 0);
    EXPECT_EQ(rename_at(root, "a/last", root, "a/real/last"), 0);
    EXPECT_EQ(remove_file_at(root, "a/real/last"), 0);
    EXPECT_EQ(orvel_test::read_file(p.outside / "precious.txt"), "the user's");
  };
  run("openat2");
#ifdef ORVEL_FAULT_INJECTION
  fault::ScopedWithoutOpenat2 walking;
  run("walked part by part");
#else
  GTEST_SKIP() << "the walk without openat2 needs the seam's test hooks (ORVEL_FAULT_INJECTION)";
#endif
}

// One operation of the door: what it was, what it answered, what it should have.
struct DoorCase {
  const char* what;
  int rc;
  int expected;
};

// Runs `body(way, n)` once through openat2 (n 0) and once walked part by part (n 1, where the
// seam's test hooks can take openat2 away), as the door may get there either way.
template <typename Body>
void both_ways(const Body& body) {
  body("openat2", 0);
#ifdef ORVEL_FAULT_INJECTION
  fault::ScopedWithoutOpenat2 walking;
  body("walked part by part", 1);
#endif
}

// What `rc` should have been, as a line of a child's failures ("" when it was).
std::string expect_rc(std::string_view way, std::string_view what, int rc, int expected) {
  if (rc == expected) return {};
  return std::string(way) + ", " + std::string(what) + ": " + std::to_string(rc) + ", not " +
         std::to_string(expected) + "\n";
}

// A file below the door with a second name elsewhere (a hard link, which needs no rights beyond
// the file's own) is never written, truncated, given another mode nor read for a report through
// the door; a plain read of it, and everything on a file with one name, still works.
TEST(FileOps, TheDoorNeverWritesOrChangesAFileThroughAHardLink) {
  both_ways([](std::string_view way, int) {
    SCOPED_TRACE(way);
    Planted p;
    const int root = p.root_fd.get();
    ::chmod((p.outside / "precious.txt").c_str(), 0600);
    ASSERT_EQ(::link((p.outside / "precious.txt").c_str(), (p.root / "a/linked").c_str()), 0);
    const auto open_for = [&](const char* rel, int flags) {
      FileHandle f;
      return open_at(root, rel, flags, 0600, f);
    };
    FileHandle for_report;
    FileHandle read;
    ASSERT_EQ(open_at(root, "a/linked", O_RDONLY, 0, read), 0);
    const DoorCase cases[] = {
        {"write", open_for("a/linked", O_WRONLY), kNotOwn},
        {"truncate", open_for("a/linked", O_WRONLY | O_TRUNC), kNotOwn},
        {"append", open_for("a/linked", O_RDWR | O_APPEND), kNotOwn},
        {"create", open_for("a/linked", O_WRONLY | O_CREAT), kNotOwn},
        {"read for a report", open_own_at(root, "a/linked", for_report), kNotOwn},
        {"change the mode", set_mode(read.get(), 0755), kNotOwn},
        {"the own file, truncated", open_for("a/file", O_WRONLY | O_TRUNC), 0},
        {"the own file, for a report", open_own_at(root, "a/real/kept", for_report), 0},
    };
    for (const DoorCase& c : cases)
      EXPECT_EQ(c.rc, c.expected) << c.what;
    EXPECT_EQ(orvel_test::read_file(p.outside / "precious.txt"), "the user's");
    EXPECT_EQ(std::filesystem::status(p.outside / "precious.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(orvel_test::read_file(p.root / "a/file"), "");
  });
}

// No operation of the door passes into another mount below its folder (a bind mount of another
// folder here, which a user may also make with FUSE): a mount point at any part of the path, the
// last included, is refused, and nothing on the mounted file system is touched.
TEST(FileOps, TheDoorNeverPassesAMountPoint) {
  // Made here and removed here, once the child and its mounts are gone.
  Planted planted[2];
  ORVEL_EXPECT_IN_CHILD([&planted] {
    if (std::string no = orvel_test::private_mounts(); !no.empty()) return no;
    std::string failures;
    both_ways([&](std::string_view way, int n) {
      Planted& p = planted[n];
      std::filesystem::create_directories(p.root / "a/real/mnt");
      if (std::string no = orvel_test::bind_mount(p.outside, p.root / "a/real/mnt"); !no.empty()) {
        failures = no;
        return;
      }
      if (std::string no = orvel_test::bind_mount(p.outside / "precious.txt", p.root / "a/file");
          !no.empty()) {
        failures = no;
        return;
      }
      // A descriptor opened before the mounts lies in the mounts the test started with.
      if (open_folder(p.root.c_str(), p.root_fd) != 0) {
        failures += "the root cannot be opened\n";
        return;
      }
      const int root = p.root_fd.get();
      FileHandle f;
      const DoorCase cases[] = {
          {"read below it", open_at(root, "a/real/mnt/precious.txt", O_RDONLY, 0, f), kOtherMount},
          {"a file mounted", open_at(root, "a/file", O_RDONLY, 0, f), kOtherMount},
          {"a file mounted, written", open_at(root, "a/file", O_WRONLY | O_TRUNC, 0, f),
           kOtherMount},
          {"the mount point as a folder", open_folder_at(root, "a/real/mnt", f), kOtherMount},
          {"a folder below it", open_folder_at(root, "a/real/mnt/sub", f), kOtherMount},
          {"remove below it", remove_file_at(root, "a/real/mnt/precious.txt"), kOtherMount},
          {"remove a folder below it", remove_folder_at(root, "a/real/mnt/sub"), kOtherMount},
          {"make a folder below it", make_folder_at(root, "a/real/mnt/made", 0700), kOtherMount},
          {"rename from below it", rename_at(root, "a/real/mnt/precious.txt", root, "a/real/taken"),
           kOtherMount},
          {"this side still", open_at(root, "a/real/kept", O_RDONLY, 0, f), 0},
      };
      for (const DoorCase& c : cases)
        failures += expect_rc(way, c.what, c.rc, c.expected);
      if (p.outside_names() != std::vector<std::string>{"precious.txt", "sub"} ||
          orvel_test::read_file(p.outside / "precious.txt") != "the user's") {
        failures += std::string(way) + ": the mounted folder changed\n";
      }
    });
    return failures;
  });
}

// A folder that may only be searched (mode 0711 of another user, or 0100 of one's own) is passed
// on the way to a file below it however the door gets there, as a path open passes it.
TEST(FileOps, TheDoorPassesAFolderThatMayOnlyBeSearched) {
  Planted planted[2];
  ORVEL_EXPECT_IN_CHILD([&planted] {
    std::string failures;
    both_ways([&](std::string_view way, int n) {
      Planted& p = planted[n];
      ::chmod((p.root / "a/real").c_str(), 0100);
      if (std::string no = orvel_test::ordinary_file_rights(); !no.empty()) {
        failures = no;
        return;
      }
      FileHandle f;
      failures += expect_rc(way, "read below it",
                            open_at(p.root_fd.get(), "a/real/kept", O_RDONLY, 0, f), 0);
      failures += expect_rc(way, "list it", open_folder_at(p.root_fd.get(), "a/real", f), EACCES);
    });
    return failures;
  });
  for (Planted& p : planted)
    ::chmod((p.root / "a/real").c_str(), 0700);
}

TEST(FileOps, ListsAFolderAndLocksAFileOncePerOpen) {
  TempDir dir;
  orvel_test::write_file(dir / "f/one", "1");
  orvel_test::write_file(dir / "f/two/x", "2");
  FileHandle folder;
  ASSERT_EQ(open_folder((dir / "f").c_str(), folder), 0);
  std::vector<std::string> names;
  ASSERT_EQ(list_folder(folder.get(), names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  // The listing kept its own descriptor: the folder's is still open and listed again alike.
  ASSERT_EQ(list_folder(folder.get(), names), 0);
  EXPECT_EQ(names.size(), 2u);

  FileHandle first, second;
  ASSERT_EQ(open_at(folder.get(), "one", O_WRONLY, 0, first), 0);
  ASSERT_EQ(open_at(folder.get(), "one", O_WRONLY, 0, second), 0);
  EXPECT_EQ(lock_exclusive(first.get()), 0);
  EXPECT_EQ(lock_exclusive(second.get()), EWOULDBLOCK);
  first.reset();
  EXPECT_EQ(lock_exclusive(second.get()), 0);
}

#ifdef ORVEL_FAULT_INJECTION

TEST(FileOpsFaults, InjectedFailureHitsOnlyMatchingOperationsWhileItLives) {
  TempDir dir;
  const std::string target = (dir / "state.json").string();
  FileHandle file;
  {
    fault::ScopedFailure fail(fault::Op::Open, "state.json", EACCES);
    EXPECT_EQ(open_file(target.c_str(), O_WRONLY | O_CREAT, 0644, file), EACCES);
    EXPECT_FALSE(std::filesystem::exists(target));                    // the disk was not touched
    EXPECT_EQ(make_folder((dir / "state.json.d").c_str(), 0700), 0);  // another operation
  }
  ASSERT_EQ(open_file(target.c_str(), O_WRONLY | O_CREAT, 0644, file), 0);
  fault::ScopedFailure fail(fault::Op::Flush, "state.json", EIO);
  EXPECT_EQ(full_flush(file.get()), EIO);  // descriptors match the path they were opened under
  fault::ScopedFailure rename_fail(fault::Op::Rename, "state.json", EXDEV);
  EXPECT_EQ(rename_file((dir / "x").c_str(), target.c_str()), EXDEV);  // matches the target
}

TEST(FileOpsFaults, CountsFullFlushesPerPath) {
  TempDir dir;
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  const std::uint64_t before_all = fault::flush_count();
  const std::uint64_t ops_before = fault::operation_count();
  FileHandle fa, fb;
  ASSERT_EQ(open_file(a.c_str(), O_WRONLY | O_CREAT, 0644, fa), 0);
  ASSERT_EQ(open_file(b.c_str(), O_WRONLY | O_CREAT, 0644, fb), 0);
  EXPECT_EQ(full_flush(fa.get()), 0);
  EXPECT_EQ(full_flush(fa.get()), 0);
  EXPECT_EQ(full_flush(fb.get()), 0);
  EXPECT_EQ(fault::flush_count(a), 2u);
  EXPECT_EQ(fault::flush_count(b), 1u);
  EXPECT_EQ(fault::flush_count(), before_all + 3);
  EXPECT_EQ(fault::operation_count(), ops_before + 5);
}

TEST(FileOpsFaults, AGroupFlushCountsEveryFileAndOneFailureFailsTheWholeGroup) {
  TempDir dir;
  FileHandle anchor;
  ASSERT_EQ(open_folder(dir.path().c_str(), anchor), 0);
  std::vector<std::string> paths;
  std::vector<FileHandle> files(3);
  std::vector<int> fds;
  for (std::size_t i = 0; i < files.size(); ++i) {
    paths.push_back((dir / ("f" + std::to_string(i))).string());
    ASSERT_EQ(open_file(paths[i].c_str(), O_WRONLY | O_CREAT, 0644, files[i]), 0);
    std::size_t written = 0;
    ASSERT_EQ(write_some(files[i].get(), "data", 4, written), 0);
    EXPECT_EQ(start_write_back(files[i].get(), 0, 4), 0);
    fds.push_back(files[i].get());
  }
  const std::uint64_t ops_before = fault::operation_count();
  std::size_t failed = 99;
  EXPECT_EQ(flush_files(anchor.get(), fds, failed), 0);
  for (const auto& path : paths)
    EXPECT_EQ(fault::flush_count(path), 1u) << path;
  EXPECT_EQ(fault::operation_count(), ops_before + fds.size());

  fault::ScopedFailure fail(fault::Op::Flush, "f1", EIO);
  EXPECT_EQ(flush_files(anchor.get(), fds, failed), EIO);
  EXPECT_EQ(failed, 1u);
  for (const auto& path : paths)
    EXPECT_EQ(fault::flush_count(path), 1u) << path << " counted as flushed by a failed group";
  EXPECT_EQ(flush_files(anchor.get(), {}, failed), 0);
}

TEST(FileOpsFaults, ProcessIsKilledJustBeforeTheChosenOperation) {
  TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fault::set_crash_at(fault::operation_count() + 3);
    make_folder((dir / "1").c_str(), 0700);
    make_folder((dir / "2").c_str(), 0700);
    make_folder((dir / "3").c_str(), 0700);  // never happens
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "1"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "3"));
}

#else

ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FileOpsFaults,
                                  InjectedFailureHitsOnlyMatchingOperationsWhileItLives)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FileOpsFaults, CountsFullFlushesPerPath)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FileOpsFaults,
                                  AGroupFlushCountsEveryFileAndOneFailureFailsTheWholeGroup)
ORVEL_SKIPPED_WITHOUT_FAULT_HOOKS(FileOpsFaults, ProcessIsKilledJustBeforeTheChosenOperation)

#endif

}  // namespace
}  // namespace orvel::platform
