// The verdict on a folder the user proposes as a game's install folder, before anything is
// stored: a full path inside a drive, not a folder macOS protects, writable, free of spaces, with
// room for the game; and whether it already holds the game or other files.
//
// The check touches the disk only to look and for its write test, which creates the missing
// folders of the path, writes and deletes one small file and removes again exactly the folders it
// created (non-recursively, deepest first), so a folder that someone filled meanwhile stays. The
// file is created exclusively under the check's own name, after whatever stood there (a symbolic
// link too) was deleted without being followed: nothing outside the folder is ever written.
// Every failed file-system call becomes a field value; the check never fails.
//
// The folder may lie on a mount that stopped answering: `check_folder_within` runs the check on a
// thread of `FolderThreads` and answers for it when it does not answer in time.
//
// Safe from any thread; two checks of one folder at once may see each other's test folders
// unless they take turns (`FolderTurns`).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/json.h"
#include "orvel_launcher/game/folder_threads.h"

namespace orvel_launcher::launcher {

namespace text {
inline constexpr std::string_view kFullPath = "Choose a full folder path.";
inline constexpr std::string_view kWholeDrive =
    "Choose a folder inside the drive, not the whole drive.";
inline constexpr std::string_view kSystemFolder =
    "macOS protects this folder. Pick one in your home folder.";
inline constexpr std::string_view kNameTooLong =
    "A folder name in this path is too long. Use a shorter one.";
inline constexpr std::string_view kNotWritable =
    "The launcher can’t write to this folder. Pick another one.";
inline constexpr std::string_view kSpaceInPath =
    "The game’s videos don’t play from a folder with a space in its path. Pick another one, for "
    "example /Users/Shared/Orvel.";
inline constexpr std::string_view kNotEnoughSpace = "Not enough space: needs {}, {} free.";
inline constexpr std::string_view kNoAnswer =
    "This folder didn’t answer in time. If it’s on a network or removable drive, check that it’s "
    "connected, or pick another one.";
}  // namespace text

// Room kept free beyond the game's size.
inline constexpr std::uint64_t kSpaceMargin = 268'435'456;
// The write test's file in the checked folder: the launcher's process id and random digits of
// the check's own, so that checks of one folder at once (the page's as the user types, and the
// pick's) never take each other's file.
inline constexpr std::string_view kWriteTestFile = ".orvel-write-test-{}-{}";
inline constexpr std::string_view kWriteTestPrefix = ".orvel-write-test-";

struct FolderCheck {
  std::string path;  // the proposal without white space at either end
  std::uint64_t free_bytes = 0;
  std::uint64_t required_bytes = 0;
  bool enough_space = false;
  bool writable = false;
  bool system_folder = false;
  bool existing_install = false;
  bool not_empty = false;
  bool space_in_path = false;
  std::optional<std::string> problem;  // the one sentence to show; none: the folder can be used
  friend bool operator==(const FolderCheck&, const FolderCheck&) = default;
};

// Write tests take turns where they could meet: a check makes the missing folders on the way to
// the one it tests and removes them again once they are empty, so another check at once (the
// page's as the user types, and the pick's) could find a folder there, of its own path or on the
// way to a sibling's, and then lose it to the first one's clean-up. A check holds its turn for
// its territory: the highest folder it makes, or the folder itself when it makes none. It waits
// only while another check holds a territory at, above or below its own (compared by their
// names, never on the disk, which may not answer); checks of other folders go on meanwhile.
// Safe for concurrent use.
class FolderTurns {
 public:
  // Holds the turn for as long as it lives.
  class Turn {
   public:
    Turn(Turn&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), territory_(std::move(other.territory_)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn();

   private:
    friend class FolderTurns;
    Turn(FolderTurns* owner, std::filesystem::path territory)
        : owner_(owner), territory_(std::move(territory)) {}
    FolderTurns* owner_;
    std::filesystem::path territory_;
  };

  FolderTurns() = default;
  FolderTurns(const FolderTurns&) = delete;
  FolderTurns& operator=(const FolderTurns&) = delete;

  // Waits until no write test holds a territory at, above or below `territory` (a full path),
  // then takes the turn for it; none when `given_up` was raised first (it is looked at every
  // `kCancelSlice`).
  std::optional<Turn> take(const std::filesystem::path& territory,
                           const orvel_core::CancelFlag& given_up);
  // How many write tests wait for their turn now.
  std::size_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::filesystem::path> held_;  // under mutex_: the territories of the turns held
  std::size_t waiting_ = 0;                  // under mutex_
};

// What the check asks of the system; tests replace either.
struct FolderProbe {
  // Free bytes on the volume of a folder that may not exist yet.
  std::function<orvel_core::Result<std::uint64_t>(const std::filesystem::path&)> available_space;
  // Makes the new file `name` in the folder of `tree` (never through what stands there) and
  // writes `bytes` to it; true when every byte was written. A file it made but could not fill is
  // removed again.
  std::function<bool(const orvel_core::fsutil::Tree& tree, const std::string& name,
                     std::string_view bytes)>
      write_file;

  // Whose turn a write test waits for; none: it takes no turn.
  std::shared_ptr<FolderTurns> turns;
  // Raised once nobody waits for the check any more: a write test that waits for its turn then
  // gives up, finding the folder not writable.
  orvel_core::CancelFlag given_up;

  // The real file system, taking turns at `turns` when given.
  static FolderProbe system(std::shared_ptr<FolderTurns> turns = nullptr);
};

// Judges `path` for a game of `required_bytes` whose executable, when known, is `exe` (relative
// to the folder). The problems rank: not a full path, the whole drive, a protected folder, a name
// on the path longer than a file system holds (not writable, and no write test), not writable, a
// space in the path, not enough space; only the first is reported. With one of the
// first two the flags keep their starting values; with a protected folder there is no write test.
FolderCheck check_folder(std::string_view path, std::uint64_t required_bytes,
                         const std::optional<std::string>& exe,
                         const FolderProbe& probe = FolderProbe::system());

// The folders of `folder` and its parents that are not there (nothing stands at their names, not
// even a link), deepest first: what making `folder` would make. Empty when it is there.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder);

// What a check answers when its folder did not answer in time: `path` trimmed and
// `required_bytes` as `check_folder` gives them, `spaceInPath` from the path, not writable, and
// the problem "This folder didn’t answer in time. …"; every other field at its starting value.
FolderCheck unanswered_check(std::string_view path, std::uint64_t required_bytes);

// `check_folder` with `probe` on a thread of `threads`, waited for as `wait` allows: when the
// time limit passes first, `unanswered_check`; when a flag of `wait` was raised first (or the
// threads are being left), `Unanswered::Cancelled`. The check goes on alone then; its write test
// gives up if it still waits for its turn, and whatever it answers is dropped. `probe` must own
// what it uses: it may outlive the caller.
std::expected<FolderCheck, Unanswered> check_folder_within(
    FolderThreads& threads, const FolderWait& wait, std::string_view path,
    std::uint64_t required_bytes, std::optional<std::string> exe, FolderProbe probe);

// The install folder proposed for every game: `home` (none or empty: "/Users/Shared") joined with
// "Library" and "Orvel".
std::string suggested_install_dir(std::optional<std::string_view> home);

// Where the folder picker opens for `typed`, the folder given so far (trimmed of white space):
// that folder when it exists, else its nearest existing parent below the root folder, else `home`
// when it is an existing folder, else none (the picker's own choice). A `typed` that is not a
// full path counts as none given.
std::optional<std::filesystem::path> picker_start(std::string_view typed,
                                                  std::optional<std::string_view> home);

}  // namespace orvel_launcher::launcher

namespace orvel_core::json {

// The pages' form: `path` first, then the nine check keys, `problem` null when none.
template <>
struct Record<orvel_launcher::launcher::FolderCheck> {
  using T = orvel_launcher::launcher::FolderCheck;
  static constexpr std::string_view name = "FolderCheck";
  static constexpr auto fields = std::make_tuple(
      field("path", &T::path), field("freeBytes", &T::free_bytes),
      field("requiredBytes", &T::required_bytes), field("enoughSpace", &T::enough_space),
      field("writable", &T::writable), field("systemFolder", &T::system_folder),
      field("existingInstall", &T::existing_install), field("notEmpty", &T::not_empty),
      field("spaceInPath", &T::space_in_path), field("problem", &T::problem));
};

}  // namespace orvel_core::json
