// The launcher's command layer: the dispatcher (this file), its pool and events, and every
// command the pages call, the report, pet and self-update ones among them. It may use every
// subsystem but desktop.
//
// The command layer's dispatcher: the one door between the pages and the back end.
//
// A page calls a command by name with one JSON object of arguments. The shell hands each call to
// `Dispatcher::invoke` together with the label of the window whose page made it (bound by the
// shell, never taken from the page).
//
// The table. Each module that owns commands offers a `register_*_commands(Registry&, …)`
// function that adds them with `Registry::add`; the shell calls all of them at start-up, hands
// the filled `Registry` to the `Dispatcher` and never changes it afterwards. A command's work
// decodes its own arguments with commands_args.h, so every command answers the same argument
// errors.
//
// The shell keeps one `Dispatcher` per process; each window's bridge object calls `invoke` with a
// `reply` that resolves or rejects the page's promise (posting to the GUI thread when called from
// a pool thread). Events go the other way through `AppPort::emit`, which the shell implements
// with `EventListeners` (commands_events.h).
//
// What a command keeps for the page that called it (an event listener, the pet's drag and hit
// box) means something only while that page lives, and a page can end without a word: its
// renderer killed, the window reloaded. So each module that keeps such state registers with
// `Registry::on_page_end` what ends it, and the shell calls `Dispatcher::page_ended` with the
// window's label when the page is gone: its renderer ended, a new document of that window
// announced itself, or the window gave up on the page. A page may end more than once in that
// way; ending again changes nothing.
//
// Threads: `invoke` is safe from any thread, also for concurrent calls. Destroying the
// dispatcher answers queued calls with "command {} was cancelled" and waits for running ones,
// except those that `finish` left at quit.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/json.h"
#include "orvel_launcher/commands/commands_pool.h"

namespace orvel_launcher::commands {

// Fixed texts and the log target of the command layer.
namespace text {
inline constexpr std::string_view kLogTarget = "orvel_launcher::commands";
inline constexpr std::string_view kNotFound = "Command {} not found";
inline constexpr std::string_view kNotAllowed = "The window {} may not call the command {}.";
inline constexpr std::string_view kRefused = "refused the command {} from the window {}";
inline constexpr std::string_view kUnreadableArgs = "invalid JSON arguments for command {}: {}";
inline constexpr std::string_view kFault = "command {} stopped on a fault: {}";
inline constexpr std::string_view kUnknownFault = "an unknown fault";
inline constexpr std::string_view kCancelled = "command {} was cancelled";
inline constexpr std::string_view kAnsweredError = "command {} failed: {}";
inline constexpr std::string_view kNotStarted = "command {} could not start: {}";
inline constexpr std::string_view kDuplicate = "command {} registered twice; keeping the first";
}  // namespace text

// A command's answer: compact JSON text, or the error text the page sees.
using Answer = std::expected<std::string, std::string>;
// Receives the answer of one call, exactly once.
using Reply = std::move_only_function<void(Answer)>;

// One call as a command's work sees it.
struct Call {
  std::string window;             // label of the calling window
  std::string command;            // the command's name
  orvel_core::json::Object args;  // the argument object
};

// Where a command runs.
enum class Runs : std::uint8_t {
  AtOnce,        // on the calling thread; short work only (memory, a settings save, a port call)
  InBackground,  // on the background pool; anything that may wait
};

// A command's work: decodes its arguments from the call and does its work. Called from the
// thread its `Runs` names, possibly from several threads at once.
using Work = std::function<Answer(const Call&)>;

// A command's work that may withhold its answer for good: none means the call is never answered
// (the application is ending to start again, so no page waits for it any more).
using WithholdingWork = std::function<std::optional<Answer>(const Call&)>;

struct Command {
  Runs runs = Runs::AtOnce;
  WithholdingWork work;  // every command but a withholding one always gives an answer
};

// Ends what the commands keep for the page of the window named.
using PageEnd = std::function<void(std::string_view window)>;

// The command table: name → command, and what ends with a page. Filled at start-up, then
// read-only.
class Registry {
 public:
  // Adds the command `name` (compared byte for byte later). A name that is already taken keeps
  // its first command; the second is logged at error level and dropped.
  void add(std::string name, Runs runs, Work work);
  // Adds a command whose work may withhold its answer, otherwise as `add`.
  void add_withholding(std::string name, Runs runs, WithholdingWork work);

  // The command named exactly `name`, or null.
  const Command* find(std::string_view name) const;
  // Every name, in byte order.
  std::vector<std::string> names() const;

  // Adds what ends with a window's page; `end` is called with the window's label and does
  // memory work only.
  void on_page_end(PageEnd end);
  const std::vector<PageEnd>& page_ends() const { return page_ends_; }

 private:
  std::map<std::string, Command, std::less<>> commands_;
  std::vector<PageEnd> page_ends_;
};

// The commands the pet window's page may call; every other window but "main" may call none.
inline constexpr std::array<std::string_view, 6> kPetWindowCommands = {
    "bootstrap", "pet_layout", "pet_hitbox", "pet_dragging", "event_listen", "event_unlisten"};

// True when the page of the window `window` may call `command`: the window "main" may call
// every command, the window "pet" those of `kPetWindowCommands`, any other window none.
bool window_may_call(std::string_view window, std::string_view command);

class Dispatcher {
 public:
  explicit Dispatcher(Registry registry, BackgroundPool::Options pool = {});
  ~Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the call where its table entry says and answers it through `reply` exactly once: the
  // command's compact JSON text, or the error text the page's call rejects with, among them "The
  // window {} may not call the command {}." (`window_may_call`; logged), "Command {} not found"
  // and the answers of work that throws, cannot start or is dropped unrun at shutdown; later
  // calls keep working. The arguments are read as JSON where the command runs; null, an empty
  // text or a value that is not an object count as an empty object, so each required key then
  // reports itself missing. The answer comes on the calling thread before `invoke` returns
  // (refusals, unknown names, at-once commands, background work that could not start) or from a
  // pool thread. The one call left unanswered is that of a withholding command whose work
  // withholds its answer because the application is about to end and start again (the
  // self-update's install): its `reply` is released. A `reply` that throws is logged, never
  // retried.
  void invoke(std::string_view window, std::string_view command, std::string_view args_json,
              Reply reply);

  const Registry& registry() const { return *registry_; }

  // The page of `window` is gone (its renderer ended, a new document took its place, or the
  // window gave up on it): everything the commands keep for it ends now, in the order it was
  // registered; once more for the same page, nothing changes. Its calls still under way go on to
  // their end; their answers are the shell's to drop. Safe from any thread.
  void page_ended(std::string_view window);

  // Quitting: calls waiting in the queue are answered now, as work dropped unrun at shutdown, and
  // later background calls are refused; returns at once. Running work ends by itself (the
  // launcher's stop flag reaches its reads and posts); destroying the dispatcher waits for it.
  void stop();
  // For quit: `stop`, then waits until `deadline` for the running work and leaves what still
  // runs then (`BackgroundPool::finish`): its answer, should it ever come, goes to its `reply`.
  // Answers how many calls it left running.
  std::size_t finish(std::chrono::steady_clock::time_point deadline);

 private:
  const std::shared_ptr<const Registry> registry_;
  BackgroundPool pool_;  // after the table: destroyed, and its workers joined, first
};

// Result helpers for commands' work: the JSON text null, and a text as a JSON string.
inline constexpr std::string_view kNull = "null";
std::string json_string(std::string_view text);

}  // namespace orvel_launcher::commands
