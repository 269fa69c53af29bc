// The pet thread's passes: showing and hiding the pet with main, click-through from the cursor
// and the page's hit box, cursor reports; and the thread itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvel_launcher/pet/pet.h"
#include "orvel_launcher/pet/pet_loop.h"
#include "pet_fakes.h"

namespace {

using orvel_launcher::pet::cursor_pass;
using orvel_launcher::pet::CursorLoop;
using orvel_launcher::pet::Hitbox;
using orvel_launcher::pet::LoopState;
using orvel_launcher::pet::PassOutcome;
using orvel_launcher::pet::PetFields;
using orvel_test::PetFixture;
using testing::ElementsAre;
using testing::IsEmpty;

// A fixture after start-up: the pet window attached and placed (origin (100, 110) physical at
// scale 1), the journal empty.
PetFixture attached() {
  PetFixture f;
  orvel_launcher::pet::attach_window(f.context());
  f.journal->take();
  return f;
}

// Runs passes up to and including tick `tick`.
void run_to(const PetFixture& f, LoopState& loop, std::uint32_t tick) {
  while (loop.tick < tick)
    cursor_pass(f.context(), loop);
}

TEST(PetLoop, ShowsThePetWithMainPlacingItFirstAndAgainOnceMapped) {
  PetFixture f = attached();
  LoopState loop;
  run_to(f, loop, 2);
  EXPECT_THAT(f.journal->take(), IsEmpty()) << "visibility waits for the third pass";

  run_to(f, loop, 3);
  EXPECT_THAT(f.journal->take(),
              ElementsAre("geometry 100,110 800x190", "show pet", "pet:visible true"));
  EXPECT_TRUE(f.fake_app->window("pet")->visible);

  // The window manager maps the window later, and may have moved it then: the first pass that
  // finds it mapped places it once more, and only that one.
  run_to(f, loop, 5);
  EXPECT_THAT(f.journal->take(), IsEmpty());
  f.window->set_mapped(true);
  f.window->move_cursor(std::pair{0.0, 0.0});
  run_to(f, loop, 6);
  EXPECT_THAT(f.journal->take(), testing::Contains("geometry 100,110 800x190"));
  run_to(f, loop, 9);
  EXPECT_THAT(f.journal->take(), testing::Not(testing::Contains(testing::StartsWith("geometry"))));

  // Minimising main hides the pet; restoring it places, shows and announces it again.
  // The loop knows main is away, so that its thread can wait for main instead of ticking.
  EXPECT_FALSE(loop.main_hidden);
  (void)f.fake_app->minimize_window("main");
  run_to(f, loop, 12);
  EXPECT_THAT(f.journal->take(), ElementsAre("hide pet", "pet:visible false"));
  EXPECT_TRUE(loop.main_hidden);
  (void)f.fake_app->unminimize_window("main");
  run_to(f, loop, 15);
  EXPECT_THAT(f.journal->take(), ElementsAre("geometry 100,110 800x190", "show pet",
                                             "pet:visible true", "geometry 100,110 800x190"));
  EXPECT_FALSE(loop.main_hidden);

  // A hidden main hides the pet too; unanswered questions change nothing.
  (void)f.fake_app->hide_window("main");
  f.window->fail_states(true);
  run_to(f, loop, 18);
  EXPECT_THAT(f.journal->take(), testing::Not(testing::Contains("hide pet")));
  f.window->fail_states(false);
  EXPECT_FALSE(loop.main_hidden);
  run_to(f, loop, 21);
  EXPECT_THAT(f.journal->take(), ElementsAre("hide pet", "pet:visible false"));
  EXPECT_TRUE(loop.main_hidden);
}

TEST(PetLoop, LetsClicksThroughEverywhereButOverThePet) {
  struct Case {
    const char* name;
    double scale;
    std::optional<Hitbox> hitbox;
    bool dragging;
    double x, y;  // logical, relative to the pet window
    bool through;
  };
  const Hitbox box{100, 50, 40, 30};
  const std::vector<Case> cases = {
      {"no hit box yet", 1, std::nullopt, false, 120, 60, true},
      {"left margin's edge", 1, box, false, 96, 50, false},
      {"just left of the margin", 1, box, false, 95.9, 50, true},
      {"bottom right margin's corner", 1, box, false, 144, 84, false},
      {"just right of the margin", 1, box, false, 144.1, 84, true},
      {"above the margin", 1, box, false, 120, 45.9, true},
      {"dragging, far away", 1, box, true, 700, 10, false},
      {"scale 2: left margin's edge", 2, box, false, 96, 50, false},
      {"scale 2: just left of the margin", 2, box, false, 95.9, 50, true},
      {"scale 2: bottom right margin's corner", 2, box, false, 144, 84, false},
      {"scale 2: just below the margin", 2, box, false, 144, 84.1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PetFixture f;
    f.window->place_main({100, 600}, {static_cast<std::uint32_t>(800 * c.scale), 600}, c.scale);
    orvel_launcher::pet::place_pet(f.context());
    (void)f.fake_app->show_window("pet");
    if (c.hitbox) orvel_launcher::pet::set_hitbox(*f.state, *c.hitbox);
    orvel_launcher::pet::set_dragging(*f.state, c.dragging);
    const auto origin = f.state->snapshot().origin;
    f.window->move_cursor(std::pair{origin.x + c.x * c.scale, origin.y + c.y * c.scale});
    f.journal->take();

    LoopState loop;
    cursor_pass(f.context(), loop);
    EXPECT_THAT(f.journal->take(),
                testing::Contains(c.through ? "click-through on" : "click-through off"));
    EXPECT_EQ(f.state->snapshot().click_through, c.through);
  }
}

TEST(PetLoop, SendsCursorAndClickThroughChangesOnly) {
  PetFixture f = attached();
  (void)f.fake_app->show_window("pet");
  orvel_launcher::pet::set_hitbox(*f.state, {100, 50, 40, 30});
  f.journal->take();
  LoopState loop;
  const auto cursor_at = [&](double x, double y) {
    f.window->move_cursor(std::pair{100 + x, 110 + y});  // the pet window's origin is (100, 110)
    cursor_pass(f.context(), loop);
    return f.journal->take();
  };

  // Click-through was already on since start-up: only the cursor is news.
  EXPECT_THAT(cursor_at(10, 20), ElementsAre("pet:cursor [10.0,20.0]"));
  EXPECT_THAT(cursor_at(10.375, 20.375), IsEmpty()) << "less than 0.5 on both axes is no move";
  EXPECT_THAT(cursor_at(10.375, 20.625), ElementsAre("pet:cursor [10.375,20.625]"))
      << "one axis more than 0.5 from the last sent position sends both";
  EXPECT_THAT(cursor_at(-250, 900), ElementsAre("pet:cursor [-250.0,900.0]"))
      << "reported wherever it is";
  EXPECT_THAT(cursor_at(120, 60), ElementsAre("click-through off", "pet:cursor [120.0,60.0]"));
  EXPECT_THAT(cursor_at(120, 60), IsEmpty()) << "a still cursor costs nothing";

  // Hidden: nothing at all, however the cursor moves.
  (void)f.fake_app->hide_window("pet");
  f.journal->take();
  EXPECT_THAT(cursor_at(500, 5), IsEmpty());
  // An unreadable cursor ends the pass.
  (void)f.fake_app->show_window("pet");
  f.window->move_cursor(std::nullopt);
  f.journal->take();
  cursor_pass(f.context(), loop);
  EXPECT_THAT(f.journal->take(), IsEmpty());
}

TEST(PetLoop, ARefusedClickThroughSwitchIsTriedAgainNextPass) {
  PetFixture f = attached();
  (void)f.fake_app->show_window("pet");
  orvel_launcher::pet::set_hitbox(*f.state, {100, 50, 40, 30});
  f.window->move_cursor(std::pair{100 + 120.0, 110 + 60.0});  // over the pet
  f.journal->take();
  LoopState loop{.tick = 100};  // keep clear of visibility passes

  f.window->fail_click_through(true);
  cursor_pass(f.context(), loop);
  EXPECT_THAT(f.journal->take(), ElementsAre("click-through off", "pet:cursor [120.0,60.0]"));
  EXPECT_EQ(f.state->snapshot().click_through, std::nullopt) << "the window kept clicks passing";

  f.window->fail_click_through(false);
  cursor_pass(f.context(), loop);
  EXPECT_THAT(f.journal->take(), ElementsAre("click-through off"));
  EXPECT_EQ(f.state->snapshot().click_through, false);
  cursor_pass(f.context(), loop);
  EXPECT_THAT(f.journal->take(), IsEmpty());
}

TEST(PetLoop, IdlesWithoutAPetWindowOrAPlacement) {
  // No pet window: the caller waits longer, nothing is asked or sent.
  {
    PetFixture f;
    f.fake_app->remove_window("pet");
    LoopState loop;
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(cursor_pass(f.context(), loop), PassOutcome::NoPetWindow);
    EXPECT_THAT(f.journal->lines(), IsEmpty());
    EXPECT_THAT(f.window->state_threads(), IsEmpty());
  }
  // Shown before any placement succeeded (main unreadable): no cursor, no click-through.
  {
    PetFixture f;
    f.window->fail_placement(true);
    (void)f.fake_app->show_window("pet");
    f.window->move_cursor(std::pair{300.0, 300.0});
    LoopState loop{.tick = 100};
    EXPECT_EQ(cursor_pass(f.context(), loop), PassOutcome::Done);
    EXPECT_THAT(f.journal->lines(), IsEmpty());
  }
}

// Polls `done` for up to 30 s; whether it came true.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(PetLoop, TheLoopThreadShowsThePetAndStopsWhenOwnerGoes) {
  PetFixture f = attached();
  {
    auto loop = CursorLoop::start(f.context());
    ASSERT_TRUE(loop.has_value()) << loop.error();
    ASSERT_TRUE(eventually([&] { return f.fake_app->window("pet")->visible; }));
  }  // stops and joins the thread here
  EXPECT_THAT(f.journal->lines(), testing::Contains("pet:visible true"));
  EXPECT_THAT(f.window->state_threads(), testing::Each("orvel-pet"));
}

TEST(PetLoop, TheLoopThreadWaitsForMainWhileItIsAwayAndStopsThere) {
  PetFixture f = attached();
  (void)f.fake_app->hide_window("main");
  {
    auto loop = CursorLoop::start(f.context());
    ASSERT_TRUE(loop.has_value()) << loop.error();
    ASSERT_TRUE(eventually([&] { return f.window->main_waits() == 1; }));
    const std::size_t asked = f.window->state_threads().size();

    // Shown again, main wakes the thread, which shows the pet and ticks on.
    (void)f.fake_app->show_window("main");
    f.window->main_changed();
    ASSERT_TRUE(eventually([&] { return f.fake_app->window("pet")->visible; }));
    EXPECT_GT(f.window->state_threads().size(), asked);
    EXPECT_EQ(f.window->main_waits(), 1);

    // Away again: the thread waits once more, and the owner's going ends that wait.
    (void)f.fake_app->minimize_window("main");
    ASSERT_TRUE(eventually([&] { return f.window->main_waits() == 2; }));
  }
  EXPECT_THAT(f.journal->lines(), testing::Contains("pet:visible false"));
}

}  // namespace
