// The pet window's seam to the desktop shell: what the pet needs of the windows "main" and "pet"
// beyond `AppPort` (which still does the lookups by label, showing and hiding the pet window and
// the "pet:*" events to it).
//
// The shell implements this in one small adapter over its two windows; the pet's placement and
// its cursor loop (pet.h, pet_loop.h) make every decision. Units: physical pixels throughout,
// that is the framework's logical coordinates times the window's device-pixel ratio, measured from
// the origin of the virtual desktop with y growing downwards; one coordinate system for window
// positions, the work area and the cursor.
//
// Threads: called from the pet thread, the command handler and the GUI thread's own window events.
// A read is one round trip to the GUI thread that waits a bounded time (a few hundred
// milliseconds at most) and answers none when the GUI thread did not answer in time, so quitting
// never deadlocks against the event loop; an operation is posted to the GUI thread and returns at
// once. Implementations must be safe for concurrent use.
//
// Meaning on Linux (X11, Qt 6.4), for the adapter:
//   - The pet window is a top-level `Qt::Tool | FramelessWindowHint | WindowDoesNotAcceptFocus |
//     NoDropShadowWindowHint` web view parented to main (Qt sets WM_TRANSIENT_FOR, so the window
//     manager keeps it above the launcher), `WA_TranslucentBackground`, `WA_ShowWithoutActivating`
//     and a transparent page; never `WindowStaysOnTopHint`, which would float it over every other
//     application.
//   - A transient window does not follow its parent: the shell calls `pet::place_pet` on main's
//     move, resize, `screenChanged` and `logicalDotsPerInchChanged`.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::ports {

// A point or size in whole physical pixels.
struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The main window as the pet's placement reads it, in one round trip.
struct MainPlacement {
  // Minimised (iconified); none when the window system could not say.
  std::optional<bool> minimized;
  // The inner (client) area's top-left corner and size; Qt: `geometry()` × devicePixelRatio.
  PixelPoint position;
  PixelSize size;
  // Physical pixels per logical pixel (`devicePixelRatio()` of main's screen); none when unknown.
  // Anything not greater than 0 or not finite counts as unknown.
  std::optional<double> scale;
  // The y of the top edge of the usable area of main's screen (`availableGeometry().top()` ×
  // devicePixelRatio: desktop panels stand where the menu bar and the Dock would); none when main
  // is on no screen.
  std::optional<std::int32_t> work_area_top;
};

// The visibility of both windows, in one round trip.
struct WindowStates {
  bool main_visible = false;    // Qt: `isVisible()` of main
  bool main_minimized = false;  // Qt: `windowState() & Qt::WindowMinimized` of main
  bool pet_visible = false;     // Qt: `isVisible()` of the pet window
};

// The pointer as the pet sees it, in one round trip.
struct PetPointer {
  // The global cursor position in physical pixels, wherever the cursor is, on any screen
  // (`QCursor::pos()` × the device-pixel ratio of the screen under it, about the virtual
  // desktop's origin).
  double x = 0;
  double y = 0;
  // The window system has mapped the pet window since it was last shown (Qt: the pet's `QWindow`
  // reports `isExposed()`). Window managers may move a window as they map it, so the pet is
  // placed once more when this first turns true after a show.
  bool mapped = false;
};

class PetWindowPort {
 public:
  virtual ~PetWindowPort() = default;

  // The main window's placement; none when there is no main window or the GUI thread did not
  // answer in time.
  virtual std::optional<MainPlacement> main_placement() const = 0;

  // Both windows' visibility; none when either window is missing or the GUI thread did not answer.
  virtual std::optional<WindowStates> window_states() const = 0;

  // The cursor while the pet window is shown; none when the pet window is missing or hidden, the
  // cursor cannot be read, or the GUI thread did not answer in time.
  virtual std::optional<PetPointer> pointer() const = 0;

  // Moves the pet window's top-left corner to `position` and then gives it `size`, both physical
  // (Qt: divided by the device-pixel ratio for `move` and `resize`). Fails with a text when there
  // is no pet window; otherwise posted to the GUI thread.
  virtual PortResult set_pet_geometry(PixelPoint position, PixelSize size) = 0;

  // Lets every pointer event through the pet window to what lies below it (`true`) or lets the
  // pet window take them (`false`). Qt on X11: `Qt::WindowTransparentForInput` toggled with
  // `QWindow::setFlag` on the pet's `QWindow`, which xcb turns into an empty or a full input shape
  // without re-creating the window; not `QWidget::setWindowFlags`, which hides the window, and
  // not `QWindow::setMask`, a bounding shape that would clip the pet's speech bubble and
  // particles. Fails with a text when there is no pet window or the GUI thread no longer takes
  // requests; otherwise posted to the GUI thread.
  virtual PortResult set_click_through(bool ignore) = 0;

  // Blocks the calling thread until main was shown or changed its window state (Qt: a `Show` or
  // `WindowStateChange` event of main) since this call last returned, or until `stop` is
  // requested; false on a stop. A change before the call counts, so one made while the caller
  // still read the states is not lost. The pet thread waits here instead of ticking while main
  // is hidden or minimised.
  virtual bool wait_main_change(std::stop_token stop) = 0;
};

}  // namespace orvel_launcher::ports
