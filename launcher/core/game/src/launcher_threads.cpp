// The launcher's background passes over the games, and stopping every thread at quit.
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/game/leftovers.h"

namespace orvel_launcher::launcher {
namespace {

// Refreshes every configured game, in configuration order, that has no job and no running game.
void refresh_idle_games(Launcher& l, const orvel_core::CancelFlag& stop) {
  for (const auto& game : l.config().games) {
    if (stop.is_raised()) return;
    if (!l.is_busy(game.id)) l.refresh(game.id, stop);
  }
}

// What an earlier run's saves left in the state folders of the games' install folders; in the
// maintenance thread, so that a folder on a disk that stopped answering holds no start.
void remove_leftovers(Launcher& l, const orvel_core::CancelFlag& stop) {
  for (const auto& game : l.config().games) {
    if (stop.is_raised()) return;
    if (const auto dir = l.install_dir(game.id))
      (void)leftovers::remove_from_install_folder(*dir, l.folder_claims());
  }
}

}  // namespace

std::expected<void, std::string> Launcher::start_maintenance(
    std::chrono::steady_clock::duration period) {
  return threads_.start("maintenance",
                        [self = shared_from_this(), period](const orvel_core::CancelFlag& stop) {
                          remove_leftovers(*self, stop);
                          do {
                            refresh_idle_games(*self, stop);
                          } while (!self->threads_.wait_for_stop(period));
                        });
}

std::expected<void, std::string> Launcher::start_check_games() {
  return threads_.start("check-games",
                        [self = shared_from_this()](const orvel_core::CancelFlag& stop) {
                          refresh_idle_games(*self, stop);
                        });
}

void Launcher::request_stop() {
  // No job starts from here on; one that started a moment ago is marked in its record already.
  threads_.stop();
  for (const auto& id : runtime_.ids())
    stop_job(id, StopMode::Pause);
}

void Launcher::stop_threads() {
  request_stop();
  threads_.stop_and_join();
  (void)folder_threads_.leave(std::chrono::steady_clock::now());
}

std::size_t Launcher::stop_threads(std::chrono::steady_clock::time_point deadline) {
  request_stop();
  const std::size_t left = threads_.stop_and_join(deadline);
  return left + folder_threads_.leave(deadline);
}

}  // namespace orvel_launcher::launcher
