// Commit, apply and recovery of the applier module.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "orvel/applier.h"
#include "orvel/fsutil.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel/platform/file_ops.h"
#include "orvel/util.h"

// The journal's file form, read and written by `parse_journal` and `render_journal` alone.
template <>
struct orvel_core::json::Record<orvel_core::applier::Journal> {
  using T = orvel_core::applier::Journal;
  static constexpr std::string_view name = "Journal";
  static constexpr auto fields =
      std::make_tuple(field("buildId", &T::build_id), field("channel", &T::channel),
                      field("moves", &T::moves), field("deletes", &T::deletes));
};

namespace orvel_core::applier {

namespace fs = std::filesystem;
using error::IoOp;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool status_readable(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path is a folder, or one of its ancestors is a file.
bool replaced_by_new_type(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return errno == ENOTDIR;
}

// The folders above a relative path, deepest first: a/b/c.dat gives a/b, then a.
std::vector<std::string_view> ancestors(std::string_view rel) {
  std::vector<std::string_view> out;
  for (auto slash = rel.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = rel.rfind('/', slash - 1)) {
    out.push_back(rel.substr(0, slash));
  }
  return out;
}

// The folders that hold `rel` and its ancestors below `base`, `base` included.
void add_folders_of(std::set<fs::path>& out, const fs::path& base, std::string_view rel) {
  out.insert(base);
  for (auto folder : ancestors(rel))
    out.insert(paths::to_native(base, folder));
}

// Flushes each folder; the first failure ends it.
Status flush_folders(const std::set<fs::path>& folders) {
  for (const auto& folder : folders) {
    if (auto ok = fsutil::flush_folder(folder); !ok) return ok;
  }
  return {};
}

// A move failed because the old build has a file where the new one needs a folder, or a folder
// where it needs a file.
bool is_type_conflict(const Error& e) {
  const auto* io = e.as<error::Io>();
  if (io == nullptr) return false;
  switch (io->source.os_code) {
    case EISDIR:
    case ENOTDIR:
    case ENOTEMPTY:
    case EEXIST:
      return true;
    default:
      return false;
  }
}

// One run of `apply` over one journal.
class Applier {
 public:
  Applier(const install::Installation& installation, const fs::path& staging,
          const Journal& journal, const model::Manifest& manifest)
      : installation_(installation),
        root_(installation.root()),
        files_(staging / text::kFilesFolder),
        journal_(journal),
        manifest_(manifest) {
    for (const auto& f : manifest.files) {
      std::string lower = paths::lower_case(f.path);
      for (auto folder : ancestors(lower))
        keep_folders_.emplace(folder);
      file_paths_.insert(std::move(lower));
    }
    for (const auto& d : manifest.dirs)
      keep_folders_.insert(paths::lower_case(d));
  }

  Status moves() {
    for (const auto& rel : journal_.moves) {
      if (auto ok = paths::validate_rel(rel); !ok) return ok;
      // Counted even when an earlier apply moved it: that move may not be durable yet.
      add_folders_of(touched_, root_, rel);
      const fs::path source = paths::to_native(files_, rel);
      const fs::path target = paths::to_native(root_, rel);
      if (!status_readable(source)) {
        if (moved_earlier(rel, target)) continue;  // by an earlier, interrupted apply
        return std::unexpected(Error::invalid(fmt::format(text::kDataMissing, rel)));
      }
      Status moved = move(source, target, rel);
      if (!moved && !deletes_done_ && is_type_conflict(moved.error())) {
        // The old build's files may stand where this one needs a folder or a file; the deletes
        // are safe to carry out early (and again later), and nothing of the user's is removed.
        if (auto ok = deletes(); !ok) return ok;
        moved = move(source, target, rel);
      }
      if (!moved) return moved;
    }
    return {};
  }

  Status deletes() {
    deletes_done_ = true;
    for (const auto& rel : journal_.deletes) {
      if (auto ok = paths::validate_rel(rel); !ok) return ok;
      if (file_paths_.contains(paths::lower_case(rel))) continue;
      add_folders_of(touched_, root_, rel);
      // Below a symbolic link the old file is not there: its path leads out of the folder.
      if (!fsutil::check_no_links(root_, rel, false, IoOp::Delete)) continue;
      const fs::path target = paths::to_native(root_, rel);
      // After a change of type the path may now be a folder of the new build, or lie below one
      // of its files: either way the old file is gone already.
      if (replaced_by_new_type(target)) continue;
      if (auto ok = fsutil::remove_file_retry(target); !ok) return ok;
      for (auto folder : ancestors(rel)) {
        if (keep_folders_.contains(paths::lower_case(folder))) break;
        if (orvel::platform::remove_folder(paths::to_native(root_, folder).c_str()) != 0) break;
      }
    }
    return {};
  }

  Status finish(std::span<const std::uint8_t> manifest_bytes) {
    for (const auto& d : manifest_.dirs) {
      add_folders_of(touched_, root_, d);
      if (auto ok = fsutil::check_no_links(root_, d, true, IoOp::CreateFolder); !ok) return ok;
      if (auto ok = fsutil::create_folders(paths::to_native(root_, d)); !ok) return ok;
    }
    for (const auto& f : manifest_.files) {
      if (!f.x) continue;
      if (auto ok = fsutil::set_executable(paths::to_native(root_, f.path)); !ok) return ok;
    }
    install::InstallState state;
    state.schema = 1;
    state.game_id = manifest_.game_id;
    state.build_id = manifest_.build_id;
    state.version = manifest_.version;
    state.channel = journal_.channel;
    state.updated_at = now_rfc3339();
    for (const auto& f : manifest_.files) {
      if (auto stamp = install::stamp_of(paths::to_native(root_, f.path))) {
        state.stamps.insert_or_assign(f.path, *stamp);
      }
    }
    if (auto ok = install::Installation(root_).write_installed(manifest_bytes, state); !ok) {
      return ok;
    }
    touched_.insert(installation_.state_dir());
    return {};
  }

  // Makes every rename, deletion and new folder of this apply durable: the journal may go only
  // once a power cut can no longer take any of them back.
  Status flush() const { return flush_folders(touched_); }

 private:
  // A symbolic link where the build needs a folder is a type conflict, never followed.
  Status move(const fs::path& source, const fs::path& target, std::string_view rel) const {
    if (auto ok = fsutil::check_no_links(root_, rel, false, IoOp::Replace); !ok) return ok;
    if (auto ok = fsutil::create_folders(target.parent_path()); !ok) return ok;
    return fsutil::rename_replace(source, target);
  }

  // True when `target` holds what the staged file of `rel` held: a regular file of the build's
  // size that is not the old build's file as the install state recorded it (a staged file that
  // vanished must not leave the old content standing under the new build's name).
  bool moved_earlier(const std::string& rel, const fs::path& target) {
    const auto stamp = install::stamp_of(target);
    const model::ManifestFile* file = manifest_.find_file(rel);
    if (!stamp || !is_regular(target) || file == nullptr || stamp->size != file->size) {
      return false;
    }
    if (!old_stamps_) {
      old_stamps_.emplace();
      // A state of this very build was written by the apply being repeated: all moves were done.
      auto state = installation_.read_state();
      if (state && *state && (*state)->build_id != manifest_.build_id) {
        for (const auto& [path, recorded] : (*state)->stamps)
          old_stamps_->insert_or_assign(paths::lower_case(path), recorded);
      }
    }
    const auto old = old_stamps_->find(paths::lower_case(rel));
    return old == old_stamps_->end() || old->second != *stamp;
  }

  const install::Installation& installation_;
  fs::path root_;
  fs::path files_;
  const Journal& journal_;
  const model::Manifest& manifest_;
  std::unordered_set<std::string> file_paths_;    // lower-cased
  std::unordered_set<std::string> keep_folders_;  // lower-cased
  bool deletes_done_ = false;
  std::set<fs::path> touched_;  // folders whose entries this apply changed
  // The old build's stamps by lower-cased path; read when first needed.
  std::optional<std::unordered_map<std::string, install::FileStamp>> old_stamps_;
};

// The first staging folder, in listing order, that holds a journal; none when there is no staging
// folder at all. A staging folder or a journal's place that cannot be looked at is an error: an
// interrupted update may hide behind it.
// Errors: `Io` "read" with the path that could not be read.
Result<std::optional<fs::path>> find_journal_folder(const fs::path& staging_root) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(staging_root.c_str()));
  if (!dir) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(Error::io_errno(IoOp::Read, staging_root));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(Error::io_errno(IoOp::Read, staging_root));
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path journal = staging_root / name / text::kJournalFile;
    struct stat st;
    if (::lstat(journal.c_str(), &st) == 0) return staging_root / name;
    // No journal there, or the entry is no folder (a stray file).
    if (errno != ENOENT && errno != ENOTDIR) {
      return std::unexpected(Error::io_errno(IoOp::Read, journal));
    }
  }
}

}  // namespace

std::string render_journal(const Journal& journal) {
  return json::to_json(journal, json::Style::Pretty);
}

Result<Journal> parse_journal(std::string_view text) {
  auto journal = json::from_json<Journal>(text);
  if (!journal) return std::unexpected(Error::invalid(fmt::format(text::kJson, journal.error())));
  return std::move(*journal);
}

Status apply(const install::Installation& installation, const fs::path& staging,
             const Journal& journal, const model::Manifest& manifest,
             std::span<const std::uint8_t> manifest_bytes, progress::Tracker& tracker) {
  tracker.set_phase(progress::Phase::Finalizing);
  Applier applier(installation, staging, journal, manifest);
  if (auto ok = applier.moves(); !ok) return ok;
  if (auto ok = applier.deletes(); !ok) return ok;
  if (auto ok = applier.finish(manifest_bytes); !ok) return ok;
  if (auto ok = applier.flush(); !ok) return ok;
  (void)fsutil::remove_file_retry(staging / text::kJournalFile);
  (void)fsutil::remove_tree(staging);
  return {};
}

Status commit(const install::Installation& installation, const planner::Plan& plan,
              std::string_view channel, progress::Tracker& tracker) {
  const model::Manifest& manifest = *plan.manifest;
  const fs::path staging = installation.staging_dir(manifest.build_id);
  const fs::path files = staging / text::kFilesFolder;
  Journal journal{manifest.build_id, std::string(channel), {}, plan.deletes};
  journal.moves.reserve(plan.files.size());
  std::set<fs::path> staged_folders;
  for (const auto& planned : plan.files) {
    const model::ManifestFile& file = manifest.files[planned.index];
    add_folders_of(staged_folders, files, file.path);
    struct stat st;
    if (::stat(paths::to_native(files, file.path).c_str(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) != file.size) {
      return std::unexpected(Error::invalid(fmt::format(text::kStagingIncomplete, file.path)));
    }
    journal.moves.push_back(file.path);
  }
  // The staged files' names must outlast a power cut before a journal points at them, and the
  // journal's own name before the first move.
  if (auto ok = flush_folders(staged_folders); !ok) return ok;
  const auto& raw = *plan.manifest_bytes;
  if (auto ok = fsutil::write_atomic(staging / text::kManifestFile, raw); !ok) return ok;
  if (auto ok = fsutil::write_atomic(staging / text::kJournalFile, render_journal(journal)); !ok) {
    return ok;
  }
  if (auto ok = flush_folders(
          {staging, staging.parent_path(), installation.state_dir(), installation.root()});
      !ok) {
    return ok;
  }
  return apply(installation, staging, journal, manifest, raw, tracker);
}

Status recover(const install::Installation& installation, Stuck stuck) {
  auto found = find_journal_folder(installation.state_dir() / install::kStagingFolder);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& folder = *found;
  if (!folder) return {};
  std::string build_id = error::utf8_lossy(folder->filename().native());

  // Every failure that can never go away by itself ends up here: with `GiveUp` the journal is
  // dropped so that the repair job can check every file again.
  auto stuck_on = [&](Error e) -> Status {
    if (stuck == Stuck::Fail) return std::unexpected(std::move(e));
    if (auto ok = fsutil::remove_tree(*folder / text::kJournalFile); !ok) return ok;
    (void)fsutil::remove_tree(*folder);
    log::warn(text::kLogTarget, text::kGivingUp, build_id, e.message());
    return {};
  };

  auto journal_text = fsutil::read_file(*folder / text::kJournalFile);
  if (!journal_text) return stuck_on(std::move(journal_text.error()));
  auto journal = parse_journal(*journal_text);
  if (!journal) return stuck_on(std::move(journal.error()));
  build_id = journal->build_id;
  auto raw = fsutil::read_file(*folder / text::kManifestFile);
  if (!raw) return stuck_on(std::move(raw.error()));
  auto manifest = model::Manifest::decode(bytes_of(*raw));
  if (!manifest) return stuck_on(std::move(manifest.error()));

  log::info(text::kLogTarget, text::kFinishing, journal->build_id);
  progress::Tracker tracker(progress::JobKind::Update);
  Status applied = apply(installation, *folder, *journal, *manifest, bytes_of(*raw), tracker);
  if (!applied) return stuck_on(std::move(applied.error()));
  return applied;
}

}  // namespace orvel_core::applier
