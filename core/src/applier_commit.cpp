// Commit, apply and recovery of the applier module.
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

// The folders above a relative path, deepest first: a/b/c.dat gives a/b, then a.
std::vector<std::string_view> ancestors(std::string_view rel) {
  std::vector<std::string_view> out;
  for (auto slash = rel.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = rel.rfind('/', slash - 1)) {
    out.push_back(rel.substr(0, slash));
  }
  return out;
}

// `rel` below the folder `base`, itself given relative to the install root ("" for the root).
std::string below(std::string_view base, std::string_view rel) {
  if (base.empty()) return std::string(rel);
  if (rel.empty()) return std::string(base);
  return fmt::format("{}/{}", base, rel);
}

// Where `path` (the install root or below it) lies relative to the root `root`.
std::string rel_to_root(const fs::path& root, const fs::path& path) {
  const std::string rel = path.lexically_relative(root).generic_string();
  return rel == "." ? std::string() : rel;
}

// The folders that hold `rel` and its ancestors below `base`, `base` included (all relative to
// the install root).
void add_folders_of(std::set<std::string>& out, std::string_view base, std::string_view rel) {
  out.insert(std::string(base));
  for (auto folder : ancestors(rel))
    out.insert(below(base, folder));
}

// Flushes each folder below the tree's root; the first failure ends it.
Status flush_folders(fsutil::Tree& tree, const std::set<std::string>& folders) {
  for (const auto& folder : folders) {
    if (auto ok = tree.flush(folder); !ok) return ok;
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

// One run of `apply` over one journal. Every change below the install root is made relative to
// folder descriptors opened from the root without following links (fsutil::Tree): the staged
// files are reached through one tree, the game's files through another.
class Applier {
 public:
  Applier(const install::Installation& installation, const fs::path& staging,
          const Journal& journal, const model::Manifest& manifest, fsutil::Tree files,
          fsutil::Tree game)
      : installation_(installation),
        root_(installation.root()),
        files_(below(rel_to_root(root_, staging), text::kFilesFolder)),
        journal_(journal),
        manifest_(manifest),
        staged_(std::move(files)),
        game_(std::move(game)) {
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
      add_folders_of(touched_, "", rel);
      const std::string source = below(files_, rel);
      // Tried first: a staged file is there on every move but those a repeated apply finds done,
      // so only a failed move looks at what its place holds.
      Status moved = game_.move(staged_, source, rel);
      if (moved) continue;
      auto staged = staged_.status(source);
      if (!staged) return std::unexpected(std::move(staged.error()));
      if (!*staged) {
        if (moved_earlier(rel)) continue;  // by an earlier apply
        return std::unexpected(Error::invalid(fmt::format(text::kDataMissing, rel)));
      }
      // A symbolic link where the build needs a folder is a type conflict, never followed.
      if (!deletes_done_ && is_type_conflict(moved.error())) {
        // The old build's files may stand where this one needs a folder or a file; the deletes
        // are safe to carry out early (and again later), and nothing of the user's is removed.
        if (auto ok = deletes(); !ok) return ok;
        moved = game_.move(staged_, source, rel);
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
      // After a change of type the path may now be a folder of the new build: the old file is
      // gone already. Below one of the new build's files, or below a symbolic link (its path
      // leads out of the folder), it cannot be reached and counts as deleted. Beyond a mount
      // point it stays where it is, with everything on the other disk.
      auto found = game_.status(rel);
      if (!found && fsutil::crosses_mount(found.error())) {
        const auto* io = found.error().as<error::Io>();
        if (mounts_left_.insert(io->path).second) {
          log::warn(text::kLogTarget, fsutil::kLeftMounted, io->path);
        }
        continue;
      }
      add_folders_of(touched_, "", rel);
      if (!found) return std::unexpected(std::move(found.error()));
      if (*found && S_ISDIR((*found)->st_mode)) continue;
      if (auto ok = game_.remove_file(rel); !ok) return ok;
      for (auto folder : ancestors(rel)) {
        if (keep_folders_.contains(paths::lower_case(folder))) break;
        if (!game_.remove_empty_folder(folder)) break;
      }
    }
    return {};
  }

  // The build's folders and executable bits; answers the install state with a stamp of every
  // file, which `record` writes once `flush` has made the changes durable.
  Result<install::InstallState> finish() {
    for (const auto& d : manifest_.dirs) {
      add_folders_of(touched_, "", d);
      if (auto ok = game_.folder(d, IoOp::CreateFolder, true); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    for (const auto& f : manifest_.files) {
      if (!f.x) continue;
      if (auto ok = game_.set_executable(f.path); !ok)
        return std::unexpected(std::move(ok.error()));
    }
    install::InstallState state;
    state.schema = 1;
    state.game_id = manifest_.game_id;
    state.build_id = manifest_.build_id;
    state.version = manifest_.version;
    state.channel = journal_.channel;
    state.updated_at = now_rfc3339();
    for (const auto& f : manifest_.files) {
      if (auto found = game_.status(f.path); found && *found) {
        state.stamps.insert_or_assign(f.path, install::stamp_of(**found));
      }
    }
    return state;
  }

  // Makes every rename, deletion and new folder of this apply durable: the install state may
  // say the build is in place, and the journal go, only once a power cut can no longer take any
  // of them back.
  Status flush() { return flush_folders(game_, touched_); }

  // Writes the install state durably (`write_installed`), through the job's own door.
  Status record(std::span<const std::uint8_t> manifest_bytes, const install::InstallState& state) {
    return installation_.write_installed(manifest_bytes, state);
  }

  // Removes the journal, then the staging folder; failures are ignored (a journal left behind is
  // finished again harmlessly).
  void remove_staging(const fs::path& staging) {
    const std::string rel = rel_to_root(root_, staging);
    (void)game_.remove_file(below(rel, text::kJournalFile));
    (void)game_.remove_tree(rel);
  }

 private:
  // True when `target` holds what the staged file of `rel` held: a regular file of the build's
  // size that is not the old build's file as the install state recorded it (a staged file that
  // vanished must not leave the old content standing under the new build's name).
  bool moved_earlier(const std::string& rel) {
    const auto found = game_.status(rel);
    const model::ManifestFile* file = manifest_.find_file(rel);
    if (!found || !*found || !S_ISREG((*found)->st_mode) || file == nullptr) return false;
    const install::FileStamp stamp = install::stamp_of(**found);
    if (stamp.size != file->size) return false;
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
    return old == old_stamps_->end() || old->second != stamp;
  }

  const install::Installation& installation_;
  fs::path root_;
  std::string files_;  // the staged files' folder, relative to the root
  const Journal& journal_;
  const model::Manifest& manifest_;
  fsutil::Tree staged_;
  fsutil::Tree game_;
  std::unordered_set<std::string> file_paths_;    // lower-cased
  std::unordered_set<std::string> keep_folders_;  // lower-cased
  bool deletes_done_ = false;
  std::set<std::string> touched_;      // folders whose entries this apply changed, below the root
  std::set<std::string> mounts_left_;  // mount points the deletes left, as the log named them
  // The old build's stamps by lower-cased path; read when first needed.
  std::optional<std::unordered_map<std::string, install::FileStamp>> old_stamps_;
};

// The first staging folder, in listing order, that holds a journal, relative to the install
// root; none when there is no staging folder at all. A staging folder or a journal's place that
// cannot be looked at is an error: an interrupted update may hide behind it, and so may a link
// where the staging folder should be.
// Errors: `Io` "read" with the path that could not be read.
Result<std::optional<std::string>> find_journal_folder(fsutil::Tree& tree) {
  const std::string staging_root(install::kStagingRel);
  auto names = tree.list(staging_root);
  if (!names) {
    const auto* io = names.error().as<error::Io>();
    if (io != nullptr && io->source.os_code == ENOENT) return std::nullopt;
    return std::unexpected(std::move(names.error()));
  }
  for (const std::string& name : *names) {
    const std::string folder = below(staging_root, name);
    // No journal there, or the entry is no folder (a stray file, a link): nothing to finish.
    auto journal = tree.status(below(folder, text::kJournalFile));
    if (!journal) return std::unexpected(std::move(journal.error()));
    if (*journal) return folder;
  }
  return std::nullopt;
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

// Moves first, then deletes: a move whose staged file is gone while its target is a regular file
// was done by an earlier call. A path that changed type between the builds (a folder became a
// file, or the reverse) blocks its move until the old build's files are gone, so on such a
// conflict the deletes run first and the move is tried once more. Deletes take the folders that
// became empty with them unless the build keeps them. Then the build's folders, executable bits
// and stamps; every folder whose entries changed is flushed, and the install state written last.
// Both doors come from the installation: a held one's descriptor, never the path again.
Status apply(const install::Installation& installation, const fs::path& staging,
             const Journal& journal, const model::Manifest& manifest,
             std::span<const std::uint8_t> manifest_bytes, progress::Tracker& tracker) {
  tracker.set_phase(progress::Phase::Finalizing);
  auto staged = installation.open(IoOp::Open);
  if (!staged) return std::unexpected(std::move(staged.error()));
  auto game = installation.open(IoOp::Open);
  if (!game) return std::unexpected(std::move(game.error()));
  Applier applier(installation, staging, journal, manifest, std::move(*staged), std::move(*game));
  if (auto ok = applier.moves(); !ok) return ok;
  if (auto ok = applier.deletes(); !ok) return ok;
  auto state = applier.finish();
  if (!state) return std::unexpected(std::move(state.error()));
  if (auto ok = applier.flush(); !ok) return ok;
  if (auto ok = applier.record(manifest_bytes, *state); !ok) return ok;
  applier.remove_staging(staging);
  return {};
}

// The staged files' folders are flushed, the manifest copy and the journal written with
// `write_atomic` (which flushes the staging folder), and the staging folder's ancestors up to the
// install root flushed, all before `apply` moves anything.
Status commit(const install::Installation& installation, const planner::Plan& plan,
              std::string_view channel, progress::Tracker& tracker) {
  const model::Manifest& manifest = *plan.manifest;
  const fs::path staging = installation.staging_dir(manifest.build_id);
  const std::string staging_rel = rel_to_root(installation.root(), staging);
  const std::string files = below(staging_rel, text::kFilesFolder);
  auto tree = installation.open(IoOp::Open);
  if (!tree) return std::unexpected(std::move(tree.error()));
  Journal journal{manifest.build_id, std::string(channel), {}, plan.deletes};
  journal.moves.reserve(plan.files.size());
  std::set<std::string> staged_folders;
  for (const auto& planned : plan.files) {
    const model::ManifestFile& file = manifest.files[planned.index];
    add_folders_of(staged_folders, files, file.path);
    auto found = tree->status(below(files, file.path));
    if (!found) return std::unexpected(std::move(found.error()));
    // A staged file that has gained another name (a hard link) is not moved in: the game's file
    // would share it with a file elsewhere. The next stage makes it anew.
    if (!*found || !S_ISREG((*found)->st_mode) || !orvel::platform::is_own(**found) ||
        static_cast<std::uint64_t>((*found)->st_size) != file.size) {
      return std::unexpected(Error::invalid(fmt::format(text::kStagingIncomplete, file.path)));
    }
    journal.moves.push_back(file.path);
  }
  // The staged files' names must outlast a power cut before a journal points at them, and the
  // journal's own name before the first move.
  if (auto ok = flush_folders(*tree, staged_folders); !ok) return ok;
  const auto& raw = *plan.manifest_bytes;
  const std::string_view raw_text(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (auto ok = tree->write_atomic(below(staging_rel, text::kManifestFile), kStagedManifestLimit,
                                   raw_text);
      !ok) {
    return ok;
  }
  if (auto ok = tree->write_atomic(below(staging_rel, text::kJournalFile), kJournalLimit,
                                   render_journal(journal));
      !ok) {
    return ok;
  }
  // A staging folder made by this job is durable only once the folders above it are flushed.
  if (auto ok = flush_folders(*tree, {rel_to_root(installation.root(), staging.parent_path()),
                                      std::string(paths::kStateFolder), std::string()});
      !ok) {
    return ok;
  }
  return apply(installation, staging, journal, manifest, raw, tracker);
}

Status recover(const install::Installation& installation, Stuck stuck) {
  auto tree = installation.open(IoOp::Read);
  if (!tree) {
    // No install folder: nothing was ever staged there.
    const auto* io = tree.error().as<error::Io>();
    if (io != nullptr && io->source.os_code == ENOENT) return {};
    return std::unexpected(std::move(tree.error()));
  }
  auto found = find_journal_folder(*tree);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& folder = *found;
  if (!folder) return {};
  std::string build_id = error::utf8_lossy(fs::path(*folder).filename().native());
  const std::string journal_rel = below(*folder, text::kJournalFile);

  // Every failure that can never go away by itself ends up here: with `GiveUp` the journal is
  // dropped so that the repair job can check every file again.
  auto stuck_on = [&](Error e) -> Status {
    if (stuck == Stuck::Fail) return std::unexpected(std::move(e));
    if (auto removed = tree->remove_tree(journal_rel); !removed)
      return std::unexpected(std::move(removed.error()));
    (void)tree->remove_tree(*folder);
    log::warn(text::kLogTarget, text::kGivingUp, build_id, e.message());
    return {};
  };

  auto journal_text = tree->read_file(journal_rel, kJournalLimit);
  if (!journal_text) return stuck_on(std::move(journal_text.error()));
  auto journal = parse_journal(*journal_text);
  if (!journal) return stuck_on(std::move(journal.error()));
  build_id = journal->build_id;
  auto raw = tree->read_file(below(*folder, text::kManifestFile), kStagedManifestLimit);
  if (!raw) return stuck_on(std::move(raw.error()));
  auto manifest = model::Manifest::decode(bytes_of(*raw));
  if (!manifest) return stuck_on(std::move(manifest.error()));

  log::info(text::kLogTarget, text::kFinishing, journal->build_id);
  progress::Tracker tracker(progress::JobKind::Update);
  Status applied = apply(installation, installation.root() / *folder, *journal, *manifest,
                         bytes_of(*raw), tracker);
  if (!applied) return stuck_on(std::move(applied.error()));
  return applied;
}

}  // namespace orvel_core::applier
