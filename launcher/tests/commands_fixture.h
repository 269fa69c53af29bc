// A launcher with every command registered, driven by name with JSON as the pages drive it, over
// the fake ports: a real `Launcher` on a temporary data folder whose content server is a folder
// (or a loopback mirror of it), so each test sees the answers, the events and the port calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "fake_ports.h"
#include "orvel_launcher/commands.h"
#include "orvel_launcher/commands_app.h"
#include "orvel_launcher/commands_context.h"
#include "orvel_launcher/commands_events.h"
#include "orvel_launcher/commands_game.h"
#include "orvel_launcher/launcher.h"
#include "publish.h"
#include "temp_dir.h"

namespace orvel_test {

inline constexpr std::string_view kGame = "dayhaven";

class CommandsFixture {
 public:
  // `cdn` empty: the folder "content" of the temporary folder, holding no build yet.
  explicit CommandsFixture(std::vector<std::string> cdn = {}) {
    std::filesystem::create_directories(dir / "content");
    publisher_key_ = orvel_tools::publish::keygen(dir / "publisher.key").value();
    orvel_launcher::config::LauncherConfig config;
    config.cdn =
        cdn.empty() ? std::vector<std::string>{(dir / "content").string()} : std::move(cdn);
    config.trusted_keys = {{"k1", publisher_key_}};
    orvel_launcher::config::GameConfig game;
    game.id = kGame;
    game.name = "Day Haven";
    game.folder_name = "DayHaven";
    config.games = {game};
    config.links = {{"support", "https://help.example/"}, {"discord", "https://chat.example/"}};
    auto launcher =
        orvel_launcher::launcher::Launcher::create(fakes.ports(), std::move(config), dir / "data");
    if (!launcher) ADD_FAILURE() << launcher.error();
    auto ctx = std::make_shared<orvel_launcher::commands::Context>();
    ctx->ports = fakes.ports();
    ctx->launcher = *launcher;
    ctx->paths = orvel_launcher::main::Paths{dir / "data", dir / "data" / "logs"};
    ctx->launcher_version = "1.2.3";
    context = ctx;
    orvel_launcher::commands::Registry registry;
    orvel_launcher::commands::register_environment_commands(registry, ctx);
    orvel_launcher::commands::register_window_commands(registry, ctx);
    orvel_launcher::commands::register_settings_commands(registry, ctx);
    orvel_launcher::commands::register_folder_commands(registry, ctx);
    orvel_launcher::commands::register_event_commands(registry, listeners);
    dispatcher = std::make_unique<orvel_launcher::commands::Dispatcher>(std::move(registry));
  }

  orvel_launcher::launcher::Launcher& launcher() const { return *context->launcher; }

  // The answer of `command` called from `window`, waited for, as `shown` gives it.
  std::string call(std::string_view command, std::string_view args = "{}",
                   std::string_view window = "main") {
    return shown(invoke(*dispatcher, window, command, args).get());
  }

  // Publishes the files of `source` as build `build_id` of the game on `channel`.
  void publish(const std::filesystem::path& source, std::string build_id, std::string version,
               std::string channel = "live") {
    orvel_tools::publish::BuildOptions build;
    build.content = dir / "content";
    build.game = std::string(kGame);
    build.build_id = std::move(build_id);
    build.version = std::move(version);
    build.exe = "Day Haven.app/Contents/MacOS/DayHaven";
    build.key_file = dir / "publisher.key";
    build.kid = "k1";
    build.channel = std::move(channel);
    build.source = source;
    auto published = orvel_tools::publish::build(build);
    ASSERT_TRUE(published) << published.error().message();
  }

  TempDir dir;
  FakePorts fakes;
  std::shared_ptr<orvel_launcher::commands::EventListeners> listeners =
      std::make_shared<orvel_launcher::commands::EventListeners>();
  std::shared_ptr<const orvel_launcher::commands::Context> context;
  std::unique_ptr<orvel_launcher::commands::Dispatcher> dispatcher;

 private:
  std::string publisher_key_;
};

}  // namespace orvel_test
