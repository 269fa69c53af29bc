// What quitting stops once the windows are gone: the self-update's download, the pet's cursor
// loop, the launcher's jobs and threads, and the pages' commands in flight.
//
// Every part is told to stop before any is waited for, so a part that is slow to end (a pet pass
// waiting on the GUI thread, a job deep in a file operation) never holds back another's stop: a
// running job pauses, and a read or post in flight ends, as soon as quitting starts. Only then
// are the pet's thread, the launcher's threads and the running commands joined, in that order.
//
// The shell calls `stop` on a thread of its own and waits for it a bounded time (shell.h), so
// `stop` may block as long as a part does; it must not run on a thread of any part.
#pragma once

#include <memory>

#include "orvel_launcher/commands.h"
#include "orvel_launcher/commands_update.h"
#include "orvel_launcher/launcher.h"
#include "orvel_launcher/pet_loop.h"

namespace orvel_launcher::quit {

// The running parts; any may be missing. `stop` ends the pet loop and the dispatcher it is given.
struct Running {
  std::shared_ptr<commands::SelfUpdate> self_update;
  std::unique_ptr<pet::CursorLoop> pet_loop;
  std::shared_ptr<launcher::Launcher> launcher;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// Raises every stop flag, then joins: returns once the pet's thread, every launcher thread and
// every running command have ended; queued commands are answered as dropped at shutdown.
void stop(Running running);

}  // namespace orvel_launcher::quit
