#include "orvel_launcher/self_update/updater_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/platform/file_ops.h"
#include "orvel/util.h"
#include "orvel_launcher/self_update/updater.h"

namespace orvel_launcher::updater {

namespace {

namespace fs = std::filesystem;
namespace seam = orvel::platform;
using orvel_core::Error;
using orvel_core::error::IoOp;
using orvel_core::error::SystemError;
using Status = std::expected<void, std::string>;

constexpr mode_t kFolderMode = 0755;
constexpr std::size_t kRandomBytes = 8;

std::string io_text(IoOp op, const fs::path& path, int code) {
  return Error::io(op, path, SystemError::from_errno(code)).message();
}

template <class... A>
std::unexpected<std::string> fail(fmt::format_string<A...> f, A&&... a) {
  return std::unexpected(fmt::format(f, std::forward<A>(a)...));
}

// The application folder's parent and its own name, a trailing separator ignored.
struct Place {
  fs::path parent;
  std::string name;
};

Place place_of(const fs::path& app_folder) {
  fs::path p = app_folder.lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  return {p.has_parent_path() ? p.parent_path() : fs::path("."), p.filename().string()};
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string join(std::span<const std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Writes an archive's entries below the root of `tree`, which exists and is empty. Every entry's
// path is checked before anything is created for it; symbolic links are made last, once the
// whole tree is known, so none can be followed while entries are written. Everything is created
// through the root's descriptor without following a link at any part of the way, so a folder of
// the new tree swapped for a link meanwhile makes the entry fail instead of landing outside.
class Extractor {
 public:
  explicit Extractor(orvel_core::fsutil::Tree& tree) : tree_(tree), root_(tree.root()) {
    kinds_[""] = Kind::Folder;
  }

  Status extract(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return fail(text::kBadArchive, "out of memory");
    // gzip only: a broader choice would let an archive start external decompressors.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
      return fail(text::kBadArchive, error_of(a.get()));
    }
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(text::kBadArchive, error_of(a.get()));
      if (auto ok = add(a.get(), entry); !ok) return ok;
    }
    return make_links();
  }

  Status check_executable(std::string_view name) const {
    const auto found = tree_.status(name);
    if (!found || !*found || !S_ISREG((*found)->st_mode) || ((*found)->st_mode & S_IXUSR) == 0) {
      return fail(text::kNoExecutable, name);
    }
    return {};
  }

  // Flushes every folder, deepest first, so each one's entries are on disk before its parent's.
  Status flush_folders() const {
    std::vector<std::string> folders;
    for (const auto& [rel, kind] : kinds_) {
      if (kind == Kind::Folder) folders.push_back(rel);
    }
    std::ranges::sort(folders, [](const std::string& a, const std::string& b) {
      return std::ranges::count(a, '/') + !a.empty() > std::ranges::count(b, '/') + !b.empty();
    });
    for (const auto& rel : folders) {
      if (auto ok = flush_folder(rel); !ok) return ok;
    }
    return {};
  }

 private:
  enum class Kind { Folder, File, Link };

  static std::string error_of(archive* a) {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
  }

  // The entry's path relative to the root with "." and empty components dropped; refuses an
  // absolute path and any "..".
  static std::expected<std::string, std::string> relative(const char* raw) {
    const std::string_view path = raw ? raw : "";
    if (path.starts_with('/')) return fail(text::kUnsafePath, path);
    const auto parts = components(path);
    if (std::ranges::find(parts, "..") != parts.end()) return fail(text::kUnsafePath, path);
    return join(parts);
  }

  const Kind* kind_of(const std::string& rel) const {
    const auto it = kinds_.find(rel);
    return it == kinds_.end() ? nullptr : &it->second;
  }

  Status add(archive* a, archive_entry* entry) {
    auto rel = relative(archive_entry_pathname(entry));
    if (!rel) return std::unexpected(std::move(rel.error()));
    if (const char* target = archive_entry_hardlink(entry)) return hard_link(*rel, target);
    const mode_t perm = archive_entry_perm(entry) & 0777;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (const Kind* k = kind_of(*rel); k && *k == Kind::Folder) return {};
        return make_folder(*rel);
      case AE_IFREG:
        return write_file(a, *rel, perm, archive_entry_size(entry));
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (auto ok = claim(*rel); !ok) return ok;
        kinds_[*rel] = Kind::Link;
        links_.emplace_back(*rel, target ? target : "");
        return {};
      }
      default:
        return fail(text::kSpecialFile, *rel);
    }
  }

  // Makes way for a new entry `rel`: refuses a path listed before, creates the missing folders
  // above it, and refuses a file or link on the way.
  Status claim(const std::string& rel) {
    if (rel.empty() || kind_of(rel)) return fail(text::kTwice, rel.empty() ? "." : rel);
    const auto parts = components(rel);
    for (std::size_t n = 1; n < parts.size(); ++n) {
      const std::string above = join(std::span(parts).first(n));
      if (const Kind* k = kind_of(above)) {
        if (*k != Kind::Folder) return fail(text::kUnsafePath, rel);
        continue;
      }
      if (auto ok = create_folder(above); !ok) return ok;
    }
    return {};
  }

  Status create_folder(const std::string& rel) {
    if (const int rc = seam::make_folder_at(tree_.root_fd(), rel.c_str(), kFolderMode); rc != 0) {
      return std::unexpected(io_text(IoOp::CreateFolder, root_ / rel, rc));
    }
    kinds_[rel] = Kind::Folder;
    return {};
  }

  Status make_folder(const std::string& rel) {
    if (auto ok = claim(rel); !ok) return ok;
    return create_folder(rel);
  }

  Status write_file(archive* a, const std::string& rel, mode_t perm, la_int64_t size) {
    if (auto ok = claim(rel); !ok) return ok;
    kinds_[rel] = Kind::File;
    const fs::path path = root_ / rel;
    seam::FileHandle file;
    if (const int rc =
            seam::open_at(tree_.root_fd(), rel.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600, file);
        rc != 0) {
      return std::unexpected(io_text(IoOp::Create, path, rc));
    }
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    std::uint64_t end = 0;
    for (;;) {
      const int r = archive_read_data_block(a, &block, &length, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(text::kBadArchive, error_of(a));
      const auto* bytes = static_cast<const char*>(block);
      for (std::size_t done = 0; done < length;) {
        std::size_t written = 0;
        const int rc = seam::write_some_at(file.get(), bytes + done, length - done,
                                           static_cast<std::uint64_t>(offset) + done, written);
        if (rc != 0 || written == 0) {
          return std::unexpected(io_text(IoOp::Write, path, rc != 0 ? rc : EIO));
        }
        done += written;
      }
      end = std::max(end, static_cast<std::uint64_t>(offset) + length);
    }
    // A sparse file may end in a hole that no block covers.
    if (size > 0 && end < static_cast<std::uint64_t>(size)) {
      if (const int rc = seam::truncate_file(file.get(), static_cast<std::uint64_t>(size))) {
        return std::unexpected(io_text(IoOp::Write, path, rc));
      }
    }
    if (const int rc = seam::set_mode(file.get(), perm)) {
      return std::unexpected(io_text(IoOp::SetPermissions, path, rc));
    }
    if (const int rc = seam::full_flush(file.get())) {
      return std::unexpected(io_text(IoOp::Flush, path, rc));
    }
    if (const int rc = file.close()) return std::unexpected(io_text(IoOp::Write, path, rc));
    return {};
  }

  // A hard link may only name a regular file the archive wrote before it.
  Status hard_link(const std::string& rel, const char* raw_target) {
    const auto target = relative(raw_target);
    if (!target) return fail(text::kLinkLeaves, rel);
    if (const Kind* k = kind_of(*target); !k || *k != Kind::File) {
      return fail(text::kLinkLeaves, rel);
    }
    if (auto ok = claim(rel); !ok) return ok;
    kinds_[rel] = Kind::File;
    if (const int rc =
            seam::link_at(tree_.root_fd(), target->c_str(), tree_.root_fd(), rel.c_str())) {
      return std::unexpected(io_text(IoOp::Create, root_ / rel, rc));
    }
    return {};
  }

  // A link's target, read from the link's folder, must stay inside the root and may not pass
  // through another link (whose own target would then decide where it leads).
  bool stays_inside(const std::string& rel, std::string_view target) const {
    if (target.empty() || target.starts_with('/')) return false;
    auto parts = components(rel);
    parts.pop_back();
    for (const auto part : components(target)) {
      if (const Kind* k = kind_of(join(parts)); k && *k == Kind::Link) return false;
      if (part != "..") {
        parts.push_back(part);
      } else if (parts.empty()) {
        return false;
      } else {
        parts.pop_back();
      }
    }
    return true;
  }

  Status make_links() {
    for (const auto& [rel, target] : links_) {
      if (!stays_inside(rel, target)) return fail(text::kLinkLeaves, rel);
    }
    for (const auto& [rel, target] : links_) {
      if (const int rc = seam::symlink_at(target.c_str(), tree_.root_fd(), rel.c_str())) {
        return std::unexpected(io_text(IoOp::Create, root_ / rel, rc));
      }
    }
    return {};
  }

  Status flush_folder(const std::string& rel) const {
    seam::FileHandle folder;
    int rc = seam::open_folder_at(tree_.root_fd(), rel.c_str(), folder);
    if (rc == 0) rc = seam::full_flush(folder.get());
    if (rc != 0)
      return std::unexpected(io_text(IoOp::Flush, rel.empty() ? root_ : root_ / rel, rc));
    return {};
  }

  orvel_core::fsutil::Tree& tree_;
  fs::path root_;
  std::map<std::string, Kind> kinds_;
  std::vector<std::pair<std::string, std::string>> links_;
};

// Removes the folder `name` of `parent` with everything in it, never following a link; a
// failure is logged.
void discard(orvel_core::fsutil::Tree& parent, const std::string& name) {
  if (auto removed = parent.remove_tree(name); !removed) {
    orvel_core::log::warn(text::kLogTarget, "{}", removed.error().message());
  }
}

}  // namespace

std::expected<InstallLock, std::string> InstallLock::try_acquire(const fs::path& app_folder) {
  const fs::path parent = place_of(app_folder).parent;
  // The folder the launcher is installed in is the user's: it is opened as named, once.
  auto folder = orvel_core::fsutil::Tree::open(parent, IoOp::Open);
  if (!folder) return std::unexpected(folder.error().message());
  if (const int rc = seam::lock_exclusive(folder->root_fd())) {
    if (rc == EWOULDBLOCK) return std::unexpected(std::string(text::kAlreadyInstalling));
    return std::unexpected(io_text(IoOp::Lock, parent, rc));
  }
  return InstallLock(std::move(*folder));
}

// The archive is extracted into a temporary sibling on the same file system and every file and
// folder of it flushed, so the swap (one step) only ever exposes a complete, durable launcher;
// the old folder, now under the temporary name, is removed last.
std::expected<void, std::string> install_archive(std::span<const std::uint8_t> archive,
                                                 const fs::path& app_folder,
                                                 std::string_view executable_name,
                                                 const InstallLock& lock) {
  const Place place = place_of(app_folder);
  // The folder the lock holds, never its path again. The extraction folder is made in it, opened
  // once, and everything below reached through that descriptor.
  auto parent = lock.parent().clone();
  if (!parent) return std::unexpected(parent.error().message());
  if (const auto found = parent->status(place.name);
      !found || !*found || !S_ISDIR((*found)->st_mode)) {
    return fail(text::kNotAFolder, app_folder.string());
  }
  const auto hex = orvel_core::random_hex(kRandomBytes);
  if (!hex) return std::unexpected(hex.error().message());
  const std::string temporary_name = fmt::format(".{}{}{}", place.name, kTemporaryInfix, *hex);
  const fs::path temporary = place.parent / temporary_name;
  if (const int rc = seam::make_folder_at(parent->root_fd(), temporary_name.c_str(), kFolderMode);
      rc != 0) {
    return std::unexpected(io_text(IoOp::CreateFolder, temporary, rc));
  }
  // Opened through the parent's descriptor: a link swapped in at its name meanwhile is refused.
  auto tree = parent->subtree(temporary_name);
  Status ready = tree ? Status{} : std::unexpected(tree.error().message());
  if (ready) {
    Extractor extractor(*tree);
    ready = extractor.extract(archive);
    if (ready) ready = extractor.check_executable(executable_name);
    if (ready) ready = extractor.flush_folders();
  }
  if (ready) {
    if (const int rc = seam::exchange_at(parent->root_fd(), temporary_name.c_str(),
                                         parent->root_fd(), place.name.c_str());
        rc != 0) {
      ready = std::unexpected(io_text(IoOp::Replace, app_folder, rc));
    }
  }
  if (!ready) {
    discard(*parent, temporary_name);
    return ready;
  }

  // The new launcher is in place; what follows only tidies up.
  if (auto flushed = parent->flush(""); !flushed) {
    orvel_core::log::warn(text::kLogTarget, "{}", flushed.error().message());
  }
  discard(*parent, temporary_name);
  return {};
}

std::size_t remove_leftovers(const fs::path& app_folder) {
  const auto lock = InstallLock::try_acquire(app_folder);
  if (!lock) return 0;
  const Place place = place_of(app_folder);
  auto parent = lock->parent().clone();
  if (!parent) return 0;
  auto names = parent->list("");
  if (!names) return 0;
  const std::string prefix = fmt::format(".{}{}", place.name, kTemporaryInfix);
  std::size_t removed = 0;
  for (const auto& name : *names) {
    if (!name.starts_with(prefix)) continue;
    if (auto ok = parent->remove_tree(name); ok) {
      ++removed;
    } else {
      orvel_core::log::warn(text::kLogTarget, "{}", ok.error().message());
    }
  }
  return removed;
}

}  // namespace orvel_launcher::updater
