#include "orvel_launcher/game/leftovers.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "orvel/error.h"
#include "orvel/install.h"
#include "orvel/log.h"
#include "orvel_launcher/content/content_cache.h"
#include "orvel_launcher/content/media_type.h"
#include "orvel_launcher/reports/report_files.h"
#include "orvel_launcher/reports/tickets.h"
#include "orvel_launcher/settings/settings.h"

namespace orvel_launcher::leftovers {

namespace {

namespace fsutil = orvel_core::fsutil;
namespace install = orvel_core::install;
using orvel_core::error::IoOp;

// Removes the temporary files of the names `ours` takes from the folder `rel` of `tree`; adds
// what went to `removed` and logs a failure.
void sweep(fsutil::Tree& tree, std::string_view rel,
           const std::function<bool(std::string_view)>& ours, std::size_t& removed) {
  auto gone = fsutil::remove_temporaries(tree, rel, ours);
  if (!gone) {
    orvel_core::log::warn(kLogTarget, kNotRemoved, gone.error());
    return;
  }
  if (*gone != 0) orvel_core::log::info(kLogTarget, kRemoved, *gone, tree.shown(rel).string());
  removed += *gone;
}

}  // namespace

std::size_t remove_from_data_folder(fsutil::Tree& data, std::span<const std::string> game_ids) {
  std::size_t removed = 0;
  sweep(
      data, "",
      [](std::string_view name) {
        return name == settings::kFileName || name == tickets::kFileName;
      },
      removed);
  sweep(
      data, content::kContentFolder,
      [&](std::string_view name) {
        // "{gameId}.json", the cached document of a configured game.
        constexpr std::string_view kDocument = ".json";
        if (!name.ends_with(kDocument)) return false;
        const std::string_view id = name.substr(0, name.size() - kDocument.size());
        return std::ranges::find(game_ids, id) != game_ids.end();
      },
      removed);
  sweep(
      data, content::kMediaFolder,
      [](std::string_view name) { return content::media_content_type(name).has_value(); }, removed);
  sweep(data, report::kReportsFolder, report::is_report_archive, removed);
  return removed;
}

std::size_t remove_from_install_folder(const std::filesystem::path& root,
                                       launcher::FolderClaims& claims) {
  // Under this launcher's claim and the folder's lock file nothing writes the state folder, so a
  // temporary file of its names there is one an earlier run left, whichever process made it.
  const auto claim = claims.try_claim_for_recovery(root);
  if (!claim) return 0;
  {
    // Looked at first without making anything: a folder that is not there stays so.
    auto tree = install::Installation(root).open(IoOp::Read);
    if (!tree) return 0;
    const auto state = tree->status(install::kStateRel);
    if (!state || !*state || !S_ISDIR((*state)->st_mode)) return 0;
  }
  auto lock = launcher::FolderLock::take(root);
  if (!lock) return 0;
  auto tree = lock->installation().open(IoOp::Delete);
  if (!tree) return 0;
  std::size_t removed = 0;
  sweep(
      *tree, install::kStateRel,
      [](std::string_view name) {
        return name == install::kStateFile || name == install::kManifestFile;
      },
      removed);
  return removed;
}

}  // namespace orvel_launcher::leftovers
