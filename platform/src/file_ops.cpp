#include "orvel/platform/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2 (Linux), renamex_np (macOS)
#include <memory>

#ifdef ORVEL_FAULT_INJECTION
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "power_cut_hooks.h"
#endif

namespace orvel::platform {

namespace {

int last_error() {
  return errno > 0 ? errno : EIO;
}

#ifdef ORVEL_FAULT_INJECTION

// The test-only fault state of the process. Deliberately process-wide: a crash test's child
// process has no other way to receive it.
struct FaultState {
  struct Failure {
    std::uint64_t id;
    fault::Op op;
    std::string path_part;
    int error;
  };
  struct Hold {
    std::uint64_t id;
    fault::Op op;
    std::string path_part;
    bool reached = false;
    bool released = false;
  };

  std::mutex mutex;
  bool env_read = false;
  std::uint64_t crash_at = 0;
  std::string stall_part;   // from ORVEL_STALL_PATH; empty: nothing stalls
  std::string hold_suffix;  // from ORVEL_HOLD_SUFFIX; empty: no FIFO holds an operation
  std::uint64_t operations = 0;
  std::uint64_t flushes = 0;
  std::map<std::string, std::uint64_t, std::less<>> flushes_by_path;
  std::unordered_map<int, std::string> open_paths;
  std::unordered_set<int> folders;  // opened by open_folder*: their close is not counted
  std::vector<Failure> failures;
  std::vector<Hold> holds;
  std::condition_variable holds_changed;
  std::uint64_t next_id = 1;            // shared by failures and holds
  std::atomic<int> without_openat2{0};  // read without the lock on every open of the door
};

FaultState& state() {
  static FaultState s;
  return s;
}

// Counts the operation and crashes when it is the chosen one; answers the power cut's refusal
// (0 for none). The caller holds the state's lock.
int count_operation(FaultState& s) {
  if (!s.env_read) {
    s.env_read = true;
    if (s.crash_at == 0) {
      if (const char* text = std::getenv("ORVEL_CRASH_AFTER_OPS")) {
        s.crash_at = std::strtoull(text, nullptr, 10);
      }
    }
    if (const char* text = std::getenv("ORVEL_STALL_PATH")) s.stall_part = text;
    if (const char* text = std::getenv("ORVEL_HOLD_SUFFIX")) s.hold_suffix = text;
  }
  ++s.operations;
  if (s.crash_at != 0 && s.operations >= s.crash_at) ::kill(::getpid(), SIGKILL);
  return power_cut_hooks::refuse(s.operations);
}

// True when `op` on `path` or `path2` is what a failure or hold of `want` on `part` matches.
bool matches(fault::Op want, const std::string& part, fault::Op op, std::string_view path,
             std::string_view path2) {
  const auto has = [&](std::string_view p) {
    return !p.empty() && p.find(part) != std::string_view::npos;
  };
  return want == op && (has(path) || has(path2));
}

// The error of the newest failure of `op` matching `path` or `path2` (0 for none). The caller
// holds the state's lock.
int injected_failure(const FaultState& s, fault::Op op, std::string_view path,
                     std::string_view path2 = {}) {
  for (auto it = s.failures.rbegin(); it != s.failures.rend(); ++it) {
    if (matches(it->op, it->path_part, op, path, path2)) return it->error;
  }
  return 0;
}

// Waits while the first hold that this operation reaches is in place; `lock` holds the state's
// lock and is let go while waiting, so the other threads' operations go on.
void wait_at_hold(FaultState& s, std::unique_lock<std::mutex>& lock, fault::Op op,
                  std::string_view path, std::string_view path2) {
  const auto hold = std::ranges::find_if(s.holds, [&](const FaultState::Hold& h) {
    return !h.reached && matches(h.op, h.path_part, op, path, path2);
  });
  if (hold == s.holds.end()) return;
  hold->reached = true;
  const std::uint64_t id = hold->id;
  s.holds_changed.notify_all();
  s.holds_changed.wait(lock, [&] {
    const auto it = std::ranges::find(s.holds, id, &FaultState::Hold::id);
    return it == s.holds.end() || it->released;
  });
}

// A file system that stopped answering (a network mount gone away): the calling thread never
// comes back, whatever flag asks it to stop. Says so on standard error first, so a test knows
// the thread is caught.
[[noreturn]] void stall(std::string_view path) {
  const std::string line =
      "injected stall: a file operation on " + std::string(path) + " never returns\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  for (;;)
    ::pause();
}

// With `suffix`, waits while a FIFO stands at `path` followed by `suffix` until a reader opens
// it, then removes it: a test in another process holds the operation there and lets it go.
void wait_at_fifo(std::string_view path, const std::string& suffix) {
  if (suffix.empty() || path.empty()) return;
  const std::string fifo = std::string(path) + suffix;
  struct stat st;
  if (::lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  int fd;
  do {
    fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) ::close(fd);
  ::unlink(fifo.c_str());
}

// Counts the operation, crashes when it is the chosen one, stalls when its path matches
// ORVEL_STALL_PATH, waits at a FIFO beside its path and at a hold it reaches, and answers an
// injected error (0 for none). `path2` is the second path of a rename.
int before(fault::Op op, std::string_view path, std::string_view path2 = {}) {
  FaultState& s = state();
  std::string_view stalled;
  std::string hold_suffix;
  {
    std::unique_lock lock(s.mutex);
    if (int refused = count_operation(s)) return refused;
    for (const std::string_view p : {path, path2}) {
      if (!s.stall_part.empty() && p.find(s.stall_part) != std::string_view::npos) stalled = p;
    }
    if (stalled.empty() && s.hold_suffix.empty()) {
      wait_at_hold(s, lock, op, path, path2);
      return injected_failure(s, op, path, path2);
    }
    hold_suffix = s.hold_suffix;
  }
  // Outside the lock: the other threads' operations go on.
  if (!stalled.empty()) stall(stalled);
  for (const std::string_view p : {path, path2})
    wait_at_fifo(p, hold_suffix);
  std::unique_lock lock(s.mutex);
  wait_at_hold(s, lock, op, path, path2);
  return injected_failure(s, op, path, path2);
}

std::string path_of(int fd) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.open_paths.find(fd);
  return it == s.open_paths.end() ? std::string() : it->second;
}

int before_fd(fault::Op op, int fd) {
  return before(op, path_of(fd));
}

void remember_open(int fd, const char* path) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.open_paths[fd] = path;
}

// Forgets the descriptor; true when it was a folder opened by `open_folder*`.
bool forget_open(int fd) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.open_paths.erase(fd);
  return s.folders.erase(fd) != 0;
}

void remember_folder(int fd, const std::string& path) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  s.open_paths[fd] = path;
  s.folders.insert(fd);
}

// The path an entry of the folder `dir` goes by in failures and in the power-cut model.
std::string path_at(int dir, const char* name) {
  std::string path = path_of(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

void count_flush(int fd) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  ++s.flushes;
  auto it = s.open_paths.find(fd);
  if (it != s.open_paths.end()) ++s.flushes_by_path[it->second];
}

#define ORVEL_FAULT(...)                             \
  do {                                               \
    if (int injected = __VA_ARGS__) return injected; \
  } while (false)
// Tells the power-cut model what an operation changed.
#define ORVEL_RECORD(...) power_cut_hooks::__VA_ARGS__

#else

#define ORVEL_FAULT(...) \
  do {                   \
  } while (false)
#define ORVEL_RECORD(...) \
  do {                    \
  } while (false)

#endif

}  // namespace

bool is_own(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  const int fd = release();
#ifdef ORVEL_FAULT_INJECTION
  const std::string path = path_of(fd);
  const bool folder = forget_open(fd);
  const int injected = folder ? 0 : before(fault::Op::Close, path);
  power_cut_hooks::closing(fd);
  if (injected != 0) {
    ::close(fd);  // the descriptor must not leak even when the test makes close fail
    return injected;
  }
#endif
  // The descriptor is gone after close whatever it answers; EINTR must not be retried on Linux.
  return ::close(fd) == 0 ? 0 : last_error();
}

namespace {

// Whether `rel` is a path below a folder as the door takes it: not absolute, and no part empty,
// "." or "..". An empty `rel` is the folder itself.
bool below(std::string_view rel) {
  if (rel.empty()) return true;
  if (rel.front() == '/') return false;
  for (std::size_t start = 0; start <= rel.size();) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    const std::string_view part = rel.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// A descriptor the seam holds for a moment on its way to another (a folder on the path): closed
// without passing through the seam, as opening it changed nothing on disk.
struct Held {
  int fd = -1;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { reset(-1); }
  void reset(int next) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
};

// openat(2) of `name` with `os_flags`, repeated when a signal interrupts it: the descriptor, or
// -1 with errno set.
int openat_retrying(int dir, const char* name, int os_flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, os_flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Which mount an open descriptor lies on: its device and, where the kernel tells it, the mount's
// own number, which also tells apart two mounts of one file system (a bind mount).
struct Mount {
  dev_t device = 0;
  std::uint64_t id = 0;
  bool has_id = false;
  bool operator==(const Mount& other) const {
    return device == other.device && (!has_id || !other.has_id || id == other.id);
  }
};

bool mount_of(int fd, Mount& out) {
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &stx) == 0) {
    out.device = ::makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.has_id = (stx.stx_mask & STATX_MNT_ID) != 0;
    out.id = stx.stx_mnt_id;
    return true;
  }
#endif
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  out.device = st.st_dev;
  return true;
}

// The last resort where the kernel has no openat2: every folder of `rel` opened from its parent
// with O_PATH | O_NOFOLLOW | O_DIRECTORY (a folder that may only be searched is passed, as
// openat2 passes it), then the last part with `os_flags` (which hold O_NOFOLLOW). A link in the
// way fails with ELOOP, as openat2 fails; a part on another mount than its folder with
// `kOtherMount`, as openat2 with RESOLVE_NO_XDEV refuses it.
int open_walking(int dir, std::string_view rel, int os_flags, mode_t mode) {
  Held held;
  int at = dir;
  Mount here;
  if (!mount_of(dir, here)) return -1;
  for (;;) {
    const std::size_t slash = rel.find('/');
    const std::string name(rel.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    int fd = openat_retrying(at, name.c_str(),
                             last ? os_flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      const int rc = errno;
      struct stat st;
      if (rc == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        errno = ELOOP;
      } else {
        errno = rc;
      }
      return -1;
    }
    Mount there;
    const bool known = mount_of(fd, there);
    if (!known || !(there == here)) {
      const int rc = known ? kOtherMount : last_error();
      ::close(fd);
      errno = rc;
      return -1;
    }
    if (last) return fd;
    held.reset(fd);
    at = fd;
    rel.remove_prefix(slash + 1);
  }
}

// How often the door's open is tried again when the kernel reports a rename race.
constexpr int kOpenRaces = 8;

// The raw open of `rel` below `dir` (`dir` may be AT_FDCWD with an absolute or relative `rel`
// only when `beneath` is false): the descriptor, or -1 with errno set.
int open_raw(int dir, const char* rel, int os_flags, mode_t mode, bool beneath) {
  if (!beneath) return openat_retrying(dir, rel, os_flags, mode);
  if (!below(rel)) {
    errno = EXDEV;
    return -1;
  }
  const char* name = *rel == '\0' ? "." : rel;
#ifdef __linux__
#ifdef ORVEL_FAULT_INJECTION
  if (state().without_openat2.load() > 0) return open_walking(dir, name, os_flags, mode);
#endif
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(os_flags);
  // O_TMPFILE holds O_DIRECTORY's bit, so a plain folder open must not count as one: openat2
  // refuses a mode it was not asked to use.
  const bool makes = (os_flags & O_CREAT) != 0 || (os_flags & O_TMPFILE) == O_TMPFILE;
  how.mode = makes ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  long fd;
  // EAGAIN: the kernel saw a rename race it could not rule out; the open is tried again a few
  // times, and then walked, which no rename can make fail that way.
  int races = 0;
  do {
    fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++races < kOpenRaces)));
  // `below` refused every way out of `dir` already: EXDEV is a mount in the way.
  if (fd < 0 && errno == EXDEV) errno = kOtherMount;
  // ENOTDIR also stands for a link at the last part of a folder wanted (O_DIRECTORY with
  // O_NOFOLLOW): the walk tells a link (ELOOP) from a file in the way.
  if (fd >= 0 || (errno != ENOSYS && errno != ENOTDIR && errno != EAGAIN)) {
    return static_cast<int>(fd);
  }
#endif
  return open_walking(dir, name, os_flags, mode);
}

// An open of the seam (see `open_file`): the descriptor in `fd`, or the error number. What is
// refused was never handed out, so nothing else knows of it. `beneath` opens `name` as the door
// does (`open_at`), where an open for writing, or one with `own_only`, takes only the launcher's
// own file; its O_TRUNC waits until the file passed.
int open_checked(int dir, const char* name, int flags, mode_t mode, int& fd, bool beneath,
                 bool own_only = false) {
  int os_flags = flags | O_NONBLOCK | O_CLOEXEC;
  if (beneath || (flags & (O_CREAT | O_TRUNC)) != 0) os_flags |= O_NOFOLLOW;
  const bool own = beneath && (own_only || (flags & O_ACCMODE) != O_RDONLY);
  const bool truncate = own && (flags & O_TRUNC) != 0;
  if (truncate) os_flags &= ~O_TRUNC;
  fd = open_raw(dir, name, os_flags, mode, beneath);
  const bool folder_wanted = (flags & O_DIRECTORY) != 0;
  if (fd < 0) return errno == ENXIO && !folder_wanted ? kNotRegular : last_error();
  if (folder_wanted) return 0;
  struct stat st;
  int refused = 0;
  if (::fstat(fd, &st) != 0) {
    refused = last_error();
  } else if (S_ISDIR(st.st_mode)) {
    refused = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    refused = kNotRegular;
  } else if (own && !is_own(st)) {
    refused = kNotOwn;
  } else if (truncate && st.st_size != 0) {
    int rc;
    do {
      rc = ::ftruncate(fd, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) refused = last_error();
  }
  if (refused != 0) {
    ::close(fd);
    fd = -1;
  }
  return refused;
}

// The folder holding the last part of `rel` below `dir`, reached as the door reaches it: `dir`
// itself (nothing opened) when `rel` has one part, else a descriptor in `held`. `name` receives
// the last part. 0 or the error number.
int parent_at(int dir, const char* rel, Held& held, int& parent, std::string& name) {
  const std::string_view text(rel);
  if (text.empty() || !below(text)) return EXDEV;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    parent = dir;
    name = text;
    return 0;
  }
  const std::string folder(text.substr(0, slash));
  // Only a place to work in: search permission is all it needs, as the system call by path.
  const int fd =
      open_raw(dir, folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, true);
  if (fd < 0) return last_error();
  held.reset(fd);
  parent = fd;
  name = text.substr(slash + 1);
  return 0;
}

}  // namespace

int open_file(const char* path, int flags, mode_t mode, FileHandle& out) {
#ifdef ORVEL_FAULT_INJECTION
  const bool existed = power_cut_hooks::exists_before_open(path, flags);
#endif
  ORVEL_FAULT(before(fault::Op::Open, path));
  int fd;
  if (int rc = open_checked(AT_FDCWD, path, flags, mode, fd, false)) return rc;
#ifdef ORVEL_FAULT_INJECTION
  remember_open(fd, path);
  power_cut_hooks::opened(fd, path, flags, existed);
#endif
  out = FileHandle(fd);
  return 0;
}

int write_some(int fd, const void* data, std::size_t size, std::size_t& written) {
  written = 0;
  ORVEL_FAULT(before_fd(fault::Op::Write, fd));
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  written = static_cast<std::size_t>(n);
  ORVEL_RECORD(wrote_here(fd, data, written));
  return 0;
}

int write_some_at(int fd, const void* data, std::size_t size, std::uint64_t offset,
                  std::size_t& written) {
  written = 0;
  ORVEL_FAULT(before_fd(fault::Op::Write, fd));
  ssize_t n;
  do {
    n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return last_error();
  written = static_cast<std::size_t>(n);
  ORVEL_RECORD(wrote(fd, data, written, offset));
  return 0;
}

int truncate_file(int fd, std::uint64_t size) {
  ORVEL_FAULT(before_fd(fault::Op::Truncate, fd));
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return last_error();
  ORVEL_RECORD(resized(fd, size));
  return 0;
}

int allocate_file(int fd, std::uint64_t size) {
  if (int rc = truncate_file(fd, size)) return rc;
#ifdef __linux__
  if (size == 0) return 0;
  int rc;
  do {
    rc = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return last_error();
#endif
  return 0;
}

int full_flush(int fd) {
  ORVEL_FAULT(before_fd(fault::Op::Flush, fd));
#ifdef ORVEL_FAULT_INJECTION
  // While a power cut is recorded its model alone decides what is durable: the device is not
  // asked to wait, which keeps tests that cut hundreds of jobs fast.
  if (power_cut_hooks::flushed(fd)) {
    count_flush(fd);
    return 0;
  }
#endif
  int rc;
  do {
#ifdef __APPLE__
    rc = ::fcntl(fd, F_FULLFSYNC);
#else
    rc = ::fsync(fd);
#endif
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return last_error();
#ifdef ORVEL_FAULT_INJECTION
  count_flush(fd);
#endif
  return 0;
}

int start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  int rc;
  do {
    rc = ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                           SYNC_FILE_RANGE_WRITE);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return last_error();
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
  return 0;
}

namespace {

#ifdef __linux__
// Whether every file lies on the file system of `anchor`: one syncfs then covers them all.
bool on_one_file_system(int anchor, std::span<const int> files) {
  struct stat st;
  if (::fstat(anchor, &st) != 0) return false;
  const dev_t device = st.st_dev;
  for (const int fd : files) {
    if (::fstat(fd, &st) != 0 || st.st_dev != device) return false;
  }
  return true;
}
#endif

int flush_each(std::span<const int> files, std::size_t& failed) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    int rc;
    do {
      rc = ::fsync(files[i]);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      failed = i;
      return last_error();
    }
  }
#ifdef __APPLE__
  // fsync only hands the data to the device; one full flush empties its cache for every file.
  if (!files.empty() && ::fcntl(files.front(), F_FULLFSYNC) != 0) {
    failed = files.size();
    return last_error();
  }
#endif
  return 0;
}

}  // namespace

int flush_files(int anchor, std::span<const int> files, std::size_t& failed) {
  failed = files.size();
  if (files.empty()) return 0;
#ifdef ORVEL_FAULT_INJECTION
  {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const int fd : files)
      paths.push_back(path_of(fd));
    FaultState& s = state();
    std::lock_guard lock(s.mutex);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (int refused = count_operation(s)) return refused;
      if (int injected = injected_failure(s, fault::Op::Flush, paths[i])) {
        failed = i;
        return injected;
      }
    }
  }
  bool recorded = false;
  for (const int fd : files)
    recorded = power_cut_hooks::flushed(fd);
  if (!recorded) {
#endif
#ifdef __linux__
    if (on_one_file_system(anchor, files)) {
      if (::syncfs(anchor) != 0) return last_error();
    } else if (int rc = flush_each(files, failed)) {
      return rc;
    }
#else
  (void)anchor;
  if (int rc = flush_each(files, failed)) return rc;
#endif
#ifdef ORVEL_FAULT_INJECTION
  }
  for (const int fd : files)
    count_flush(fd);
#endif
  return 0;
}

int rename_file(const char* from, const char* to) {
  ORVEL_FAULT(before(fault::Op::Rename, from, to));
  return ::rename(from, to) == 0 ? 0 : last_error();
}

int remove_file(const char* path) {
  ORVEL_FAULT(before(fault::Op::Remove, path));
  return ::unlink(path) == 0 ? 0 : last_error();
}

int remove_folder(const char* path) {
  ORVEL_FAULT(before(fault::Op::RemoveFolder, path));
  return ::rmdir(path) == 0 ? 0 : last_error();
}

int make_folder(const char* path, mode_t mode) {
  ORVEL_FAULT(before(fault::Op::MakeFolder, path));
  if (::mkdir(path, mode) != 0) return last_error();
  ORVEL_RECORD(made_folder(path));
  return 0;
}

int set_mode(const char* path, mode_t mode) {
  ORVEL_FAULT(before(fault::Op::SetMode, path));
  if (::chmod(path, mode) != 0) return last_error();
  ORVEL_RECORD(mode_set(path, mode));
  return 0;
}

int set_mode(int fd, mode_t mode) {
  ORVEL_FAULT(before_fd(fault::Op::SetMode, fd));
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return kNotRegular;
  if (!is_own(st)) return kNotOwn;
  if (::fchmod(fd, mode) != 0) return last_error();
  ORVEL_RECORD(mode_set(fd, mode));
  return 0;
}

namespace {

int open_folder_fd(int dir, const char* rel, bool beneath, FileHandle& out) {
  const int fd = open_raw(
      dir, rel, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (beneath ? O_NOFOLLOW : 0), 0,
      beneath);
  if (fd < 0) return last_error();
#ifdef ORVEL_FAULT_INJECTION
  const std::string path = dir == AT_FDCWD ? std::string(rel) : path_at(dir, rel);
  remember_folder(fd, path);
  power_cut_hooks::opened(fd, path.c_str(), O_RDONLY | O_DIRECTORY, true);
#endif
  out = FileHandle(fd);
  return 0;
}

}  // namespace

int open_folder(const char* path, FileHandle& out) {
  return open_folder_fd(AT_FDCWD, path, false, out);
}

int open_folder_at(int dir, const char* rel, FileHandle& out) {
  return open_folder_fd(dir, rel, true, out);
}

namespace {
int open_below(int dir, const char* rel, int flags, mode_t mode, bool own_only, FileHandle& out) {
#ifdef ORVEL_FAULT_INJECTION
  const std::string path = path_at(dir, rel);
  const bool existed = power_cut_hooks::exists_before_open(path.c_str(), flags);
  ORVEL_FAULT(before(fault::Op::Open, path));
#endif
  int fd;
  if (int rc = open_checked(dir, rel, flags, mode, fd, true, own_only)) return rc;
#ifdef ORVEL_FAULT_INJECTION
  remember_open(fd, path.c_str());
  power_cut_hooks::opened(fd, path.c_str(), flags, existed);
#endif
  out = FileHandle(fd);
  return 0;
}
}  // namespace

int open_at(int dir, const char* rel, int flags, mode_t mode, FileHandle& out) {
  return open_below(dir, rel, flags, mode, false, out);
}

int open_own_at(int dir, const char* rel, FileHandle& out) {
  return open_below(dir, rel, O_RDONLY, 0, true, out);
}

int rename_at(int from_dir, const char* from_rel, int to_dir, const char* to_rel) {
  ORVEL_FAULT(before(fault::Op::Rename, path_at(from_dir, from_rel), path_at(to_dir, to_rel)));
  Held from_held, to_held;
  int from_parent, to_parent;
  std::string from_name, to_name;
  if (int rc = parent_at(from_dir, from_rel, from_held, from_parent, from_name)) return rc;
  if (int rc = parent_at(to_dir, to_rel, to_held, to_parent, to_name)) return rc;
  return ::renameat(from_parent, from_name.c_str(), to_parent, to_name.c_str()) == 0 ? 0
                                                                                     : last_error();
}

int exchange_at(int a_dir, const char* a_rel, int b_dir, const char* b_rel) {
  ORVEL_FAULT(before(fault::Op::Exchange, path_at(a_dir, a_rel), path_at(b_dir, b_rel)));
  Held a_held, b_held;
  int a_parent, b_parent;
  std::string a_name, b_name;
  if (int rc = parent_at(a_dir, a_rel, a_held, a_parent, a_name)) return rc;
  if (int rc = parent_at(b_dir, b_rel, b_held, b_parent, b_name)) return rc;
#ifdef __APPLE__
  return ::renameatx_np(a_parent, a_name.c_str(), b_parent, b_name.c_str(), RENAME_SWAP) == 0
             ? 0
             : last_error();
#else
  return ::renameat2(a_parent, a_name.c_str(), b_parent, b_name.c_str(), RENAME_EXCHANGE) == 0
             ? 0
             : last_error();
#endif
}

namespace {
int unlink_below(int dir, const char* rel, int flags) {
  Held held;
  int parent;
  std::string name;
  if (int rc = parent_at(dir, rel, held, parent, name)) return rc;
  return ::unlinkat(parent, name.c_str(), flags) == 0 ? 0 : last_error();
}
}  // namespace

int remove_file_at(int dir, const char* rel) {
  ORVEL_FAULT(before(fault::Op::Remove, path_at(dir, rel)));
  return unlink_below(dir, rel, 0);
}

int remove_folder_at(int dir, const char* rel) {
  ORVEL_FAULT(before(fault::Op::RemoveFolder, path_at(dir, rel)));
  return unlink_below(dir, rel, AT_REMOVEDIR);
}

int make_folder_at(int dir, const char* rel, mode_t mode) {
#ifdef ORVEL_FAULT_INJECTION
  const std::string path = path_at(dir, rel);
  ORVEL_FAULT(before(fault::Op::MakeFolder, path));
#endif
  Held held;
  int parent;
  std::string name;
  if (int rc = parent_at(dir, rel, held, parent, name)) return rc;
  if (::mkdirat(parent, name.c_str(), mode) != 0) return last_error();
  ORVEL_RECORD(made_folder(path.c_str()));
  return 0;
}

int link_at(int from_dir, const char* from_rel, int to_dir, const char* to_rel) {
  ORVEL_FAULT(before(fault::Op::Link, path_at(to_dir, to_rel)));
  Held from_held, to_held;
  int from_parent, to_parent;
  std::string from_name, to_name;
  if (int rc = parent_at(from_dir, from_rel, from_held, from_parent, from_name)) return rc;
  if (int rc = parent_at(to_dir, to_rel, to_held, to_parent, to_name)) return rc;
  return ::linkat(from_parent, from_name.c_str(), to_parent, to_name.c_str(), 0) == 0
             ? 0
             : last_error();
}

int symlink_at(const char* target, int dir, const char* rel) {
  ORVEL_FAULT(before(fault::Op::Link, path_at(dir, rel)));
  Held held;
  int parent;
  std::string name;
  if (int rc = parent_at(dir, rel, held, parent, name)) return rc;
  return ::symlinkat(target, parent, name.c_str()) == 0 ? 0 : last_error();
}

int list_folder(int dir, std::vector<std::string>& names) {
  names.clear();
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // The listing owns a descriptor of its own: closing it leaves `dir` open.
  const int own = openat_retrying(dir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
  if (own < 0) return last_error();
  const std::unique_ptr<DIR, CloseDir> entries(::fdopendir(own));
  if (!entries) {
    const int rc = last_error();
    ::close(own);
    return rc;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(entries.get());
    if (entry == nullptr) return errno == 0 ? 0 : last_error();
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

int lock_exclusive(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : last_error();
}

int open_named(const char* path, FileHandle& out) {
  const int fd = openat_retrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return last_error();
  out = FileHandle(fd);
  return 0;
}

#ifdef ORVEL_FAULT_INJECTION
namespace fault {

std::uint64_t operation_count() {
  std::lock_guard lock(state().mutex);
  return state().operations;
}

std::uint64_t flush_count() {
  std::lock_guard lock(state().mutex);
  return state().flushes;
}

std::uint64_t flush_count(std::string_view path) {
  std::lock_guard lock(state().mutex);
  auto it = state().flushes_by_path.find(path);
  return it == state().flushes_by_path.end() ? 0 : it->second;
}

void set_crash_at(std::uint64_t n) {
  std::lock_guard lock(state().mutex);
  state().env_read = true;
  state().crash_at = n;
}

ScopedFailure::ScopedFailure(Op op, std::string path_part, int error) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  id_ = s.next_id++;
  s.failures.push_back({id_, op, std::move(path_part), error});
}

ScopedFailure::~ScopedFailure() {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.failures, [this](const FaultState::Failure& f) { return f.id == id_; });
}

ScopedWithoutOpenat2::ScopedWithoutOpenat2() {
  state().without_openat2.fetch_add(1);
}

ScopedWithoutOpenat2::~ScopedWithoutOpenat2() {
  state().without_openat2.fetch_sub(1);
}

ScopedHold::ScopedHold(Op op, std::string path_part) {
  FaultState& s = state();
  std::lock_guard lock(s.mutex);
  id_ = s.next_id++;
  s.holds.push_back({id_, op, std::move(path_part)});
}

ScopedHold::~ScopedHold() {
  FaultState& s = state();
  {
    std::lock_guard lock(s.mutex);
    std::erase_if(s.holds, [this](const FaultState::Hold& h) { return h.id == id_; });
  }
  s.holds_changed.notify_all();
}

bool ScopedHold::wait_reached(std::chrono::seconds limit) {
  FaultState& s = state();
  std::unique_lock lock(s.mutex);
  return s.holds_changed.wait_for(lock, limit, [&] {
    const auto it = std::ranges::find(s.holds, id_, &FaultState::Hold::id);
    return it != s.holds.end() && it->reached;
  });
}

void ScopedHold::release() {
  FaultState& s = state();
  {
    std::lock_guard lock(s.mutex);
    const auto it = std::ranges::find(s.holds, id_, &FaultState::Hold::id);
    if (it != s.holds.end()) it->released = true;
  }
  s.holds_changed.notify_all();
}

}  // namespace fault
#endif

}  // namespace orvel::platform
