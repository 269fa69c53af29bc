#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands_fixture.h"

namespace orvel_launcher::commands {
namespace {

namespace fs = std::filesystem;
using orvel_test::CommandsFixture;
using orvel_test::invoke;
using orvel_test::shown;

TEST(FolderCommands, PickersWaitForTheirUserWithoutHoldingUpOthers) {
  CommandsFixture f;
  auto& dialogs = *f.fakes.dialogs;
  // Two pickers open at once, each answered on its own.
  auto first = invoke(*f.dispatcher, "main", "pick_folder", R"({"title":"Choose a folder"})");
  dialogs.wait_for_pickers(1);
  auto second = invoke(*f.dispatcher, "main", "pick_folder", "{}");
  dialogs.wait_for_pickers(2);
  // Other commands are answered while both wait.
  EXPECT_EQ(f.call("list_drives").substr(0, 10), R"([{"root":")");
  EXPECT_FALSE(first.ready());
  EXPECT_FALSE(second.ready());
  dialogs.answer(fs::path("/home/user/Games"));
  dialogs.answer(std::nullopt);
  const std::vector<std::string> answers = {shown(first.get()), shown(second.get())};
  // Which picker gets which answer is up to the threads; each gets exactly one.
  EXPECT_TRUE(answers == (std::vector<std::string>{R"("/home/user/Games")", "null"}) ||
              answers == (std::vector<std::string>{"null", R"("/home/user/Games")"}));
  EXPECT_EQ(first.answers() + second.answers(), 2);

  struct Case {
    std::string args;
    std::optional<std::filesystem::path> picked;
    std::string answer;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {R"({"title":null})", fs::path("/a b/ü"), R"("/a b/ü")", std::nullopt},
      {R"({"title":""})", std::nullopt, "null", ""},
      {R"({"title":"Pick","other":1})", fs::path(std::string("/bad\xff")), "\"/bad\xef\xbf\xbd\"",
       "Pick"},
  };
  for (const Case& c : cases) {
    dialogs.answer(c.picked);
    EXPECT_EQ(f.call("pick_folder", c.args), c.answer) << c.args;
    EXPECT_EQ(dialogs.titles().back(), c.title) << c.args;
  }
  // A mistyped title opens no picker.
  const auto shown_before = dialogs.titles().size();
  EXPECT_EQ(f.call("pick_folder", R"({"title":5})"),
            "error: invalid args `title` for command `pick_folder`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(dialogs.titles().size(), shown_before);
}

}  // namespace
}  // namespace orvel_launcher::commands
