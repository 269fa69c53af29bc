// Starting the game's application bundle: finding the bundle around the executable, the exact
// argument list of a start, and the start itself through the `GameStarter` port (ports.h), whose
// real implementation lives here too.
//
// A game is an application bundle ("Name.app"). On macOS it is started with "/usr/bin/open -W -a"
// so the started `open` process lives as long as the game; elsewhere the bundle rule is kept and
// the executable inside it is run directly with the same arguments, so its own exit status or
// signal reaches the watcher. Every start is an argument array, never a shell command.
//
// Pure functions apart from `open_app_bundle` (which starts a process through the port); safe
// from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel_launcher/base/ports.h"

namespace orvel_launcher::launcher {

// Why a game cannot start without a bundle.
inline constexpr std::string_view kNoBundle = "the game executable is not inside a .app bundle";
// The program that starts bundles on macOS.
inline constexpr std::string_view kOpenProgram = "/usr/bin/open";

// The nearest of `exe` itself and its ancestors whose last component is a bundle name: a normal
// name whose text after the last dot is exactly "app" with at least one character before that
// dot ("Game.app"; not ".app", not "Game.APP"). None when there is no such path.
std::optional<std::filesystem::path> find_app_bundle(const std::filesystem::path& exe);

// The macOS start: "/usr/bin/open", "-n" (new instances only), "-W", "-a", the bundle, "--args",
// then every argument.
std::vector<std::string> open_argv(const ports::GameCommand& command);
// The direct start: the executable, then every argument.
std::vector<std::string> direct_argv(const ports::GameCommand& command);
// What the real starter runs on this platform: `open_argv` on macOS, `direct_argv` elsewhere.
std::vector<std::string> start_argv(const ports::GameCommand& command);

// The wait result as the exit log lines show it: "exit status 3", "signal 9",
// "waiting failed: {}".
std::string exit_text(const ports::GameExit& exit);

// Starts the bundle around `exe` through `starter` with `args` followed by `launcher_args`.
// Fails with "the game executable is not inside a .app bundle" (nothing started) or the
// starter's text.
std::expected<std::unique_ptr<ports::GameProcess>, std::string> open_app_bundle(
    ports::GameStarter& starter, const std::filesystem::path& exe,
    std::span<const std::string> args, std::span<const std::string> launcher_args,
    bool new_instance);

}  // namespace orvel_launcher::launcher
