// Replacing the installed launcher with an update, so that a crash at any moment leaves either
// the old or the new launcher whole.
//
// The installed launcher is an application folder (its executable and its "app.json"). An update
// is a compressed tar of such a folder, its entries relative to the folder; it is refused when it
// holds an absolute path, "..", a link that leaves the folder or passes through another link, a
// device, FIFO or socket, an entry listed twice, or no launcher executable. Work happens in a
// temporary sibling ".{folder}.update-{hex}"; leftovers of an interrupted installation are
// removed at the next start (`remove_leftovers`).
//
// Only one installation runs at a time: `InstallLock` is an exclusive lock on the application
// folder's parent folder, held by the process that installs (and kept until it restarts).
// Functions are safe from any thread; they start no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvel/fsutil.h"
#include "orvel/platform/file_ops.h"

namespace orvel_launcher::updater {

// Fixed texts of the installation.
namespace text {
inline constexpr std::string_view kNotInstalled =
    "This launcher is not installed (it runs from its build folder), so it cannot update itself.";
inline constexpr std::string_view kAlreadyInstalling = "An update is already being installed.";
inline constexpr std::string_view kBadArchive =
    "The update is not a readable compressed tar archive: {}";
inline constexpr std::string_view kUnsafePath = "The update contains an unsafe path: {}";
inline constexpr std::string_view kLinkLeaves =
    "The update contains a link that leaves its folder: {}";
inline constexpr std::string_view kSpecialFile =
    "The update contains a device, FIFO or other special file: {}";
inline constexpr std::string_view kTwice = "The update contains {} twice.";
inline constexpr std::string_view kNoExecutable =
    "The update does not contain the launcher’s executable {}.";
inline constexpr std::string_view kNotAFolder = "The launcher’s folder {} is not a folder.";
}  // namespace text

// The infix of temporary folders: ".{folder name}.update-{16 hexadecimal digits}".
inline constexpr std::string_view kTemporaryInfix = ".update-";

// The exclusive installation lock of one application folder (flock on its parent folder), and
// that parent folder, opened once from its path (a link there is the user's own set-up): the
// installation works through its descriptor, so what it extracts and swaps is in the folder
// locked, even when another folder is put at its path meanwhile. Released when destroyed; not
// inherited by a started program.
class InstallLock {
 public:
  // Takes the lock without waiting. Fails with `kAlreadyInstalling` when any holder has it, or
  // with the text of the failure to open the parent folder.
  static std::expected<InstallLock, std::string> try_acquire(
      const std::filesystem::path& app_folder);

  InstallLock(InstallLock&&) noexcept = default;
  InstallLock& operator=(InstallLock&&) noexcept = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // The door to the locked parent folder; its `const` members are safe from any thread.
  const orvel_core::fsutil::Tree& parent() const { return parent_; }

 private:
  explicit InstallLock(orvel_core::fsutil::Tree parent) : parent_(std::move(parent)) {}
  orvel_core::fsutil::Tree parent_;  // closing its descriptor releases the lock
};

// Replaces `app_folder` with the content of `archive`, working in the parent folder `lock` holds
// (taken for `app_folder`): the extraction folder is made and the swap done relative to its
// descriptor. Fails, with the installed folder unchanged and the temporary folder removed, with
// one of the texts above or an I/O error's text. A failure after the swap is only logged: the new
// launcher is in place.
std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const std::filesystem::path& app_folder,
                                                 std::string_view executable_name,
                                                 const InstallLock& lock);

// Removes the temporary folders that an interrupted installation left beside `app_folder` and
// answers how many were removed. Does nothing while another process installs. Failures are
// logged, never returned.
std::size_t remove_leftovers(const std::filesystem::path& app_folder);

}  // namespace orvel_launcher::updater
