// What the pages' commands share: the shared `Launcher`, the data and log folders, the report
// list, the ports to the shell and the launcher's own version. The shell builds one `Context`
// at start-up, after the `Launcher`, and hands it to the `register_*_commands` functions.
//
// Each command takes what it needs through the `need_*` helpers, in its parameter order, before
// it decodes its arguments; a missing piece (which a running launcher never lacks) answers
// "state `{}` is not registered for command `{}`" or "command {} is not available: no {}".
//
// Plain values; a `Context` is never changed after start-up and is read from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "orvel_launcher/base/ports.h"
#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_args.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/reports/tickets.h"
#include "orvel_launcher/settings/main.h"

namespace orvel_launcher::commands {

namespace text {
inline constexpr std::string_view kNoState = "state `{}` is not registered for command `{}`";
inline constexpr std::string_view kNoPort = "command {} is not available: no {}";
}  // namespace text

struct Context {
  ports::Ports ports;                              // app, opener, dialogs, autostart, …
  std::shared_ptr<launcher::Launcher> launcher;    // `l`
  std::optional<main::Paths> paths;                // `paths`
  std::optional<main::Folders> folders;            // `folders`: the doors of `paths`
  std::shared_ptr<tickets::TicketsState> tickets;  // `tickets`
  std::string launcher_version;                    // the packaged application's version
};

// The shared `Launcher` (parameter `l`), or the missing-state text.
std::expected<std::shared_ptr<launcher::Launcher>, std::string> need_launcher(const Context& ctx,
                                                                              const Call& call);
// `Paths` (parameter `paths`), or the missing-state text.
std::expected<main::Paths, std::string> need_paths(const Context& ctx, const Call& call);
// The doors of the data and log folders (parameter `folders`), or the missing-state text.
std::expected<main::Folders, std::string> need_folders(const Context& ctx, const Call& call);

// The port `port` (named `what` in the text), or "command {} is not available: no {}".
template <class P>
std::expected<P*, std::string> need_port(const std::shared_ptr<P>& port, std::string_view what,
                                         const Call& call) {
  if (!port) return std::unexpected(fmt::format(text::kNoPort, call.command, what));
  return port.get();
}

// Answers null when `f(port)` succeeds, else the port's text (or the missing-port text).
template <class P, class F>
Answer through_port(const std::shared_ptr<P>& port, std::string_view what, const Call& call,
                    F&& f) {
  auto p = need_port(port, what, call);
  if (!p) return std::unexpected(p.error());
  if (auto done = std::forward<F>(f)(**p); !done) return std::unexpected(done.error());
  return std::string(kNull);
}

// `result` as a command's answer: its value as compact JSON (null for none; the value's own
// `to_json` where it has one, else the JSON writer's form), or its error text unchanged.
template <class T>
Answer as_json(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_void_v<T>) {
    return std::string(kNull);
  } else if constexpr (requires { result->to_json(); }) {
    return result->to_json();
  } else {
    return orvel_core::json::to_json(*result);
  }
}

// Takes the shared `Launcher` (`l`), then the argument `gameId` (text), and answers
// `f(launcher, game_id)`; the first input that cannot be taken answers its failure.
template <class F>
Answer with_game(const Context& ctx, const Call& call, F&& f) {
  auto l = need_launcher(ctx, call);
  if (!l) return std::unexpected(l.error());
  auto game = arg<std::string>(call, "gameId");
  if (!game) return std::unexpected(game.error());
  return std::forward<F>(f)(std::move(*l), std::move(*game));
}

}  // namespace orvel_launcher::commands
