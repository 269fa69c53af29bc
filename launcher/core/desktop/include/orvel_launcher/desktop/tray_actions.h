// What the menu-bar icon's clicks do. The shell reports every click here and decides nothing:
//
//   "open"   brings the main window forward
//   "play"   starts the first configured game on a thread of its own (`start_menu_play`)
//   "pause"  pauses the first configured game's job while it works, else resumes its job
//   "check"  brings the main window forward and starts one refresh pass over every idle game
//   "quit"   ends the application with status 0
//   a left click on the icon (released) brings the main window forward
//
// Items act on the first configured game; an id the menu does not have does nothing. Errors of
// playing, pausing, resuming and starting the pass are ignored: the pages learn the outcome from
// the next "game-changed". Long work runs on the launcher's threads, never on the caller's.
//
// Threads: called on the GUI thread; safe from any thread.
#pragma once

#include <string_view>

#include "orvel_launcher/base/ports.h"
#include "orvel_launcher/game/launcher.h"

namespace orvel_launcher::tray {

void on_menu_item(launcher::Launcher& l, std::string_view item);
void on_icon_click(launcher::Launcher& l);

}  // namespace orvel_launcher::tray
