// Crash-safe file operations used by the engine and the launcher.
//
// Replacing a file so that a crash never leaves it half written, a rename that also works between
// volumes, adding execute permission, free space for a folder that may not exist yet, deleting a
// file that may already be gone, and telling whether an executable is running. Every function is
// a stateless free function, safe to call from any thread; two threads of one process must not
// `write_atomic` the same target at once (they would share its temporary file).
//
// Paths are native paths. Every failure is an `Error` of kind `Io` whose operation word and path
// are part of this contract (listed per function); a path holding a NUL byte fails under the
// step's word with the cause `kNulInPath`. Writes, flushes, renames, deletions and folder
// creation go through the platform's file-operation seam (orvel/platform/file_ops.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "orvel/error.h"

namespace orvel_core::fsutil {

// Fixed texts of the module.
inline constexpr std::string_view kShortWrite = "failed to write whole buffer";
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kTempInfix = ".tmp";

// Permission bits of what the helpers create, before the file-creation mask.
inline constexpr mode_t kFolderMode = 0777;
inline constexpr mode_t kFileMode = 0666;
// For files that hold secrets: readable by their owner only, from the first byte.
inline constexpr mode_t kPrivateFileMode = 0600;

// The temporary file `write_atomic` uses for `path`: its final name followed by ".tmp" and this
// process's id, in the same folder (state.json → state.json.tmp4242).
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash leaves either the old or the new content:
// creates the missing parent folders, writes the temporary file (`temp_path_for`; whatever has its
// name is deleted first and the file is created exclusively with `mode`, reduced by the
// file-creation mask, never through a symbolic link), flushes it fully to the storage device,
// closes it and renames it over the target with `rename_replace`. The folder itself is not
// flushed.
// Errors: "create folder" (the parent), "create", "write", "flush" (the temporary file), then
// those of `rename_replace`. After a failure the target is unchanged and the temporary file, once
// created, stays where it is.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    mode_t mode = kFileMode);
inline Status write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           mode_t mode = kFileMode) {
  return write_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

// Renames `from` to `to`, replacing an existing `to`. Across volumes (EXDEV) it copies the
// contents and permission bits over `to`, flushes the copy, then deletes `from`; a failed
// deletion is ignored (`from` stays, the call succeeds).
// Errors: "replace" (the target) for a failed rename, "copy" (the target) for a failed copy.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Fails when a symbolic link stands below `root` where `rel` (a relative path with "/" separators)
// needs a folder: one of its ancestors, or `rel` itself when `rel_is_folder`. Writing, renaming or
// deleting through such a link would reach outside `root`. Components that do not exist pass
// (they are created as folders later); `root` itself may be a link.
// Errors: `Io` with `op`, naming the link, cause ENOTDIR.
Status check_no_links(const std::filesystem::path& root, std::string_view rel, bool rel_is_folder,
                      error::IoOp op);

// Makes the entries of the folder `path` durable (the names created, renamed or removed in it),
// as a full flush of the folder itself. A folder that no longer exists needs nothing and succeeds.
// Errors: "flush" naming the folder.
Status flush_folder(const std::filesystem::path& path);

// Adds 0755 to the permission bits of `path` (symbolic links followed) unless all three execute
// bits are set already; other bits (set-user-id, ...) stay. Then flushes the file, so that the
// bits outlast a power cut.
// Errors: "read" for the status query, "set permissions on" for the change, "flush" for the flush
// (each names the file).
Status set_executable(const std::filesystem::path& path);

// The whole content of the file at `path` (symbolic links followed).
// Errors: "read" with the path (a missing file fails with ENOENT).
Result<std::string> read_file(const std::filesystem::path& path);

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
Status remove_file_retry(const std::filesystem::path& path);

// Removes `path` with everything beneath it, never following a symbolic link (a link is removed
// itself); nothing happens when the status of `path` cannot be read (it is missing). Used for the
// state folder and staging folders.
// Errors: "delete" with `path` and the cause of the first entry that could not be removed; what
// was removed before stays removed.
Status remove_tree(const std::filesystem::path& path);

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
