// The launcher's base: the seams to the desktop shell (this file), the log, the launcher's own
// threads, byte sizes and versions as users see them, a page's console limit, and a game run.
// It may use the engine (orvel_core) only; every other launcher subsystem may use it.
//
// The seams between the launcher core and the desktop shell.
//
// The launcher core and the command layer never include Qt. Every window, menu-bar or event
// touch goes through one of these small interfaces: the Qt shell implements them with real
// windows, the tests with the in-memory fakes of launcher/tests/fake_ports.h, and a headless tool
// with whatever it likes. Each interface holds only what its callers need; a module that needs a
// further framework service (dialogs, the opener, start at login, the game start, system
// probes, the pet window's geometry) gets its own port beside these rather than growing them.
// The game start is plain process work with a real implementation here (`system_game_starter`),
// which the shell uses as it is; tests swap in a recording fake.
//
// Threads: the launcher calls these from any thread (commands, job threads, the maintenance
// thread, game watchers). Implementations must be safe for concurrent use. An emit or a window
// operation never waits for the GUI thread: it is posted there and returns at once. A query that
// needs an answer waits for the GUI thread with a bounded time-out and treats a time-out as a
// failed query, so no caller can deadlock against the event loop.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/rate_limiter.h"

namespace orvel_launcher::ports {

// Window labels the launcher uses.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPetWindow = "pet";
// The one menu-bar icon.
inline constexpr std::string_view kTrayIcon = "main";

// Success, or the shell's own text of what went wrong (callers log it or ignore it; it never
// reaches a page unchanged).
using PortResult = std::expected<void, std::string>;

// Where an event goes: every page (main and pet), or the page of one window.
struct EventTarget {
  std::optional<std::string> window;  // none: every page

  static EventTarget all() { return {}; }
  static EventTarget to_window(std::string_view label) { return {std::string(label)}; }
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// The application: its pages' events, its windows by label, and its end.
class AppPort {
 public:
  virtual ~AppPort() = default;

  // Sends the event `name` with the compact JSON text `payload` to the target's pages. Fails only
  // when the event cannot be handed to the shell (no such window, the application is ending).
  virtual PortResult emit(const EventTarget& target, std::string_view name,
                          std::string payload) = 0;

  // True when a window with `label` exists now.
  virtual bool has_window(std::string_view label) const = 0;

  // Window operations by label. Each fails with a text when no window has the label; otherwise
  // it is handed to the GUI thread and succeeds.
  virtual PortResult show_window(std::string_view label) = 0;
  virtual PortResult hide_window(std::string_view label) = 0;
  virtual PortResult focus_window(std::string_view label) = 0;
  virtual PortResult minimize_window(std::string_view label) = 0;
  virtual PortResult unminimize_window(std::string_view label) = 0;

  // Queries by label: none when no window has the label or the GUI thread did not answer in time.
  virtual std::optional<bool> is_window_visible(std::string_view label) const = 0;
  virtual std::optional<bool> is_window_minimized(std::string_view label) const = 0;

  // Asks the application to end with `status`. Returns at once; the event loop ends the process
  // once the main thread is back in it.
  virtual void exit(int status) = 0;
};

// One entry of the menu-bar menu, in menu order.
struct MenuItem {
  std::string id;  // what a click reports; empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {std::move(id), std::move(text), enabled, false};
  }
  static MenuItem divider() { return {{}, {}, true, true}; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The menu-bar icon. Clicks come back through the shell's own handlers, not through this port.
class TrayPort {
 public:
  virtual ~TrayPort() = default;

  // True when the icon `icon` exists.
  virtual bool has_icon(std::string_view icon) const = 0;
  // Replaces the icon's menu. Fails with the framework's text when the menu cannot be built; the
  // old menu then stays.
  virtual PortResult set_menu(std::string_view icon, std::vector<MenuItem> items) = 0;
  virtual PortResult set_tooltip(std::string_view icon, std::string text) = 0;
};

// The system's opener: hands a folder, a file or a web address to the desktop's default
// application, and shows a file selected in the file manager. Both wait until the hand-over has
// ended (not until the application that opens it closes), so they are never called on the GUI
// thread.
class Opener {
 public:
  virtual ~Opener() = default;

  // Opens `target` (a folder path or an http(s) address, as given) with the default application.
  // Fails with the system's text when the hand-over cannot run or reports a failure.
  virtual PortResult open(std::string_view target) = 0;
  // Shows the existing file `file` selected in a file-manager window. Fails with the system's
  // text, also when the file does not exist.
  virtual PortResult reveal(const std::filesystem::path& file) = 0;
};

// The system's dialogs.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Shows the folder picker with `title` (none: the picker's own title; an empty text is shown
  // as given), opened at the folder `start` (none: where the picker opens by itself), and blocks
  // the calling thread until the user picks a folder or cancels. Returns the
  // picked folder as a local path, or none when the user cancelled or the choice is no local
  // folder. Never called on the GUI thread; while the application is ending it returns none at
  // once, so a caller never waits for a dialog that will not come.
  virtual std::optional<std::filesystem::path> pick_folder(
      const std::optional<std::string>& title,
      const std::optional<std::filesystem::path>& start) = 0;
};

// Start at login: whether the system starts the launcher (minimized) when the user logs in.
class Autostart {
 public:
  virtual ~Autostart() = default;

  // Registers the start at login; registering twice is harmless. Fails with a text.
  [[nodiscard]] virtual PortResult enable() = 0;
  // Removes the registration; removing one that does not exist succeeds. Fails with a text.
  [[nodiscard]] virtual PortResult disable() = 0;
};

// What starts the game: the application bundle around its executable, the executable, and the
// arguments the game gets (the manifest's launch arguments, then the launcher's).
struct GameCommand {
  std::filesystem::path bundle;
  std::filesystem::path exe;
  std::vector<std::string> args;
  bool new_instance = false;  // one more copy of a game that may be running already
  friend bool operator==(const GameCommand&, const GameCommand&) = default;
};

// How a started game ended. Exactly one member is set.
struct GameExit {
  std::optional<int> exit_code;        // it exited normally with this status (0 to 255)
  std::optional<int> signal;           // a signal ended it
  std::optional<std::string> failure;  // waiting for it failed: the system's text
  friend bool operator==(const GameExit&, const GameExit&) = default;
};

// A started game. Destroying it never ends the game.
class GameProcess {
 public:
  virtual ~GameProcess() = default;

  // The id of the started process (on macOS the `open` process, which lives as long as the game).
  virtual int pid() const = 0;
  // Blocks until the process has ended and answers how, or answers none once `stop` is seen
  // raised first (the game keeps running and is no longer waited for). Looks at `stop` at least
  // every 100 ms. Call it once, from one thread.
  virtual std::optional<GameExit> wait(const orvel_core::CancelFlag& stop) = 0;
};

// Starts games. On macOS: "/usr/bin/open" with "-n" (new instances only), "-W", "-a", the bundle,
// "--args" and the arguments; elsewhere the executable itself with the same arguments. Never
// through a shell; the game gets the launcher's environment and standard streams.
class GameStarter {
 public:
  virtual ~GameStarter() = default;

  // Starts the process and returns at once. Fails with the system's text when it cannot start.
  virtual std::expected<std::unique_ptr<GameProcess>, std::string> start(
      const GameCommand& command) = 0;
};

// The real game starter (game_starter.cpp); it keeps no state and is safe for concurrent use.
std::shared_ptr<GameStarter> system_game_starter();

// The main window's frame, which the pages draw themselves (a frameless window): their title bar
// moves the window through this port. The window is not maximisable, so nothing here maximises.
class WindowFrame {
 public:
  virtual ~WindowFrame() = default;

  // Lets the window system move the window `label` with the pointer while its button is held.
  // Fails with a text when no window has the label; otherwise handed to the GUI thread.
  virtual PortResult start_drag(std::string_view label) = 0;
};

// Time: the monotonic clock for durations and deadlines, the wall clock for time stamps, and
// sleeping. The launcher shares the engine's clock seam so one test clock moves both.
using Clock = orvel_core::remote::Clock;

// The ports the launcher core is built with. `app` and `tray` must be set; `clock` defaults to
// the real clocks and `game_starter` to the real starter. Further ports join as members with their
// own defaults. `opener`, `dialogs`, `autostart` and `frame` serve the pages' commands only; a
// command whose port is missing answers that it is not available.
struct Ports {
  std::shared_ptr<AppPort> app;
  std::shared_ptr<TrayPort> tray;
  std::shared_ptr<const Clock> clock = orvel_core::remote::system_clock();
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<GameStarter> game_starter = system_game_starter();
  std::shared_ptr<WindowFrame> frame;
};

}  // namespace orvel_launcher::ports
