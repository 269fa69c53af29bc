// How a window counts the ends of its page's renderers: a page is loaded again after each of the
// first two ends within a minute, and from the third it is taken to keep dying. And what a
// window's revival does as its page loads, asks for its bridge and loses its renderer, in the
// orders the web engine may report them: above all, that nothing it left pending acts on a page
// its owner has given up on.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "page_revival.h"

namespace {

using orvel_launcher::shell::CrashLoop;
using orvel_launcher::shell::PageRevival;
using orvel_launcher::shell::RevivedPage;
using std::chrono::milliseconds;

TEST(CrashLoop, CountsTheEndsWithinTheLastMinute) {
  struct Case {
    std::string name;
    std::vector<milliseconds> ends;   // since the first
    std::vector<std::size_t> within;  // what each end answers
  };
  const Case cases[] = {
      {"three quick ends", {milliseconds(0), milliseconds(100), milliseconds(200)}, {1, 2, 3}},
      {"the first end lies a minute back",
       {milliseconds(0), milliseconds(30'000), milliseconds(60'000)},
       {1, 2, 2}},
      {"just under a minute",
       {milliseconds(0), milliseconds(30'000), milliseconds(59'999)},
       {1, 2, 3}},
      {"an end a minute after all others",
       {milliseconds(0), milliseconds(1), milliseconds(2), milliseconds(62'002)},
       {1, 2, 3, 1}},
      {"a page that keeps dying keeps counting",
       {milliseconds(0), milliseconds(10'000), milliseconds(20'000), milliseconds(40'000),
        milliseconds(75'000)},
       {1, 2, 3, 4, 3}},
  };
  const auto start = CrashLoop::Clock::now();
  for (const Case& c : cases) {
    CrashLoop loop;
    std::vector<std::size_t> within;
    for (milliseconds at : c.ends)
      within.push_back(loop.note_end(start + at));
    EXPECT_EQ(within, c.within) << c.name;
  }
}

// What was done to a page, and the bridge checks it holds for the test to answer.
struct Done {
  std::vector<RevivedPage::BridgeAnswer> checks;  // in the order asked
  int reloads = 0;
  int bridges_again = 0;
  std::vector<std::string> give_ups;  // the reasons given
};

class HeldPage final : public RevivedPage {
 public:
  explicit HeldPage(std::shared_ptr<Done> done) : done_(std::move(done)) {}

  const std::string& label() const override { return label_; }
  void ask_bridge(BridgeAnswer answer) override { done_->checks.push_back(std::move(answer)); }
  void give_bridge_again() override { ++done_->bridges_again; }
  void reload() override { ++done_->reloads; }

 private:
  const std::shared_ptr<Done> done_;
  const std::string label_ = "pet";
};

// One report of the web engine or of the window's owner, as a revival hears it.
struct Step {
  enum Kind {
    Start,     // a load starts
    Finish,    // a load succeeds: its document is asked for the bridge
    Answer,    // check number `check` (from 0) is answered `has` (nothing: the page went first)
    End,       // the renderer is killed
    Turn,      // the event loop's next turn
    TryAgain,  // the owner, having given up, tries again
    Quit,      // the application quits
  } kind;
  std::size_t check = 0;
  std::optional<bool> has = std::nullopt;
};

constexpr Step start{Step::Start};
constexpr Step finish{Step::Finish};
constexpr Step end{Step::End};
constexpr Step turn{Step::Turn};
constexpr Step try_again{Step::TryAgain};
constexpr Step quit{Step::Quit};
Step answer(std::size_t check, std::optional<bool> has) {
  return {Step::Answer, check, has};
}

constexpr auto kEnded3 = "its renderer was killed (exit code 9), 3 times within a minute";
constexpr auto kEnded4 = "its renderer was killed (exit code 9), 4 times within a minute";
constexpr auto kNoBridge3 = "it came up without its bridge 3 times in a row";

TEST(PageRevival, ActsOnlyOnThePageItStillWatches) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    int reloads;
    int bridges_again;
    std::vector<std::string> give_ups;
  };
  const Case cases[] = {
      {"the first two ends reload the page, the third gives up",
       {end, turn, end, turn, end, turn},
       2,
       0,
       {kEnded3}},
      {"a page without its bridge is loaded again with it, until the third in a row",
       {finish, answer(0, false), start, finish, answer(1, false), start, finish, answer(2, false)},
       2,
       2,
       {kNoBridge3}},
      {"a page with its bridge starts the count again",
       {finish, answer(0, false), start, finish, answer(1, true), start, finish, answer(2, false),
        start, finish, answer(3, false)},
       3,
       3,
       {}},
      {"an end while the application quits changes nothing", {quit, end, turn}, 0, 0, {}},
      {"a check the page went without answering is no verdict",
       {finish, answer(0, std::nullopt)},
       0,
       0,
       {}},
      {"a check still due when the renderer ends counts for nothing",
       {finish, end, turn, answer(0, false)},
       1,
       0,
       {}},
      {"a check still due when a new load starts counts for nothing",
       {finish, start, answer(0, false), finish, answer(1, true)},
       0,
       0,
       {}},
      // The pet's window goes once its owner gives up on it, and the engine answers the checks
      // its page still holds as the page goes.
      {"checks still due when the owner gives up reload nothing as the window goes",
       {finish, end, turn, finish, end, turn, finish, end, answer(0, std::nullopt),
        answer(1, std::nullopt), answer(2, std::nullopt)},
       2,
       0,
       {kEnded3}},
      {"checks still due when the owner gives up reload nothing when they are answered",
       {finish, end, turn, finish, end, turn, finish, end, answer(0, false), answer(1, false),
        answer(2, false)},
       2,
       0,
       {kEnded3}},
      {"a reload still due when the owner gives up is dropped",
       {end, end, end, turn},
       0,
       0,
       {kEnded3}},
      {"after a give-up nothing reloads until the owner tries again; the minute's ends still count",
       {end, turn, end, turn, end, end, turn, try_again, end, turn},
       3,
       0,
       {kEnded3, kEnded4}},
      {"the owner's retry after missing bridges is checked as any load",
       {finish, answer(0, false), start, finish, answer(1, false), start, finish, answer(2, false),
        try_again, start, finish, answer(3, true)},
       3,
       2,
       {kNoBridge3}},
  };
  for (const Case& c : cases) {
    auto done = std::make_shared<Done>();
    bool quitting = false;
    QObject window;
    auto* revival = new PageRevival(
        std::make_unique<HeldPage>(done),
        {.quitting = [&quitting] { return quitting; },
         .give_up = [done](const std::string& why) { done->give_ups.push_back(why); }},
        &window);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::Start:
          revival->load_started();
          break;
        case Step::Finish:
          revival->load_finished(true);
          break;
        case Step::Answer:
          ASSERT_LT(step.check, done->checks.size()) << c.name;
          done->checks[step.check](step.has);
          break;
        case Step::End:
          revival->renderer_ended(QWebEnginePage::KilledTerminationStatus, 9);
          break;
        case Step::Turn:
          QCoreApplication::sendPostedEvents();
          break;
        case Step::TryAgain:
          revival->try_again();
          break;
        case Step::Quit:
          quitting = true;
          break;
      }
    }
    EXPECT_EQ(done->reloads, c.reloads) << c.name;
    EXPECT_EQ(done->bridges_again, c.bridges_again) << c.name;
    EXPECT_EQ(done->give_ups, c.give_ups) << c.name;
  }
}

}  // namespace
