// The launcher's desktop pet: its state and placement (this file), its window's seam to the
// shell and the cursor loop. It may use base only.
//
// The desktop pet's shared state and the placement of its window.
//
// The pet lives in a transparent strip, the window "pet", exactly as wide as the main window and
// 190 logical pixels high. Where the screen leaves room the strip stands on the main window's top
// edge; where main's top is within 64 logical pixels of the work area's top, the strip lies over
// the top of main and the pet stands on the bottom edge of the main page's 36-pixel title bar.
// `place_pet` keeps the strip there and tells the pet page its ground ("pet:layout") and small
// moves of main ("pet:moved"); the pet thread (pet_loop.h) and the page's commands
// (pet_commands.h) share the rest of `PetState`.
//
// Geometry between back end and page is in logical pixels (physical divided by main's scale
// factor), origin at the pet window's top-left corner, y downwards.
//
// Threads: every function is safe from any thread. `PetState`'s one lock is held only for reads
// and writes of its fields, never across a port call, an event or a wait.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvel_launcher/base/ports.h"
#include "orvel_launcher/pet/pet_window.h"

namespace orvel_launcher::pet {

inline constexpr std::string_view kLogTarget = "orvel_launcher::pet";

// Placement constants, in logical pixels unless named otherwise.
inline constexpr double kWindowHeight = 190;
inline constexpr double kRoomThreshold = 64;
inline constexpr double kTitleBarHeight = 36;
inline constexpr double kSmallMoveLimit = 400;
// Stands for the work area's top (physical) when main's screen cannot be found: the strip then
// always goes above main.
inline constexpr std::int32_t kUnknownWorkAreaTop = -(1 << 30);

// Events to the pet page; each goes to the window "pet" only.
namespace event {
inline constexpr std::string_view kLayout = "pet:layout";
inline constexpr std::string_view kMoved = "pet:moved";
inline constexpr std::string_view kCursor = "pet:cursor";
inline constexpr std::string_view kVisible = "pet:visible";
}  // namespace event

// The pet's rectangle on its page as the page last reported it.
struct Hitbox {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const Hitbox&, const Hitbox&) = default;
};

// What the page needs to draw the pet: the strip's width, its height (always 190), the distance
// from the strip's top down to the line the pet stands on, and whether the strip lies over main.
struct PetLayout {
  double width = 0;
  double height = kWindowHeight;
  double ground = 0;
  bool inside = false;
  // Exact comparison: a value that is not a number never compares equal.
  friend bool operator==(const PetLayout&, const PetLayout&) = default;

  // {"width":…,"height":…,"ground":…,"inside":…}, compact, keys in this order.
  std::string serialize() const;
};

// A position in logical pixels.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The fields of `PetState`, with their initial values.
struct PetFields {
  std::optional<Hitbox> hitbox;
  std::optional<PetLayout> layout;
  ports::PixelPoint origin;  // the pet window's top-left corner at the last placement (physical)
  double scale = 0.0;        // main's scale factor at the last placement; 0 before the first
  Point last_cursor;         // the cursor position last sent to the page
  std::optional<ports::PixelPoint> last_main_position;  // main's inner position (physical)
  bool dragging = false;                                // the page is dragging the pet
  std::optional<bool> click_through;                    // none while unknown
};

// The pet's shared state: one per application, behind one lock. Nothing of it is saved.
class PetState {
 public:
  PetState() = default;
  PetState(const PetState&) = delete;
  PetState& operator=(const PetState&) = delete;

  // Runs `f(PetFields&)` under the lock and returns its result. `f` does memory work only.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(fields_);
  }
  // A copy of every field.
  PetFields snapshot() const {
    std::lock_guard lock(mutex_);
    return fields_;
  }

 private:
  mutable std::mutex mutex_;
  PetFields fields_;
};

// What the pet's functions work with. All three must be set; they are shared with the pet thread,
// which may outlive the caller's own references.
struct PetContext {
  std::shared_ptr<ports::AppPort> app;
  std::shared_ptr<ports::PetWindowPort> window;
  std::shared_ptr<PetState> state;
};

// `IfChanged` moves and sizes the pet window only when the layout, its origin or the scale
// changed since the last placement (main's window events). `Always` applies position and size
// whatever was stored: before the pet window is shown and once it is mapped, when a window manager
// may have put it somewhere else.
enum class Placement { IfChanged, Always };

// Sizes and places the pet window for main's current geometry, stores the outcome in `PetState`,
// then sends "pet:layout" when the layout changed (or was computed for the first time) and
// "pet:moved" [dx, dy] when main moved by less than 400 logical pixels (|dx| + |dy|) since the
// last placement, both to the window "pet" only. Silent on failure: without both windows, with a
// minimised main, or when main's placement cannot be read or its size is 0, nothing changes; an
// unknown scale counts as 1, an unknown screen as the work-area top −2^30; failed window
// operations and events are ignored.
void place_pet(const PetContext& pet, Placement mode = Placement::IfChanged);

// What the set-up step does right after it built the pet window: makes the window let clicks
// through (recorded in `PetState` once the shell took the request; a refusal leaves the state
// unknown so the pet thread sets it again), then places the pet.
void attach_window(const PetContext& pet);

// The page's reports: the pet's rectangle (stored unchanged, any sizes) and whether it is being
// dragged; and the layout of the last placement, none before the first.
void set_hitbox(PetState& state, Hitbox hitbox);
void set_dragging(PetState& state, bool on);
std::optional<PetLayout> layout(const PetState& state);

// The pet page that made those reports is gone (its renderer ended, or it was loaded again), and
// only that page could have taken them back: the pet is no longer dragged, and it has no hit box
// until the next page reports where its creature stands, so the pet thread lets clicks through the
// whole strip meanwhile. What describes the window, not the page (layout, placement, the
// click-through now applied), stays.
void page_ended(PetState& state);

// [x, y] as compact JSON: the payload of "pet:moved" and "pet:cursor".
std::string point_json(Point p);

// Sends `payload` (compact JSON) as `name` to the pet page only; `emit_layout` sends the layout as
// "pet:layout". The shell's failure is returned.
ports::PortResult emit_to_pet(ports::AppPort& app, std::string_view name, std::string payload);
ports::PortResult emit_layout(ports::AppPort& app, const PetLayout& layout);

}  // namespace orvel_launcher::pet
