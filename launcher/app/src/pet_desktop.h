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

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

namespace orvel_launcher::shell {

// Before the application object exists: when QT_QPA_PLATFORM is unset, asks Qt for X11 first
// and Wayland only when no X server answers (then there is no pet). An explicit choice stays.
void prefer_x11();

// GUI thread, after the application object exists: nothing when the pet's window can be made;
// otherwise why not ("the pet's window needs an X11 desktop", or no compositing manager owns
// the selection _NET_WM_CM_S<n> of the display's screen n).
std::expected<void, std::string> pet_desktop_ready();

// The pet window's input region: all of it, or none while clicks pass through its strip to
// what lies below. Qt's `Qt::WindowTransparentForInput` shapes only the pet's own X window, but
// window managers such as openbox wrap even a frameless window in a frame of their own, which
// would keep taking those clicks; so the region is also given to the frame (the X windows between
// the pet's and the root), each time the window manager maps the pet into a new frame. Qt also
// re-creates the pet's native window when its web view first needs OpenGL, dropping the flag;
// the region is applied again to the new window.
//
// Made as a child of the pet's widget; GUI thread only.
class PetInputRegion final : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit PetInputRegion(QWidget& pet);
  ~PetInputRegion() override;

  // The one made for `pet`, if any.
  static PetInputRegion* of(const QWidget& pet);

  // No input (true) or all of it (false), from now on and on every later native window or frame.
  void set_transparent(bool transparent);

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply();
  void shape_window_and_frame() const;

  QWidget& pet_;
  bool transparent_ = false;
};

// Shows the pet window in its normal state. A window manager iconifies the pet together with
// the main window it belongs to, and Qt keeps that state on the hidden pet: shown again with it,
// the pet would ask to start iconified, and window managers such as openbox then iconify the
// main window the user just brought back. Made as a child of the pet's widget; GUI thread only.
class PetShowsNormal final : public QObject {
  Q_OBJECT

 public:
  explicit PetShowsNormal(QWidget& pet);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace orvel_launcher::shell
