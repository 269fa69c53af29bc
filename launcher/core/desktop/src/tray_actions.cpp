/*
 * Maps menu ids and icon clicks onto calls of the launcher and its app, comparing the id with each
 * known one in turn.
 */
#include "orvel_launcher/desktop/tray_actions.h"

#include <variant>

#include "orvel_launcher/game/tray.h"

namespace orvel_launcher::tray {

void on_menu_item(launcher::Launcher& l, std::string_view item) {
  // The configuration must hold at least one game: `front()` is taken before the id is looked at,
  // even for open or quit.
  const std::string& game = l.config().games.front().id;
  if (item == item::kOpen) {
    launcher::show_main_window(l.app());
  } else if (item == item::kPlay) {
    (void)l.start_menu_play(game);
  } else if (item == item::kPause) {
    const auto view = l.view(game);
    if (std::holds_alternative<launcher::GameState::Working>(view.state.value))
      l.stop_job(game, launcher::StopMode::Pause);
    else
      (void)l.resume_job(game);
  } else if (item == item::kCheck) {
    launcher::show_main_window(l.app());
    (void)l.start_check_games();
  } else if (item == item::kQuit) {
    l.app().exit(0);
  }
}

void on_icon_click(launcher::Launcher& l) {
  launcher::show_main_window(l.app());
}

}  // namespace orvel_launcher::tray
