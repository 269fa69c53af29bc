// The file-operation seam: every file operation of the engine that matters for crash safety, and
// every open of a file or folder of the engine, the launcher and the tools.
//
// Creating, writing, flushing, renaming and deleting files (and the folder operations beside
// them) go through these thin wrappers instead of the system calls, so a crash test can stop the
// process between any two of them, count the full flushes a file received, or make one of them
// fail. Opening goes through here for reading too, because what stands at a name in a folder the
// user chose may be anything: the opens never wait for a peer (a FIFO or a device at the name is
// refused, not waited on), and one that may create or truncate never follows a link at the last
// component. Reads and status queries of an open descriptor do not pass through here: they change
// nothing on disk. A test of the compiled product (core/tests/objects/object_calls_test.cpp) fails
// when an object outside the seam calls the system's file operations, or calls the path forms
// below from outside the door (fsutil.h's `Tree`) without a reason listed there.
//
// Every function returns 0 or a positive error number (errno style) and never throws; calls
// interrupted by a signal are repeated. Paths are NUL-terminated native paths; callers check for
// embedded NUL bytes first. The wrappers keep no state of their own and are safe to call from any
// thread.
//
// Fault injection (only when built with ORVEL_FAULT_INJECTION, a CMake option for test builds
// that Release builds leave off; without it `fault` does not exist, the environment is never
// read and the wrappers are plain system calls):
// - crash: the process ends with SIGKILL just before its N-th seam operation (operations 1 to
//   N-1 happen, the N-th does not). N comes from the environment variable ORVEL_CRASH_AFTER_OPS,
//   read at the first operation, or from `fault::set_crash_at`.
// - stall: an operation whose path contains the text of the environment variable
//   ORVEL_STALL_PATH (read with ORVEL_CRASH_AFTER_OPS) never returns, as on a network mount that
//   stopped answering; the thread writes "injected stall: a file operation on PATH never
//   returns" to standard error and waits until the process ends or replaces its image. Tests of
//   what must not wait for such a thread (quitting) use it.
// - held by a FIFO: with the environment variable ORVEL_HOLD_SUFFIX (read with
//   ORVEL_CRASH_AFTER_OPS), an operation on a path beside which a FIFO stands under the path
//   followed by that text waits before it happens until a reader opens the FIFO, which it then
//   removes. Tests of the real application hold a command in a file operation this way, as on a
//   network mount that stopped answering, and let it go from another process.
// - counting: every operation adds to `fault::operation_count()`; every full flush adds to
//   `fault::flush_count()` and to the count of the path its file was opened under.
// - failures: `fault::ScopedFailure` makes every operation of one kind whose path contains a given
//   text fail with a given error number, without touching the disk.
// - holds: `fault::ScopedHold` stops the first operation of one kind whose path contains a given
//   text until the test lets it go, so a test can act while work is caught half done.
//   Failures and holds match operations on descriptors (write, truncate, flush, close) by the path
//   the descriptor was opened under by `open_file`.
// - power cuts: while a `fault::PowerCut` (power_cut.h) records, an operation at or after its cut
//   fails with EIO, and the changes of the others are recorded until they are durable.
// The fault state is per process and guarded by one lock; it exists for tests only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::platform {

// An owned file descriptor, closed through the seam when it goes out of scope.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor now; returns close's error number (0 when nothing was open).
  int close();
  void reset() { (void)close(); }

 private:
  int fd_ = -1;
};

// What an open answers when the name holds neither a regular file nor a folder (a FIFO, a socket,
// a device). Above every system error number, so it stands for nothing else; its words are
// `kNotRegularText`.
inline constexpr int kNotRegular = 1 << 16;
inline constexpr std::string_view kNotRegularText = "not a regular file";

// What the door answers for a file that is not the launcher's own where it must be (see `open_at`
// and `set_mode`): one with another name somewhere (a hard link: more than one link), which may
// be any file of the user's. Its words are `kNotOwnText`.
inline constexpr int kNotOwn = kNotRegular + 1;
inline constexpr std::string_view kNotOwnText =
    "not a file of the launcher's own: it has another name (a hard link)";

// Whether the status `st` of a regular file is that of a file of the launcher's own, as the door
// takes it: a regular file with one link.
bool is_own(const struct stat& st);

// What the door answers where its way would pass into another mount (another disk, or another
// mount of the same one) below the folder it started from. Its words are `kOtherMountText`.
inline constexpr int kOtherMount = kNotRegular + 2;
inline constexpr std::string_view kOtherMountText = "another disk is mounted there";

// open(2), made so that it never waits and opens only what is meant:
// - O_NONBLOCK is always added: a FIFO at the name would hold a plain open until a peer came. It
//   stays set on the descriptor, where it changes nothing for a regular file or a folder.
// - With O_DIRECTORY a folder is opened (anything else fails with ENOTDIR). Without it only a
//   regular file is: a folder fails with EISDIR, and what is neither with `kNotRegular` (also when
//   the system refused a FIFO or socket for writing with ENXIO); such a descriptor is closed
//   before anyone sees it.
// - Where the open may create or truncate (O_CREAT or O_TRUNC), O_NOFOLLOW is added: a symbolic
//   link at the last component fails with ELOOP (EEXIST with O_EXCL), never written through.
// O_CLOEXEC is always added. On success `out` owns the new descriptor. `mode` applies only when
// the file is created and is reduced by the process's file-creation mask.
int open_file(const char* path, int flags, mode_t mode, FileHandle& out);

// One write(2) at the current offset; `written` receives the bytes accepted (may be fewer than
// `size`, and 0 when the system accepted none).
int write_some(int fd, const void* data, std::size_t size, std::size_t& written);

// One pwrite(2) at `offset`; `written` as for `write_some`.
int write_some_at(int fd, const void* data, std::size_t size, std::uint64_t offset,
                  std::size_t& written);

// ftruncate(2).
int truncate_file(int fd, std::uint64_t size);

// Sets the file's length to `size` and reserves the disk space of all of it where the file system
// can (fallocate(2) on Linux), so that a pre-sized file is not a sparse promise and a full disk
// shows here rather than half-way through writing it. Where reserving is not supported the file is
// only sized. Counts as a truncate for fault injection.
int allocate_file(int fd, std::uint64_t size);

// Flushes the file's data all the way to the storage device: fcntl(F_FULLFSYNC) on macOS, fsync
// on Linux.
int full_flush(int fd);

// Starts writing the file's changed pages from `offset` for `length` bytes to the storage device
// and returns without waiting for them (sync_file_range(2) with SYNC_FILE_RANGE_WRITE on Linux;
// nothing elsewhere), so that the flush which makes them durable later finds less left to write.
// Makes nothing durable: it is not a counted seam operation and the power-cut model ignores it.
int start_write_back(int fd, std::uint64_t offset, std::uint64_t length);

// Flushes the data, length and permission bits of every file in `files` to the storage device in
// one wait, which costs about as much as flushing one of them when they are many and small. On
// Linux, when every file lies on the file system of `anchor`, that is one syncfs(2) of it, which
// reports every write-back error of that file system since `anchor` was opened or last passed
// here (another file's too, so the caller must trust none of `files` then); pass a descriptor
// opened before any of `files` was written. Elsewhere each file is flushed in turn (on macOS
// fsync(2) each, then one F_FULLFSYNC, which empties the device's cache for all of them). On
// failure `failed` receives the position in `files` of the file that failed, or `files.size()`
// when the system does not tell which. Counts as one seam operation per file, so that a job's
// count does not depend on how its files were grouped; a crash or a power cut at any of them
// flushes none of the files, an injected flush failure matching any file's path fails the call,
// and a success adds one to every file's flush count.
int flush_files(int anchor, std::span<const int> files, std::size_t& failed);

// rename(2): replaces an existing `to` in one step; fails with EXDEV across file systems.
int rename_file(const char* from, const char* to);

// unlink(2): a file or a symbolic link (never what it points to).
int remove_file(const char* path);

// rmdir(2): an empty folder.
int remove_folder(const char* path);

// mkdir(2) of one folder; `mode` is reduced by the file-creation mask.
int make_folder(const char* path, mode_t mode);

// chmod(2) and fchmod(2). The descriptor form changes only the launcher's own file: what is not
// a regular file fails with `kNotRegular`, and a file with another link with `kNotOwn`, so a mode
// change never reaches a file of the user's through a hard link.
int set_mode(const char* path, mode_t mode);
int set_mode(int fd, mode_t mode);

// The door below a folder the launcher works in. A folder is opened once from its path with
// `open_folder` (links at it and above are followed: they are the user's own set-up); everything
// below it is reached through that descriptor by the `*_at` operations that follow, and no
// symbolic link is followed at any part of the way. `rel` is a path below `dir`: names separated
// by "/", none of them empty, "." or "..", and not absolute (an empty `rel` names `dir` itself
// where a folder is opened). On Linux one openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
// reaches it (macOS: O_NOFOLLOW_ANY); where the kernel lacks openat2 the folders are walked part
// by part with O_PATH | O_NOFOLLOW | O_DIRECTORY (so a folder that may only be searched, mode
// 0711, is passed as openat2 passes it). A link at any part fails with ELOOP, a file or anything
// else where a folder must be with ENOTDIR, a part that is empty, "." or ".." (or an absolute
// `rel`) with EXDEV, so nothing beside or beyond a link is ever touched, not even when the link
// is put in place after a check. Nor does the way pass into another mount (RESOLVE_NO_XDEV; the
// walk compares each part's device and mount with its folder's): a mount point at any part, the
// last included, fails with `kOtherMount`.
//
// `open_folder` opens `path` as given; `open_folder_at` the folder `rel` below `dir`. Neither
// waits (O_NONBLOCK). Opening or closing a folder changes nothing on disk: neither is a counted
// seam operation, neither can crash or be made to fail, but the power-cut model and the failures
// of later operations on the descriptor know the path it was opened under.
int open_folder(const char* path, FileHandle& out);
int open_folder_at(int dir, const char* rel, FileHandle& out);

// `open_file` below `dir`: opens, and with O_CREAT creates, the file `rel` as `open_file` does (it
// never waits, and only a regular file or, with O_DIRECTORY, a folder is opened), never through a
// link at any part of `rel`. An open for writing (O_WRONLY or O_RDWR) opens only the launcher's
// own file, a regular one with a single link; any other fails with
// `kNotOwn` untouched (O_TRUNC takes effect only once the file passed), so nothing is written
// in place through a hard link to a file elsewhere.
int open_at(int dir, const char* rel, int flags, mode_t mode, FileHandle& out);

// `open_at` for reading a file into something the launcher hands on (a problem report): only the
// launcher's own file is opened, as for writing; any other fails with `kNotOwn`, so a hard link
// planted in a folder a report reads carries no other file of the user's into it.
int open_own_at(int dir, const char* rel, FileHandle& out);

// rename(2), unlink(2), rmdir(2) and mkdir(2) below folder descriptors. The folder holding the
// last part is reached as `open_folder_at` reaches it; the last part itself is renamed, removed
// or made, never followed (a link there is renamed or removed itself).
// Fault injection matches, and the power-cut model records, the path `dir` was opened under
// followed by "/" and `rel`.
int rename_at(int from_dir, const char* from_rel, int to_dir, const char* to_rel);
// Swaps two existing entries below folder descriptors in a single step, so that each name always
// refers to one of the two (renameat2(RENAME_EXCHANGE) on Linux, renameatx_np(RENAME_SWAP) on
// macOS); the folders are reached as for `rename_at`, and the entries themselves are swapped,
// never followed. Fails with EINVAL where the file system cannot swap.
int exchange_at(int a_dir, const char* a_rel, int b_dir, const char* b_rel);
int remove_file_at(int dir, const char* rel);
int remove_folder_at(int dir, const char* rel);
int make_folder_at(int dir, const char* rel, mode_t mode);

// linkat(2): a hard link `to_rel` below `to_dir` to the file `from_rel` below `from_dir` (a link
// there is linked itself, never followed), and symlinkat(2): a symbolic link `rel` below `dir`
// that holds `target`, which is stored as given and not looked at. Both reach the folders that
// hold their last parts as `open_folder_at` does. Fault injection matches the path of the new
// name, as `Op::Link`.
int link_at(int from_dir, const char* from_rel, int to_dir, const char* to_rel);
int symlink_at(const char* target, int dir, const char* rel);

// The names in the open folder `dir`, "." and ".." left out, in the order the system lists them.
// The listing reads its own descriptor of the folder, so `dir` keeps its position. Listing
// changes nothing on disk: it is no counted seam operation.
int list_folder(int dir, std::vector<std::string>& names);

// flock(2) of the open file `fd`, exclusive and without waiting: EWOULDBLOCK when another open
// of the file holds it (in this process or another). Released when the descriptor is closed.
int lock_exclusive(int fd);

// A plain open(2) for reading of a path the user named (`--config <(…)`, /dev/stdin): unlike
// every other open of the seam it waits for a FIFO's writer, which is what such a path is for,
// and it opens whatever kind of file stands there. Never for the launcher's own files.
int open_named(const char* path, FileHandle& out);

#ifdef ORVEL_FAULT_INJECTION
namespace fault {

enum class Op {
  Open,
  Write,
  Truncate,
  Flush,
  Close,
  Rename,
  Remove,
  RemoveFolder,
  MakeFolder,
  SetMode,
  Exchange,
  Link
};

// Seam operations performed (or attempted) by this process so far.
std::uint64_t operation_count();
// Full flushes so far: all of them, or those of files opened under exactly `path`.
std::uint64_t flush_count();
std::uint64_t flush_count(std::string_view path);

// Ends the process with SIGKILL just before operation number `n` (counted from the start of the
// process, 1 = the next one if none has run); 0 turns the crash off. Overrides the environment.
void set_crash_at(std::uint64_t n);

// While it lives, every `op` whose path contains `path_part` fails with `error` (rename and copy
// match their source or their target; an exchange either of its paths). Failures do not nest: the
// newest one matching wins.
class ScopedFailure {
 public:
  ScopedFailure(Op op, std::string path_part, int error);
  ~ScopedFailure();
  ScopedFailure(const ScopedFailure&) = delete;
  ScopedFailure& operator=(const ScopedFailure&) = delete;

 private:
  std::uint64_t id_;
};

// While it lives, the door's opens (`open_at` and its kin) take the way they take on a kernel
// without openat2(2): the walk part by part. Nesting is fine; the last one to end restores the
// system call.
class ScopedWithoutOpenat2 {
 public:
  ScopedWithoutOpenat2();
  ~ScopedWithoutOpenat2();
  ScopedWithoutOpenat2(const ScopedWithoutOpenat2&) = delete;
  ScopedWithoutOpenat2& operator=(const ScopedWithoutOpenat2&) = delete;
};

// While it lives, the first `op` whose path contains `path_part` (as `ScopedFailure` matches)
// waits before it happens until `release` or the end of the object; every other operation goes
// on, the held thread's later ones too.
class ScopedHold {
 public:
  ScopedHold(Op op, std::string path_part);
  ~ScopedHold();
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;

  // Waits until an operation waits at the hold; false when none has after `limit`.
  bool wait_reached(std::chrono::seconds limit);
  // Lets the held operation (and any later one) go on.
  void release();

 private:
  std::uint64_t id_;
};

}  // namespace fault
#endif

}  // namespace orvel::platform
