// The pages' commands about one game:
//
//   jobs     start_install, start_update, start_repair, pause_job, resume_job, cancel_job,
//            dismiss_error (at once: they only start or flag the job thread)
//   state    refresh_game (background)
//   folders  suggest_install_dir, check_install_dir, pick_folder, choose_install_dir
//            (background)
//
// Each decodes its inputs, runs one operation of the launcher core (or the folder picker) and
// answers its result as compact JSON, or its error text unchanged.
//
// Threads: the commands are safe from any thread; background ones hold a reference to the shared
// `Launcher` for as long as their work runs.
#pragma once

#include <memory>

#include "orvel_launcher/commands.h"
#include "orvel_launcher/commands_context.h"

namespace orvel_launcher::commands {

void register_job_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_state_commands(Registry& registry, std::shared_ptr<const Context> ctx);
void register_folder_commands(Registry& registry, std::shared_ptr<const Context> ctx);

}  // namespace orvel_launcher::commands
