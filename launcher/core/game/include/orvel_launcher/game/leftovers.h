// What an earlier run's saves left behind: the temporary files ("{name}.tmp{pid}") of the stores
// the launcher writes with `write_atomic`, which a crash or a power cut in the middle of a save
// leaves and nothing else removes, as every run has another process id. The launcher removes
// those of its own names at start, and nothing else: the data folder's when it is created
// (`Launcher::create`, before anything of the run is saved there), each install folder's state
// folder when its maintenance thread starts.
//
// Safe from any thread; each call works through doors of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "orvel/fsutil.h"
#include "orvel_launcher/game/folder_guard.h"

namespace orvel_launcher::leftovers {

inline constexpr std::string_view kLogTarget = "orvel_launcher::leftovers";
inline constexpr std::string_view kRemoved =
    "removed {} temporary file(s) an earlier run left in {}";
inline constexpr std::string_view kNotRemoved = "could not remove what an earlier run left: {}";

// Removes from the data folder the temporary files of settings.json and tickets.json, of the
// content cache's documents of `game_ids` and of its images, and of the report archives in the
// reports folder. Call it before the run saves anything there. Answers how many went; a failure
// is logged and the rest is still tried.
std::size_t remove_from_data_folder(orvel_core::fsutil::Tree& data,
                                    std::span<const std::string> game_ids);

// Removes from the state folder `.orvel` of the install folder `root` the temporary files of
// state.json and manifest.json.zst, while nothing else works on the folder: `claims` has it free
// and its lock file is not held (by another launcher or tool); otherwise nothing happens. A
// folder without a state folder is left alone, and nothing is created. Answers how many went; a
// failure is logged.
std::size_t remove_from_install_folder(const std::filesystem::path& root,
                                       launcher::FolderClaims& claims);

}  // namespace orvel_launcher::leftovers
