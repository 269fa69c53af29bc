// A launcher with every command registered, driven by name with JSON as the pages drive it: the
// launcher tests' `Env` (a real `Launcher` on a temporary data folder over a published content
// folder or its loopback mirror, with the fake ports), plus the command context and dispatcher,
// so each test sees the answers, the events and the port calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands_harness.h"
#include "launcher_env.h"
#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_app.h"
#include "orvel_launcher/commands/commands_context.h"
#include "orvel_launcher/commands/commands_events.h"
#include "orvel_launcher/commands/commands_game.h"

namespace orvel_test {

inline constexpr std::string_view kGame = "dayhaven";

class CommandsFixture {
 public:
  explicit CommandsFixture(const Env::Options& options = {},
                           orvel_launcher::commands::BackgroundPool::Options pool = {}) {
    env.start(options);
    auto ctx = std::make_shared<orvel_launcher::commands::Context>();
    ctx->ports = env.launcher->ports();
    ctx->launcher = env.launcher;
    ctx->paths = orvel_launcher::main::Paths{env.data(), env.data() / "logs"};
    ctx->folders = env.folders;
    ctx->launcher_version = "1.2.3";
    context = ctx;
    orvel_launcher::commands::Registry registry;
    orvel_launcher::commands::register_environment_commands(registry, ctx);
    orvel_launcher::commands::register_window_commands(registry, ctx);
    orvel_launcher::commands::register_settings_commands(registry, ctx);
    orvel_launcher::commands::register_job_commands(registry, ctx);
    orvel_launcher::commands::register_state_commands(registry, ctx);
    orvel_launcher::commands::register_folder_commands(registry, ctx);
    orvel_launcher::commands::register_news_commands(registry, ctx);
    orvel_launcher::commands::register_action_commands(registry, ctx);
    orvel_launcher::commands::register_event_commands(registry, listeners);
    dispatcher = std::make_unique<orvel_launcher::commands::Dispatcher>(std::move(registry),
                                                                        std::move(pool));
  }
  ~CommandsFixture() {
    // Commands still running end before the launcher's threads are stopped.
    dispatcher.reset();
  }

  orvel_launcher::launcher::Launcher& launcher() const { return *env.launcher; }

  // The answer of `command` called from `window`, waited for, as `shown` gives it.
  std::string call(std::string_view command, std::string_view args = "{}",
                   std::string_view window = "main") {
    return shown(invoke(*dispatcher, window, command, args).get());
  }

  Env env;
  TempDir& dir = env.dir;
  FakePorts& fakes = env.fakes;
  std::shared_ptr<orvel_launcher::commands::EventListeners> listeners =
      std::make_shared<orvel_launcher::commands::EventListeners>();
  std::shared_ptr<const orvel_launcher::commands::Context> context;
  std::unique_ptr<orvel_launcher::commands::Dispatcher> dispatcher;
};

}  // namespace orvel_test
