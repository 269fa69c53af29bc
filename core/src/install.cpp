#include "orvel/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "orvel/platform/file_time.h"
#include "orvel/store_file.h"

// The install state's file form; only this file reads and writes it.
namespace orvel_core::json {

template <>
struct Record<install::FileStamp> {
  static constexpr std::string_view name = "FileStamp";
  static constexpr auto fields = std::make_tuple(field("size", &install::FileStamp::size),
                                                 field("mtime", &install::FileStamp::mtime));
};

template <>
struct Record<install::InstallState> {
  static constexpr std::string_view name = "InstallState";
  static constexpr auto fields =
      std::make_tuple(field("schema", &install::InstallState::schema),
                      field("gameId", &install::InstallState::game_id),
                      field("buildId", &install::InstallState::build_id),
                      field("version", &install::InstallState::version),
                      field("channel", &install::InstallState::channel),
                      field("updatedAt", &install::InstallState::updated_at),
                      defaulted("stamps", &install::InstallState::stamps));
};

}  // namespace orvel_core::json

namespace orvel_core::install {

namespace fs = std::filesystem;
using error::IoOp;

namespace {

void warn_damaged(const fs::path& path, std::string_view why) {
  log::warn(kLogTarget, kDamaged, error::utf8_lossy(path.native()), why);
}

static_assert(kStateRel == paths::kStateFolder);

// The whole file `rel` below the install folder, at most `limit` bytes; none when it or the
// folder does not exist, or when it is larger (no such file was ever written: it is damaged, and
// warned about as such). Errors: `Io` "read" with the path (a link on the way names the link).
Result<std::optional<std::string>> read_if_present(const Installation& installation,
                                                   std::string_view rel, std::size_t limit) {
  auto tree = installation.open(IoOp::Read);
  if (!tree) {
    const auto* io = tree.error().as<error::Io>();
    if (io != nullptr && io->source.os_code == ENOENT) return std::optional<std::string>();
    return std::unexpected(std::move(tree.error()));
  }
  auto read = store_file::read(*tree, rel, limit);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->found == store_file::Found::Damaged) warn_damaged(tree->shown(rel), read->damage);
  if (read->found != store_file::Found::Read) return std::optional<std::string>();
  return std::optional<std::string>(std::move(read->text));
}

std::size_t depth_of(std::string_view rel) {
  return std::ranges::count(rel, '/') + 1;
}

}  // namespace

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size), orvel::platform::mtime_ns(st)};
}

std::string render_state(const InstallState& state) {
  return json::to_json(state, json::Style::Pretty);
}

Result<Installation> Installation::hold(const fs::path& root) {
  auto tree = fsutil::Tree::open_creating(root, IoOp::Open);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return Installation(root, std::make_shared<const fsutil::Tree>(std::move(*tree)));
}

Result<fsutil::Tree> Installation::open(IoOp op) const {
  if (!door_) return fsutil::Tree::open(root_, op);
  auto tree = door_->clone();
  const auto* io = tree ? nullptr : tree.error().as<error::Io>();
  if (io != nullptr) return std::unexpected(Error::io(op, root_, io->source));
  return tree;
}

Result<fsutil::Tree> Installation::open_creating(IoOp op) const {
  if (!door_) return fsutil::Tree::open_creating(root_, op);
  return open(op);
}

Status Installation::in_place() const {
  if (!door_) return {};
  struct stat held;
  struct stat named;
  // The root is the user's: a link at it or above it is followed, as when it was opened.
  if (::fstat(door_->root_fd(), &held) == 0 && ::stat(root_.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    return {};
  }
  return std::unexpected(
      Error::io(IoOp::Write, root_, error::SystemError::custom(std::string(kMovedAway))));
}

Result<std::uint64_t> Installation::available_space() const {
  if (!door_) return fsutil::available_space(root_);
  struct statvfs vfs;
  if (::fstatvfs(door_->root_fd(), &vfs) != 0) {
    return std::unexpected(Error::io_errno(IoOp::QueryFreeSpace, root_));
  }
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Result<orvel::platform::FileHandle> Installation::lock() const {
  const auto as_create = [](Error e) {
    const auto* io = e.as<error::Io>();
    if (io == nullptr) return e;
    return Error::io(IoOp::Create, std::string_view(io->path), io->source);
  };
  auto tree = open_creating(IoOp::Create);
  if (!tree) return std::unexpected(as_create(std::move(tree.error())));
  auto locked = tree->lock_file(kLockFileRel);
  if (locked) return locked;
  const auto* io = locked.error().as<error::Io>();
  if (io != nullptr && io->op == IoOp::CreateFolder) {
    return std::unexpected(as_create(std::move(locked.error())));
  }
  if (io != nullptr && io->op == IoOp::Lock && io->source.os_code == EWOULDBLOCK) {
    return std::unexpected(Error::io(IoOp::Lock, std::string_view(io->path),
                                     error::SystemError::custom(std::string(kLockHeld))));
  }
  return locked;
}

fs::path Installation::state_dir() const {
  return root_ / paths::kStateFolder;
}
fs::path Installation::state_path() const {
  return state_dir() / kStateFile;
}
fs::path Installation::manifest_path() const {
  return state_dir() / kManifestFile;
}

fs::path Installation::staging_dir(std::string_view build_id) const {
  return state_dir() / kStagingFolder / build_id;
}

Result<std::optional<InstallState>> Installation::read_state() const {
  const fs::path path = state_path();
  auto bytes = read_if_present(*this, kStateFileRel, kStateFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<InstallState>();
  auto state = json::from_json<InstallState>(**bytes);
  if (!state) {
    warn_damaged(path, state.error());
    return std::optional<InstallState>();
  }
  return std::optional<InstallState>(std::move(*state));
}

Result<std::optional<model::Manifest>> Installation::read_manifest() const {
  const fs::path path = manifest_path();
  auto bytes = read_if_present(*this, kManifestFileRel, kManifestFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<model::Manifest>();
  const std::string& raw = **bytes;
  auto manifest = model::Manifest::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  if (!manifest) {
    warn_damaged(path, manifest.error().message());
    return std::optional<model::Manifest>();
  }
  return std::optional<model::Manifest>(std::move(*manifest));
}

Status Installation::write_installed(std::span<const std::uint8_t> manifest_bytes,
                                     const InstallState& state) const {
  // Below the install folder no link is followed, not even one put in place meanwhile.
  auto tree = open_creating(IoOp::CreateFolder);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The manifest first: a state file never describes a manifest that is not there.
  if (auto written =
          tree->write_atomic(kManifestFileRel, kManifestFileLimit,
                             std::string_view(reinterpret_cast<const char*>(manifest_bytes.data()),
                                              manifest_bytes.size()));
      !written) {
    return written;
  }
  // Every text of the state comes from decoded JSON or the clock, so rendering cannot fail.
  return tree->write_atomic(kStateFileRel, kStateFileLimit, render_state(state));
}

std::vector<std::string> Installation::quick_check(const model::Manifest& manifest) const {
  std::vector<std::string> wrong;
  auto tree = open(IoOp::Read);
  for (const auto& file : manifest.files) {
    const auto status = tree ? tree->status(file.path) : std::nullopt;
    if (!status || !*status || !S_ISREG((*status)->st_mode) ||
        static_cast<std::uint64_t>((*status)->st_size) != file.size) {
      wrong.push_back(file.path);
    }
  }
  return wrong;
}

Result<std::vector<fs::path>> Installation::uninstall() const {
  std::vector<fs::path> left;
  const auto leave = [&left](fs::path mount) {
    if (std::ranges::find(left, mount) == left.end()) left.push_back(std::move(mount));
  };
  // Relative to folders opened from the root without following links: below a symbolic link
  // the file is not the build's (its path leads out of the folder) and stays. The root is opened
  // once: the manifest read is the one of the folder emptied.
  auto tree = open(IoOp::Delete);
  if (!tree) {
    const auto* io = tree.error().as<error::Io>();
    if (io != nullptr && io->source.os_code == ENOENT) return left;
    return std::unexpected(std::move(tree.error()));
  }
  auto opened = tree->clone();
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Installation once(root_, std::make_shared<const fsutil::Tree>(std::move(*opened)));
  auto manifest = once.read_manifest();
  if (!manifest) {
    // A link or a file where the state folder belongs holds no manifest of ours: it goes below.
    const auto* io = manifest.error().as<error::Io>();
    if (io == nullptr || io->source.os_code != ENOTDIR) return std::unexpected(manifest.error());
    manifest = std::optional<model::Manifest>();
  }
  if (*manifest) {
    std::set<std::string> folders;
    for (const auto& file : (*manifest)->files) {
      if (auto removed = tree->remove_file(file.path); !removed) {
        // Beyond a mount point, or mounted over itself: the file is on another disk and stays,
        // with the mount point the error names.
        if (!fsutil::crosses_mount(removed.error())) return std::unexpected(removed.error());
        leave(removed.error().as<error::Io>()->path);
      }
      for (auto slash = file.path.rfind('/'); slash != std::string::npos && slash > 0;
           slash = file.path.rfind('/', slash - 1)) {
        folders.insert(file.path.substr(0, slash));
      }
    }
    folders.insert((*manifest)->dirs.begin(), (*manifest)->dirs.end());
    std::vector<std::string> deepest_first(folders.begin(), folders.end());
    std::ranges::stable_sort(deepest_first, std::ranges::greater(), depth_of);
    for (const auto& folder : deepest_first) {
      // Folders still holding other files stay; every failure here is expected and harmless.
      (void)tree->remove_empty_folder(folder);
    }
  }
  auto removed = tree->remove_tree(kStateRel);
  if (!removed) return std::unexpected(std::move(removed.error()));
  for (const auto& mount : *removed)
    leave(tree->shown(mount));
  // The root itself, once empty, through the door of the folder above it and only while the name
  // still holds the folder emptied.
  (void)tree->remove_root_if_empty();
  return left;
}

}  // namespace orvel_core::install
