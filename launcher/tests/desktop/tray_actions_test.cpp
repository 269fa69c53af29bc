// The menu-bar icon's clicks, on a real launcher over the fake ports.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "orvel_launcher/desktop/tray_actions.h"

namespace {

using orvel_test::CommandsFixture;

// Spelled as FakeApp records them; rows compare whole vectors, so a changed order or an extra call
// fails too.
const std::vector<std::string> kBroughtForward = {"unminimize main", "show main", "focus main"};

TEST(TrayActions, ItemsOpenCheckAndQuitAsTheirIdsSay) {
  struct Row {
    std::string item;
    std::vector<std::string> calls;
    bool refreshes;
  };
  const std::vector<Row> rows = {
      {"open", kBroughtForward, false},
      {"check", kBroughtForward, true},
      {"quit", {"exit 0"}, false},
      {"nothing-like-it", {}, false},
      // No job and no install folder: resuming is refused, and the refusal stays quiet.
      {"pause", {}, false},
  };
  for (const auto& row : rows) {
    // A new fixture for each row keeps calls, events and the exit status of one item from reaching
    // the next.
    CommandsFixture f;
    (void)f.fakes.app->minimize_window("main");
    (void)f.fakes.app->hide_window("main");
    // The minimize and hide above are recorded as well, so only calls past this count belong to
    // the menu item.
    const auto before = f.fakes.app->calls().size();
    orvel_launcher::tray::on_menu_item(f.launcher(), row.item);
    const auto calls = f.fakes.app->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), row.calls) << row.item;
    if (row.refreshes) {
      // The check pass runs on a launcher thread and ends in "game-changed" for the game.
      const auto deadline = std::chrono::steady_clock::now() + orvel_test::kAnswerTimeout;
      // Polls because the event comes from another thread; the loop also ends at the deadline, so
      // the check after it decides.
      while (f.fakes.app->events_named("game-changed").empty() &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_FALSE(f.fakes.app->events_named("game-changed").empty()) << row.item;
    }
    // An empty status means that exit was never called, which differs from an exit with 0.
    EXPECT_EQ(f.fakes.app->exit_status(), row.item == "quit" ? std::optional<int>(0) : std::nullopt)
        << row.item;
    f.launcher().stop_threads();
  }
}

TEST(TrayActions, PlayThatCannotStartTheGameBringsTheMainWindowBack) {
  CommandsFixture f;
  (void)f.fakes.app->hide_window("main");
  // Not installed: play fails on its own thread, which then shows the window.
  orvel_launcher::tray::on_menu_item(f.launcher(), "play");
  const auto deadline = std::chrono::steady_clock::now() + orvel_test::kAnswerTimeout;
  // Each window() call returns a fresh copy taken under the fake's lock, so the loop sees a change
  // made by the play thread.
  while (!f.fakes.app->window("main")->visible && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(f.fakes.app->window("main")->visible);
  EXPECT_TRUE(f.fakes.app->events_named("play-outcome").empty());
  f.launcher().stop_threads();
}

TEST(TrayActions, ALeftClickBringsTheMainWindowBackAndNothingHappensWithoutIt) {
  CommandsFixture f;
  (void)f.fakes.app->hide_window("main");
  orvel_launcher::tray::on_icon_click(f.launcher());
  EXPECT_TRUE(f.fakes.app->window("main")->visible);
  // FakeApp starts its windows unfocused, so this holds only after a focus call.
  EXPECT_TRUE(f.fakes.app->window("main")->focused);

  f.fakes.app->remove_window("main");
  const auto before = f.fakes.app->calls().size();
  orvel_launcher::tray::on_menu_item(f.launcher(), "open");
  orvel_launcher::tray::on_icon_click(f.launcher());
  // FakeApp records an operation before it looks for the window, so an unchanged count shows that
  // none was even tried, not merely that it failed.
  EXPECT_EQ(f.fakes.app->calls().size(), before);
}

}  // namespace
