// The pet thread "orvel-pet": keeps the pet window's visibility in step with the main window,
// lets clicks through the pet's strip everywhere but over the pet, and tells the page where the
// cursor is.
//
// Every 33 ms one pass runs (`cursor_pass`); a pass that finds no pet window waits 300 ms more.
// Every third pass makes the pet window follow main's visibility: it places the pet (always
// applying position and size), shows it and sends "pet:visible" true, or hides it and sends
// "pet:visible" false. Every pass reads the cursor while the pet window is shown: the first pass
// that finds the window mapped after a show places it once more; click-through is switched when
// the verdict from the cursor, the page's hit box (widened by 4 logical pixels) and the dragging
// flag changes, and "pet:cursor" [x, y] is sent when the cursor moved by more than 0.5 logical
// pixels on either axis. Nothing is logged; every failure ends the pass or is ignored, and the
// next pass tries again. While main is hidden or minimised nothing can change until main does, so
// the thread, instead of ticking, waits for the window port to report a change of main; the
// passes then run again, and the next visibility pass shows the pet or finds main still hidden.
//
// Threads: `cursor_pass` runs on the pet thread (tests call it directly); it holds `PetState`'s
// lock only for field reads and writes. `CursorLoop` owns the thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "orvel_launcher/pet/pet.h"

namespace orvel_launcher::pet {

inline constexpr std::chrono::milliseconds kTick{33};
inline constexpr std::chrono::milliseconds kIdleWait{300};
inline constexpr std::uint32_t kVisibilityPeriod = 3;
inline constexpr double kHitMargin = 4;
inline constexpr double kCursorThreshold = 0.5;

// What the loop keeps between passes.
struct LoopState {
  std::uint32_t tick = 0;  // wraps on overflow
  // The pet window was shown and has not been found mapped since.
  bool place_when_mapped = false;
  // The last visibility pass found main hidden or minimised (and hid the pet).
  bool main_hidden = false;
};

enum class PassOutcome { Done, NoPetWindow };

// One pass after its 33 ms wait: counts the tick, then visibility (every third tick) and cursor.
// `NoPetWindow` asks the caller for the extra 300 ms wait.
PassOutcome cursor_pass(const PetContext& pet, LoopState& loop);

// Whether the pet window should let cursor events through for the cursor at `cursor` (logical,
// relative to the pet window): never while dragging; always without a hit box; otherwise unless
// the cursor is within the hit box widened by 4 on every side (bounds included).
bool lets_clicks_through(const PetFields& fields, Point cursor);

// Owns the thread "orvel-pet" running passes until it is destroyed; the destructor stops the
// thread at its next wait and joins it. Not copyable or movable.
//
// Threads: `request_stop` is safe from any thread; destroy the loop from a thread other than its
// own.
class CursorLoop {
 public:
  // Starts the thread; fails with the system's text when it cannot be started (the launcher goes
  // on without it and the pet stays hidden).
  static std::expected<std::unique_ptr<CursorLoop>, std::string> start(PetContext pet);

  explicit CursorLoop(PetContext pet);
  CursorLoop(const CursorLoop&) = delete;
  CursorLoop& operator=(const CursorLoop&) = delete;
  ~CursorLoop();

  // Asks the thread to end at its next wait (or at once when it waits for main) and returns at
  // once; a pass under way finishes first.
  void request_stop();

 private:
  std::jthread thread_;
};

}  // namespace orvel_launcher::pet
