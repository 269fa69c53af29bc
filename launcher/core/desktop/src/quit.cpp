#include "orvel_launcher/desktop/quit.h"

namespace orvel_launcher::quit {

std::size_t stop(Running running, std::chrono::steady_clock::time_point started) {
  const auto deadline = started + kLeaveAfter;
  // Each of these returns at once. The queue goes before the launcher's stop flag, which frees
  // the workers that would otherwise start queued calls.
  if (running.self_update) running.self_update->stop();
  if (running.pet_loop) running.pet_loop->request_stop();
  if (running.dispatcher) running.dispatcher->stop();
  if (running.launcher) running.launcher->request_stop();

  running.pet_loop.reset();
  std::size_t left = 0;
  if (running.launcher) left += running.launcher->stop_threads(deadline);
  if (running.dispatcher) left += running.dispatcher->finish(deadline);
  running.dispatcher.reset();
  return left;
}

}  // namespace orvel_launcher::quit
