// The pet page's commands: their JSON arguments, answers and argument errors.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvel/json.h"
#include "orvel_launcher/pet_commands.h"
#include "pet_fakes.h"

namespace {

namespace json = orvel_core::json;
using orvel_launcher::pet::CommandAnswer;
using orvel_launcher::pet::Hitbox;
using orvel_launcher::pet::PetState;

json::Value args(std::string_view text) {
  auto v = json::from_json<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value{});
}

TEST(PetCommands, HitboxStoresAnyNumbersAndRefusesTheFirstBadArgument) {
  const Hitbox earlier{1, 2, 3, 4};
  struct Case {
    const char* args;
    CommandAnswer answer;
    Hitbox stored;
  };
  const std::vector<Case> cases = {
      {R"({"x":10,"y":20,"w":56,"h":42})", "null", {10, 20, 56, 42}},
      {R"({"h":-0.5,"w":0,"y":-20,"x":12.75,"extra":"ignored"})", "null", {12.75, -20, 0, -0.5}},
      {R"({"x":10,"y":20,"w":56})",
       std::unexpected(
           "invalid args `h` for command `pet_hitbox`: command pet_hitbox missing required key h"),
       earlier},
      {R"({"y":"a"})",
       std::unexpected(
           "invalid args `x` for command `pet_hitbox`: command pet_hitbox missing required key x"),
       earlier},
      {R"({"x":1,"y":"a","w":null})",
       std::unexpected(
           R"(invalid args `y` for command `pet_hitbox`: invalid type: string "a", expected f64)"),
       earlier},
      {R"({"x":1,"y":2,"w":null,"h":4})",
       std::unexpected(
           "invalid args `w` for command `pet_hitbox`: invalid type: null, expected f64"),
       earlier},
      {R"({"x":1,"y":2,"w":3,"h":true})",
       std::unexpected(
           "invalid args `h` for command `pet_hitbox`: invalid type: boolean `true`, expected f64"),
       earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    PetState state;
    orvel_launcher::pet::set_hitbox(state, earlier);
    EXPECT_EQ(orvel_launcher::pet::pet_hitbox_command(state, args(c.args)), c.answer);
    EXPECT_EQ(state.snapshot().hitbox, c.stored);
  }
}

TEST(PetCommands, DraggingTakesOnlyABoolean) {
  struct Case {
    const char* args;
    CommandAnswer answer;
    bool stored;
  };
  const std::vector<Case> cases = {
      {R"({"on":true})", "null", true},
      {R"({"on":false})", "null", false},
      {R"({"on":1})",
       std::unexpected(
           "invalid args `on` for command `pet_dragging`: invalid type: integer `1`, expected a "
           "boolean"),
       true},
      {R"({"on":null})",
       std::unexpected(
           "invalid args `on` for command `pet_dragging`: invalid type: null, expected a boolean"),
       true},
      {R"({})",
       std::unexpected("invalid args `on` for command `pet_dragging`: command pet_dragging missing "
                       "required key on"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    PetState state;
    orvel_launcher::pet::set_dragging(state, true);
    EXPECT_EQ(orvel_launcher::pet::pet_dragging_command(state, args(c.args)), c.answer);
    EXPECT_EQ(state.snapshot().dragging, c.stored);
  }
}

TEST(PetCommands, LayoutAnswersNullUntilThePetWasPlaced) {
  orvel_test::PetFixture f;
  EXPECT_EQ(orvel_launcher::pet::pet_layout_command(*f.state, args("{}")), "null");
  f.window->place_main({0, 140}, {1280, 720}, 1.0, 100);
  orvel_launcher::pet::place_pet(f.context());
  EXPECT_EQ(orvel_launcher::pet::pet_layout_command(*f.state, args(R"({"ignored":1})")),
            R"({"width":1280.0,"height":190.0,"ground":76.0,"inside":true})");
}

}  // namespace
