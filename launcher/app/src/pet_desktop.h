// What the desktop must offer before the pet's window is made, on Linux.
//
// The pet is a transparent strip that moves itself beside the main window and reads the cursor
// anywhere on the screen. Wayland clients can do neither, so a Wayland session runs the launcher
// through XWayland (`prefer_x11`); and an X11 screen without a compositing manager would draw the
// strip opaque over whatever lies behind it, so the pet is made only when one runs
// (`pet_desktop_ready`).
#pragma once

#include <expected>
#include <string>

namespace orvel_launcher::shell {

// Before the application object exists: when QT_QPA_PLATFORM is unset, asks Qt for X11 first
// and Wayland only when no X server answers (then there is no pet). An explicit choice stays.
void prefer_x11();

// GUI thread, after the application object exists: nothing when the pet's window can be made;
// otherwise why not ("the pet's window needs an X11 desktop", or no compositing manager owns
// the selection _NET_WM_CM_S<n> of the display's screen n).
std::expected<void, std::string> pet_desktop_ready();

}  // namespace orvel_launcher::shell
