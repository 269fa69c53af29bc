/*
 * Pins down three path functions with literal inputs: which relative paths `validate_rel` accepts
 * and with what message it refuses the rest, which names count as the state folder, and how
 * `to_native` joins a root to a relative path. The first and last run tables of rows through one
 * loop, and a failed expectation prints the row's path. The tests share no state and create no
 * files.
 */
#include "orvel/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel_core::paths {
namespace {

// "" means the path passes; otherwise the reason text of the first rule it fails.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

struct Row {
  // Owned, because some rows build their path at run time; `reason` only views its text, which
  // must outlive the table.
  std::string path;
  std::string_view reason;
};

TEST(ValidateRel, AppliesTheRulesInOrderWithTheirReasons) {
  // 1023 + 1 = 1024 bytes, the longest path that passes; one byte more is refused.
  const std::string longest = std::string(1023, 'a') + "b";
  // A row that breaks several rules expects the reason of the one checked first: "//a" also has an
  // empty component, yet fails as not relative.
  const Row rows[] = {
      // length, in bytes
      {"", text::kLength},
      {longest + "c", text::kLength},
      {longest, ""},
      {repeat("\xC3\xA9", 513), text::kLength},  // 513 characters, but 1026 bytes
      // relative, "/" only, no ":"
      {"/abs/file", text::kNotRelative},
      {"dir\\file", text::kNotRelative},
      {"C:/file", text::kNotRelative},
      {"a/b:c", text::kNotRelative},
      {"//a", text::kNotRelative},
      // components
      {"a//b", text::kDotComponent},
      {"a/", text::kDotComponent},
      {"a/./b", text::kDotComponent},
      {"../a", text::kDotComponent},
      {"a/..", text::kDotComponent},
      {"dir/file.", text::kTrailingDot},
      {"dir /file", text::kTrailingDot},
      {" leading/space", ""},
      {"a*.", text::kTrailingDot},  // the trailing dot is checked before the character
      {"a?b", text::kForbiddenChar},
      {"a|b", text::kForbiddenChar},
      {"a\tb", text::kForbiddenChar},
      {"a\"b", text::kForbiddenChar},
      {"a<b>", text::kForbiddenChar},
      {"a\x1f", text::kForbiddenChar},
      {"a\x7f", ""},
      {"caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x8E\xAE.png", ""},
      {"bad\xC3(utf8", text::kForbiddenChar},
      {"surrogate\xED\xA0\x80", text::kForbiddenChar},
      {"data/nul.dat", text::kDeviceName},
      {"con.txt", text::kDeviceName},
      {"x/Aux.tar.gz", text::kDeviceName},
      {"lpt9", text::kDeviceName},
      {"COM1.log", text::kDeviceName},
      {"data/null.dat", ""},
      {"CONSOLE", ""},
      {"COM0", ""},
      {"COM10", ""},
      {".con", ""},
      // components are checked one at a time, the first fully before the second
      {"con/a?b", text::kDeviceName},
      {"a?b/con", text::kForbiddenChar},
      // state folder, first component only
      {".orvel/state.json", text::kStateFolderReason},
      {".Orvel", text::kStateFolderReason},
      {".ORVEL/y", text::kStateFolderReason},
      {".orvel./y", text::kTrailingDot},
      {".orvel/a?b", text::kForbiddenChar},  // every component is checked before the state folder
      {"game/.orvel", ""},
      {"x/.orvel/y", ""},
      {".orvelx/y", ""},
      {"Game.app/Contents/MacOS/Game", ""},
  };
  for (const Row& row : rows) {
    const Status got = validate_rel(row.path);
    if (row.reason.empty()) {
      EXPECT_TRUE(got) << row.path << ": " << got.error().message();
      continue;
    }
    // Stops the test at a wrongly accepted path, since the lines below read an error that only a
    // failed result holds.
    ASSERT_FALSE(got) << row.path;
    EXPECT_EQ(got.error().kind(), error::Kind::Invalid);
    // The whole message is compared, with the path quoted as it was given, so a change of wording
    // fails here.
    EXPECT_EQ(got.error().as<error::Invalid>()->text,
              "unsafe path '" + row.path + "': " + std::string(row.reason));
  }
}

TEST(IsStateFolderName, IsExactlySixBytesIgnoringAsciiCase) {
  EXPECT_TRUE(is_state_folder_name(".orvel"));
  EXPECT_TRUE(is_state_folder_name(".OrVeL"));
  EXPECT_FALSE(is_state_folder_name(".orvel "));
  EXPECT_FALSE(is_state_folder_name("orvel"));
  EXPECT_FALSE(is_state_folder_name(""));
}

TEST(ToNative, JoinsComponentsUnderTheRootWithoutResolving) {
  struct Case {
    std::string root;
    std::string rel;
    std::string expected;
  };
  // The last two rows hold paths that `validate_rel` refuses, yet `to_native` joins them: it drops
  // the empty component and keeps "..".
  const Case rows[] = {
      {"/games/g", "a/b/c.txt", "/games/g/a/b/c.txt"},
      {"/games/g/", "a", "/games/g/a"},
      {"", "a/b", "a/b"},
      {"/games/g", "a//b", "/games/g/a/b"},
      {"/games/g", "x/../y", "/games/g/x/../y"},
  };
  for (const Case& row : rows) {
    // Compares the spelling through `native()`, because path equality goes by components and would
    // miss a doubled slash.
    EXPECT_EQ(to_native(row.root, row.rel).native(), row.expected) << row.rel;
  }
}

}  // namespace
}  // namespace orvel_core::paths
