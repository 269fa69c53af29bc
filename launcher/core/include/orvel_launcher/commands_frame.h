// The commands of the main page's own title bar, which stands where a frameless window has none:
//
//   window_start_drag       (no arguments)  the window system moves the calling window with the
//                                           pointer while its button stays down        → null
//   window_toggle_maximize  (no arguments)  maximises the calling window or restores it → null
//
// Both act on the window whose page called (the dispatcher lets only the main window call them)
// through the context's `WindowFrame` port, answer at once and ignore the port's failures.
//
// Threads: safe from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "orvel_launcher/commands.h"
#include "orvel_launcher/commands_context.h"

namespace orvel_launcher::commands {

inline constexpr std::string_view kStartDrag = "window_start_drag";
inline constexpr std::string_view kToggleMaximize = "window_toggle_maximize";

void register_frame_commands(Registry& registry, std::shared_ptr<const Context> ctx);

}  // namespace orvel_launcher::commands
