// The launcher's desktop parts that need no Qt: quitting (this file), the menu-bar icon's clicks
// and start at login. It sits on top and may use every other subsystem; only the shell uses it.
//
// What quitting stops once the windows are gone: the self-update's download, the pet's cursor
// loop, the launcher's jobs and threads, and the pages' commands in flight.
//
// Every part is told to stop before any is waited for, so a part that is slow to end (a pet pass
// waiting on the GUI thread, a job deep in a file operation) never holds back another's stop: a
// running job pauses, and a read, a post or a wait for a folder in flight ends, as soon as
// quitting starts. Only then are the pet's thread, the launcher's threads, the threads of the
// folders' work and the running commands waited for, in that order, all until one deadline
// `kLeaveAfter` after the start: a thread still running then (inside a system call on a mount
// that stopped answering, where no flag reaches it) is left. It owns what it uses, and the
// caller ends the process without it.
//
// The shell calls `stop` on a thread of its own and waits for it a bounded time (shell.h), so
// `stop` may block as long as a part does; it must not run on a thread of any part.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_update.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/pet/pet_loop.h"

namespace orvel_launcher::quit {

// How long quitting waits for the launcher's threads and the running commands to end before it
// leaves those still running.
inline constexpr std::chrono::milliseconds kLeaveAfter{1000};

// The running parts; any may be missing. `stop` ends the pet loop and the dispatcher it is given.
struct Running {
  std::shared_ptr<commands::SelfUpdate> self_update;
  std::unique_ptr<pet::CursorLoop> pet_loop;
  std::shared_ptr<launcher::Launcher> launcher;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// Raises every stop flag, then joins: returns once the pet's thread has ended and every launcher
// thread, thread of the folders' work and running command has ended or been left at `kLeaveAfter`
// after `started` (when quitting began, as the caller's own bound counts it); queued commands are
// answered as dropped at shutdown. Answers how many threads it left running: while any is, the
// process must end without running its static destructors.
std::size_t stop(Running running,
                 std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

}  // namespace orvel_launcher::quit
