// The menu-bar icon's status and menu, and `refresh`: the one place where the launcher core says
// that a game changed.
//
// Every change of a game's runtime record ends in `refresh`, which builds the game's view, brings
// the icon's tooltip and menu up to date when the game is the first configured one, and sends
// "game-changed" with the view to every page. The icon itself belongs to the shell (the tray
// port); clicks on its items come back through the shell's handlers.
//
// Concurrency: `refresh` runs on whichever thread changed the game, one thread at a time (read
// the view, compare and store the status, hand menu, tooltip and event to the ports), so the
// ports receive the changes in the order the views were read and the last one handed over is
// always the newest: the shell applies them later, in that order. The port calls only post their
// work, so a refresh never waits for the GUI thread. It takes `Launcher` locks inside its
// section, never the other way round.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel_launcher/base/ports.h"
#include "orvel_launcher/game/game_view.h"

namespace orvel_launcher::launcher {
class Launcher;
}

namespace orvel_launcher::tray {

// The application's product name, as the menu and the tooltip show it.
inline constexpr std::string_view kProductName = "Orvel Launcher";

// Fixed texts of the menu bar.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::tray";
inline constexpr std::string_view kMenuFailed = "tray menu: {}";
inline constexpr std::string_view kOpen = "Open {}";
inline constexpr std::string_view kPlay = "Play {}";
inline constexpr std::string_view kPause = "Pause downloads";
inline constexpr std::string_view kResume = "Resume downloads";
inline constexpr std::string_view kCheck = "Check for updates";
inline constexpr std::string_view kQuit = "Quit";
inline constexpr std::string_view kTooltip = "{} \u00b7 {} {}%";
}  // namespace text

// Menu item ids, as clicks report them.
namespace item {
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kPlay = "play";
inline constexpr std::string_view kPause = "pause";
inline constexpr std::string_view kCheck = "check";
inline constexpr std::string_view kQuit = "quit";
}  // namespace item

// The event every change of a game sends to the pages, with the game's view.
inline constexpr std::string_view kGameChanged = "game-changed";

// What the menu bar shows of a job: none, one working, one paused.
enum class JobFlag : std::uint8_t { None = 0, Working = 1, Paused = 2 };

// The last menu-bar state applied.
struct TrayStatus {
  std::string name;
  bool playable = false;
  JobFlag job = JobFlag::None;
  std::uint32_t percent = 0;
  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// The status a view's state gives: its name, playable for the state ready, the job flag and the
// progress percent (fraction cut off; below 0 or not a number 0; capped at 2^32 - 1; 0 without a
// job or progress).
TrayStatus status_of(const launcher::GameView& view);
// The tooltip's status word: "Installing", "Updating", "Repairing", "Moving", "Paused", or empty.
std::string_view status_word(const launcher::GameState& state);

// The menu, in order: "Open {product}", "Play {game}" (enabled only when playable), a separator,
// "Pause downloads"/"Resume downloads" for job flag 1/2 (absent otherwise), "Check for updates",
// a separator, "Quit".
std::vector<ports::MenuItem> build_menu(std::string_view game_name, bool playable, JobFlag job);

// The last applied status, absent until the first refresh of the first game. One per process,
// kept by the `Launcher`.
class TrayState {
 public:
  // Stores `next`; answers whether the menu must be rebuilt (no status yet, or name, playable or
  // job changed) and whether anything changed at all.
  struct Change {
    bool any = false;
    bool menu = false;
  };
  Change apply(const TrayStatus& next);
  std::optional<TrayStatus> current() const;

  // Held by `refresh` from reading the view to handing the change over; taken with no `Launcher`
  // lock held.
  std::mutex& refresh_order() { return refresh_order_; }

 private:
  std::mutex refresh_order_;
  mutable std::mutex mutex_;
  std::optional<TrayStatus> status_;  // under mutex_
};

// Builds the game's view; for the first configured game updates the icon (menu rebuilt only when
// name, playable or job changed; a menu that cannot be built logs "tray menu: {}" and the old one
// stays; the tooltip "Orvel Launcher" without a job, else "Orvel Launcher · {word} {percent}%");
// then, for every game, sends "game-changed" with the view to every page. Failures of the icon
// and of the event are ignored. Call it with no `Launcher` lock held.
void refresh(launcher::Launcher& l, std::string_view id);

}  // namespace orvel_launcher::tray
