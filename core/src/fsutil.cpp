#include "orvel/fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "orvel/platform/file_ops.h"
#include "orvel/platform/process_list.h"
#include "orvel/util.h"

namespace orvel_core::fsutil {

namespace fs = std::filesystem;
namespace platform = orvel::platform;
using error::IoOp;
using error::SystemError;

namespace {

bool has_nul(const fs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

Error nul_error(IoOp op, const fs::path& p) {
  return Error::io(op, p, SystemError::custom(std::string(kNulInPath)));
}

Error os_error(IoOp op, const fs::path& p, int code) {
  return Error::io(op, p, SystemError::from_errno(code));
}

// The path without trailing separators (a path of separators only stays one separator).
std::string_view trim_trailing_separators(std::string_view s) {
  while (s.size() > 1 && s.back() == '/')
    s.remove_suffix(1);
  return s;
}

// Everything before the last component; false when there is no component to drop ("" or "/").
bool drop_last_component(std::string& s) {
  s = std::string(trim_trailing_separators(s));
  if (s.empty() || s == "/") return false;
  const auto slash = s.rfind('/');
  if (slash == std::string::npos) {
    s.clear();
  } else {
    s = std::string(
        trim_trailing_separators(std::string_view(s).substr(0, slash == 0 ? 1 : slash)));
  }
  return true;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and its missing ancestors; answers 0 or the error number that stopped it.
int make_folders(const std::string& dir) {
  if (dir.empty() || is_folder(dir)) return 0;
  int rc = platform::make_folder(dir.c_str(), kFolderMode);
  if (rc == ENOENT) {
    std::string parent = dir;
    if (!drop_last_component(parent) || parent == dir) return rc;
    if (int parent_rc = make_folders(parent)) return parent_rc;
    rc = platform::make_folder(dir.c_str(), kFolderMode);
  }
  // Another writer may have made it meanwhile; a file in its place is still a failure.
  if (rc == EEXIST && is_folder(dir)) return 0;
  return rc;
}

// Checked before anything is touched: what its reader would refuse is never written in place of
// what it can still read.
Error too_large_to_write(const fs::path& path) {
  return Error::io(IoOp::Write, path, SystemError::custom(std::string(kTooLarge)));
}

Status write_all(int fd, std::string_view bytes, const fs::path& shown) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (int rc = platform::write_some(fd, bytes.data(), bytes.size(), written)) {
      return std::unexpected(os_error(IoOp::Write, shown, rc));
    }
    if (written == 0) {
      return std::unexpected(
          Error::io(IoOp::Write, shown, SystemError::custom(std::string(kShortWrite))));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Writes `bytes` into the new file `file` (shown as `temp`), flushes it and closes it.
Status fill_and_flush(platform::FileHandle& file, std::string_view bytes, const fs::path& temp) {
  if (auto written = write_all(file.get(), bytes, temp); !written) return written;
  if (int rc = platform::full_flush(file.get())) {
    return std::unexpected(os_error(IoOp::Flush, temp, rc));
  }
  // The data is on the device; a failing close cannot lose it any more.
  (void)file.close();
  return {};
}

// Copies the file open as `source` into `target` with its permission bits and flushes the copy;
// 0 or the error number.
int copy_flushed(int source, int target) {
  struct stat st;
  if (::fstat(source, &st) != 0) return errno;
  if (int rc = platform::set_mode(target, st.st_mode & 07777)) return rc;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(source, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    std::string_view rest(buffer.data(), static_cast<std::size_t>(n));
    while (!rest.empty()) {
      std::size_t written = 0;
      if (int rc = platform::write_some(target, rest.data(), rest.size(), written)) return rc;
      if (written == 0) return EIO;
      rest.remove_prefix(written);
    }
  }
  // The source is deleted next: its data must be on the disk before that.
  return platform::full_flush(target);
}

// Copies `from` over `to` (paths); 0 or the error number. Kept out of line, as the standing check
// of the product's objects names the function that opens a path, also where the objects carry no
// debug information to tell an inlined copy's own function.
[[gnu::noinline]] int copy_flushed(const fs::path& from, const fs::path& to) {
  platform::FileHandle source;
  if (int rc = platform::open_file(from.c_str(), O_RDONLY, 0, source)) return rc;
  struct stat st;
  if (::fstat(source.get(), &st) != 0) return errno;
  platform::FileHandle target;
  if (int rc = platform::open_file(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777,
                                   target)) {
    return rc;
  }
  if (int rc = copy_flushed(source.get(), target.get())) return rc;
  return target.close();
}

// Whether the entry `name` of `dir` is a file mounted over another. Deleting one fails with EBUSY,
// which has other causes too (a file the NFS client keeps for one still open): the door's open
// tells, as it refuses to pass into another mount.
bool mounted_over(int dir, const char* name) {
  platform::FileHandle probe;
  return platform::open_at(dir, name, O_RDONLY, 0, probe) == platform::kOtherMount;
}

// How many folders below the one being emptied a removal holds open at once. A folder deeper than
// that is first moved up into the emptied folder and emptied from there, so a tree of any depth
// takes no more descriptors than this: the process's limit is shared with every other thread.
constexpr std::size_t kHeldLevels = 16;
// The name a folder moved up takes, followed by a number: it stands only inside what is being
// removed anyway.
constexpr std::string_view kMovedUpPrefix = ".orvel-removing-";

// Removes everything in the open folder `top`, relative to descriptors and never following a link
// (a link is removed itself). A mount point (another file system, or another mount of this one,
// which the door does not pass) is left with everything under it, its path below `top` added to
// `left`, and so are the folders that hold it. 0 or the error number of the first failure.
int remove_entries(int top, std::vector<std::string>& left) {
  struct stat top_status;
  if (::fstat(top, &top_status) != 0) return errno;
  struct Frame {
    platform::FileHandle own;  // none for `top`
    int fd = -1;
    std::string path;  // below `top`; empty for `top`
    std::string name;  // in the folder above
    std::vector<std::string> names;
    std::size_t next = 0;
    bool kept = false;  // something in it stays
  };
  std::vector<Frame> stack(1);
  stack.front().fd = top;
  if (int rc = platform::list_folder(top, stack.front().names)) return rc;
  std::uint64_t moved_up = 0;
  for (;;) {
    Frame& frame = stack.back();
    if (frame.next == frame.names.size()) {
      if (stack.size() == 1) return 0;
      const bool kept = frame.kept;
      const std::string name = std::move(frame.name);
      stack.pop_back();
      Frame& parent = stack.back();
      if (kept) {
        parent.kept = true;
        continue;
      }
      if (int rc = platform::remove_folder_at(parent.fd, name.c_str()); rc != 0 && rc != ENOENT)
        return rc;
      continue;
    }
    const std::string name = frame.names[frame.next++];
    std::string path = frame.path.empty() ? name : frame.path + "/" + name;
    const auto keep = [&] {
      left.push_back(std::move(path));
      frame.kept = true;
    };
    struct stat st;
    if (::fstatat(frame.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (st.st_dev != top_status.st_dev) {
      keep();
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      const int rc = platform::remove_file_at(frame.fd, name.c_str());
      if (rc == EBUSY && mounted_over(frame.fd, name.c_str())) {
        keep();
      } else if (rc != 0 && rc != ENOENT) {
        return rc;
      }
      continue;
    }
    platform::FileHandle folder;
    int rc = platform::open_folder_at(frame.fd, name.c_str(), folder);
    if (rc == platform::kOtherMount) {
      keep();
      continue;
    }
    if (rc == ELOOP || rc == ENOTDIR) {
      // Swapped for a link or a file since it was looked at: removed itself, never followed.
      rc = platform::remove_file_at(frame.fd, name.c_str());
      if (rc != 0 && rc != ENOENT) return rc;
      continue;
    }
    if (rc == ENOENT) continue;
    if (rc != 0) return rc;
    if (stack.size() > kHeldLevels) {
      folder.reset();
      std::string up;
      do {
        up = std::string(kMovedUpPrefix) + std::to_string(++moved_up);
      } while (::fstatat(top, up.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
      rc = platform::rename_at(frame.fd, name.c_str(), top, up.c_str());
      if (rc == 0) {
        stack.front().names.push_back(std::move(up));
      } else if (rc != ENOENT) {
        return rc;
      }
      continue;
    }
    Frame child;
    child.own = std::move(folder);
    child.fd = child.own.get();
    child.path = std::move(path);
    child.name = name;
    if (rc = platform::list_folder(child.fd, child.names); rc != 0) return rc;
    stack.push_back(std::move(child));
  }
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `s[i]` of well-formed UTF-8, and its length.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  char32_t c;
  if (b < 0x80) {
    len = 1;
    return b;
  } else if (b < 0xE0) {
    len = 2;
    c = b & 0x1F;
  } else if (b < 0xF0) {
    len = 3;
    c = b & 0x0F;
  } else {
    len = 4;
    c = b & 0x07;
  }
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  return c;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_unicode_space(decode_at(s, 0, len)))
    s.remove_prefix(len);
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    if (!is_unicode_space(decode_at(s, start, len))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

namespace {

// A path's components as compared: the root, then every name; empty and "." components vanish
// (a leading "." of a relative path stays, as it changes what the path names).
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  std::size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = j + 1;
  }
  return out;
}

}  // namespace

fs::path temp_path_for(const fs::path& path) {
  const std::string suffix = std::string(kTempInfix) + std::to_string(::getpid());
  const std::string_view s = trim_trailing_separators(path.native());
  const auto slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    // No normal final name: the temporary name is the suffix alone, inside the path.
    return s.empty() ? fs::path(suffix) : fs::path(std::string(s)) / suffix;
  }
  return fs::path(std::string(s) + suffix);
}

std::optional<std::string_view> temp_target(std::string_view name) {
  const auto infix = name.rfind(kTempInfix);
  if (infix == std::string_view::npos || infix == 0) return std::nullopt;
  const std::string_view pid = name.substr(infix + kTempInfix.size());
  if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return name.substr(0, infix);
}

Status write_atomic(const fs::path& path, std::size_t limit, std::string_view bytes, mode_t mode) {
  if (bytes.size() > limit) return std::unexpected(too_large_to_write(path));
  std::string parent(path.native());
  // The folders this call makes, deepest first: the name of each is durable only once the folder
  // above it is flushed too.
  std::vector<std::string> made;
  if (drop_last_component(parent)) {
    if (has_nul(parent)) return std::unexpected(nul_error(IoOp::CreateFolder, parent));
    for (std::string missing = parent; !missing.empty() && !is_folder(missing);) {
      made.push_back(missing);
      if (!drop_last_component(missing) || missing == made.back()) break;
    }
    if (int rc = make_folders(parent)) {
      return std::unexpected(os_error(IoOp::CreateFolder, parent, rc));
    }
  }
  const fs::path temp = temp_path_for(path);
  if (has_nul(temp)) return std::unexpected(nul_error(IoOp::Create, temp));
  // The name is predictable: whatever stands there (a file left by an earlier process with this
  // id, or a link planted to redirect the write) goes, and the new file is created afresh with
  // exactly `mode`, never through a link.
  (void)platform::remove_file(temp.c_str());
  platform::FileHandle file;
  if (int rc =
          platform::open_file(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, file)) {
    return std::unexpected(os_error(IoOp::Create, temp, rc));
  }
  Status written = fill_and_flush(file, bytes, temp);
  if (written) written = rename_replace(temp, path);
  if (!written) {
    // A failed save leaves nothing behind: on a full disk its temporary file would hold the very
    // space the next save needs.
    file.reset();
    (void)platform::remove_file(temp.c_str());
    return written;
  }
  // Answered as done only once a power cut can no longer take the new name back.
  if (auto flushed = flush_folder(parent.empty() ? fs::path(".") : fs::path(parent)); !flushed) {
    return flushed;
  }
  for (std::string above : made) {
    if (!drop_last_component(above)) continue;
    if (auto flushed = flush_folder(above.empty() ? fs::path(".") : fs::path(above)); !flushed) {
      return flushed;
    }
  }
  return {};
}

Status rename_replace(const fs::path& from, const fs::path& to) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(nul_error(IoOp::Replace, to));
  const int rc = platform::rename_file(from.c_str(), to.c_str());
  if (rc == 0) return {};
  if (rc != EXDEV) return std::unexpected(os_error(IoOp::Replace, to, rc));
  if (int copy_rc = copy_flushed(from, to))
    return std::unexpected(os_error(IoOp::Copy, to, copy_rc));
  (void)platform::remove_file(from.c_str());
  return {};
}

namespace {

Error too_large(const fs::path& path) {
  return Error::io(IoOp::Read, path, SystemError::custom(std::string(kTooLarge)));
}

// Everything the open `file` (shown as `path`) gives until its end, at most `limit` bytes: a
// folder fails with EISDIR, and more than `limit` bytes with `kTooLarge`.
Result<std::string> read_open(const platform::FileHandle& file, const fs::path& path,
                              std::size_t limit) {
  const int fd = file.get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(Error::io_errno(IoOp::Read, path));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(IoOp::Read, path, EISDIR));
  std::string bytes;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size is only a claim (a sparse file can claim more than memory holds): a file already
    // past the limit fails unread, and what it claims is reserved only within the limit.
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > limit) return std::unexpected(too_large(path));
    bytes.reserve(static_cast<std::size_t>(size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Checked before the bytes are kept: a file that grows while it is read is held to the
      // limit too, in what is kept and in what is reserved for it.
      if (!reserve_within(bytes, static_cast<std::size_t>(n), limit)) {
        return std::unexpected(too_large(path));
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      return std::unexpected(Error::io_errno(IoOp::Read, path));
    }
  }
}

// Everything `path` gives, as `read_open`; with `regular_only` through the seam's open, which
// never waits and refuses anything but a regular file, else through its open of a path the user
// names, which waits for a FIFO's writer.
Result<std::string> read_whole(const fs::path& path, bool regular_only, std::size_t limit) {
  if (has_nul(path)) return std::unexpected(nul_error(IoOp::Read, path));
  platform::FileHandle file;
  const int rc = regular_only ? platform::open_file(path.c_str(), O_RDONLY, 0, file)
                              : platform::open_named(path.c_str(), file);
  if (rc != 0) return std::unexpected(os_error(IoOp::Read, path, rc));
  return read_open(file, path, limit);
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::size_t limit) {
  return read_whole(path, true, limit);
}

Result<std::string> read_named_file(const fs::path& path, std::size_t limit) {
  return read_whole(path, false, limit);
}

bool is_too_large(const Error& e) {
  const auto* io = e.as<error::Io>();
  return io != nullptr && io->op == IoOp::Read && io->source.os_code == 0 &&
         io->source.text == kTooLarge;
}

// The root is opened once; every folder below it is opened from its parent's descriptor, one
// component at a time and without following links, and files are created, renamed, deleted and
// flushed relative to those descriptors, so no link put in place after a check is ever followed.
// The folders of the path last walked stay open (`chain_`, one descriptor per depth): the next
// path in the same folder opens nothing new.
Result<Tree> Tree::open(const fs::path& root, IoOp op) {
  if (has_nul(root)) return std::unexpected(nul_error(op, root));
  platform::FileHandle fd;
  if (int rc = platform::open_folder(root.c_str(), fd)) {
    return std::unexpected(os_error(op, root, rc));
  }
  return Tree(root, std::move(fd));
}

Result<Tree> Tree::open_creating(const fs::path& root, IoOp op) {
  if (auto made = create_folders(root); !made) return std::unexpected(std::move(made.error()));
  return Tree::open(root, op);
}

Result<Tree> Tree::clone() const {
  platform::FileHandle fd;
  if (int rc = platform::open_folder_at(root_fd_.get(), "", fd)) {
    return std::unexpected(os_error(IoOp::Open, root_, rc));
  }
  return Tree(root_, std::move(fd));
}

Result<Tree> Tree::subtree(std::string_view rel, bool create) {
  auto dir = folder(rel, IoOp::Open, create);
  if (!dir) return std::unexpected(std::move(dir.error()));
  platform::FileHandle fd;
  if (int rc = platform::open_folder_at(*dir, "", fd)) {
    return std::unexpected(os_error(IoOp::Open, shown(rel), rc));
  }
  return Tree(shown(rel), std::move(fd));
}

fs::path Tree::shown(std::string_view rel) const {
  return rel.empty() ? root_ : root_ / std::string(rel);
}

Result<int> Tree::folder(std::string_view rel, IoOp op, bool create) {
  if (rel.find('\0') != std::string_view::npos) return std::unexpected(nul_error(op, shown(rel)));
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= rel.size();) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    if (slash > start) names.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  std::size_t kept = 0;
  while (kept < chain_.size() && kept < names.size() && chain_[kept].name == names[kept])
    ++kept;
  chain_.resize(kept);
  for (std::size_t i = kept; i < names.size(); ++i) {
    const int parent = i == 0 ? root_fd_.get() : chain_[i - 1].fd.get();
    const std::string name(names[i]);
    // The component's path as errors show it: everything up to and including it.
    auto here = [&] {
      return shown(
          rel.substr(0, static_cast<std::size_t>(names[i].data() - rel.data()) + names[i].size()));
    };
    if (name == "." || name == "..") return std::unexpected(os_error(op, here(), EINVAL));
    platform::FileHandle fd;
    int rc = platform::open_folder_at(parent, name.c_str(), fd);
    if (rc == ENOENT && create) {
      rc = platform::make_folder_at(parent, name.c_str(), kFolderMode);
      // Another writer may have made it meanwhile; whatever it is, opening it tells.
      if (rc != 0 && rc != EEXIST) return std::unexpected(os_error(IoOp::CreateFolder, here(), rc));
      rc = platform::open_folder_at(parent, name.c_str(), fd);
    }
    if (rc == ELOOP || rc == ENOTDIR) {
      struct stat st;
      const bool link =
          ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      if (create && !link) return std::unexpected(os_error(IoOp::CreateFolder, here(), EEXIST));
      return std::unexpected(os_error(op, here(), ENOTDIR));
    }
    if (rc != 0) return std::unexpected(os_error(op, here(), rc));
    chain_.push_back({name, std::move(fd)});
  }
  return names.empty() ? root_fd_.get() : chain_.back().fd.get();
}

Result<std::pair<int, std::string>> Tree::parent_of(std::string_view rel, IoOp op, bool create) {
  const auto slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(os_error(op, shown(rel), EINVAL));
  }
  auto dir = folder(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), op,
                    create);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return std::pair{*dir, std::string(name)};
}

Status Tree::make_folders(std::string_view rel) {
  auto dir = folder(rel, IoOp::CreateFolder, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return {};
}

Result<std::vector<std::string>> Tree::list(std::string_view rel) {
  auto dir = folder(rel, IoOp::Read, false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::vector<std::string> names;
  if (int rc = platform::list_folder(*dir, names)) {
    return std::unexpected(os_error(IoOp::Read, shown(rel), rc));
  }
  return names;
}

Error Tree::open_error(IoOp op, std::string_view rel, int rc) const {
  if (rc == ELOOP || rc == ENOTDIR) {
    // Which part is in the way: the first folder of the path that is a link or no folder at all.
    platform::FileHandle held;
    int at = root_fd_.get();
    for (std::size_t slash = rel.find('/'); slash != std::string_view::npos;
         slash = rel.find('/', slash + 1)) {
      const std::size_t start = rel.substr(0, slash).rfind('/') + 1;
      const std::string name(rel.substr(start, slash - start));
      struct stat st;
      if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      if (!S_ISDIR(st.st_mode)) return os_error(op, shown(rel.substr(0, slash)), ENOTDIR);
      platform::FileHandle next;
      if (platform::open_folder_at(at, name.c_str(), next) != 0) break;
      held = std::move(next);
      at = held.get();
    }
  }
  return os_error(op, shown(rel), rc);
}

namespace {

// The folder on the way cannot be reached: missing, or a link or a file in its place.
bool unreachable(const Error& e) {
  const auto* io = e.as<error::Io>();
  return io != nullptr && (io->source.os_code == ENOENT || io->source.os_code == ENOTDIR);
}

}  // namespace

namespace {
bool fails_with(const Error& e, std::string_view text) {
  const auto* io = e.as<error::Io>();
  return io != nullptr && io->source.os_code == 0 && io->source.text == text;
}
}  // namespace

bool crosses_mount(const Error& e) {
  return fails_with(e, kOtherMountText);
}

bool not_own(const Error& e) {
  return fails_with(e, kNotOwnFile);
}

Result<std::optional<struct stat>> Tree::status(std::string_view rel) {
  auto parent = parent_of(rel, IoOp::Read, false);
  if (!parent) {
    if (unreachable(parent.error())) return std::nullopt;
    return std::unexpected(std::move(parent.error()));
  }
  struct stat st;
  if (::fstatat(parent->first, parent->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  return std::unexpected(os_error(IoOp::Read, shown(rel), errno));
}

Status Tree::move(Tree& from, std::string_view from_rel, std::string_view to_rel) {
  auto source = from.parent_of(from_rel, IoOp::Replace, false);
  if (!source) return std::unexpected(std::move(source.error()));
  // Within one tree the walk to the target would close the source's folder: the source keeps a
  // descriptor of its own.
  platform::FileHandle own_source;
  if (&from == this) {
    if (int rc = platform::open_folder_at(source->first, "", own_source)) {
      return std::unexpected(os_error(IoOp::Replace, shown(from_rel), rc));
    }
    source->first = own_source.get();
  }
  auto target = parent_of(to_rel, IoOp::Replace, true);
  if (!target) return std::unexpected(std::move(target.error()));
  const auto& [from_dir, from_name] = *source;
  const auto& [to_dir, to_name] = *target;
  const int rc = platform::rename_at(from_dir, from_name.c_str(), to_dir, to_name.c_str());
  if (rc == 0) return {};
  if (rc != EXDEV) return std::unexpected(os_error(IoOp::Replace, shown(to_rel), rc));
  platform::FileHandle in;
  platform::FileHandle out;
  int copy_rc = platform::open_at(from_dir, from_name.c_str(), O_RDONLY, 0, in);
  // The copy is made under the target's name, so that a link there is replaced, not followed.
  if (copy_rc == 0) copy_rc = platform::remove_file_at(to_dir, to_name.c_str());
  if (copy_rc == ENOENT) copy_rc = 0;
  if (copy_rc == 0) {
    copy_rc = platform::open_at(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, out);
  }
  if (copy_rc == 0) copy_rc = copy_flushed(in.get(), out.get());
  if (copy_rc == 0) copy_rc = out.close();
  if (copy_rc != 0) return std::unexpected(os_error(IoOp::Copy, shown(to_rel), copy_rc));
  (void)platform::remove_file_at(from_dir, from_name.c_str());
  return {};
}

Status Tree::remove_file(std::string_view rel) {
  auto parent = parent_of(rel, IoOp::Delete, false);
  if (!parent) {
    if (unreachable(parent.error())) return {};
    return std::unexpected(std::move(parent.error()));
  }
  int rc = platform::remove_file_at(parent->first, parent->second.c_str());
  if (rc == 0 || rc == ENOENT) return {};
  if (rc == EBUSY && mounted_over(parent->first, parent->second.c_str()))
    rc = platform::kOtherMount;
  return std::unexpected(os_error(IoOp::Delete, shown(rel), rc));
}

bool Tree::remove_empty_folder(std::string_view rel) {
  auto parent = parent_of(rel, IoOp::Delete, false);
  if (!parent) return false;
  // The walk to its parent closed any descriptor of the folder itself kept from before.
  return platform::remove_folder_at(parent->first, parent->second.c_str()) == 0;
}

bool Tree::remove_root_if_empty() const {
  std::string above(trim_trailing_separators(root_.native()));
  const auto slash = above.rfind('/');
  const std::string name = slash == std::string::npos ? above : above.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !drop_last_component(above)) return false;
  auto parent = Tree::open(above.empty() ? fs::path(".") : fs::path(above), IoOp::Delete);
  if (!parent) return false;
  struct stat mine, there;
  if (::fstat(root_fd_.get(), &mine) != 0 ||
      ::fstatat(parent->root_fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
    return false;
  }
  return platform::remove_folder_at(parent->root_fd(), name.c_str()) == 0;
}

Result<std::vector<std::string>> Tree::remove_tree(std::string_view rel) {
  using Left = std::vector<std::string>;
  auto parent = parent_of(rel, IoOp::Delete, false);
  if (!parent) {
    if (unreachable(parent.error())) return Left{};
    // A mount on the way: what lies beyond it stays, and so does the mount point.
    if (crosses_mount(parent.error())) {
      const auto* io = parent.error().as<error::Io>();
      const std::string root = root_.native() + "/";
      if (io->path.starts_with(root)) return Left{io->path.substr(root.size())};
      return Left{std::string(rel)};
    }
    return std::unexpected(std::move(parent.error()));
  }
  const auto& [dir, name] = *parent;
  auto fail = [&](int rc) -> Result<Left> {
    if (rc == 0 || rc == ENOENT) return Left{};
    return std::unexpected(os_error(IoOp::Delete, shown(rel), rc));
  };
  // Everything below is reached from the folder's own descriptor, so a folder swapped for a link
  // meanwhile is never followed out of the tree.
  platform::FileHandle folder;
  const int rc = platform::open_folder_at(dir, name.c_str(), folder);
  if (rc == platform::kOtherMount) return Left{std::string(rel)};
  if (rc == ELOOP || rc == ENOTDIR) {
    const int removed = platform::remove_file_at(dir, name.c_str());
    if (removed == EBUSY && mounted_over(dir, name.c_str())) return Left{std::string(rel)};
    return fail(removed);
  }
  if (rc != 0) return fail(rc);
  Left left;
  if (int removed = remove_entries(folder.get(), left)) return fail(removed);
  folder.reset();
  if (!left.empty()) {
    for (auto& path : left)
      path = std::string(rel) + "/" + path;
    return left;
  }
  return fail(platform::remove_folder_at(dir, name.c_str()));
}

Status Tree::flush(std::string_view rel) {
  auto dir = folder(rel, IoOp::Flush, false);
  if (!dir) {
    if (unreachable(dir.error())) return {};
    return std::unexpected(std::move(dir.error()));
  }
  if (int rc = platform::full_flush(*dir)) {
    return std::unexpected(os_error(IoOp::Flush, shown(rel), rc));
  }
  return {};
}

namespace {

// How often a file is made anew when something takes its name again in between.
constexpr int kReplaceTries = 4;

// Opens `rel` below `dir` with `flags` and O_CREAT. With `fresh` the file is always one this call
// creates, and whatever stood at the name is removed first (a link too, itself). Else an existing
// file is opened when it is a regular file of the launcher's own, a FIFO, a socket, a device or a
// file with another link is removed, and a symbolic link is refused (ELOOP): it may be
// the user's own set-up. Nothing is ever written through what stood there. 0 or the error
// number; `op` tells the step that failed ("delete" or "create").
int open_replacing(int dir, const char* rel, int flags, mode_t mode, bool fresh,
                   platform::FileHandle& file, IoOp& op) {
  for (int tries = 0; tries < kReplaceTries; ++tries) {
    op = IoOp::Create;
    const bool exclusive = fresh || tries > 0;
    int rc = platform::open_at(dir, rel, flags | O_CREAT | (exclusive ? O_EXCL : 0), mode, file);
    const bool in_the_way =
        exclusive ? rc == EEXIST : rc == platform::kNotRegular || rc == platform::kNotOwn;
    if (!in_the_way) return rc;
    rc = platform::remove_file_at(dir, rel);
    if (rc == 0 || rc == ENOENT) continue;
    // A folder is no file to make anew, and what stands in the way of the folders above is
    // the open's own failure.
    if (rc == EISDIR || rc == ELOOP || rc == ENOTDIR || rc == platform::kOtherMount) return rc;
    op = IoOp::Delete;
    return rc;
  }
  return EEXIST;
}

}  // namespace

Result<platform::FileHandle> Tree::create_file(std::string_view rel, mode_t mode) {
  auto parent = parent_of(rel, IoOp::Create, true);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const auto& [dir, name] = *parent;
  platform::FileHandle file;
  IoOp op;
  if (int rc = open_replacing(dir, name.c_str(), O_WRONLY, mode, true, file, op)) {
    return std::unexpected(os_error(op, shown(rel), rc));
  }
  return file;
}

Result<platform::FileHandle> Tree::open_own_file(std::string_view rel, int flags,
                                                 mode_t mode) const {
  if (rel.find('\0') != std::string_view::npos) {
    return std::unexpected(nul_error(IoOp::Open, shown(rel)));
  }
  const std::string name(rel);
  platform::FileHandle file;
  IoOp op;
  if (int rc = open_replacing(root_fd_.get(), name.c_str(), flags, mode, false, file, op)) {
    if (op == IoOp::Delete) return std::unexpected(os_error(op, shown(rel), rc));
    return std::unexpected(open_error(IoOp::Open, rel, rc));
  }
  return file;
}

Result<platform::FileHandle> Tree::open_report_file(std::string_view rel) const {
  if (rel.find('\0') != std::string_view::npos) {
    return std::unexpected(nul_error(IoOp::Open, shown(rel)));
  }
  const std::string name(rel);
  platform::FileHandle file;
  if (int rc = platform::open_own_at(root_fd_.get(), name.c_str(), file)) {
    return std::unexpected(open_error(IoOp::Open, rel, rc));
  }
  return file;
}

Status Tree::write_atomic(std::string_view rel, std::size_t limit, std::string_view bytes,
                          mode_t mode) {
  if (bytes.size() > limit) return std::unexpected(too_large_to_write(shown(rel)));
  const auto slash = rel.rfind('/');
  const std::string folder_rel(slash == std::string_view::npos ? std::string_view()
                                                               : rel.substr(0, slash));
  // Folders made on the way: each one's name is durable only once the folder above it is
  // flushed too. Walked first without making any, so that a save into folders that exist (every
  // save but the first) flushes its own folder alone.
  bool made = false;
  auto parent = parent_of(rel, IoOp::CreateFolder, false);
  if (!parent) {
    made = true;
    parent = parent_of(rel, IoOp::CreateFolder, true);
  }
  if (!parent) return std::unexpected(std::move(parent.error()));
  const auto& [dir, name] = *parent;
  const fs::path temp = temp_path_for(shown(rel));
  const std::string temp_name = temp.filename().native();
  // As `write_atomic`: whatever has the temporary name goes, never followed.
  (void)platform::remove_file_at(dir, temp_name.c_str());
  platform::FileHandle file;
  if (int rc = platform::open_at(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode, file)) {
    return std::unexpected(os_error(IoOp::Create, temp, rc));
  }
  Status written = fill_and_flush(file, bytes, temp);
  if (written) {
    if (int rc = platform::rename_at(dir, temp_name.c_str(), dir, name.c_str())) {
      written = std::unexpected(os_error(IoOp::Replace, shown(rel), rc));
    }
  }
  if (!written) {
    // As `write_atomic`: a failed save leaves nothing behind.
    file.reset();
    (void)platform::remove_file_at(dir, temp_name.c_str());
    return written;
  }
  if (int rc = platform::full_flush(dir)) {
    return std::unexpected(os_error(IoOp::Flush, shown(folder_rel), rc));
  }
  if (!made) return {};
  for (std::string_view above = folder_rel; !above.empty();) {
    const auto cut = above.rfind('/');
    above = cut == std::string_view::npos ? std::string_view() : above.substr(0, cut);
    if (auto flushed = flush(above); !flushed) return flushed;
  }
  return {};
}

Result<platform::FileHandle> Tree::open_file(std::string_view rel, int flags, mode_t mode) const {
  if (rel.find('\0') != std::string_view::npos) {
    return std::unexpected(nul_error(IoOp::Open, shown(rel)));
  }
  const std::string name(rel);
  platform::FileHandle file;
  if (int rc = platform::open_at(root_fd_.get(), name.c_str(), flags, mode, file)) {
    return std::unexpected(open_error(IoOp::Open, rel, rc));
  }
  return file;
}

Result<std::string> Tree::read_file(std::string_view rel, std::size_t limit) const {
  if (rel.find('\0') != std::string_view::npos) {
    return std::unexpected(nul_error(IoOp::Read, shown(rel)));
  }
  const std::string name(rel);
  platform::FileHandle file;
  if (int rc = platform::open_at(root_fd_.get(), name.c_str(), O_RDONLY, 0, file)) {
    return std::unexpected(open_error(IoOp::Read, rel, rc));
  }
  return read_open(file, shown(rel), limit);
}

Result<platform::FileHandle> Tree::lock_file(std::string_view rel, mode_t mode) {
  auto parent = parent_of(rel, IoOp::CreateFolder, true);
  if (!parent) return std::unexpected(std::move(parent.error()));
  platform::FileHandle file;
  // Opened for reading: a lock file is never written, so one with another link is no harm, and
  // must not be replaced (a lock held on the old file would not be seen).
  if (int rc = platform::open_at(parent->first, parent->second.c_str(), O_RDONLY | O_CREAT, mode,
                                 file)) {
    return std::unexpected(os_error(IoOp::Open, shown(rel), rc));
  }
  if (int rc = platform::lock_exclusive(file.get())) {
    return std::unexpected(os_error(IoOp::Lock, shown(rel), rc));
  }
  return file;
}

Status Tree::set_executable(std::string_view rel) {
  auto parent = parent_of(rel, IoOp::Read, false);
  if (!parent) return std::unexpected(std::move(parent.error()));
  platform::FileHandle file;
  if (int rc = platform::open_at(parent->first, parent->second.c_str(), O_RDONLY, 0, file)) {
    return std::unexpected(os_error(IoOp::Read, shown(rel), rc));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0)
    return std::unexpected(os_error(IoOp::Read, shown(rel), errno));
  if ((st.st_mode & 0111) != 0111) {
    if (int rc = platform::set_mode(file.get(), (st.st_mode & 07777) | 0755)) {
      return std::unexpected(os_error(IoOp::SetPermissions, shown(rel), rc));
    }
  }
  // The bits are the file's metadata: only a flush of the file itself makes them durable. Flushed
  // even when they were set already: an earlier, interrupted run may have set them unflushed.
  if (int rc = platform::full_flush(file.get())) {
    return std::unexpected(os_error(IoOp::Flush, shown(rel), rc));
  }
  return {};
}

Result<std::size_t> remove_temporaries(Tree& tree, std::string_view rel,
                                       const std::function<bool(std::string_view)>& ours) {
  auto names = tree.list(rel);
  if (!names) {
    if (unreachable(names.error())) return std::size_t{0};
    return std::unexpected(std::move(names.error()));
  }
  std::size_t removed = 0;
  std::optional<Error> first;
  for (const std::string& name : *names) {
    const auto target = temp_target(name);
    if (!target || !ours(*target)) continue;
    const std::string file = rel.empty() ? name : std::string(rel) + "/" + name;
    if (auto gone = tree.remove_file(file); !gone) {
      if (!first) first = std::move(gone.error());
      continue;
    }
    ++removed;
  }
  if (first) return std::unexpected(std::move(*first));
  return removed;
}

Status flush_folder(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error(IoOp::Flush, path));
  platform::FileHandle folder;
  if (int rc = platform::open_file(path.c_str(), O_RDONLY | O_DIRECTORY, 0, folder)) {
    if (rc == ENOENT || rc == ENOTDIR) return {};
    return std::unexpected(os_error(IoOp::Flush, path, rc));
  }
  if (int rc = platform::full_flush(folder.get())) {
    return std::unexpected(os_error(IoOp::Flush, path, rc));
  }
  return {};
}

Result<std::vector<std::string>> list_folder(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error(IoOp::Read, path));
  platform::FileHandle folder;
  std::vector<std::string> names;
  int rc = platform::open_folder(path.c_str(), folder);
  if (rc == 0) rc = platform::list_folder(folder.get(), names);
  if (rc != 0) return std::unexpected(os_error(IoOp::Read, path, rc));
  return names;
}

Status create_folders(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error(IoOp::CreateFolder, path));
  if (int rc = make_folders(path.native())) {
    return std::unexpected(os_error(IoOp::CreateFolder, path, rc));
  }
  return {};
}

Result<std::uint64_t> available_space(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error(IoOp::QueryFreeSpace, path));
  std::string current(path.native());
  struct stat st;
  while (::stat(current.c_str(), &st) != 0) {
    if (!drop_last_component(current)) break;
  }
  struct statvfs vfs;
  if (::statvfs(current.c_str(), &vfs) != 0) {
    return std::unexpected(os_error(IoOp::QueryFreeSpace, current, errno));
  }
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Status remove_file(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(nul_error(IoOp::Delete, path));
  const int rc = platform::remove_file(path.c_str());
  if (rc == 0 || rc == ENOENT) return {};
  return std::unexpected(os_error(IoOp::Delete, path, rc));
}

bool is_in_use(const fs::path& exe) {
  if (has_nul(exe)) return false;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(exe.c_str(), nullptr), &::free);
  if (!resolved) return false;
  const platform::ProcessList list = platform::running_executables();
  if (list.error != 0) return false;
  return process_list_names(list.text, fs::path(resolved.get()));
}

bool process_list_names(std::string_view process_list, const fs::path& canonical) {
  const std::string text = error::utf8_lossy(process_list);
  const auto wanted = components(canonical.native());
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (components(trim_unicode_space(line)) == wanted) return true;
  }
  return false;
}

}  // namespace orvel_core::fsutil
