/*
 * Keeps the menu-bar icon and the pages in step with a game's state. refresh takes a fresh view,
 * and for the first configured game reduces it to a TrayStatus, which TrayState compares with the
 * last one so that only what changed is sent to the icon. The view then goes out as an event for
 * whichever game was refreshed, even when the icon needed nothing.
 */
#include "orvel_launcher/game/tray.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "orvel/log.h"
#include "orvel_launcher/game/launcher.h"

namespace orvel_launcher::tray {

namespace {

using launcher::GameState;

// Null means that no job is running or paused; a pointer to an empty optional means that there is
// a job but no progress to show. The pointer leads into `state` and must not outlive it.
const std::optional<orvel_core::progress::Progress>* progress_of(const GameState& state) {
  if (const auto* w = std::get_if<GameState::Working>(&state.value)) return &w->progress;
  if (const auto* p = std::get_if<GameState::Paused>(&state.value)) return &p->progress;
  return nullptr;
}

std::uint32_t whole_percent(double percent) {
  if (!(percent >= 0)) return 0;  // also not a number
  // Converting a double beyond the target's range is undefined, so large values are capped first;
  // in range the fraction is dropped, 42.9 giving 42.
  if (percent >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(percent);
}

}  // namespace

std::string_view status_word(const GameState& state) {
  if (const auto* w = std::get_if<GameState::Working>(&state.value)) {
    switch (w->job) {
      case launcher::JobKind::Install:
        return "Installing";
      case launcher::JobKind::Update:
        return "Updating";
      case launcher::JobKind::Repair:
        return "Repairing";
      case launcher::JobKind::Move:
        return "Moving";
    }
  }
  if (std::holds_alternative<GameState::Paused>(state.value)) return "Paused";
  return {};
}

// Percent stays 0 when a job has no progress: a paused job without any gives Paused and 0, a
// working one at 42.9 gives Working and 42.
TrayStatus status_of(const launcher::GameView& view) {
  TrayStatus status{view.name, std::holds_alternative<GameState::Ready>(view.state.value),
                    JobFlag::None, 0};
  if (const auto* progress = progress_of(view.state)) {
    status.job = std::holds_alternative<GameState::Working>(view.state.value) ? JobFlag::Working
                                                                              : JobFlag::Paused;
    if (*progress) status.percent = whole_percent((*progress)->percent);
  }
  return status;
}

std::vector<ports::MenuItem> build_menu(std::string_view game_name, bool playable, JobFlag job) {
  using ports::MenuItem;
  std::vector<MenuItem> menu{
      MenuItem::item(std::string(item::kOpen), fmt::format(text::kOpen, kProductName)),
      MenuItem::item(std::string(item::kPlay), fmt::format(text::kPlay, game_name), playable),
      MenuItem::divider(),
  };
  if (job != JobFlag::None) {
    // Pausing and resuming share one item id and only the label differs, so whoever handles the
    // click has to tell them apart by the job's state.
    menu.push_back(
        MenuItem::item(std::string(item::kPause),
                       std::string(job == JobFlag::Working ? text::kPause : text::kResume)));
  }
  menu.push_back(MenuItem::item(std::string(item::kCheck), std::string(text::kCheck)));
  menu.push_back(MenuItem::divider());
  menu.push_back(MenuItem::item(std::string(item::kQuit), std::string(text::kQuit)));
  return menu;
}

// The first call reports both changes, as nothing is stored yet. Later, a step from 41 to 42
// percent sets `any` but not `menu`, because the menu shows no percentage.
TrayState::Change TrayState::apply(const TrayStatus& next) {
  std::lock_guard lock(mutex_);
  Change change;
  change.any = !status_ || *status_ != next;
  change.menu = !status_ || status_->name != next.name || status_->playable != next.playable ||
                status_->job != next.job;
  status_ = next;
  return change;
}

std::optional<TrayStatus> TrayState::current() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void refresh(launcher::Launcher& l, std::string_view id) {
  // Two refreshes on different threads must neither store an older view after a newer one nor
  // hand the icon and the pages their changes in the other order, or both would keep a stale one.
  std::lock_guard in_order(l.tray_state().refresh_order());
  const launcher::GameView view = l.view(id);
  // The icon stands for the first configured game alone; the check for an empty list must come
  // first, since front() needs an element.
  if (!l.config().games.empty() && id == l.config().games.front().id) {
    const TrayStatus status = status_of(view);
    const TrayState::Change change = l.tray_state().apply(status);
    ports::TrayPort& tray = l.tray();
    if (change.any && tray.has_icon(ports::kTrayIcon)) {
      // The menu is rebuilt only when its own content changed, so progress ticks touch just the
      // tooltip.
      if (change.menu) {
        auto menu = build_menu(view.name, status.playable, status.job);
        // A menu that could not be set is only logged; the tooltip and the event still follow.
        if (auto set = tray.set_menu(ports::kTrayIcon, std::move(menu)); !set) {
          orvel_core::log::warn(text::kLogTarget, text::kMenuFailed, set.error());
        }
      }
      (void)tray.set_tooltip(
          ports::kTrayIcon,
          status.job == JobFlag::None
              ? std::string(kProductName)
              : fmt::format(text::kTooltip, kProductName, status_word(view.state), status.percent));
    }
  }
  (void)l.app().emit(ports::EventTarget::all(), kGameChanged, view.to_json());
}

}  // namespace orvel_launcher::tray
