// The menu-bar icon's real Qt menu and tooltip, following a real launcher's first game through
// its states. Runs with Qt's offscreen platform: the icon is not shown anywhere, but its menu is
// the one a user would open.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <thread>

#include <httplib.h>

#include <QAction>
#include <QApplication>

#include "door.h"
#include "fake_ports.h"
#include "orvel/rate_limiter.h"
#include "orvel_launcher/desktop/tray_actions.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/game/tray.h"
#include "publish.h"
#include "serving_thread.h"
#include "temp_dir.h"
#include "tray_icon.h"

namespace {

namespace fs = std::filesystem;
using orvel_launcher::launcher::JobKind;

constexpr std::chrono::seconds kWait{120};

// Runs the event loop until `done` holds; false after `kWait`.
bool settle(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The menu as "text" for enabled items, "(text)" for disabled ones and "-" for separators.
std::vector<std::string> shown(const orvel_launcher::shell::TrayIcon& tray) {
  std::vector<std::string> items;
  if (tray.menu() == nullptr) return items;
  for (const QAction* a : tray.menu()->actions()) {
    const std::string text = a->text().toStdString();
    items.push_back(a->isSeparator() ? "-" : a->isEnabled() ? text : "(" + text + ")");
  }
  return items;
}

std::string tooltip(const orvel_launcher::shell::TrayIcon& tray) {
  return tray.icon().toolTip().toStdString();
}

TEST(TrayIcon, MenuAndTooltipFollowTheFirstGame) {
  orvel_test::TempDir dir;
  const fs::path source = dir / "source" / "Day Haven.app" / "Contents" / "MacOS";
  fs::create_directories(source);
  {
    // Large enough that a job paused right after its start is still working.
    std::ofstream out(source / "DayHaven", std::ios::binary);
    std::uint64_t x = 88172645463325252ull;
    for (int i = 0; i < (32 << 20) / 8; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      out.write(reinterpret_cast<const char*>(&x), sizeof x);
    }
  }
  const std::string key = orvel_tools::publish::keygen(dir / "key").value();
  orvel_tools::publish::BuildOptions build;
  build.content = dir / "content";
  build.game = "dayhaven";
  build.build_id = "b1";
  build.version = "1.0";
  build.exe = "Day Haven.app/Contents/MacOS/DayHaven";
  build.key_file = dir / "key";
  build.kid = "k1";
  build.source = dir / "source";
  ASSERT_TRUE(orvel_tools::publish::build(build));

  // Served over loopback HTTP and paced by the launcher's download limit on the real clock (the
  // fakes' clock makes every wait return at once), so the install is still running while the test
  // looks at it however fast the machine is.
  httplib::Server server;
  ASSERT_TRUE(server.set_mount_point("/", (dir / "content").string()));
  orvel_test::ServingThread serving(server);

  orvel_launcher::config::LauncherConfig config;
  config.cdn = {serving.base()};
  config.trusted_keys = {{"k1", key}};
  orvel_launcher::config::GameConfig game;
  game.id = "dayhaven";
  game.name = "Day Haven";
  game.folder_name = "DayHaven";
  config.games = {game};

  std::vector<std::string> clicked;
  auto tray =
      std::make_shared<orvel_launcher::shell::TrayIcon>(orvel_launcher::shell::TrayIcon::Handlers{
          .on_item = [&](const std::string& item) { clicked.push_back(item); },
          .on_left_click = {}});
  orvel_test::FakePorts fakes;
  auto ports = fakes.ports();
  ports.tray = tray;
  ports.clock = orvel_core::remote::system_clock();
  auto l = orvel_launcher::launcher::Launcher::create(ports, config,
                                                      orvel_test::shared_door(dir / "data"))
               .value();
  EXPECT_FALSE(tray->has_icon("main"));
  tray->show(
      QIcon(), "Orvel Launcher",
      orvel_launcher::tray::build_menu("Day Haven", false, orvel_launcher::tray::JobFlag::None));
  EXPECT_TRUE(tray->has_icon("main"));
  const std::vector<std::string> idle = {
      "Open Orvel Launcher", "(Play Day Haven)", "-", "Check for updates", "-", "Quit"};
  EXPECT_EQ(shown(*tray), idle);
  EXPECT_EQ(tooltip(*tray), "Orvel Launcher");

  // Not installed: nothing to play, no job.
  l->refresh("dayhaven");
  ASSERT_TRUE(settle([&] { return l->view("dayhaven").state.kind() == "notInstalled"; }));
  EXPECT_EQ(shown(*tray), idle);

  // An install at 4 MiB/s: the pause item and the job in the tooltip; paused from the menu: the
  // item resumes it and the tooltip says so; installed: play is enabled.
  EXPECT_TRUE(l->change_settings([&](orvel_launcher::settings::Settings& s) {
    s.games["dayhaven"].install_dir = (dir / "games" / "DayHaven").string();
    s.download_limit_kbps = 4096;
  }));
  ASSERT_TRUE(l->start_job("dayhaven", JobKind::Install));
  const std::vector<std::string> working = {"Open Orvel Launcher",
                                            "(Play Day Haven)",
                                            "-",
                                            "Pause downloads",
                                            "Check for updates",
                                            "-",
                                            "Quit"};
  ASSERT_TRUE(settle([&] { return shown(*tray) == working; }))
      << fmt::format("{}", fmt::join(shown(*tray), " | "));
  // Paused once part of the game is staged, so the pause has something to keep.
  ASSERT_TRUE(settle([&] {
    const std::string text = tooltip(*tray);
    return text.starts_with("Orvel Launcher \u00b7 Installing ") && !text.ends_with(" 0%");
  })) << tooltip(*tray);

  orvel_launcher::tray::on_menu_item(*l, "pause");
  std::vector<std::string> paused = working;
  paused[3] = "Resume downloads";
  ASSERT_TRUE(settle([&] { return shown(*tray) == paused; }))
      << fmt::format("{}", fmt::join(shown(*tray), " | "));
  EXPECT_TRUE(settle([&] { return tooltip(*tray).starts_with("Orvel Launcher \u00b7 Paused "); }))
      << tooltip(*tray);

  EXPECT_TRUE(
      l->change_settings([](orvel_launcher::settings::Settings& s) { s.download_limit_kbps = 0; }));
  orvel_launcher::tray::on_menu_item(*l, "pause");  // resumes it
  // The menu and the tooltip reach the GUI thread as two posts: the icon is up to date once both
  // have arrived, and a look between them would see the new menu beside the old tooltip.
  const std::vector<std::string> installed = {
      "Open Orvel Launcher", "Play Day Haven", "-", "Check for updates", "-", "Quit"};
  ASSERT_TRUE(settle([&] {
    return shown(*tray) == installed && tooltip(*tray) == "Orvel Launcher";
  })) << fmt::format("{}", fmt::join(shown(*tray), " | "))
      << " " << tooltip(*tray) << " " << l->view("dayhaven").state.kind() << " "
      << l->view("dayhaven").to_json();

  // A click reports the item's id.
  for (QAction* a : tray->menu()->actions()) {
    if (!a->isSeparator()) a->trigger();
  }
  EXPECT_EQ(clicked, (std::vector<std::string>{"open", "play", "check", "quit"}));
  l->stop_threads();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
