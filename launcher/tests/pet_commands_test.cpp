// The pet page's commands as the pet window calls them through the dispatcher: their JSON
// arguments, answers and argument errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands_harness.h"
#include "orvel_launcher/commands.h"
#include "orvel_launcher/pet_commands.h"
#include "pet_fakes.h"

namespace {

using orvel_launcher::pet::Hitbox;
using orvel_test::shown;

// A dispatcher with the pet's commands over the fixture's state.
struct Commands {
  // Must stay above `dispatcher`: members are initialised in declaration order, and the
  // dispatcher's initialiser reads `pet.state`.
  orvel_test::PetFixture pet;
  // The lambda runs at once and registers the commands over the fixture's own state, so a test can
  // set that state up before a call and read it back afterwards.
  orvel_launcher::commands::Dispatcher dispatcher{[this] {
    orvel_launcher::commands::Registry registry;
    orvel_launcher::pet::register_pet_commands(registry, pet.state);
    return registry;
  }()};

  // Calls as the window "pet" and turns the outcome into text: the JSON answer, or "error: " and
  // the message.
  std::string call(std::string_view command, std::string_view args) {
    return shown(orvel_test::invoke(dispatcher, "pet", command, args).get());
  }
};

// Arguments are checked in the order x, y, w, h, whatever their order in the JSON. So `{"y":"a"}`
// is refused for the missing x, not for the bad y. Unknown keys are ignored, and zero or negative
// sizes are stored as given.
TEST(PetCommands, HitboxStoresAnyNumbersAndRefusesTheFirstBadArgument) {
  // Four distinct non-zero numbers, so a partial write shows: without `h`, storing x, y and w
  // first would leave 10, 20, 56 here.
  const Hitbox earlier{1, 2, 3, 4};
  struct Case {
    const char* args;
    std::string answer;
    Hitbox stored;
  };
  const std::vector<Case> cases = {
      {R"({"x":10,"y":20,"w":56,"h":42})", "null", {10, 20, 56, 42}},
      {R"({"h":-0.5,"w":0,"y":-20,"x":12.75,"extra":"ignored"})", "null", {12.75, -20, 0, -0.5}},
      {R"({"x":10,"y":20,"w":56})",
       "error: invalid args `h` for command `pet_hitbox`: command pet_hitbox missing required key "
       "h",
       earlier},
      {R"({"y":"a"})",
       "error: invalid args `x` for command `pet_hitbox`: command pet_hitbox missing required key "
       "x",
       earlier},
      {R"({"x":1,"y":"a","w":null})",
       R"(error: invalid args `y` for command `pet_hitbox`: invalid type: string "a", expected f64)",
       earlier},
      {R"({"x":1,"y":2,"w":null,"h":4})",
       "error: invalid args `w` for command `pet_hitbox`: invalid type: null, expected f64",
       earlier},
      {R"({"x":1,"y":2,"w":3,"h":true})",
       "error: invalid args `h` for command `pet_hitbox`: invalid type: boolean `true`, expected "
       "f64",
       earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Commands commands;
    orvel_launcher::pet::set_hitbox(*commands.pet.state, earlier);
    EXPECT_EQ(commands.call("pet_hitbox", c.args), c.answer);
    EXPECT_EQ(commands.pet.state->snapshot().hitbox, c.stored);
  }
}

// There is no conversion: 1 is refused like null or a missing key, and the stored value stays.
TEST(PetCommands, DraggingTakesOnlyABoolean) {
  struct Case {
    const char* args;
    std::string answer;
    bool stored;
  };
  const std::vector<Case> cases = {
      {R"({"on":true})", "null", true},
      {R"({"on":false})", "null", false},
      {R"({"on":1})",
       "error: invalid args `on` for command `pet_dragging`: invalid type: integer `1`, expected a "
       "boolean",
       true},
      {R"({"on":null})",
       "error: invalid args `on` for command `pet_dragging`: invalid type: null, expected a "
       "boolean",
       true},
      {R"({})",
       "error: invalid args `on` for command `pet_dragging`: command pet_dragging missing required "
       "key on",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Commands commands;
    // Starts from true, so a refused call that fell back to false would be noticed.
    orvel_launcher::pet::set_dragging(*commands.pet.state, true);
    EXPECT_EQ(commands.call("pet_dragging", c.args), c.answer);
    EXPECT_EQ(commands.pet.state->snapshot().dragging, c.stored);
  }
}

// The command only reports the stored layout. The first call answers null although the fixture's
// main could be placed, so asking does not place the pet.
TEST(PetCommands, LayoutAnswersNullUntilThePetWasPlaced) {
  Commands commands;
  EXPECT_EQ(commands.call("pet_layout", "{}"), "null");
  // Main's top is 40 below the work area's top, too little for the strip, which therefore reaches
  // into main: the ground is 40 + 36 = 76.
  commands.pet.window->place_main({0, 140}, {1280, 720}, 1.0, 100);
  orvel_launcher::pet::place_pet(commands.pet.context());
  EXPECT_EQ(commands.call("pet_layout", R"({"ignored":1})"),
            R"({"width":1280.0,"height":190.0,"ground":76.0,"inside":true})");
}

}  // namespace
