/*
 * Runs a background thread that keeps the pet window in step with the main window and the pointer.
 * On each pass cursor_pass may first match the pet's visibility to main's, then follow_cursor
 * switches click-through and reports pointer moves. LoopState belongs to the thread alone, while
 * PetState is shared with the functions that place the pet and record page input. While main is
 * hidden the thread waits for a change instead of ticking.
 */
#include "orvel_launcher/pet/pet_loop.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>

#include "orvel/platform/thread_name.h"

namespace orvel_launcher::pet {

// A drag keeps the strip catching the pointer even outside the hitbox, so it is tested first. Box
// edges count as inside: x 10 and w 20 cover 10 - kHitMargin to 30 + kHitMargin.
bool lets_clicks_through(const PetFields& fields, Point cursor) {
  if (fields.dragging) return false;
  if (!fields.hitbox) return true;
  const Hitbox& b = *fields.hitbox;
  const bool inside = b.x - kHitMargin <= cursor.x && cursor.x <= b.x + b.w + kHitMargin &&
                      b.y - kHitMargin <= cursor.y && cursor.y <= b.y + b.h + kHitMargin;
  return !inside;
}

namespace {

ports::PortResult emit_visible(ports::AppPort& app, bool visible) {
  return emit_to_pet(app, event::kVisible, visible ? "true" : "false");
}

void sync_visibility(const PetContext& pet, LoopState& loop) {
  if (!pet.app->has_window(ports::kMainWindow) || !pet.app->has_window(ports::kPetWindow)) return;
  const auto states = pet.window->window_states();
  if (!states) return;
  const bool want = states->main_visible && !states->main_minimized;
  // Set before the early return, so the loop also rests when the pet is already hidden.
  loop.main_hidden = !want;
  if (want == states->pet_visible) return;
  if (want) {
    // Placement comes before showing, so the strip does not appear at an old position;
    // follow_cursor repeats it once the window is reported as mapped.
    place_pet(pet, Placement::Always);
    (void)pet.app->show_window(ports::kPetWindow);
    (void)emit_visible(*pet.app, true);
    loop.place_when_mapped = true;
  } else {
    (void)pet.app->hide_window(ports::kPetWindow);
    (void)emit_visible(*pet.app, false);
    loop.place_when_mapped = false;
  }
}

void follow_cursor(const PetContext& pet, LoopState& loop) {
  if (!pet.app->has_window(ports::kPetWindow)) return;
  const auto pointer = pet.window->pointer();
  if (!pointer) return;
  if (pointer->mapped && loop.place_when_mapped) {
    loop.place_when_mapped = false;
    place_pet(pet, Placement::Always);
  }

  struct Update {
    std::optional<bool> click_through;
    std::optional<Point> cursor;
  };
  const Update update = pet.state->with([&](PetFields& f) {
    Update u;
    // Written as a negation so that NaN is rejected along with zero and negative scales.
    if (!(f.scale > 0)) return u;
    const Point local{(pointer->x - f.origin.x) / f.scale, (pointer->y - f.origin.y) / f.scale};
    const bool ignore = lets_clicks_through(f, local);
    // An empty click_through differs from both true and false, so an unknown setting leads to a
    // call.
    if (f.click_through != ignore) {
      f.click_through = ignore;
      u.click_through = ignore;
    }
    // Distance is measured from the last reported point, so slow drift adds up: two steps of 0.6
    // thresholds send nothing, then one event.
    if (std::abs(local.x - f.last_cursor.x) > kCursorThreshold ||
        std::abs(local.y - f.last_cursor.y) > kCursorThreshold) {
      f.last_cursor = local;
      u.cursor = local;
    }
    return u;
  });

  if (update.click_through && !pet.window->set_click_through(*update.click_through)) {
    // The window kept its old setting: forget the verdict so the next pass switches again.
    pet.state->with([&](PetFields& f) {
      // Cleared only while it still holds this pass's verdict, so a different value stored
      // meanwhile survives.
      if (f.click_through == update.click_through) f.click_through.reset();
    });
  }
  if (update.cursor) (void)emit_to_pet(*pet.app, event::kCursor, point_json(*update.cursor));
}

// Waits `d` unless a stop is requested first; true when the loop should go on.
bool wait_for(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies this local condition variable and its predicate stays false, so only the
  // time-out or a stop ends the wait.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

PassOutcome cursor_pass(const PetContext& pet, LoopState& loop) {
  ++loop.tick;
  if (!pet.app->has_window(ports::kPetWindow)) return PassOutcome::NoPetWindow;
  if (loop.tick % kVisibilityPeriod == 0) sync_visibility(pet, loop);
  follow_cursor(pet, loop);
  return PassOutcome::Done;
}

CursorLoop::CursorLoop(PetContext pet)
    : thread_([pet = std::move(pet)](std::stop_token stop) {
        orvel::platform::set_current_thread_name("orvel-pet");
        LoopState loop;
        for (;;) {
          if (loop.main_hidden) {
            // Cleared before waiting, so after a wake-up passes run normally until sync_visibility
            // finds main hidden again.
            loop.main_hidden = false;
            if (!pet.window->wait_main_change(stop)) break;
          }
          if (!wait_for(stop, kTick)) break;
          // Without a pet window this pause comes on top of the usual kTick.
          if (cursor_pass(pet, loop) == PassOutcome::NoPetWindow && !wait_for(stop, kIdleWait))
            break;
        }
      }) {}

CursorLoop::~CursorLoop() = default;  // the jthread asks for a stop and joins

void CursorLoop::request_stop() {
  thread_.request_stop();
}

// std::jthread throws std::system_error when no thread can be started; that becomes the error
// text, while other exceptions pass through.
std::expected<std::unique_ptr<CursorLoop>, std::string> CursorLoop::start(PetContext pet) {
  try {
    return std::make_unique<CursorLoop>(std::move(pet));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace orvel_launcher::pet
