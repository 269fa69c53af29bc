// The pet page's three commands, as the command dispatcher calls them: each takes the call's JSON
// argument object and answers compact JSON text, or the error text the page receives.
//
//   pet_hitbox   {x, y, w, h: numbers}  stores the pet's rectangle           → null
//   pet_dragging {on: boolean}           stores whether the pet is dragged    → null
//   pet_layout   (no arguments)          the last placement's layout          → PetLayout or null
//
// Arguments are read in that order; the first missing or mistyped one answers
// "invalid args `{key}` for command `{command}`: {reason}" and nothing is stored, the reason being
// "command {command} missing required key {key}" or the JSON reader's "invalid type: {found},
// expected {kind}". Keys the command does not define are ignored. All three answer at once.
//
// Threads: safe from any thread; each holds `PetState`'s lock only while it stores or reads.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvel/json.h"
#include "orvel_launcher/pet.h"

namespace orvel_launcher::pet {

inline constexpr std::string_view kHitboxCommand = "pet_hitbox";
inline constexpr std::string_view kDraggingCommand = "pet_dragging";
inline constexpr std::string_view kLayoutCommand = "pet_layout";

// The answer of a command: compact JSON text, or the error text.
using CommandAnswer = std::expected<std::string, std::string>;

CommandAnswer pet_hitbox_command(PetState& state, const orvel_core::json::Value& args);
CommandAnswer pet_dragging_command(PetState& state, const orvel_core::json::Value& args);
CommandAnswer pet_layout_command(const PetState& state, const orvel_core::json::Value& args);

}  // namespace orvel_launcher::pet
