/*
 * Keeps the event subscriptions of the pages and answers the commands that add and remove them. A
 * listen command checks the event name and the target, stores the entry under the mutex and
 * answers its new id; an unlisten command needs that id with the same event, from the same window.
 * The end of a page drops the entries of its window. For delivery, listeners_for picks the
 * matching entries and callback_argument builds the JSON text that goes with one of them.
 */
#include "orvel_launcher/commands/commands_events.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "orvel/json.h"
#include "orvel_launcher/commands/commands_args.h"

namespace orvel_launcher::commands {

namespace json = orvel_core::json;

std::uint64_t EventListeners::listen(std::string_view window, std::string_view event,
                                     std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  // One counter serves all windows and events, so an id names a single entry. Listening twice with
  // the same handler makes two entries, each removed by its own id.
  const std::uint64_t id = next_id_++;
  listeners_.push_back({std::string(window), std::string(event), handler, id});
  return id;
}

void EventListeners::unlisten(std::string_view window, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) {
    // All three must match, so a window cannot remove another's listener by its id; an id that
    // matches nothing is ignored.
    return l.id == id && l.window == window && l.event == event;
  });
}

void EventListeners::forget_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

std::vector<EventListeners::Listener> EventListeners::listeners_for(
    const ports::EventTarget& target, std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Listener> out;
  for (const Listener& l : listeners_) {
    // A target without a window reaches the listeners of every window. The matches are copied, so
    // the caller can go through them after the lock is gone.
    if (l.event == event && (!target.window || *target.window == l.window)) out.push_back(l);
  }
  return out;
}

std::string EventListeners::callback_argument(std::string_view event, std::uint64_t id,
                                              std::string_view payload) {
  // The payload is JSON text already and goes in as it is.
  return fmt::format(R"({{"event":{},"id":{},"payload":{}}})", json_string(event), id,
                     payload.empty() ? kNull : payload);
}

bool valid_event_name(std::string_view name) {
  // The empty name needs its own test, because all_of is true for an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

namespace {

// Absent, or an object whose "kind" is "Any".
bool any_target(const std::optional<json::Value>& target) {
  if (!target) return true;
  const auto* object = target->get<json::Object>();
  if (!object) return false;
  const auto kind = object->find("kind");
  if (kind == object->end()) return false;
  const auto* word = kind->second.get<std::string>();
  return word && *word == "Any";
}

}  // namespace

void register_event_commands(Registry& registry, std::shared_ptr<EventListeners> listeners) {
  registry.add(std::string(kEventListen), Runs::AtOnce, [listeners](const Call& call) -> Answer {
    auto a = args<std::string, std::optional<json::Value>, std::uint64_t>(
        call, {"event", "target", "handler"});
    if (!a) return std::unexpected(a.error());
    auto& [event, target, handler] = *a;
    if (!valid_event_name(event)) return std::unexpected(fmt::format(text::kBadEventName, event));
    if (!any_target(target))
      return std::unexpected(fmt::format(text::kBadEventTarget, json::to_text(*target)));
    return fmt::format("{}", listeners->listen(call.window, event, handler));
  });
  registry.add(std::string(kEventUnlisten), Runs::AtOnce, [listeners](const Call& call) -> Answer {
    auto a = args<std::string, std::uint64_t>(call, {"event", "eventId"});
    if (!a) return std::unexpected(a.error());
    auto& [event, id] = *a;
    listeners->unlisten(call.window, event, id);
    return std::string(kNull);
  });
  registry.on_page_end([listeners](std::string_view window) { listeners->forget_window(window); });
}

}  // namespace orvel_launcher::commands
