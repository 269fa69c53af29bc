// The pages' event listeners, and the two commands that add and remove them.
//
// A page listens to an event by name with
//   event_listen   {event: text, target: {kind: "Any"} (optional), handler: callback id}
//                  → the listener's event id (a number, unique for the process)
//   event_unlisten {event: text, eventId: number} → null (an unknown id is no error)
// Each listener belongs to the window whose page registered it. An event sent to every page
// reaches every listener of that name; an event sent to one window reaches exactly the listeners
// that window's pages registered. Event names are made of letters, digits and "-", "/", ":", "_".
//
// How the shell plugs in: its `AppPort::emit(target, name, payload)` asks
// `listeners_for(target, name)` and, for each listener, calls the page callback `handler` of the
// listener's window with `callback_argument(name, id, payload)` ({"event","id","payload"}),
// posted to the GUI thread. A window's listeners end with its page (`Dispatcher::page_ended`, for
// which `register_event_commands` registers `forget_window`) and with the window itself (the
// shell calls `forget_window(label)` when it closes): the old page's callbacks are gone.
//
// Threads: every member is safe from any thread; one lock guards the listeners and is held for
// memory work only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvel_launcher/base/ports.h"
#include "orvel_launcher/commands/commands.h"

namespace orvel_launcher::commands {

namespace text {
inline constexpr std::string_view kBadEventName =
    "invalid event name `{}`: use letters, digits, \"-\", \"/\", \":\" and \"_\"";
inline constexpr std::string_view kBadEventTarget =
    "unsupported event target {}: use {{\"kind\":\"Any\"}}";
}  // namespace text

inline constexpr std::string_view kEventListen = "event_listen";
inline constexpr std::string_view kEventUnlisten = "event_unlisten";

class EventListeners {
 public:
  struct Listener {
    std::string window;
    std::string event;
    std::uint64_t handler = 0;  // the page's callback id
    std::uint64_t id = 0;       // the event id `listen` answered
    friend bool operator==(const Listener&, const Listener&) = default;
  };

  // Adds a listener of `window` for `event` and returns its new id (1, 2, …).
  std::uint64_t listen(std::string_view window, std::string_view event, std::uint64_t handler);
  // Removes the listener `id` of `window` for `event`; nothing when there is none.
  void unlisten(std::string_view window, std::string_view event, std::uint64_t id);
  // Removes every listener of `window`.
  void forget_window(std::string_view window);

  // The listeners an event `event` sent to `target` reaches, in registration order.
  std::vector<Listener> listeners_for(const ports::EventTarget& target,
                                      std::string_view event) const;

  // The page callback's argument: {"event":…,"id":…,"payload":…} with `payload` (compact JSON)
  // as given.
  static std::string callback_argument(std::string_view event, std::uint64_t id,
                                       std::string_view payload);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

// True for a usable event name (non-empty; letters, digits, "-", "/", ":", "_").
bool valid_event_name(std::string_view name);

// Adds `event_listen` and `event_unlisten` (both at once) over `listeners`, whose listeners of a
// window end with that window's page.
void register_event_commands(Registry& registry, std::shared_ptr<EventListeners> listeners);

}  // namespace orvel_launcher::commands
