#include "orvel_launcher/game/folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "orvel/util.h"
#include "orvel_launcher/base/format_size.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
namespace platform = orvel::platform;

// How often the write test makes a file of a new name before it judges the folder not writable:
// a name already taken (something planted there, or left behind) is never written through.
constexpr int kWriteTestTries = 3;
constexpr std::size_t kWriteTestRandomBytes = 8;

constexpr std::array<std::string_view, 7> kSystemFolders = {
    "/System", "/usr", "/bin", "/sbin", "/private", "/Library", "/Applications"};

// A name of the path longer than the file system keeps (NAME_MAX bytes): the write test would
// fail on it, and "can't write" would send the user looking for a permission that is not wrong.
bool has_too_long_name(const fs::path& p) {
  for (const auto& part : p)
    if (part.native().size() > NAME_MAX) return true;
  return false;
}

// "/" however it is spelled ("/.", "//"): nothing but the root directory.
bool is_drive_root(const fs::path& p) {
  for (const auto& part : p.relative_path()) {
    if (!part.empty() && part != ".") return false;
  }
  return true;
}

bool is_system_folder(std::string_view path) {
  for (const std::string_view s : kSystemFolders) {
    if (path == s || (path.starts_with(s) && path.size() > s.size() && path[s.size()] == '/'))
      return true;
  }
  return false;
}

// The folder below the checked one as far as it exists, seen through its door: `rel` a regular
// file there (no link followed), or the folder holding any entry.
bool is_file(orvel_core::fsutil::Tree* tree, std::string_view rel) {
  if (tree == nullptr) return false;
  const auto found = tree->status(rel);
  return found && *found && S_ISREG((*found)->st_mode);
}

bool has_entry(orvel_core::fsutil::Tree* tree) {
  if (tree == nullptr) return false;
  const auto names = tree->list("");
  return names && !names->empty();
}

// Only a file it makes itself: whatever stood at the name (a link to a file outside the folder)
// is never opened, let alone truncated. A file it made but could not fill goes again.
bool write_whole_file(const orvel_core::fsutil::Tree& tree, const std::string& name,
                      std::string_view bytes) {
  platform::FileHandle handle;
  if (platform::open_at(tree.root_fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL,
                        orvel_core::fsutil::kFileMode, handle) != 0) {
    return false;
  }
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (platform::write_some(handle.get(), bytes.data(), bytes.size(), written) != 0 ||
        written == 0) {
      handle.reset();
      (void)platform::remove_file_at(tree.root_fd(), name.c_str());
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// The nearest folder of `folder` that stands (a link at or above it followed: the user's own
// set-up) and the names of the folders missing below it, outermost first; none when the missing
// part leads back above that folder ("..").
std::optional<std::pair<fs::path, std::vector<std::string>>> split_missing(const fs::path& folder) {
  std::vector<std::string> tail;  // innermost first
  fs::path p = folder;
  std::error_code ec;
  while (fs::symlink_status(p, ec).type() == fs::file_type::not_found && p != p.parent_path()) {
    tail.push_back(p.filename().native());
    p = p.parent_path();
  }
  std::vector<std::string> names;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    if (*it != "..") {
      names.push_back(*it);
    } else if (names.empty()) {
      return std::nullopt;
    } else {
      names.pop_back();
    }
  }
  return std::pair{std::move(p), std::move(names)};
}

// The names of a full path's folders, "." and ".." resolved by name and empty parts left out.
std::vector<fs::path> folder_names(const fs::path& path) {
  std::vector<fs::path> names;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty() && part != "/") names.push_back(part);
  }
  return names;
}

// True when `inner` is `outer` or a folder below it, by their names.
bool within(const fs::path& inner, const fs::path& outer) {
  const auto in = folder_names(inner);
  const auto out = folder_names(outer);
  return in.size() >= out.size() && std::equal(out.begin(), out.end(), in.begin());
}

// How often a write test takes its turn again because a folder above its territory went away
// while it waited (another check's clean-up), before it goes on with the turn it has.
constexpr int kTurnTries = 4;

// Creates the folder with its missing parents, writes and deletes a test file of its own, and
// removes the folders it created, deepest first, each only when it is empty again. The folders
// are made and removed through the door of the nearest one that stands, so a link planted in
// their place meanwhile is never followed.
bool write_test(const fs::path& folder, const FolderProbe& probe) {
  std::optional<FolderTurns::Turn> turn;
  if (probe.turns) {
    std::vector<fs::path> missing = missing_folders(folder);
    for (int tries = 1;; ++tries) {
      const fs::path territory = missing.empty() ? folder : missing.back();
      auto taken = probe.turns->take(territory, probe.given_up);
      if (!taken) return false;
      turn.emplace(std::move(*taken));
      // What the turn covers is read again: while it waited, a folder it would have found may
      // have gone with the clean-up of the check it waited for.
      missing = missing_folders(folder);
      if (missing.empty() || within(missing.back(), territory) || tries == kTurnTries) break;
      turn.reset();
    }
  }
  const auto split = split_missing(folder);
  if (!split) return false;
  auto above = orvel_core::fsutil::Tree::open(split->first, orvel_core::error::IoOp::Open);
  if (!above) return false;
  const std::vector<std::string>& missing = split->second;
  const auto made = [&](std::size_t n) {
    std::string rel;
    for (std::size_t i = 0; i < n; ++i)
      rel += (i == 0 ? "" : "/") + missing[i];
    return rel;
  };
  bool writable = false;
  if (auto tree = missing.empty() ? above->clone() : above->subtree(made(missing.size()), true)) {
    for (int tries = 0; tries < kWriteTestTries && !writable; ++tries) {
      const auto digits = orvel_core::random_hex(kWriteTestRandomBytes);
      if (!digits) continue;
      const std::string name = fmt::format(kWriteTestFile, ::getpid(), *digits);
      writable = probe.write_file(*tree, name, "ok");
      if (writable) (void)tree->remove_file(name);
    }
  }
  for (std::size_t n = missing.size(); n > 0; --n)
    (void)above->remove_empty_folder(made(n));
  return writable;
}

}  // namespace

FolderTurns::Turn::~Turn() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lock(owner_->mutex_);
    auto& held = owner_->held_;
    if (const auto it = std::ranges::find(held, territory_); it != held.end()) held.erase(it);
  }
  owner_->freed_.notify_all();
}

std::optional<FolderTurns::Turn> FolderTurns::take(const fs::path& territory,
                                                   const orvel_core::CancelFlag& given_up) {
  std::unique_lock lock(mutex_);
  const auto meets = [&] {
    return std::ranges::any_of(held_, [&](const fs::path& other) {
      return within(territory, other) || within(other, territory);
    });
  };
  ++waiting_;
  // A release wakes the wait at once; a raised flag has nothing to notify, so it is looked at
  // between slices.
  while (meets() && !given_up.is_raised())
    freed_.wait_for(lock, orvel_core::remote::kCancelSlice);
  --waiting_;
  if (meets()) return std::nullopt;
  held_.push_back(territory);
  return Turn(this, territory);
}

std::size_t FolderTurns::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

FolderProbe FolderProbe::system(std::shared_ptr<FolderTurns> turns) {
  return {[](const fs::path& p) { return orvel_core::fsutil::available_space(p); },
          write_whole_file,
          std::move(turns),
          {}};
}

FolderCheck check_folder(std::string_view path, std::uint64_t required_bytes,
                         const std::optional<std::string>& exe, const FolderProbe& probe) {
  FolderCheck c;
  c.path = std::string(orvel_core::fsutil::trim_unicode_space(path));
  c.required_bytes = required_bytes;
  c.space_in_path = c.path.find(' ') != std::string::npos;
  if (!c.path.starts_with('/')) {
    c.problem = std::string(text::kFullPath);
    return c;
  }
  const fs::path folder(c.path);
  if (is_drive_root(folder)) {
    c.problem = std::string(text::kWholeDrive);
    return c;
  }
  c.system_folder = is_system_folder(c.path);
  if (auto free = probe.available_space(folder)) c.free_bytes = *free;
  {
    auto opened = orvel_core::fsutil::Tree::open(folder, orvel_core::error::IoOp::Read);
    orvel_core::fsutil::Tree* tree = opened ? &*opened : nullptr;
    c.existing_install = is_file(tree, orvel_core::install::kStateFileRel) ||
                         (exe && orvel_core::paths::validate_rel(*exe) && is_file(tree, *exe));
    c.not_empty = !c.existing_install && has_entry(tree);
  }
  std::uint64_t needed = required_bytes + kSpaceMargin;
  if (needed < required_bytes) needed = std::numeric_limits<std::uint64_t>::max();
  c.enough_space = c.existing_install || required_bytes == 0 || c.free_bytes >= needed;

  if (c.system_folder) {
    c.problem = std::string(text::kSystemFolder);
    return c;
  }
  if (has_too_long_name(folder)) {
    c.problem = std::string(text::kNameTooLong);
    return c;
  }
  c.writable = write_test(folder, probe);
  if (!c.writable) {
    c.problem = std::string(text::kNotWritable);
  } else if (c.space_in_path) {
    c.problem = std::string(text::kSpaceInPath);
  } else if (!c.enough_space) {
    c.problem =
        fmt::format(text::kNotEnoughSpace, format_size(required_bytes), format_size(c.free_bytes));
  }
  return c;
}

std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path p = folder;; p = p.parent_path()) {
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (status.type() != fs::file_type::not_found) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  return missing;
}

FolderCheck unanswered_check(std::string_view path, std::uint64_t required_bytes) {
  FolderCheck c;
  c.path = std::string(orvel_core::fsutil::trim_unicode_space(path));
  c.required_bytes = required_bytes;
  c.space_in_path = c.path.find(' ') != std::string::npos;
  c.problem = std::string(text::kNoAnswer);
  return c;
}

std::expected<FolderCheck, Unanswered> check_folder_within(
    FolderThreads& threads, const FolderWait& wait, std::string_view path,
    std::uint64_t required_bytes, std::optional<std::string> exe, FolderProbe probe) {
  auto checked = threads.run<FolderCheck>(
      [path = std::string(path), required_bytes, exe = std::move(exe),
       probe = std::move(probe)](const orvel_core::CancelFlag& given_up) mutable {
        probe.given_up = given_up;
        return check_folder(path, required_bytes, exe, probe);
      },
      wait);
  if (!checked && checked.error() == Unanswered::TimedOut)
    return unanswered_check(path, required_bytes);
  return checked;
}

std::string suggested_install_dir(std::optional<std::string_view> home) {
  const fs::path base = home && !home->empty() ? fs::path(*home) : fs::path("/Users/Shared");
  return orvel_core::error::utf8_lossy((base / "Library" / "Orvel").native());
}

std::optional<fs::path> picker_start(std::string_view typed, std::optional<std::string_view> home) {
  const std::string_view given = orvel_core::fsutil::trim_unicode_space(typed);
  std::error_code ec;
  if (given.starts_with('/')) {
    // The root folder is no place to install into (`check_folder` refuses it), so a picker
    // opened there only invites a second try.
    for (fs::path at = fs::path(given).lexically_normal(); at != at.parent_path();
         at = at.parent_path()) {
      if (fs::is_directory(at, ec)) return at;
    }
  }
  if (home && !home->empty() && fs::is_directory(fs::path(*home), ec)) return fs::path(*home);
  return std::nullopt;
}

}  // namespace orvel_launcher::launcher
