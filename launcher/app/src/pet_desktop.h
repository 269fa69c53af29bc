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

#include <QObject>

class QWindow;

namespace orvel_launcher::shell {

// Before the application object exists: when QT_QPA_PLATFORM is unset, asks Qt for X11 first
// and Wayland only when no X server answers (then there is no pet). An explicit choice stays.
void prefer_x11();

// GUI thread, after the application object exists: nothing when the pet's window can be made;
// otherwise why not ("the pet's window needs an X11 desktop", or no compositing manager owns
// the selection _NET_WM_CM_S<n> of the display's screen n).
std::expected<void, std::string> pet_desktop_ready();

// GUI thread: gives the window manager's frame around `window` (the X windows between it and the
// root) the same input region as `window`: all or, while `window` lets input through, none.
// Window managers such as openbox wrap even frameless windows in a frame of their own that
// otherwise keeps taking the clicks the pet's strip lets through.
void share_input_region_with_frame(QWindow& window);

// Calls `share_input_region_with_frame` each time the watched window is exposed, i.e. after the
// window manager has mapped it into a new frame. Install on the pet's QWindow.
class FrameInputRegion final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvel_launcher::shell
