#include "orvel/planner.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "orvel/paths.h"
#include "orvel/thread_pool.h"
#include "planner_scan.h"

namespace orvel_core::planner {

namespace {

using detail::Classified;
using detail::FileCheck;
using detail::ScanOutcome;
using detail::SourceMap;

// What the last successful update left: its manifest (indexed by lower-cased path) and stamps.
struct Installed {
  std::optional<model::Manifest> manifest;
  std::unordered_map<std::string, const model::ManifestFile*> by_path;
  std::optional<std::map<std::string, install::FileStamp>> stamps;
};

Result<Installed> read_installed(const install::Installation& installation,
                                 const model::Manifest& target) {
  Installed out;
  auto state = installation.read_state();
  if (!state) return std::unexpected(std::move(state.error()));
  if (*state && (*state)->game_id == target.game_id) out.stamps = std::move((*state)->stamps);

  auto manifest = installation.read_manifest();
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (*manifest && (*manifest)->game_id == target.game_id) {
    out.manifest = std::move(**manifest);
    for (const auto& file : out.manifest->files) {
      out.by_path.try_emplace(paths::lower_case(file.path), &file);
    }
  }
  return out;
}

Classified classify(fsutil::Tree* tree, const model::ManifestFile& file, const Installed& installed,
                    bool repair) {
  const auto status = tree ? detail::disk_status(*tree, file.path) : std::nullopt;
  if (!status || !status->regular) return {FileCheck::Rebuild, 0};
  const std::uint64_t size = status->size;
  const auto entry = installed.by_path.find(paths::lower_case(file.path));
  if (entry == installed.by_path.end()) return {FileCheck::Rechunk, size};
  const model::ManifestFile& old = *entry->second;
  if (old.size != size) return {FileCheck::Rechunk, size};
  // The file holds an older version; the installed manifest already says which chunks it has.
  if (old.hash != file.hash) return {FileCheck::Rebuild, size};
  if (repair || !installed.stamps) return {FileCheck::Verify, size};
  const auto stamp = installed.stamps->find(old.path);
  if (stamp == installed.stamps->end()) return {FileCheck::Verify, size};
  if (stamp->second.size == size && stamp->second.mtime == status->mtime_ns) {
    return {FileCheck::Intact, size};
  }
  return {FileCheck::Verify, size};
}

SourceMap build_sources(fsutil::Tree* tree, const model::Manifest& target,
                        const Installed& installed, const std::vector<ScanOutcome>& outcomes,
                        const std::vector<std::filesystem::path>& source_roots) {
  SourceMap sources;
  // An intact file of the new build is the surest source: nothing can have changed it since the
  // check.
  for (std::size_t i = 0; i < target.files.size(); ++i) {
    if (!outcomes[i].intact) continue;
    detail::for_each_chunk(
        target, target.files[i],
        [&](const model::ManifestChunk& chunk, std::uint32_t, std::uint64_t offset) {
          sources.try_emplace(chunk.id, LocalSource{nullptr, target.files[i].path, offset});
        });
  }
  if (installed.manifest && tree) {
    detail::add_manifest_sources(sources, *installed.manifest, *tree, nullptr);
  }
  for (const auto& folder : source_roots) {
    const install::Installation other_install{folder};
    auto other = other_install.read_manifest();
    if (!other || !*other || (*other)->game_id != target.game_id) continue;
    auto other_tree = other_install.open(error::IoOp::Read);
    if (!other_tree) continue;
    detail::add_manifest_sources(sources, **other, *other_tree,
                                 std::make_shared<const std::filesystem::path>(folder));
  }
  for (std::size_t i = 0; i < target.files.size(); ++i) {
    for (const auto& [id, offset] : outcomes[i].chunks) {
      sources.try_emplace(id, LocalSource{nullptr, target.files[i].path, offset});
    }
  }
  return sources;
}

// Appends every file that is not intact to `out.files` and every distinct chunk id of those files
// to `out.jobs`, with all of its destinations and the source the map knows for it.
void add_jobs(Plan& out, const model::Manifest& target, const std::vector<ScanOutcome>& outcomes,
              const SourceMap& sources) {
  std::unordered_map<Hash32, std::size_t> job_of;
  for (std::size_t i = 0; i < target.files.size(); ++i) {
    if (outcomes[i].intact) {
      ++out.files_intact;
      continue;
    }
    const auto& file = target.files[i];
    const auto position = static_cast<std::uint32_t>(out.files.size());
    out.files.push_back(PlannedFile{static_cast<std::uint32_t>(i)});
    out.build_size += file.size;
    detail::for_each_chunk(
        target, file,
        [&](const model::ManifestChunk& chunk, std::uint32_t c, std::uint64_t offset) {
          const Dest dest{position, offset};
          if (auto known = job_of.find(chunk.id); known != job_of.end()) {
            out.jobs[known->second].dests.push_back(dest);
            return;
          }
          ChunkJob job{{dest}, std::nullopt, c};
          if (auto source = sources.find(chunk.id); source != sources.end())
            job.source = source->second;
          job_of.emplace(chunk.id, out.jobs.size());
          out.jobs.push_back(std::move(job));
        });
  }
}

// The installed files whose lower-cased path no target file has, in installed order and
// spelling. Files no installed manifest lists (the user's own) are never among them.
std::vector<std::string> dropped_files(const model::Manifest& installed,
                                       const model::Manifest& target) {
  std::unordered_set<std::string> kept;
  for (const auto& file : target.files)
    kept.insert(paths::lower_case(file.path));
  std::vector<std::string> out;
  for (const auto& file : installed.files) {
    if (!kept.contains(paths::lower_case(file.path))) out.push_back(file.path);
  }
  return out;
}

}  // namespace

// A file whose size and modification time still match what the last successful update recorded
// is taken as intact without being opened (never by a repair); a file whose content is in doubt
// is hashed, or re-chunked when nothing is known about it, on a pool of `threads` workers;
// everything else is rebuilt. Each chunk of the files to rebuild gets a local region believed to
// hold it where there is one (an intact file of the new build, the old version of a file, a file
// of another install folder of the same game, a region re-chunking found), else a download.
Result<Plan> plan(const install::Installation& installation,
                  std::shared_ptr<const model::Manifest> manifest,
                  std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                  const PlanOptions& options) {
  const model::Manifest& target = *manifest;
  auto installed = read_installed(installation, target);
  if (!installed) return std::unexpected(std::move(installed.error()));
  // The install folder is opened once and every file of it looked at and read through that
  // descriptor, never through a link; a folder that does not exist yet holds nothing to keep.
  std::optional<fsutil::Tree> tree;
  if (auto opened = installation.open(error::IoOp::Read)) tree.emplace(std::move(*opened));

  std::vector<Classified> checks;
  checks.reserve(target.files.size());
  std::uint64_t check_total = 0;
  bool rechunking = false;
  for (const auto& file : target.files) {
    checks.push_back(classify(tree ? &*tree : nullptr, file, *installed, options.repair));
    if (checks.back().check == FileCheck::Verify || checks.back().check == FileCheck::Rechunk) {
      check_total += checks.back().disk_size;
    }
    rechunking = rechunking || checks.back().check == FileCheck::Rechunk;
  }
  detail::ChunkIds wanted;
  if (rechunking) {
    wanted.reserve(target.chunks.size());
    for (const auto& chunk : target.chunks)
      wanted.insert(chunk.id);
  }
  if (check_total != 0) {
    options.tracker.check_done.store(0);
    options.tracker.check_total.store(check_total);
    options.tracker.set_phase(progress::Phase::Verifying);
  }

  std::vector<ScanOutcome> outcomes;
  {
    auto pool = thread_pool::ThreadPool::start(text::kPoolName, options.threads);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto collected =
        pool->collect<ScanOutcome>(target.files.size(), [&](std::size_t i) -> Result<ScanOutcome> {
          // Only files found on disk are read, and only through the tree they were found in.
          if (!tree) return ScanOutcome{false, {}};
          return detail::scan_file(*tree, target.files[i], checks[i], target.chunking, wanted,
                                   options.cancel, options.tracker);
        });
    if (!collected) return std::unexpected(std::move(collected.error()));
    outcomes = std::move(*collected);
  }
  if (options.cancel.is_raised()) return std::unexpected(Error::cancelled());

  const SourceMap sources =
      build_sources(tree ? &*tree : nullptr, target, *installed, outcomes, options.source_roots);

  Plan out;
  add_jobs(out, target, outcomes, sources);
  if (installed->manifest) out.deletes = dropped_files(*installed->manifest, target);
  for (const auto& job : out.jobs) {
    const auto& chunk = target.chunks[job.chunk];
    if (job.source) {
      out.reuse_size += chunk.size;
    } else {
      out.download_stored += chunk.stored;
    }
  }
  out.manifest = std::move(manifest);
  out.manifest_bytes = std::move(manifest_bytes);
  return out;
}

Estimate estimate(const model::Manifest* installed, const model::Manifest& target) {
  std::unordered_set<Hash32> have;
  if (installed) {
    for (const auto& chunk : installed->chunks)
      have.insert(chunk.id);
  }
  Estimate out;
  for (const auto& chunk : target.chunks) {
    if (!have.contains(chunk.id)) out.download_bytes += chunk.stored;
  }
  return out;
}

}  // namespace orvel_core::planner
