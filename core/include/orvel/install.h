// An install folder and the state folder `.orvel` the engine keeps inside it.
//
// `Installation` names one game's install folder. Through it the planner reads the install state
// (`state.json`) and the installed manifest (`manifest.json.zst`) to decide what is intact, the
// commit step records each applied build with `write_installed`, staging and commit find a build's
// staging folder, the launcher runs `quick_check` before starting the game and `uninstall` for the
// uninstall command and after a move.
//
// An `Installation` made from a path opens the folder again at each use. One made with `hold`
// (every job's, and the work a launcher does under the folder's lock file) opens it once and
// keeps that descriptor: its lock, its reads and every change reach the same folder to its end,
// even when the folder is moved or another is put in its place meanwhile, and `in_place` tells
// whether the path still leads to it. Copies share the descriptor.
//
// Concurrency: an `Installation` has no lock of its own. Writers of the state folder are the one
// job holding the folder's lock file and the uninstall command, which the launcher never runs
// beside a job. Readers may run while a job writes: both state files are replaced by atomic
// renames, so a reader sees an old or a new file, never a partial one. The `const` members are
// safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/compress.h"
#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/json.h"
#include "orvel/model.h"
#include "orvel/platform/file_ops.h"
#include "orvel/remote.h"

namespace orvel_core::install {

// Names inside the install folder, and the fixed texts of the module.
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kManifestFile = "manifest.json.zst";
inline constexpr std::string_view kStagingFolder = "staging";
inline constexpr std::string_view kLockFile = "launcher.lock";
// The text of a lock file held by another open of it: another launcher or tool at work there.
inline constexpr std::string_view kLockHeld = "another launcher is using this folder";
inline constexpr std::string_view kLogTarget = "orvel_core::install";
inline constexpr std::string_view kDamaged = "ignoring damaged {}: {}";
// The state folder's place below the install folder, and the places of what it holds, as the
// door takes them.
inline constexpr std::string_view kStateRel = ".orvel";
inline constexpr std::string_view kStateFileRel = ".orvel/state.json";
inline constexpr std::string_view kManifestFileRel = ".orvel/manifest.json.zst";
inline constexpr std::string_view kStagingRel = ".orvel/staging";
inline constexpr std::string_view kLockFileRel = ".orvel/launcher.lock";
inline constexpr std::string_view kJsonError = "JSON: {}";
// Why a held folder's work fails when its path no longer leads to it.
inline constexpr std::string_view kMovedAway = "the folder was moved while it was being updated";

// The most each state file can hold; a larger one is damaged. `state.json` holds one stamp per
// file of a manifest that decoded within `compress::kManifestCap`, each shorter than that file's
// entry in the manifest. `manifest.json.zst` is the manifest as it was fetched, and no fetch takes
// more than `remote::kMaxBody`. Neither is ever written larger.
inline constexpr std::size_t kStateFileLimit = compress::kManifestCap;
inline constexpr std::size_t kManifestFileLimit = remote::kMaxBody;

// The size and modification time of an installed file, as the commit step records it and the
// planner compares it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since 1970-01-01T00:00:00Z; 0 for a time before it

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The install state of the installed build.
struct InstallState {
  std::uint32_t schema = 1;
  std::string game_id;
  std::string build_id;
  std::string version;
  std::string channel;
  std::string updated_at;  // RFC 3339 in UTC
  // One entry per installed file, by build-relative path; ordered by the path's bytes.
  std::map<std::string, FileStamp> stamps;

  friend bool operator==(const InstallState&, const InstallState&) = default;
};

// The stamp of `st`, a file's status.
FileStamp stamp_of(const struct stat& st);

// `state` in the exact form of `state.json`: pretty-printed with a two-space indent, keys in
// field order, each stamp an object of `size` then `mtime`, no final line break.
std::string render_state(const InstallState& state);

class Installation {
 public:
  explicit Installation(std::filesystem::path root) : root_(std::move(root)) {}

  // The install folder `root` (created with its missing ancestors first, a link at it or above it
  // followed: it is the user's own set-up), opened once: every later use of the result, and of
  // its copies, goes through that descriptor.
  // Errors: `Io` "create folder" naming the folder that could not be made, "open" naming the root.
  static Result<Installation> hold(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  // Whether this is an installation made with `hold`.
  bool held() const { return door_ != nullptr; }
  // The door to the install folder (fsutil.h): the root opened from its path (held: a descriptor
  // of its own opened through the held one), everything below it, `.orvel` and its staging
  // included, reached without following a link.
  // Errors: `op` naming the root.
  Result<fsutil::Tree> open(error::IoOp op) const;
  // `open`, creating the root with its missing ancestors first when it is not held.
  // Errors: "create folder" naming the folder that could not be made, then `open`'s.
  Result<fsutil::Tree> open_creating(error::IoOp op) const;
  // Creates the install folder and `.orvel` when missing, opens (creating, never truncating)
  // `.orvel/launcher.lock` and locks it, exclusive and without waiting; the lock lasts as long as
  // the handle. Nothing is reached through a link below the install folder; a held one is locked
  // through its own descriptor.
  // Errors: `Io` "create" naming the folder that could not be made or reached (a link where
  // `.orvel` belongs names the link), "open" naming the lock file, "lock" naming it with
  // `kLockHeld` when another open of it holds the lock (in this process or another).
  Result<orvel::platform::FileHandle> lock() const;
  // Succeeds when the path still leads to the held folder (the same device and inode; always for
  // one not held). Errors: `Io` "write" naming the root with `kMovedAway` when the path leads
  // elsewhere or nowhere.
  Status in_place() const;
  // Free bytes for unprivileged users on the install folder's volume (a held one's own, wherever
  // it is now). Errors: "query free space on" naming the root.
  Result<std::uint64_t> available_space() const;
  // <root>/.orvel and the files in it.
  std::filesystem::path state_dir() const;
  std::filesystem::path state_path() const;
  std::filesystem::path manifest_path() const;

  // The recorded install state; none when the install folder or `state.json` is missing, or
  // damaged (then a warning
  // "ignoring damaged {path}: {reader's message}" is logged and the file left alone). A file past
  // `kStateFileLimit` is damaged, its message `fsutil::kTooLarge`.
  // Errors: `Io` "read" with the path for any other read failure.
  Result<std::optional<InstallState>> read_state() const;

  // The installed manifest, decoded and validated; none when `manifest.json.zst` is missing, or
  // damaged (then the warning names the file and the decode error's message), a file past
  // `kManifestFileLimit` included.
  // Errors: `Io` "read" with the path for any other read failure.
  Result<std::optional<model::Manifest>> read_manifest() const;

  // Records an applied build: writes the raw compressed manifest, then `state`, each with
  // `fsutil::write_atomic` (which creates `.orvel` when missing, and makes each file durable
  // before it answers) held to the limit it is read with. A failed manifest write is returned
  // before the state file is touched; then the state write's failure is returned.
  Status write_installed(std::span<const std::uint8_t> manifest_bytes,
                         const InstallState& state) const;

  // The build-relative paths of the manifest's files that look wrong, in manifest order: no
  // status, not a regular file (a link is not followed, nor one on the way to the file), or a
  // size other than the manifest's. Contents are not read. Empty when all look right.
  std::vector<std::string> quick_check(const model::Manifest& manifest) const;

  // <root>/.orvel/staging/<build_id>; the identifier is not checked and nothing is touched.
  std::filesystem::path staging_dir(std::string_view build_id) const;

  // Deletes the installed manifest's files (a missing one counts as deleted), then the folders
  // that became empty deepest first together with the manifest's `dirs` (failures ignored), then
  // the whole state folder (a symbolic link named `.orvel` is removed, never followed), then the
  // root if it is empty and still the folder the files were removed from (it is removed through
  // the door of the folder above it). Without a readable manifest only the state folder and an
  // empty root go. Nothing on another mount below the root is removed (another disk, or another
  // mount of this one): the mount point stays with everything under it, and so do the folders
  // holding it. Answers those mount points (full paths, in the order met, each once); empty when
  // nothing was left for that reason.
  // Errors: `read_manifest`'s; `Io` "delete" with the file's path for the first file that cannot
  // be deleted (nothing further is removed); `Io` "delete" with the `.orvel` path when the state
  // folder cannot be removed.
  Result<std::vector<std::filesystem::path>> uninstall() const;

 private:
  Installation(std::filesystem::path root, std::shared_ptr<const fsutil::Tree> door)
      : root_(std::move(root)), door_(std::move(door)) {}

  std::filesystem::path root_;
  std::shared_ptr<const fsutil::Tree> door_;  // the held root; none for one made from a path
};

}  // namespace orvel_core::install
