// Placing the pet's strip beside the main window: the window operations and events one
// placement sends after an earlier one, and the layout it stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvel_launcher/pet/pet.h"
#include "pet_fakes.h"

namespace {

using orvel_launcher::pet::PetLayout;
using orvel_launcher::pet::Placement;
using orvel_launcher::ports::PixelPoint;
using orvel_launcher::ports::PixelSize;
using orvel_test::PetFixture;

// Main's inner geometry in physical pixels, its scale and its screen's work-area top.
struct Main {
  // Has no default, so each case names it. With the defaults below, `{{100, 300}}` is the same
  // main that the fixture starts with.
  PixelPoint position;
  PixelSize size{800, 600};
  // None means the scale is unknown. The cases expect it, and a scale of 0 as well, to count as 1,
  // so the strip stays 190 pixels high.
  std::optional<double> scale = 1.0;
  // None stands for a main on no screen. Nothing then limits how far up the strip goes, and its y
  // may turn negative: 20 - 190 = -170.
  std::optional<std::int32_t> work_area_top = 0;
};

// The table fills these fields by position, so reordering them here means reordering every row.
struct Case {
  const char* name;
  std::optional<Main> before;  // placed first, its journal dropped
  Main now;
  // Applies to the second placement only; the one for `before` runs in the default mode of
  // `place_pet`.
  Placement mode = Placement::IfChanged;
  // The complete list in call order, operations and events mixed; empty means the placement must
  // stay silent.
  std::vector<std::string> journal;
  std::optional<PetLayout> layout;  // stored afterwards
};

TEST(PetPlacement, FollowsMainAndTellsThePageWhatChanged) {
  const Main at_300{{100, 300}};
  // The ground is measured down from the strip's top, so 190 is its bottom edge, resting on main.
  // The top is at 300 - 190 = 110, below the work area's top at 0, so nothing is cut.
  const PetLayout above{800, 190, 190, false};
  // A layout event follows a change in logical values: at scale 2 a main 1600 wide is still 800
  // logical, so only the geometry is sent. A move event carries main's shift, not the strip's:
  // from y 100 to 50 the strip stays at y 0, yet the page gets -50. With 50 free above main the
  // ground lies 36 inside it, at 86; with 100 free it is main's top edge and `inside` is false.
  const std::vector<Case> cases = {
      {"the first placement sizes the strip and sends its layout, no move",
       std::nullopt,
       at_300,
       Placement::IfChanged,
       {"geometry 100,110 800x190",
        R"(pet:layout {"width":800.0,"height":190.0,"ground":190.0,"inside":false})"},
       above},
      {"nothing changed: no window operation and no event",
       at_300,
       at_300,
       Placement::IfChanged,
       {},
       above},
      {"before a show the same placement is applied all the same, without events",
       at_300,
       at_300,
       Placement::Always,
       {"geometry 100,110 800x190"},
       above},
      {"a small move moves the strip and reports the move, not the layout",
       at_300,
       {{110, 300}},
       Placement::IfChanged,
       {"geometry 110,110 800x190", "pet:moved [10.0,0.0]"},
       above},
      {"a move of 300 right and 150 down is too far to report",
       at_300,
       Main{{400, 450}},
       Placement::IfChanged,
       {"geometry 400,260 800x190"},
       above},
      {"a small move into the inside layout sends the layout first, then the move",
       Main{{100, 100}},
       Main{{100, 50}},
       Placement::IfChanged,
       {"geometry 100,0 800x190",
        R"(pet:layout {"width":800.0,"height":190.0,"ground":86.0,"inside":true})",
        "pet:moved [0.0,-50.0]"},
       PetLayout{800, 190, 86, true}},
      {"main 40 below the work area's top: the strip lies over it from the work area's top",
       std::nullopt,
       Main{{0, 140}, {1280, 720}, 1.0, 100},
       Placement::IfChanged,
       {"geometry 0,100 1280x190",
        R"(pet:layout {"width":1280.0,"height":190.0,"ground":76.0,"inside":true})"},
       PetLayout{1280, 190, 76, true}},
      {"scale 2, main 100 logical below the work area: the work area cuts the strip",
       std::nullopt,
       Main{{0, 250}, {2560, 1440}, 2.0, 50},
       Placement::IfChanged,
       {"geometry 0,50 2560x380",
        R"(pet:layout {"width":1280.0,"height":190.0,"ground":100.0,"inside":false})"},
       PetLayout{1280, 190, 100, false}},
      {"scale 1.25 rounds 237.5 away from zero",
       std::nullopt,
       Main{{0, 1000}, {1000, 800}, 1.25, 0},
       Placement::IfChanged,
       {"geometry 0,762 1000x238",
        R"(pet:layout {"width":800.0,"height":190.0,"ground":190.4,"inside":false})"},
       PetLayout{800, 190, 238.0 / 1.25, false}},
      {"main on no screen: the strip always goes above it",
       std::nullopt,
       Main{{0, 20}, {800, 600}, 1.0, std::nullopt},
       Placement::IfChanged,
       {"geometry 0,-170 800x190",
        R"(pet:layout {"width":800.0,"height":190.0,"ground":190.0,"inside":false})"},
       above},
      {"an unknown scale counts as 1",
       std::nullopt,
       Main{{100, 300}, {800, 600}, std::nullopt, 0},
       Placement::IfChanged,
       {"geometry 100,110 800x190",
        R"(pet:layout {"width":800.0,"height":190.0,"ground":190.0,"inside":false})"},
       above},
      {"a scale of 0 counts as unknown",
       std::nullopt,
       Main{{100, 300}, {800, 600}, 0.0, 0},
       Placement::IfChanged,
       {"geometry 100,110 800x190",
        R"(pet:layout {"width":800.0,"height":190.0,"ground":190.0,"inside":false})"},
       above},
      {"a new scale with the same logical layout moves and sizes the strip only",
       Main{{100, 1000}},
       Main{{100, 1000}, {1600, 1200}, 2.0, 0},
       Placement::IfChanged,
       {"geometry 100,620 1600x380"},
       above},
      {"main of width 0 is not placed",
       std::nullopt,
       Main{{100, 300}, {0, 600}},
       Placement::Always,
       {},
       std::nullopt},
  };
  // Each case gets its own fixture, because a stored layout or main position left by one row would
  // change which events the next one sends.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PetFixture f;
    if (c.before) {
      f.window->place_main(c.before->position, c.before->size, c.before->scale,
                           c.before->work_area_top);
      // Gives the state something to compare with; without it the next call would be a first
      // placement and send the layout.
      orvel_launcher::pet::place_pet(f.context());
      f.journal->take();
    }
    f.window->place_main(c.now.position, c.now.size, c.now.scale, c.now.work_area_top);
    orvel_launcher::pet::place_pet(f.context(), c.mode);
    EXPECT_THAT(f.journal->take(), testing::ElementsAreArray(c.journal));
    EXPECT_EQ(orvel_launcher::pet::layout(*f.state), c.layout);
  }
}

TEST(PetPlacement, DoesNothingWithoutBothWindowsOrAReadableUnminimisedMain) {
  struct Blocker {
    const char* name;
    void (*apply)(PetFixture&);
  };
  // Each blocker is applied to a pet that has already been placed once.
  const std::vector<Blocker> blockers = {
      {"no main window", [](PetFixture& f) { f.fake_app->remove_window("main"); }},
      {"no pet window", [](PetFixture& f) { f.fake_app->remove_window("pet"); }},
      {"main minimised", [](PetFixture& f) { (void)f.fake_app->minimize_window("main"); }},
      {"main's placement unreadable", [](PetFixture& f) { f.window->fail_placement(true); }},
  };
  for (const Blocker& b : blockers) {
    SCOPED_TRACE(b.name);
    PetFixture f;
    orvel_launcher::pet::place_pet(f.context());
    f.journal->take();
    // Taken after a successful placement, so the fields hold real values and clearing them would
    // show as well as overwriting them.
    const auto before = f.state->snapshot();
    b.apply(f);
    // Main moves and grows, so a placement that got through would alter the state. `Always` below
    // rules out silence merely because nothing changed.
    f.window->place_main({150, 320}, {900, 700});
    orvel_launcher::pet::place_pet(f.context(), Placement::Always);
    EXPECT_THAT(f.journal->take(), testing::IsEmpty());
    const auto after = f.state->snapshot();
    EXPECT_EQ(after.layout, before.layout);
    EXPECT_EQ(after.origin, before.origin);
    EXPECT_EQ(after.last_main_position, before.last_main_position);
  }

  // An unanswered minimised question does not stop the placement.
  PetFixture f;
  // The fake then reports no minimised value while the rest stays readable; only a definite yes
  // blocks the placement.
  f.window->minimized_unknown(true);
  orvel_launcher::pet::place_pet(f.context());
  EXPECT_THAT(f.journal->take(), testing::Contains("geometry 100,110 800x190"));
}

// The journal is the same in both rounds, since the fake writes the request down before refusing
// it. The refusal shows only in the state, and the strip is placed either way.
TEST(PetPlacement, AttachingTheWindowTurnsClickThroughOnOnlyWhenTheShellTookIt) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "taken");
    PetFixture f;
    f.window->fail_click_through(refused);
    orvel_launcher::pet::attach_window(f.context());
    EXPECT_THAT(f.journal->take(),
                testing::ElementsAre("click-through on", "geometry 100,110 800x190",
                                     testing::StartsWith("pet:layout ")));
    // After a refusal the value stays unset; it does not become false.
    EXPECT_EQ(f.state->snapshot().click_through,
              refused ? std::nullopt : std::optional<bool>(true));
  }
}

}  // namespace
