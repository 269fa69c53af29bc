// The pet page's three commands, answered at once:
//
//   pet_hitbox   {x, y, w, h: numbers}  stores the pet's rectangle, unchanged  → null
//   pet_dragging {on: boolean}           stores whether the pet is dragged      → null
//   pet_layout   (no arguments)          the last placement's layout            → PetLayout or null
//
// Arguments decode with the command layer's rules and texts (commands_args.h), in the order
// listed; the first bad one answers its error and nothing is stored. What they store belongs to
// the pet window's page and ends with it (`pet::page_ended`, run by `Dispatcher::page_ended`).
//
// Threads: the commands hold `PetState`'s lock only while they store or read.
#pragma once

#include <memory>
#include <string_view>

#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/pet/pet.h"

namespace orvel_launcher::pet {

inline constexpr std::string_view kHitboxCommand = "pet_hitbox";
inline constexpr std::string_view kDraggingCommand = "pet_dragging";
inline constexpr std::string_view kLayoutCommand = "pet_layout";

// Adds the three commands to `registry`, working on `state`, and what ends with the pet's page.
void register_pet_commands(commands::Registry& registry, std::shared_ptr<PetState> state);

}  // namespace orvel_launcher::pet
