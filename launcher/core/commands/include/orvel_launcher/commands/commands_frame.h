// The command of the main page's own title bar, which stands where a frameless window has none:
//
//   window_start_drag  (no arguments)  the window system moves the calling window with the
//                                      pointer while its button stays down → null
//
// It acts on the window whose page called (the dispatcher lets only the main window call it)
// through the context's `WindowFrame` port, answers at once and ignores the port's failures.
// Nothing maximises the window: it is not maximisable, and its title bar's double-click is two
// presses that each start a move.
//
// Threads: safe from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_context.h"

namespace orvel_launcher::commands {

inline constexpr std::string_view kStartDrag = "window_start_drag";

void register_frame_commands(Registry& registry, std::shared_ptr<const Context> ctx);

}  // namespace orvel_launcher::commands
