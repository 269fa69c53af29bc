// The launcher as a desktop application: what the set-up step builds once the event loop runs,
// and the order in which quitting takes it apart.
//
// `Shell::start` (GUI thread, inside the event loop) creates the data folder, the report list
// and `Paths`, the main window (hidden after a "--minimized" start), the launcher core, the pet's
// state and its hidden window, the command dispatcher with every command, the menu-bar icon and
// its menu, logs "Orvel Launcher {} ({}) started" and starts the launcher's background refreshes.
// It fails when the data folder, the launcher core or the main window cannot be made.
//
// Destroying the shell (after the event loop ended) quits in order: dialogs that wait answer
// "cancelled", the menu-bar icon goes and the windows are hidden; then every part is told to stop
// before any is waited for (quit.h): a running self-update download is cancelled, the pet's loop
// ends, queued commands are answered, the launcher's stop flag is raised (a running job pauses
// and keeps its staging; fetches, posts and waits for folders of commands in flight end); the
// pet's thread, the launcher's threads and the commands still running are waited for until
// quitting's own deadline (quit.h), and those still running then (inside a system call on a mount
// that stopped answering) are left; the windows close and the web profile goes last, and when a
// thread was left `end_at_once` then ends the process, so that no static destructor meets it. If
// quitting itself overran `kQuitWait`, `end_at_once` ends the process at once.
//
// GUI thread only.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "orvel_launcher/commands/commands_update.h"
#include "orvel_launcher/settings/config.h"
#include "orvel_launcher/settings/main.h"

namespace orvel_launcher::shell {

// How long quitting waits, once the windows are gone, for the launcher's threads and the commands
// still running before it ends the process regardless.
inline constexpr std::chrono::milliseconds kQuitWait{1500};

// How long a later launch waits for a copy that is quitting to end: the wait above, and the
// teardown of the windows and the web engine around it.
inline constexpr std::chrono::milliseconds kQuittingCopyWait = kQuitWait + std::chrono::seconds(3);

// Who the application is, from its packaged configuration.
struct Identity {
  std::string product_name;  // window title and menu-bar tooltip
  std::string version;       // the start log line, `bootstrap`
  std::string identifier;    // names the data and log folders and the single-instance socket
};

struct ShellOptions {
  config::LauncherConfig config;
  main::Paths paths;
  main::Folders folders;  // the doors of `paths`, opened once at start-up
  Identity identity;
  bool minimized = false;         // started with "--minimized"
  std::filesystem::path program;  // this executable, for start at login
  // The launcher's own update: its commands' inputs, and the restart they may ask for.
  std::shared_ptr<commands::SelfUpdate> self_update;
  // Ends the process when quitting left threads running or overran `kQuitWait` (on the GUI
  // thread, after the log line saying so): the self-update's restart, when one was asked for,
  // must still happen. Must not return; unset, the process ends with status 0.
  std::function<void()> end_at_once;
};

class Shell {
 public:
  static std::expected<std::unique_ptr<Shell>, std::string> start(ShellOptions options);

  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Brings the main window forward (a second launch, the menu bar's "Open").
  void show_main_window();

 private:
  struct Parts;
  explicit Shell(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace orvel_launcher::shell
