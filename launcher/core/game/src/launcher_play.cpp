// Starting the game and following it until it ends: play with the checks that can refuse, extra
// game windows, the menu bar's Play, and the threads that watch a started game.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "orvel/fsutil.h"
#include "orvel/install.h"
#include "orvel/json.h"
#include "orvel/log.h"
#include "orvel/paths.h"
#include "orvel/util.h"
#include "orvel_launcher/game/game_starter.h"
#include "orvel_launcher/game/launcher.h"
#include "orvel_launcher/reports/report.h"

namespace orvel_launcher::launcher {
namespace {

namespace fs = std::filesystem;
namespace log = orvel_core::log;
using Prepared = std::variant<PlayOutcome, Launcher::LaunchPlan>;
// Thread bodies must be copyable; the started game is shared with its watcher that way.
using SharedGame = std::shared_ptr<ports::GameProcess>;

// The payload of "game-exited": `gameId`, `seconds`, `exitCode` in this order.
std::string game_exited_payload(std::string_view id, std::uint64_t seconds,
                                std::optional<std::int32_t> exit_code) {
  orvel_core::json::Writer w;
  w.begin_object();
  w.key("gameId");
  w.write_string(id);
  w.key("seconds");
  w.write_u64(seconds);
  w.key("exitCode");
  // A missing exit code is written as an explicit null, so the payload has all three keys however
  // the game ended.
  if (exit_code) {
    w.write_i64(*exit_code);
  } else {
    w.write_null();
  }
  w.end_object();
  return w.take();
}

// Shows and focuses the main window when a started game hid it; the flag is cleared either way.
void bring_back_hidden_window(Launcher& l) {
  // Taking the flag has to stay the left operand: with the two tests swapped, a missing window
  // would leave the flag set for a later game's end.
  if (l.take_main_hidden() && l.app().has_window(ports::kMainWindow)) {
    (void)l.app().show_window(ports::kMainWindow);
    (void)l.app().focus_window(ports::kMainWindow);
  }
}

// Hands an extra window's number back so that `play_another` can give it out again. Erasing a
// number that is not in the list changes nothing, and a game without a record is skipped.
void release_window(Launcher& l, std::string_view id, std::uint32_t instance) {
  l.runtime().update_existing(id, [&](GameRuntime* r) {
    if (r) std::erase(r->extra_windows, instance);
  });
}

// The body of the thread "game-{id}".
void watch_game(Launcher& l, const std::string& id, ports::GameProcess& game,
                std::chrono::steady_clock::time_point started, const orvel_core::CancelFlag& stop) {
  const auto exit = game.wait(stop);
  if (!exit) return;  // the launcher is quitting; the game goes on without it
  log::info(text::kLogTarget, text::kGameExited, exit_text(*exit));
  // The length comes from the steady clock, so a change of the system time during play does not
  // distort it; `ended_at` below is wall-clock time and serves only as a timestamp.
  const auto elapsed = l.clock().now() - started;
  // A negative difference cast to unsigned would become a huge number, hence the zero. The cast to
  // seconds truncates: 59.9 s of play is stored as 59.
  const std::uint64_t seconds =
      elapsed.count() > 0 ? static_cast<std::uint64_t>(
                                std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())
                          : 0;
  const std::optional<std::int32_t> exit_code = exit->exit_code;
  // `running_since` has to be cleared before the refresh below, which treats a game that has it as
  // busy and then neither finishes an interrupted update nor looks whether the executable is in
  // use.
  l.runtime().update_existing(id, [&](GameRuntime* r) {
    if (!r) return;
    r->running_since.reset();
    if (r->last_run) {
      r->last_run->ended_at = orvel_core::now_rfc3339();
      r->last_run->seconds = seconds;
      r->last_run->exit_code = exit_code;
    }
  });
  bring_back_hidden_window(l);
  l.refresh(id, stop);
  (void)l.app().emit(ports::EventTarget::all(), kGameExitedEvent,
                     game_exited_payload(id, seconds, exit_code));
}

// The body of the thread "window{n}-{id}".
void watch_extra_window(Launcher& l, const std::string& id, std::uint32_t instance,
                        ports::GameProcess& game, const orvel_core::CancelFlag& stop) {
  const auto exit = game.wait(stop);
  if (!exit) return;
  log::info(text::kLogTarget, text::kWindowExited, instance, exit_text(*exit));
  // An extra window only gives its number back: `running_since`, `last_run` and the hidden main
  // window belong to the game started by `play`, and no "game-exited" event is sent for it.
  release_window(l, id, instance);
  l.refresh(id, stop);
}

}  // namespace

void show_main_window(ports::AppPort& app) {
  if (!app.has_window(ports::kMainWindow)) return;
  (void)app.unminimize_window(ports::kMainWindow);
  (void)app.show_window(ports::kMainWindow);
  (void)app.focus_window(ports::kMainWindow);
}

// Shared by `play` and `play_another`. It ends in one of three ways: an error text, a
// `PlayOutcome` that refuses the start for a reason the caller passes on as a normal result, or a
// `LaunchPlan` when nothing stands in the way.
std::expected<Prepared, std::string> Launcher::prepare_play(std::string_view id) {
  // Asked before the refresh, so a game with a job is answered without waiting for a channel
  // check.
  if (runtime_.read(id, [](const GameRuntime* r) { return r && r->job; }))
    return PlayOutcome{{PlayOutcome::Busy{}}};
  // The checks below read what this refresh stores: the channel document or the error of its
  // check, the installed build and the download estimate.
  refresh(id);
  const auto dir = install_dir(id);
  if (!dir) return std::unexpected(std::string(text::kNotInstalled));

  // Copied out of the record in one read, so that all the checks below judge the same state even
  // if another refresh stores a new one meanwhile.
  struct Seen {
    std::optional<orvel_core::model::ChannelDoc> doc;
    std::optional<InstalledBuild> installed;
    std::optional<UiError> check_error;
    std::optional<std::uint64_t> estimate;
  };
  auto seen = runtime_.read(id, [](const GameRuntime* r) -> std::optional<Seen> {
    if (!r) return std::nullopt;
    return Seen{r->channel_doc, r->installed, r->check_error, r->download_estimate};
  });
  if (!seen) return std::unexpected(std::string(text::kUnknownGameNoId));
  if (!seen->installed) return PlayOutcome{{PlayOutcome::NotInstalled{}}};
  // A refresh whose check failed stores no document, so maintenance and required updates are
  // enforced only when the channel could be read.
  if (seen->doc) {
    const auto& doc = *seen->doc;
    if (doc.maintenance) {
      return PlayOutcome{
          {PlayOutcome::Maintenance{doc.maintenance->message, doc.maintenance->ends_at}}};
    }
    // Build ids are compared for difference, not for age: with "b7" installed and a required
    // document naming "b8", or the reverse, the start is refused. A newer build that is not
    // required does not stop the game. Without an estimate, the build's full stored size is given
    // instead.
    if (doc.required && seen->installed->build_id != doc.build.build_id) {
      return PlayOutcome{{PlayOutcome::UpdateRequired{
          doc.build.version, seen->estimate.value_or(doc.build.stored_size)}}};
    }
  } else if (seen->check_error) {
    // Being offline is the one failed check that still lets an installed game start; any other
    // error refuses with its own message.
    if (!seen->check_error->offline) return std::unexpected(seen->check_error->message);
    log::warn(text::kLogTarget, text::kHostUnreachable);
  }

  const orvel_core::install::Installation installation(*dir);
  auto manifest = installation.read_manifest();
  if (!manifest) return std::unexpected(manifest.error().message());
  // The read succeeded but found no manifest, which for an installed game counts as damage.
  if (!*manifest) return std::unexpected(std::string(text::kInstallDamaged));
  // Only the first wrong file is logged; the outcome carries how many there are.
  const auto wrong = installation.quick_check(**manifest);
  if (!wrong.empty()) {
    log::warn(text::kLogTarget, text::kFilesWrong, wrong.size(), wrong.front());
    return PlayOutcome{{PlayOutcome::RepairNeeded{wrong.size()}}};
  }
  return LaunchPlan{orvel_core::paths::to_native(*dir, (*manifest)->launch.exe),
                    *dir,
                    (*manifest)->launch.args,
                    {"-orvelLauncher", "-orvelBuild", seen->installed->build_id, "-orvelChannel",
                     channel_of(id)}};
}

std::expected<PlayOutcome, std::string> Launcher::play(std::string_view id) {
  // Covers a game this launcher started and still follows; the look at the executable further down
  // catches one that runs without `running_since`.
  if (runtime_.read(id, [](const GameRuntime* r) { return r && r->running_since; }))
    return PlayOutcome{{PlayOutcome::AlreadyRunning{}}};
  auto prepared = prepare_play(id);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (const auto* outcome = std::get_if<PlayOutcome>(&*prepared)) return *outcome;
  const LaunchPlan& plan = std::get<LaunchPlan>(*prepared);
  if (orvel_core::fsutil::is_in_use(plan.exe)) return PlayOutcome{{PlayOutcome::AlreadyRunning{}}};

  auto started_game =
      open_app_bundle(*ports_.game_starter, plan.exe, plan.args, plan.launcher_args, false);
  if (!started_game)
    return std::unexpected(fmt::format(text::kCouldNotStart, started_game.error()));
  const SharedGame game = std::move(*started_game);
  log::info(text::kLogTarget, text::kLaunched, plan.exe.string(), game->pid());
  const auto started = clock().now();
  const std::string started_at = orvel_core::now_rfc3339();
  // Stored before the tray refresh, so that the tray is drawn from a record that already says the
  // game runs. The empty fields of `last_run` are filled in by `watch_game`.
  runtime_.update_existing(id, [&](GameRuntime* r) {
    if (!r) return;
    r->running_since = started_at;
    r->last_run = GameRun{started_at, {}, {}, {}};
  });
  tray::refresh(*this, id);

  const std::string on_start =
      read_settings([](const settings::Settings& s) { return s.on_game_start; });
  // "close" quits the launcher and "keep" leaves the window alone; any other value hides it.
  if (on_start == "close") {
    app().exit(0);
  } else if (on_start != "keep" && app().has_window(ports::kMainWindow)) {
    (void)app().hide_window(ports::kMainWindow);
    // Set only when this start hid the window, so that the game's end does not bring up a window
    // hidden for another reason.
    set_main_hidden(true);
  }

  const std::string name = fmt::format("game-{}", id);
  // The thread outlives this call: it holds the launcher and the game through shared pointers and
  // owns a copy of `id`, whose view may be gone by then.
  auto watching = threads_.start(name, [self = shared_from_this(), id = std::string(id), game,
                                        started](const orvel_core::CancelFlag& stop) {
    watch_game(*self, id, *game, started, stop);
  });
  if (!watching) {
    // Nobody would ever see this game end: it must not stay "playing" for ever, nor keep the
    // window hidden.
    log::warn(text::kLogTarget, text::kUnwatched, id, watching.error());
    // `last_run` stays with its start time but without end, length or exit code.
    runtime_.update_existing(id, [](GameRuntime* r) {
      if (r) r->running_since.reset();
    });
    bring_back_hidden_window(*this);
    tray::refresh(*this, id);
  }
  // Also the answer when the watcher could not start, since the game itself did.
  return PlayOutcome{{PlayOutcome::Launched{}}};
}

std::expected<PlayOutcome, std::string> Launcher::play_another(std::string_view id) {
  // Unlike `play`, neither `running_since` nor the executable's use is checked, because this
  // window is meant to open beside a running game.
  auto prepared = prepare_play(id);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (const auto* outcome = std::get_if<PlayOutcome>(&*prepared)) return *outcome;
  LaunchPlan plan = std::get<LaunchPlan>(std::move(*prepared));

  // Finding a free number and reserving it happen in one update; split in two, a pair of calls
  // could pick the same number. The lowest free one wins: if the first two are taken and the first
  // is released, the next window gets the first again.
  const auto taken = runtime_.update_existing(
      id, [](GameRuntime* r) -> std::expected<std::uint32_t, std::string_view> {
        if (!r) return std::unexpected(text::kUnknownGameNoId);
        for (std::uint32_t n = kFirstExtraWindow; n <= kLastExtraWindow; ++n) {
          if (std::find(r->extra_windows.begin(), r->extra_windows.end(), n) ==
              r->extra_windows.end()) {
            r->extra_windows.push_back(n);
            return n;
          }
        }
        return std::unexpected(text::kTooManyWindows);
      });
  if (!taken) return std::unexpected(std::string(taken.error()));
  const std::uint32_t instance = *taken;

  plan.launcher_args.push_back("-orvelInstance");
  plan.launcher_args.push_back(std::to_string(instance));
  // Each extra window gets a log file named after its number, so that windows do not share one.
  // Without a known log folder, the window starts without `-logFile`.
  if (const auto game = require_game(config_.games, id); game && (*game)->player_log) {
    if (const auto folder = report::player_log_dir(*(*game)->player_log)) {
      (void)orvel_core::fsutil::create_folders(*folder);
      plan.launcher_args.push_back("-logFile");
      plan.launcher_args.push_back((*folder / fmt::format(kExtraPlayerLog, instance)).string());
    }
  }

  auto started_game =
      open_app_bundle(*ports_.game_starter, plan.exe, plan.args, plan.launcher_args, true);
  if (!started_game) {
    // No watcher will exist to release the number, and each failed start would otherwise use one
    // up until `kTooManyWindows` is all that is left.
    release_window(*this, id, instance);
    return std::unexpected(fmt::format(text::kCouldNotStartAnother, started_game.error()));
  }
  const SharedGame game = std::move(*started_game);
  log::info(text::kLogTarget, text::kLaunchedWindow, instance, game->pid());
  tray::refresh(*this, id);

  const std::string name = fmt::format("window{}-{}", instance, id);
  auto watching = threads_.start(name, [self = shared_from_this(), id = std::string(id), instance,
                                        game](const orvel_core::CancelFlag& stop) {
    watch_extra_window(*self, id, instance, *game, stop);
  });
  if (!watching) {
    log::warn(text::kLogTarget, text::kUnwatched, name, watching.error());
    // Without a watcher nothing would release the number later, so it is given back now.
    release_window(*this, id, instance);
    tray::refresh(*this, id);
  }
  return PlayOutcome{{PlayOutcome::Launched{}}};
}

std::expected<void, std::string> Launcher::start_menu_play(std::string_view id) {
  // `play` waits for a refresh, which may read from the network, so it runs on its own thread. The
  // returned error therefore only tells that the thread did not start; how the play went is shown
  // through the window and the event.
  return threads_.start("menu-play", [self = shared_from_this(),
                                      id = std::string(id)](const orvel_core::CancelFlag&) {
    const auto outcome = self->play(id);
    // A successful start leaves the main window as `play` left it, possibly hidden; every other
    // result brings it up.
    if (outcome && std::holds_alternative<PlayOutcome::Launched>(outcome->value)) return;
    show_main_window(self->app());
    // An error is dropped: the main window is all the menu bar can show.
    if (outcome) {
      (void)self->app().emit(ports::EventTarget::all(), kPlayOutcomeEvent, outcome->to_json());
    }
  });
}

}  // namespace orvel_launcher::launcher
