/*
 * Places the pet's strip window relative to the main window and tells the pet page about it.
 * place_pet reads main's placement, compute turns it into a target in screen pixels plus a layout
 * divided by the scale, and the result is compared with the shared PetState to decide what to
 * send. The remaining functions record page input in that state, which the cursor loop reads on
 * its passes.
 */
#include "orvel_launcher/pet/pet.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvel/json.h"

namespace orvel_launcher::pet {

namespace json = orvel_core::json;
using ports::PixelPoint;
using ports::PixelSize;

std::string PetLayout::serialize() const {
  json::Writer w;
  w.begin_object();
  w.key("width");
  w.write_f64(width);
  w.key("height");
  w.write_f64(height);
  w.key("ground");
  w.write_f64(ground);
  w.key("inside");
  w.write_bool(inside);
  w.end_object();
  return w.take();
}

std::string point_json(Point p) {
  json::Writer w;
  w.begin_array();
  w.write_f64(p.x);
  w.write_f64(p.y);
  w.end_array();
  return w.take();
}

ports::PortResult emit_to_pet(ports::AppPort& app, std::string_view name, std::string payload) {
  return app.emit(ports::EventTarget::to_window(ports::kPetWindow), name, std::move(payload));
}

ports::PortResult emit_layout(ports::AppPort& app, const PetLayout& layout) {
  return emit_to_pet(app, event::kLayout, layout.serialize());
}

namespace {

// Rounds halves away from zero and saturates to the 32-bit range.
std::int32_t round_saturating(double v) {
  // Clamping happens while the value is still a double, because converting an out-of-range double
  // to an integer is undefined.
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::round(v), lo, hi));
}

// Where the strip goes for one reading of main.
struct Target {
  PixelPoint origin;
  PixelSize size;
  double scale = 1;
  PetLayout layout;
};

Target compute(const ports::MainPlacement& main) {
  Target t;
  // A missing, non-finite, zero or negative scale becomes 1, so the divisions by s below stay
  // meaningful.
  const double s = main.scale && std::isfinite(*main.scale) && *main.scale > 0 ? *main.scale : 1.0;
  const std::int32_t pet_h = round_saturating(kWindowHeight * s);
  // Positions are widened to 64 bits because y - g and y - pet_h can leave the 32-bit range.
  const std::int64_t y = main.position.y;
  const std::int64_t g = main.work_area_top.value_or(kUnknownWorkAreaTop);
  const double room = static_cast<double>(y - g) / s;
  std::int64_t top = g;
  // With too little room above main, the strip starts at the work area's top and overlaps main.
  // Ground counts from the strip's top: at scale 2, y 30 and g 10, room is 10 and ground is
  // kTitleBarHeight + 10.
  double ground = kTitleBarHeight + room;
  bool inside = true;
  if (room >= kRoomThreshold) {
    // With enough room the strip ends at main's top edge, unless its full height would pass the
    // work area's top; then it starts there and ground shrinks to the distance left.
    top = std::max(g, y - pet_h);
    ground = static_cast<double>(y - top) / s;
    inside = false;
  }
  // top lies between the work area's top and main's top, both 32-bit values.
  t.origin = {main.position.x, static_cast<std::int32_t>(top)};
  t.size = {main.size.width, static_cast<std::uint32_t>(pet_h)};
  t.scale = s;
  t.layout = {static_cast<double>(main.size.width) / s, kWindowHeight, ground, inside};
  return t;
}

}  // namespace

void place_pet(const PetContext& pet, Placement mode) {
  if (!pet.app->has_window(ports::kMainWindow) || !pet.app->has_window(ports::kPetWindow)) return;
  const auto main = pet.window->main_placement();
  if (!main || main->minimized.value_or(false)) return;
  if (main->size.width == 0 || main->size.height == 0) return;
  const Target t = compute(*main);

  enum class Change { Layout, Placement, Nothing };
  struct Outcome {
    Change change = Change::Nothing;
    std::optional<Point> small_move;
  };
  // Comparing with the stored values and replacing them happens in one callback, while window
  // calls and events wait until it has returned.
  const Outcome out = pet.state->with([&](PetFields& f) {
    Outcome o;
    std::optional<Point> delta;
    if (f.last_main_position) {
      const auto moved = [&](std::int32_t now, std::int32_t before) {
        return (static_cast<double>(now) - static_cast<double>(before)) / t.scale;
      };
      delta = Point{moved(main->position.x, f.last_main_position->x),
                    moved(main->position.y, f.last_main_position->y)};
    }
    // Stored even when the move is too large to report, so the next delta counts from the latest
    // position, not from the last one sent.
    f.last_main_position = main->position;
    // A layout change outranks a placement change: both set the geometry, but only the first also
    // emits the layout.
    if (!f.layout || *f.layout != t.layout) {
      o.change = Change::Layout;
    } else if (f.origin != t.origin || f.scale != t.scale) {
      o.change = Change::Placement;
    }
    f.origin = t.origin;
    f.scale = t.scale;
    f.layout = t.layout;
    // The limit applies to the sum of both axes, after scaling: at scale 2 a move of 6 by 8 pixels
    // is 3 by 4, and 7 is compared.
    if (delta && !(delta->x == 0 && delta->y == 0) &&
        std::abs(delta->x) + std::abs(delta->y) < kSmallMoveLimit) {
      o.small_move = delta;
    }
    return o;
  });

  if (out.change != Change::Nothing || mode == Placement::Always) {
    (void)pet.window->set_pet_geometry(t.origin, t.size);
  }
  if (out.change == Change::Layout) (void)emit_layout(*pet.app, t.layout);
  if (out.small_move) (void)emit_to_pet(*pet.app, event::kMoved, point_json(*out.small_move));
}

void attach_window(const PetContext& pet) {
  // The flag is recorded only when the window accepted the setting, since follow_cursor skips the
  // call when the flag already matches.
  if (pet.window->set_click_through(true)) {
    pet.state->with([](PetFields& f) { f.click_through = true; });
  }
  place_pet(pet);
}

void set_hitbox(PetState& state, Hitbox hitbox) {
  state.with([&](PetFields& f) { f.hitbox = hitbox; });
}

void set_dragging(PetState& state, bool on) {
  state.with([&](PetFields& f) { f.dragging = on; });
}

// Without a drag or a hitbox, lets_clicks_through answers true, so a page that is gone cannot
// leave the strip catching clicks.
void page_ended(PetState& state) {
  state.with([](PetFields& f) {
    f.dragging = false;
    f.hitbox.reset();
  });
}

std::optional<PetLayout> layout(const PetState& state) {
  return state.snapshot().layout;
}

}  // namespace orvel_launcher::pet
