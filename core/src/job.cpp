// The job driver of the engine module.
#include <algorithm>
#include <chrono>

#include "orvel/applier.h"
#include "orvel/engine.h"
#include "orvel/fsutil.h"
#include "orvel/paths.h"
#include "orvel/planner.h"

namespace orvel_core::engine {

namespace fs = std::filesystem;

// The steps, in this order: hold the install folder (made when missing) and flush the folder
// above it; finish an interrupted update (`applier::recover`; a repair gives up a journal that can
// never be finished and checks every file instead), so the plan sees the folder as it really is;
// plan; test the free space, which only the plan can tell (the build's size less what is staged
// already); stage; stop when cancelled; refuse while a game runs, tested last because a game
// started during staging must still block the commit; check that the folder is still where it
// was chosen; commit; check that again. Every step works through the one held descriptor of the
// folder, so a folder moved meanwhile is worked on whole, and the job then fails rather than
// answer that the folder at the path holds the build.
Result<JobSummary> run_job(const install::Installation& given, remote::Remote& remote,
                           std::shared_ptr<const model::Manifest> manifest,
                           std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                           const JobOptions& options, const CancelFlag& cancel,
                           progress::Callback progress) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path& root = given.root();
  auto held =
      given.held() ? Result<install::Installation>(given) : install::Installation::hold(root);
  if (!held) return std::unexpected(held.error());
  const install::Installation& installation = *held;
  // The install folder's own name must outlast a power cut too, whoever made it (the launcher and
  // the tools make it with the state folder before the job starts).
  if (auto ok = fsutil::flush_folder(root.parent_path()); !ok) return std::unexpected(ok.error());
  const bool repair = options.kind == progress::JobKind::Repair;
  // Only a repair may give up a journal that can never be finished: it checks every file anyway.
  if (auto ok =
          applier::recover(installation, repair ? applier::Stuck::GiveUp : applier::Stuck::Fail);
      !ok) {
    return std::unexpected(ok.error());
  }
  progress::Tracker tracker(options.kind, std::move(progress));
  tracker.set_phase(progress::Phase::Preparing);

  auto plan = planner::plan(
      installation, manifest, std::move(manifest_bytes),
      planner::PlanOptions{cancel, tracker, options.source_roots, options.threads, repair});
  if (!plan) return std::unexpected(plan.error());

  const std::uint64_t staged = applier::staged_bytes(installation, *plan);
  const std::uint64_t write = plan->build_size > staged ? plan->build_size - staged : 0;
  const std::uint64_t need = write + std::min(options.margin, UINT64_MAX - write);
  auto free = installation.available_space();
  if (!free) return std::unexpected(free.error());
  if (*free < need) {
    return std::unexpected(Error::disk_space(error::utf8_lossy(root.native()), need, *free));
  }

  if (!plan->files.empty()) {
    if (auto ok = applier::stage(installation, *plan, remote,
                                 {cancel, tracker, options.download_workers, options.threads});
        !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (cancel.is_raised()) return std::unexpected(Error::cancelled());
  if (auto exe = running_exe(installation, *manifest)) {
    return std::unexpected(Error::in_use(std::move(*exe)));
  }
  if (auto ok = installation.in_place(); !ok) return std::unexpected(ok.error());
  if (auto ok = applier::commit(installation, *plan, options.channel, tracker); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = installation.in_place(); !ok) return std::unexpected(ok.error());
  tracker.set_phase(progress::Phase::Done);

  JobSummary summary;
  summary.build_id = manifest->build_id;
  summary.version = manifest->version;
  summary.downloaded_bytes =
      static_cast<std::uint64_t>(std::max<std::int64_t>(tracker.download_done.load(), 0));
  summary.planned_download_bytes = plan->download_stored;
  summary.reused_bytes = plan->reuse_size;
  summary.files_rebuilt = plan->files.size();
  summary.files_deleted = plan->deletes.size();
  summary.files_intact = plan->files_intact;
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

std::optional<std::string> running_exe(const install::Installation& installation,
                                       const model::Manifest& manifest) {
  std::vector<std::string> candidates{manifest.launch.exe};
  if (auto installed = installation.read_manifest(); installed && *installed) {
    candidates.push_back((*installed)->launch.exe);
  }
  for (const auto& exe : candidates) {
    if (exe.empty()) continue;
    const fs::path native = paths::to_native(installation.root(), exe);
    if (fsutil::is_in_use(native)) return error::utf8_lossy(native.native());
  }
  return std::nullopt;
}

}  // namespace orvel_core::engine
