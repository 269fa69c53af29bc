#include "orvel_launcher/quit.h"

namespace orvel_launcher::quit {

void stop(Running running) {
  // Each of these returns at once. The queue goes before the launcher's stop flag, which frees
  // the workers that would otherwise start queued calls.
  if (running.self_update) running.self_update->stop();
  if (running.pet_loop) running.pet_loop->request_stop();
  if (running.dispatcher) running.dispatcher->stop();
  if (running.launcher) running.launcher->request_stop();

  running.pet_loop.reset();
  if (running.launcher) running.launcher->stop_threads();
  running.dispatcher.reset();
}

}  // namespace orvel_launcher::quit
