// The pet page's commands as the pet window calls them through the dispatcher: their JSON
// arguments, answers and argument errors; and what they stored ending with the pet's page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands_harness.h"
#include "orvel_launcher/commands/commands.h"
#include "orvel_launcher/commands/commands_events.h"
#include "orvel_launcher/commands/pet_commands.h"
#include "orvel_launcher/pet/pet_loop.h"
#include "pet_fakes.h"

namespace {

using orvel_launcher::pet::Hitbox;
using orvel_test::shown;

// A dispatcher with the pet's commands over the fixture's state.
struct Commands {
  // Declared before the dispatcher on purpose: members are built in this order, and the lambda
  // below reads pet.state while the dispatcher is being built.
  orvel_test::PetFixture pet;
  orvel_launcher::commands::Dispatcher dispatcher{[this] {
    orvel_launcher::commands::Registry registry;
    orvel_launcher::pet::register_pet_commands(registry, pet.state);
    return registry;
  }()};

  // Sends the command as the window "pet", waits for its answer and turns it into text, with
  // failures as "error: ...", so that a table row can hold either outcome in one string.
  std::string call(std::string_view command, std::string_view args) {
    return shown(orvel_test::invoke(dispatcher, "pet", command, args).get());
  }
};

// Arguments are checked in the order x, y, w, h, whatever their order in the JSON, and the first
// bad one ends the call. So {"x":1,"y":"a","w":null} is told about y only, though w is null and h
// is missing too.
TEST(PetCommands, HitboxStoresAnyNumbersAndRefusesTheFirstBadArgument) {
  // A refused call must leave this box whole. The row with 10, 20 and 56 but no h would show a box
  // stored in part.
  const Hitbox earlier{1, 2, 3, 4};
  struct Case {
    const char* args;
    std::string answer;
    Hitbox stored;
  };
  // The second row has its keys reversed, a zero width and a negative height: values go by key,
  // unknown keys are ignored, and no range is enforced.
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
    // The stored hitbox is optional, so an empty one also fails this comparison.
    EXPECT_EQ(commands.pet.state->snapshot().hitbox, c.stored);
  }
}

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
    // Starting from true lets the false row show a change and the refused rows show that the flag
    // was kept.
    orvel_launcher::pet::set_dragging(*commands.pet.state, true);
    EXPECT_EQ(commands.call("pet_dragging", c.args), c.answer);
    EXPECT_EQ(commands.pet.state->snapshot().dragging, c.stored);
  }
}

TEST(PetCommands, LayoutAnswersNullUntilThePetWasPlaced) {
  Commands commands;
  EXPECT_EQ(commands.call("pet_layout", "{}"), "null");
  // The main window needs its place before place_pet runs: the layout's width below, 1280.0, is
  // this window's width.
  commands.pet.window->place_main({0, 140}, {1280, 720}, 1.0, 100);
  orvel_launcher::pet::place_pet(commands.pet.context());
  EXPECT_EQ(commands.call("pet_layout", R"({"ignored":1})"),
            R"({"width":1280.0,"height":190.0,"ground":76.0,"inside":true})");
}

// Runs the same scene twice. The end of the main page is the control: it must leave the pet's
// hitbox, flag and listener alone, while the end of the pet's page must clear all three.
TEST(PetCommands, WhatThePetPageReportedEndsWithThatPageOnly) {
  using orvel_launcher::commands::EventListeners;
  const Hitbox box{100, 50, 40, 30};
  for (const std::string ended : {"main", "pet"}) {
    SCOPED_TRACE(ended);
    const bool pet_page_ended = ended == "pet";
    orvel_test::PetFixture pet;
    auto listeners = std::make_shared<EventListeners>();
    // Both sets of commands share one dispatcher, so a single page_ended has to reach the pet's
    // state and the listeners alike.
    orvel_launcher::commands::Dispatcher dispatcher{[&] {
      orvel_launcher::commands::Registry registry;
      orvel_launcher::pet::register_pet_commands(registry, pet.state);
      orvel_launcher::commands::register_event_commands(registry, listeners);
      return registry;
    }()};
    // Takes the window as an argument because a listener belongs to the window that asked for it.
    const auto call = [&](std::string_view window, std::string_view command,
                          std::string_view args) {
      return shown(orvel_test::invoke(dispatcher, window, command, args).get());
    };
    // The pet shown, the pointer on its strip far from the creature, which the page holds.
    pet.window->place_main({100, 600}, {800, 600});
    orvel_launcher::pet::attach_window(pet.context());
    (void)pet.fake_app->show_window("pet");
    const auto origin = pet.state->snapshot().origin;
    // Measured from the strip's origin, the hitbox spans x 100 to 140 and y 50 to 80, so the point
    // 600, 170 lies outside it. Only the dragging flag can then make the strip take clicks.
    pet.window->move_cursor(std::pair{origin.x + 600.0, origin.y + 170.0});
    EXPECT_EQ(call("pet", "pet_hitbox", R"({"x":100,"y":50,"w":40,"h":30})"), "null");
    EXPECT_EQ(call("pet", "pet_dragging", R"({"on":true})"), "null");
    EXPECT_EQ(call("pet", "event_listen", R"({"event":"pet:cursor","handler":1})"), "1");
    EXPECT_EQ(call("main", "event_listen", R"({"event":"game-changed","handler":2})"), "2");
    orvel_launcher::pet::LoopState loop;
    orvel_launcher::pet::cursor_pass(pet.context(), loop);
    // Drops what the setup and the first pass recorded, so that the journal read further down
    // holds only what follows.
    pet.journal->take();
    ASSERT_EQ(pet.state->snapshot().click_through, false) << "a held pet takes every click";

    dispatcher.page_ended(ended);
    // Read before the next pass runs: the end of the page itself must clear these fields, not the
    // loop.
    const auto fields = pet.state->snapshot();
    EXPECT_EQ(fields.dragging, !pet_page_ended);
    EXPECT_EQ(fields.hitbox, pet_page_ended ? std::nullopt : std::optional(box));
    // The window's listeners end with its page; the other window's stay.
    const auto all = orvel_launcher::ports::EventTarget::all();
    EXPECT_EQ(listeners->listeners_for(all, "pet:cursor").empty(), pet_page_ended);
    EXPECT_EQ(listeners->listeners_for(all, "game-changed").empty(), !pet_page_ended);
    // The next pass lets the clicks through the strip once the pet's page has ended.
    orvel_launcher::pet::cursor_pass(pet.context(), loop);
    // The same loop state serves both passes. With the main page ended the pet is still held, so
    // the second pass must not ask for click-through at all, not even to repeat the current
    // setting.
    const auto asked = pet.journal->take();
    if (pet_page_ended)
      EXPECT_THAT(asked, testing::Contains("click-through on"));
    else
      EXPECT_THAT(asked, testing::Not(testing::Contains(testing::StartsWith("click-through"))));
    EXPECT_EQ(pet.state->snapshot().click_through, pet_page_ended);
  }
}

}  // namespace
