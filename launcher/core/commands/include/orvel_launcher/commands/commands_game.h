// The pages' commands about one game:
//
//   jobs     start_install, start_update, start_repair, pause_job, resume_job, cancel_job,
//            dismiss_error (at once: they only start or flag the job thread)
//   state    refresh_game (background)
//   folders  suggest_install_dir, check_install_dir, pick_folder, choose_install_dir
//            (background)
//   news     get_news, get_history, qa_builds, qa_switch_estimate, set_pinned_build (background)
//   actions  play, play_another, set_channel, uninstall_game, move_install (background),
//            cancel_channel_switch (at once: it only ends a switch's check)
//
// Each takes the shared `Launcher`, then `gameId` and its other arguments in that order, runs one
// operation of the launcher core (or the folder picker) and answers its result as compact JSON,
// or its error text unchanged. Optional texts (`title`, `buildId`, `channel`) accept an absent key
// or null for none.
//
// Threads: the commands are safe from any thread; background ones hold a reference to the shared
// `Launcher` for as long as their work runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_context.h"

namespace orvel_launcher::commands {

void register_job_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_state_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_folder_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_news_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_action_commands(Registry& registry, std::shared_ptr<const Context> ctx);

// What a move request came to; `move_install` answers "started" once its move job runs.
enum class MoveOutcome : std::uint8_t { Moved, Started, Unchanged };
// {"kind":"moved"|"started"|"unchanged"}.
std::string move_outcome_json(MoveOutcome outcome);

}  // namespace orvel_launcher::commands
