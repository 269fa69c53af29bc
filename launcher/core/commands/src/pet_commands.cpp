/*
 * Connects page commands to one shared pet state: handlers decode the call's arguments, pass them
 * on and answer text, or the decoding error.
 */
#include "orvel_launcher/commands/pet_commands.h"

#include <string>
#include <utility>

#include "orvel_launcher/commands/commands_args.h"

namespace orvel_launcher::pet {

using commands::Answer;
using commands::Call;
using commands::Runs;

// Each lambda holds its own copy of the shared pointer, so the state lives as long as any of them
// does.
void register_pet_commands(commands::Registry& registry, std::shared_ptr<PetState> state) {
  registry.add(std::string(kHitboxCommand), Runs::AtOnce, [state](const Call& call) -> Answer {
    const auto box = commands::args<double, double, double, double>(call, {"x", "y", "w", "h"});
    // Returning here leaves the previous hitbox in place.
    if (!box) return std::unexpected(box.error());
    const auto [x, y, w, h] = *box;
    set_hitbox(*state, {x, y, w, h});
    return std::string(commands::kNull);
  });
  registry.add(std::string(kDraggingCommand), Runs::AtOnce, [state](const Call& call) -> Answer {
    const auto on = commands::arg<bool>(call, "on");
    if (!on) return std::unexpected(on.error());
    set_dragging(*state, *on);
    return std::string(commands::kNull);
  });
  registry.add(std::string(kLayoutCommand), Runs::AtOnce, [state](const Call&) -> Answer {
    const auto stored = layout(*state);
    // Having no layout is a normal answer, kNull, not an error.
    return stored ? stored->serialize() : std::string(commands::kNull);
  });
  registry.on_page_end([state](std::string_view window) {
    // Pages ending in other windows leave the pet state alone.
    if (window == ports::kPetWindow) page_ended(*state);
  });
}

}  // namespace orvel_launcher::pet
