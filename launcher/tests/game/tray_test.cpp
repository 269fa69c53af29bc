// The menu bar follows the first game; every change of any game reaches the pages.
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "launcher_env.h"
#include "orvel/log.h"
#include "orvel_launcher/game/tray.h"

namespace orvel_launcher::tray {
namespace {

using launcher::GameRuntime;
using launcher::InstalledBuild;
using launcher::JobKind;
using orvel_test::Env;
using ports::MenuItem;

std::vector<MenuItem> menu(std::string_view game, bool play, std::string_view pause = {}) {
  std::vector<MenuItem> items{MenuItem::item("open", "Open Orvel Launcher"),
                              MenuItem::item("play", fmt::format("Play {}", game), play),
                              MenuItem::divider()};
  if (!pause.empty()) items.push_back(MenuItem::item("pause", std::string(pause)));
  items.push_back(MenuItem::item("check", "Check for updates"));
  items.push_back(MenuItem::divider());
  items.push_back(MenuItem::item("quit", "Quit"));
  return items;
}

orvel_core::progress::Progress at(double percent) {
  orvel_core::progress::Progress p;
  p.percent = percent;
  return p;
}

TEST(Tray, FollowsTheFirstGameAndTellsThePagesAboutEveryGame) {
  Env env;
  Env::Options o;
  o.games = {"dayhaven", "second"};
  auto& l = env.start(o);
  auto& app = *env.fakes.app;
  auto& tray = *env.fakes.tray;

  // Another game: only the event.
  refresh(l, "second");
  EXPECT_TRUE(tray.menus().empty());
  EXPECT_TRUE(tray.tooltips().empty());
  ASSERT_EQ(app.events_named("game-changed").size(), 1u);
  EXPECT_EQ(orvel_test::unsequenced(app.events().back().payload),
            orvel_test::unsequenced(l.view("second").to_json()));
  EXPECT_EQ(app.events().back().target, ports::EventTarget::all());

  // The first refresh of the first game builds the menu and the tooltip, even with nothing known.
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.menus(), std::vector<std::vector<MenuItem>>{menu("Name of dayhaven", false)});
  EXPECT_EQ(tray.tooltips(), std::vector<std::string>{"Orvel Launcher"});
  // Nothing changed: no menu, no tooltip, the event all the same.
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.menus().size(), 1u);
  EXPECT_EQ(tray.tooltips().size(), 1u);
  EXPECT_EQ(app.events_named("game-changed").size(), 3u);

  // Ready enables play.
  l.runtime().update("dayhaven", [](GameRuntime& r) {
    r.channel_doc.emplace().build.build_id = "b1";
    r.installed = InstalledBuild{"b1", "1.0", 1};
  });
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.menus().back(), menu("Name of dayhaven", true));

  // A working job: the pause item, the word and the percent; a change of the percent alone only
  // changes the tooltip.
  l.runtime().update("dayhaven", [](GameRuntime& r) {
    r.job.emplace().kind = JobKind::Update;
    r.progress = at(41.9);
  });
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.menus().back(), menu("Name of dayhaven", false, "Pause downloads"));
  EXPECT_EQ(tray.tooltips().back(), "Orvel Launcher \u00b7 Updating 41%");
  const auto menus = tray.menus().size();
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.progress = at(42.0); });
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.menus().size(), menus);
  EXPECT_EQ(tray.tooltips().back(), "Orvel Launcher \u00b7 Updating 42%");

  // Paused keeps the last percent; paused without progress shows 0.
  l.runtime().update("dayhaven", [](GameRuntime& r) {
    r.job.reset();
    r.paused_kind = JobKind::Install;
  });
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.menus().back(), menu("Name of dayhaven", false, "Resume downloads"));
  EXPECT_EQ(tray.tooltips().back(), "Orvel Launcher \u00b7 Paused 42%");
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.progress.reset(); });
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.tooltips().back(), "Orvel Launcher \u00b7 Paused 0%");
}

TEST(Tray, KeepsTheOldMenuWhenANewOneCannotBeBuilt) {
  Env env;
  auto& l = env.start();
  auto& tray = *env.fakes.tray;
  refresh(l, "dayhaven");
  tray.fail_menus("no memory");
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.job.emplace().kind = JobKind::Repair; });
  orvel_core::log::ScopedCapture log;
  refresh(l, "dayhaven");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message, "tray menu: no memory");
  EXPECT_EQ(log.lines()[0].target, "orvel_launcher::tray");
  EXPECT_EQ(tray.menus().size(), 1u);
  EXPECT_EQ(tray.tooltips().back(), "Orvel Launcher \u00b7 Repairing 0%");
  // The status was stored: the same state does not try again.
  tray.fail_menus(std::nullopt);
  refresh(l, "dayhaven");
  EXPECT_EQ(tray.menus().size(), 1u);

  // Without an icon the status is still stored and the pages still hear of the change.
  tray.remove_icon();
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.job.reset(); });
  refresh(l, "dayhaven");
  EXPECT_EQ(l.tray_state().current()->job, JobFlag::None);
  EXPECT_EQ(env.fakes.app->events_named("game-changed").size(), 4u);
}

TEST(Tray, TheIconKeepsTheNewestMenuWhenTwoRefreshesRace) {
  Env env;
  auto& l = env.start();
  auto& tray = *env.fakes.tray;
  refresh(l, "dayhaven");
  l.runtime().update("dayhaven", [](GameRuntime& r) { r.job.emplace().kind = JobKind::Install; });

  // While this refresh hands its menu over, the job ends on another thread, which refreshes too
  // and is given every chance to overtake.
  std::thread other;
  std::atomic<bool> other_done = false;
  tray.before_next_menu([&] {
    l.runtime().update("dayhaven", [](GameRuntime& r) {
      r.job.reset();
      r.channel_doc.emplace().build.build_id = "b1";
      r.installed = InstalledBuild{"b1", "1.0", 1};
    });
    other = std::thread([&] {
      refresh(l, "dayhaven");
      other_done = true;
    });
    (void)orvel_test::wait_until([&] { return other_done.load(); }, std::chrono::seconds(1));
  });
  refresh(l, "dayhaven");
  other.join();

  EXPECT_EQ(tray.menus().back(), menu("Name of dayhaven", true));
  EXPECT_EQ(tray.tooltips().back(), "Orvel Launcher");
  EXPECT_TRUE(l.tray_state().current()->playable);
}

TEST(Tray, ShowsWholePercentsOfWhateverTheProgressSays) {
  struct Row {
    double percent;
    std::uint32_t shown;
  };
  const Row rows[] = {{0, 0},
                      {41.9, 41},
                      {99.99, 99},
                      {100, 100},
                      {-3, 0},
                      {std::nan(""), 0},
                      {1e12, std::numeric_limits<std::uint32_t>::max()}};
  for (const auto& row : rows) {
    launcher::GameView view;
    view.state.value =
        launcher::GameState::Working{JobKind::Install, at(row.percent), std::nullopt};
    EXPECT_EQ(status_of(view).percent, row.shown) << row.percent;
  }
  const std::pair<JobKind, std::string_view> words[] = {{JobKind::Install, "Installing"},
                                                        {JobKind::Update, "Updating"},
                                                        {JobKind::Repair, "Repairing"},
                                                        {JobKind::Move, "Moving"}};
  for (const auto& [kind, word] : words) {
    EXPECT_EQ(status_word({launcher::GameState::Working{kind, std::nullopt, std::nullopt}}), word);
    EXPECT_EQ(status_word({launcher::GameState::Paused{kind, std::nullopt}}), "Paused");
  }
  EXPECT_EQ(status_word({launcher::GameState::Ready{"1"}}), "");
}

}  // namespace
}  // namespace orvel_launcher::tray
