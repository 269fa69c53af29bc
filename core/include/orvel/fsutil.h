// Crash-safe file operations used by the engine and the launcher.
//
// Replacing a file so that a crash never leaves it half written, a rename that also works between
// volumes, adding execute permission, free space for a folder that may not exist yet, deleting a
// file that may already be gone, and telling whether an executable is running. The free
// functions are stateless, safe to call from any thread; two threads of one process must not
// `write_atomic` the same target at once (they would share its temporary file).
//
// Two ways in. `Tree` is the door to a folder the launcher works in (a game's install folder, the
// data folder, the self-update's extraction folder, the install tool's target): opened once from
// its path, everything below it reached without following a link at any part of the way. The free
// functions that take a whole path follow links wherever they stand: they are for the roots
// themselves and for what lies outside those folders (the publisher's content folder, the
// desktop's autostart folder, a path the user names, a game's own logs).
//
// Paths are native paths. Every failure is an `Error` of kind `Io` whose operation word and path
// are part of this contract (listed per function); a path holding a NUL byte fails under the
// step's word with the cause `kNulInPath`. Writes, flushes, renames, deletions and folder
// creation go through the platform's file-operation seam (orvel/platform/file_ops.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvel/error.h"
#include "orvel/platform/file_ops.h"

namespace orvel_core::fsutil {

// Fixed texts of the module.
inline constexpr std::string_view kShortWrite = "failed to write whole buffer";
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kTempInfix = ".tmp";
inline constexpr std::string_view kNotRegularFile = orvel::platform::kNotRegularText;
inline constexpr std::string_view kNotOwnFile = orvel::platform::kNotOwnText;
inline constexpr std::string_view kOtherMountText = orvel::platform::kOtherMountText;
// The log line of a removal that left a mount point (its path) in place.
inline constexpr std::string_view kLeftMounted = "left {} in place: another disk is mounted there";
inline constexpr std::string_view kTooLarge = "larger than the most it may hold";

// Permission bits of what the helpers create, before the file-creation mask.
inline constexpr mode_t kFolderMode = 0777;
inline constexpr mode_t kFileMode = 0666;
// For files that hold secrets: readable by their owner only, from the first byte.
inline constexpr mode_t kPrivateFileMode = 0600;

// The temporary file `write_atomic` uses for `path`: its final name followed by ".tmp" and this
// process's id, in the same folder (state.json → state.json.tmp4242).
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash or a power cut leaves either the old or the new
// content, and the new one once it answers success: creates the missing parent folders, writes
// the temporary file (`temp_path_for`; whatever has its name is deleted first and the file is
// created exclusively with `mode`, reduced by the file-creation mask, never through a symbolic
// link), flushes it fully to the storage device, closes it, renames it over the target with
// `rename_replace` and flushes the folder that holds it (and, when it made folders, the folder
// above each of them). `limit` is the most the file's reader takes (for a file the launcher or the
// engine reads back, the named constant it gives `read_file`): more is never written, as the
// reader would take the file for a damaged one and the next write would replace what the old one
// held.
// Errors: "write" naming `path` with `kTooLarge` for more than `limit` bytes (nothing is touched);
// "create folder" (the parent), "create", "write", "flush" (the temporary file), then those of
// `rename_replace`, then "flush" naming a folder. A failure removes the temporary file it created;
// before the rename the target is unchanged, and after a failed folder flush it may hold the new
// content without a promise that a power cut leaves it.
[[nodiscard]] Status write_atomic(const std::filesystem::path& path, std::size_t limit,
                                  std::string_view bytes, mode_t mode = kFileMode);
[[nodiscard]] inline Status write_atomic(const std::filesystem::path& path, std::size_t limit,
                                         std::span<const std::uint8_t> bytes,
                                         mode_t mode = kFileMode) {
  return write_atomic(path, limit,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      mode);
}

// The final name of which `name` is a temporary file of `write_atomic`: "state.json.tmp4242"
// (a name, ".tmp", then a process id) gives "state.json"; none for any other name.
std::optional<std::string_view> temp_target(std::string_view name);

// Renames `from` to `to`, replacing an existing `to`. Across volumes (EXDEV) it copies the
// contents and permission bits over `to`, flushes the copy, then deletes `from`; a failed
// deletion is ignored (`from` stays, the call succeeds).
// Errors: "replace" (the target) for a failed rename, "copy" (the target) for a failed copy (a
// symbolic link at `to` fails it with ELOOP, never written through; what is not a regular file at
// either name with `kNotRegularFile`).
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The door to a folder the launcher works in: a game's install folder (its `.orvel` and staging
// too), the data folder and its subfolders, the self-update's extraction folder, the install
// tool's target. The folder is opened once from its path, and a link at it or above it is
// followed (the user's own set-up); everything below it is reached through that descriptor, and
// no symbolic link is followed at any part of a path below it, not even one put in place after a
// check. A link where a folder is expected is refused as a type conflict (cause ENOTDIR naming
// the link), and nothing beside or beyond it is touched. Nor is a mount below the root passed
// (cause `kOtherMountText` naming the mount point). A file is written in place, appended to or
// given another mode only when it is the launcher's own: a regular file with one link (else
// `kNotOwnFile`); the functions that make a file of the launcher's
// replace anything else at its name. Folders are held open while in use, so a
// folder renamed or replaced behind the tree's back is still the one written into. `rel` paths
// use "/" separators and hold no empty, "." or ".." parts (callers validate them); "" is the
// root itself. Errors name `root / rel` (or the link in the way).
// Thread safety: the `const` members may be called from any thread at once; the others keep the
// folders of the path last walked open and belong to one thread at a time.
class Tree {
 public:
  // Opens `root` (a link at `root` itself is followed: it is the folder the user chose).
  // Errors: `op` naming the root.
  static Result<Tree> open(const std::filesystem::path& root, error::IoOp op);
  // `open`, creating `root` with its missing ancestors first (`create_folders`).
  // Errors: "create folder" naming the folder that could not be made, then `open`'s.
  static Result<Tree> open_creating(const std::filesystem::path& root, error::IoOp op);

  // Another door to the same folder, with a descriptor of its own opened through this one's (a
  // link at the root is not looked at again), for work on another thread: the `const` members
  // are safe from any thread, the others belong to one thread at a time.
  // Errors: "open" naming the root.
  Result<Tree> clone() const;
  // A door to the folder `rel`, reached as `folder` reaches it (with `create`, missing folders
  // are made), whose errors and logs show `root / rel`. Errors: those of `folder` with "open".
  Result<Tree> subtree(std::string_view rel, bool create = false);

  const std::filesystem::path& root() const { return root_; }
  // The descriptor of the root folder, for the seam's descriptor-relative operations.
  int root_fd() const { return root_fd_.get(); }
  // `root / rel` as errors and logs show it.
  std::filesystem::path shown(std::string_view rel) const;

  // The descriptor of the folder `rel`, valid until the next call on this tree. With `create`,
  // missing folders are made (`kFolderMode`). Errors: `op` with ENOTDIR naming a link or (without
  // `create`) a file in the way, ENOENT naming a missing folder; with `create`, "create folder"
  // with EEXIST naming a file in the way or the cause of a failed creation.
  Result<int> folder(std::string_view rel, error::IoOp op, bool create = false);

  // Creates the folder `rel` with its missing parents. Errors: `folder`'s with "create folder".
  Status make_folders(std::string_view rel);

  // The status of `rel` itself (a link is not followed); none when it is missing or cannot be
  // reached without following a link (a link or a file stands where a folder must be).
  // Errors: "read" naming `rel` for any other failure.
  Result<std::optional<struct stat>> status(std::string_view rel);

  // The names in the folder `rel` ("." and ".." left out), in the system's order.
  // Errors: "read" naming the folder (ENOENT when it is missing, ENOTDIR naming a link or a file
  // in the way).
  Result<std::vector<std::string>> list(std::string_view rel);

  // Moves `from_rel` of the tree `from` (this one, or another over the same root or another) to
  // `to_rel` of this tree, replacing a file or link there and creating the missing folders on its
  // way. Across volumes (EXDEV) it copies and flushes, then deletes the source, as
  // `rename_replace`.
  // Errors: those of `folder` ("replace" for a link, "create folder"), then "replace" or "copy"
  // naming the target.
  Status move(Tree& from, std::string_view from_rel, std::string_view to_rel);

  // Deletes the file or link `rel`; one that is missing, or cannot be reached without following
  // a link, counts as deleted. Errors: "delete" naming `rel` (a folder fails too; a file mounted
  // over another with `kOtherMountText`), or the mount point on the way with `kOtherMountText`.
  Status remove_file(std::string_view rel);

  // Deletes the folder `rel` when it is empty; answers whether it is gone.
  bool remove_empty_folder(std::string_view rel);

  // Deletes the root folder itself when it is empty, through the door of the folder above it
  // (opened from the root's path; links at and above it are followed, the user's own set-up), and
  // only while the name there still holds this tree's folder: one put in its place, or reached
  // through a link planted above it since, stays. Answers whether it is gone. For a folder the
  // user named, once the launcher's work in it is done.
  bool remove_root_if_empty() const;

  // Removes `rel` with everything beneath it, never following a symbolic link (a link, at `rel`
  // or inside, is removed itself); nothing happens when `rel` is missing or cannot be reached
  // without following a link above it. A mount point (at `rel`, above it or inside; another file
  // system or another mount of this one) is left with everything under it, and so are the
  // folders that hold it. Holds a bounded number of descriptors however deep the tree is (a
  // folder far down is moved up into `rel` under a name of its own and removed from there).
  // Answers the mount points left, as paths below the root (empty when all of `rel` is gone).
  // Errors: "delete" naming `rel` with the cause of the first entry that could not be removed;
  // what was removed before stays removed.
  Result<std::vector<std::string>> remove_tree(std::string_view rel);

  // Makes the entries of the folder `rel` durable; one that is missing or cannot be reached
  // without following a link needs nothing. Errors: "flush" naming the folder.
  Status flush(std::string_view rel);

  // Creates the file `rel` anew with `mode` and opens it for writing, creating the folders on its
  // way. Whatever file stands at `rel` (a regular file, a link, a hard link to a file elsewhere, a
  // FIFO, a socket, a device) is deleted first and the new one created exclusively, so nothing is
  // ever written through it; it never waits for a peer.
  // Errors: those of `folder` (with `op` "create"), "delete" for what could not be deleted,
  // "create" for the file (EISDIR for a folder at `rel`).
  Result<orvel::platform::FileHandle> create_file(std::string_view rel, mode_t mode = kFileMode);

  // Opens the launcher's own file `rel` with `flags` (write access, and O_APPEND where it is
  // appended to), creating it with `mode` when it is missing (no folder is made). What stands at
  // `rel` and may not be written in place (a FIFO, a socket, a device, a file with another link)
  // is deleted first and the file created anew, exclusively; a symbolic link there is
  // refused, never followed nor removed (it may be the user's own set-up). Safe from any thread.
  // Errors: "open" naming the file or what stands in the way of its folders (ELOOP for a link at
  // `rel`, EISDIR for a folder), "delete" for what could not be deleted.
  Result<orvel::platform::FileHandle> open_own_file(std::string_view rel, int flags,
                                                    mode_t mode = kFileMode) const;

  // Opens the regular file `rel` for reading into a problem report: only the launcher's own
  // file, a regular one with a single link, so a hard link planted
  // here carries no other file of the user's into the report. Safe from any thread.
  // Errors: "open" naming the file (`kNotOwnFile` for a file that is not the launcher's own, the
  // others as `open_file`).
  Result<orvel::platform::FileHandle> open_report_file(std::string_view rel) const;

  // `write_atomic` for `rel`: the folders on its way are created and reached, the temporary
  // file created and renamed, and the folders flushed, relative to folder descriptors. Errors as
  // `write_atomic`'s ("write" naming `rel` for more than `limit` bytes, "create folder" naming the
  // component that could not be made or reached, "flush" naming a folder below the root), and so
  // is what a failure leaves.
  [[nodiscard]] Status write_atomic(std::string_view rel, std::size_t limit, std::string_view bytes,
                                    mode_t mode = kFileMode);

  // Opens the regular file `rel` with `flags`, without waiting; with O_CREAT in `flags` a missing
  // file is created with `mode` (no folder is). Safe from any thread.
  // Errors: "open" naming the file (a link at `rel` fails with ELOOP, a link or a file where a
  // folder of `rel` must be with ENOTDIR naming it, a folder with EISDIR, what is neither with
  // `kNotRegularFile`).
  Result<orvel::platform::FileHandle> open_file(std::string_view rel, int flags,
                                                mode_t mode = kFileMode) const;

  // `read_file` for `rel`: the whole content of the regular file, at most `limit` bytes. Safe
  // from any thread. Errors: "read" naming the file, as `read_file` and `open_file` fail.
  Result<std::string> read_file(std::string_view rel, std::size_t limit) const;

  // Opens (creating, never truncating) the file `rel` with `mode` for reading (a lock file is
  // never written) and locks it exclusively without waiting, creating the folders on its way;
  // the lock lasts as long as the handle.
  // Errors: "create folder" for the folders, "open" naming the file, "lock" naming the file with
  // EWOULDBLOCK when another open of it holds the lock (or the system's error).
  Result<orvel::platform::FileHandle> lock_file(std::string_view rel, mode_t mode = kFileMode);

  // Adds 0755 to the permission bits of the regular file `rel` unless all three execute bits are
  // set already, then flushes it, so that the bits outlast a power cut. A link is not followed,
  // a FIFO, a socket or a device is not waited on, and a file with another link keeps its
  // bits.
  // Errors: "read" (the file cannot be opened or looked at; `kNotRegularFile` for what is neither a
  // regular file nor a folder), "set permissions on" (`kNotOwnFile` for a file that is not the
  // launcher's own), "flush".
  Status set_executable(std::string_view rel);

 private:
  struct Level {
    std::string name;
    orvel::platform::FileHandle fd;
  };
  Tree(std::filesystem::path root, orvel::platform::FileHandle fd)
      : root_(std::move(root)), root_fd_(std::move(fd)) {}
  // The folder holding `rel` and the last component's name.
  Result<std::pair<int, std::string>> parent_of(std::string_view rel, error::IoOp op, bool create);
  // The error of a door's open of `rel` that failed with `rc`: a link or a file in the way of a
  // folder is named itself.
  Error open_error(error::IoOp op, std::string_view rel, int rc) const;

  std::filesystem::path root_;
  orvel::platform::FileHandle root_fd_;
  std::vector<Level> chain_;  // the folders of the path last walked, outermost first
};

// Removes from the folder `rel` of `tree` the temporary files of `write_atomic` (`temp_target`)
// whose final names `ours` accepts, whatever process made them, and nothing else; answers how
// many went. For the files an earlier run left: call it only where no writer of those names can
// be at work (at start, before the stores are written; in an install folder under its lock). A
// folder that is missing, or cannot be reached without following a link, holds none.
// Errors: "read" naming the folder that cannot be listed, "delete" naming the first file that
// could not be removed (the others are still tried).
Result<std::size_t> remove_temporaries(Tree& tree, std::string_view rel,
                                       const std::function<bool(std::string_view)>& ours);

// True when `e` is a failure of the door because its way would pass a mount point below its
// root (`kOtherMountText`): callers of a removal leave what lies beyond and say so.
bool crosses_mount(const Error& e);

// True when `e` is a failure of the door because the file is not the launcher's own
// (`kNotOwnFile`): a report leaves such a file out and says so.
bool not_own(const Error& e);

// Makes the entries of the folder `path` durable (the names created, renamed or removed in it),
// as a full flush of the folder itself. A folder that no longer exists needs nothing and succeeds.
// Errors: "flush" naming the folder.
Status flush_folder(const std::filesystem::path& path);

// The whole content of the regular file at `path` (symbolic links followed), for the files the
// launcher and the engine keep themselves; `limit` is the most a file of that kind can hold. The
// size a file claims is never trusted: one already past `limit` fails unread, one that grows past
// it while it is read fails then, and no more than `limit` bytes are ever reserved. It never
// waits for a writer: a FIFO, a device or a socket at the name fails at once.
// Errors: "read" with the path (a missing file fails with ENOENT, a folder with EISDIR, anything
// else that is not a regular file with `kNotRegularFile`, more than `limit` bytes with
// `kTooLarge`).
Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit);

// The whole content of what `path` names, whatever kind of file it is, read to its end: for a
// path the user names (`--config <(…)`, /dev/stdin), which may be a pipe that a writer is still
// filling, so opening and reading wait for it. Never for the launcher's own files: those go
// through `read_file`. A device such as /dev/zero never ends, so the read stops once it passes
// `limit` bytes; as with `read_file`, a regular file whose size is already past `limit` fails
// without being read and no more than `limit` bytes are reserved.
// Errors: "read" with the path (a missing file fails with ENOENT, a folder with EISDIR, more
// than `limit` bytes with `kTooLarge`).
Result<std::string> read_named_file(const std::filesystem::path& path, std::size_t limit);

// True when `e` is the failure of `read_file` or `read_named_file` for a file past its limit:
// callers read such a file as a damaged one of its kind.
bool is_too_large(const Error& e);

// The names in the folder `path` ("." and ".." left out; links followed to reach it), for a
// folder outside those the launcher works in that is only read (a game's crash reports, the
// mounted volumes): those it works in are listed through their `Tree`.
// Errors: "read" naming the folder.
Result<std::vector<std::string>> list_folder(const std::filesystem::path& path);

// Creates the folder `path` with every missing ancestor (permission bits `kFolderMode` reduced by
// the file-creation mask); folders that exist already are accepted.
// Errors: "create folder" with `path` and the cause that stopped it (a file where a folder must
// be gives EEXIST or ENOTDIR).
Status create_folders(const std::filesystem::path& path);

// Free bytes for unprivileged users (f_bavail × f_frsize) on the volume of `path`, or of its
// nearest ancestor whose status can be read when `path` does not exist.
// Errors: "query free space on" with the ancestor actually measured.
Result<std::uint64_t> available_space(const std::filesystem::path& path);

// Deletes the file (or symbolic link) at `path` with one attempt; a missing file counts as
// deleted. Errors: "delete" with the path (a folder fails too).
Status remove_file(const std::filesystem::path& path);

// True when a running process's executable is `exe` (compared after resolving it with realpath).
// Blocks until the system's process list is read. Never fails: a path that does not resolve, or a
// process list that cannot be read, gives false.
bool is_in_use(const std::filesystem::path& exe);

// `s` (well-formed UTF-8) without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view s);

// True when a line of `process_list` (the process list's output: lines split at "\n", a final
// "\r" dropped, ill-formed UTF-8 replaced, Unicode white space trimmed at both ends) names
// `canonical` component by component: repeated separators, "." components and a trailing
// separator make no difference; names compare byte for byte.
bool process_list_names(std::string_view process_list, const std::filesystem::path& canonical);

}  // namespace orvel_core::fsutil
