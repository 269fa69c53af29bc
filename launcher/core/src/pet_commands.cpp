/*
 * Answers the pet's commands from a page: two take arguments and change the pet state, one reads
 * the stored layout. Args picks single values out of the JSON arguments and words the error when
 * one is absent or of the wrong kind. A command without a result answers with the JSON text null.
 */
#include "orvel_launcher/pet_commands.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace orvel_launcher::pet {

namespace json = orvel_core::json;

namespace {

// The placeholders are filled with the key, the command and the reason, in that order; for an
// absent key the reason is the text of kMissingKey.
constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
constexpr std::string_view kMissingKey = "command {} missing required key {}";

// Reads one argument of a call: the argument error text when it is absent or of another kind.
class Args {
 public:
  // Arguments that are not an object leave object_ null, and every key is then reported as
  // missing. The command and the arguments are referred to, not copied, so both must outlive this
  // object.
  Args(std::string_view command, const json::Value& args)
      : command_(command), object_(args.get<json::Object>()) {}

  // A JSON number may be held as an unsigned, signed or floating value, so all three are tried: 5
  // and -5 are accepted like 5.0. Whole numbers beyond 2^53 can lose their last digits in the
  // double.
  std::expected<double, std::string> number(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (const auto* u = v->get<std::uint64_t>()) return static_cast<double>(*u);
    if (const auto* i = v->get<std::int64_t>()) return static_cast<double>(*i);
    if (const auto* d = v->get<double>()) return *d;
    return std::unexpected(mistyped(key, *v, "f64"));
  }

  // Nothing is converted: 1 or "true" is a mistyped argument.
  std::expected<bool, std::string> boolean(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::unexpected(missing(key));
    if (const auto* b = v->get<bool>()) return *b;
    return std::unexpected(mistyped(key, *v, "a boolean"));
  }

 private:
  // A key that is present with the value null is found here, so it is reported as mistyped, not as
  // missing.
  const json::Value* find(std::string_view key) const {
    if (!object_) return nullptr;
    const auto it = object_->find(key);
    return it == object_->end() ? nullptr : &it->second;
  }
  std::string failure(std::string_view key, const std::string& reason) const {
    return fmt::format(fmt::runtime(kInvalidArgs), key, command_, reason);
  }
  std::string missing(std::string_view key) const {
    return failure(key, fmt::format(fmt::runtime(kMissingKey), command_, key));
  }
  std::string mistyped(std::string_view key, const json::Value& found,
                       std::string_view expected) const {
    return failure(
        key, fmt::format(fmt::runtime(json::texts::kInvalidType), json::describe(found), expected));
  }

  std::string_view command_;
  const json::Object* object_;
};

constexpr std::string_view kNull = "null";

}  // namespace

// The four numbers are collected in a local box and handed over once all are read, so a bad "h"
// leaves the earlier hitbox whole. The first bad key in the order x, y, w, h is the one reported.
CommandAnswer pet_hitbox_command(PetState& state, const json::Value& args) {
  const Args a(kHitboxCommand, args);
  Hitbox box;
  for (auto [key, value] : {std::pair{"x", &box.x}, std::pair{"y", &box.y}, std::pair{"w", &box.w},
                            std::pair{"h", &box.h}}) {
    auto read = a.number(key);
    if (!read) return std::unexpected(std::move(read.error()));
    *value = *read;
  }
  set_hitbox(state, box);
  return std::string(kNull);
}

CommandAnswer pet_dragging_command(PetState& state, const json::Value& args) {
  const auto on = Args(kDraggingCommand, args).boolean("on");
  if (!on) return std::unexpected(on.error());
  set_dragging(state, *on);
  return std::string(kNull);
}

// Takes no arguments and ignores what is sent; without a stored layout the answer is null, not an
// error.
CommandAnswer pet_layout_command(const PetState& state, const json::Value&) {
  const auto stored = layout(state);
  return stored ? stored->serialize() : std::string(kNull);
}

}  // namespace orvel_launcher::pet
