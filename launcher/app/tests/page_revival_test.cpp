// How a window counts the ends of its page's renderers: a page is loaded again after each of the
// first two ends within a minute, and from the third it is taken to keep dying.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_revival.h"

namespace {

using orvel_launcher::shell::CrashLoop;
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

}  // namespace
