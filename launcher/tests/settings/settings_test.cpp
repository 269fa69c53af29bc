/*
 * Checks the settings record as it is written to text, saved to a folder, loaded again and changed
 * by a patch. `parse` turns text into a record or an error message; `load` reports that same
 * message for a damaged file and adds the file handling and logging; `save` writes the
 * `to_file_text` form through a door on the folder. The load outcomes are kept apart: a missing or
 * damaged file gives defaults, an unreadable one gives a failure and no settings. `everything_set`
 * and its expected text `kEverythingFile` belong together and must change together.
 */
#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "door.h"
#include "io_error.h"
#include "orvel/log.h"
#include "orvel_launcher/settings/settings.h"
#include "temp_dir.h"

namespace orvel_launcher::settings {
namespace {

using orvel_test::read_file;
using orvel_test::TempDir;
using orvel_test::write_file;

// Settings with a value off its default in every key, and two games added in reverse order.
Settings everything_set() {
  Settings s;
  s.setup_done = true;
  // `game` adds an entry when the name is new and gives back the same one afterwards, so the two
  // calls for "zeta" fill one record.
  s.game("zeta").channel = "qa";
  s.game("zeta").pinned_build = "b-7";
  s.game("alpha").install_dir = "/games/Alpha \"one\"";
  s.download_limit_kbps = 500;
  s.connections = 100;
  s.on_game_start = "keep";
  s.close_to_tray = false;
  s.start_with_windows = true;
  s.language = "fr";
  // The label joins game and channel with a slash, and the flag adds `#hidden`: this one is
  // "zeta/qa#hidden" and the next "alpha/live". Hidden and visible sequences of one channel thus
  // have separate entries.
  s.seen_seq[seen_seq_label("zeta", "qa", true)] = 12;
  s.seen_seq[seen_seq_label("alpha", "live", false)] = 3;
  s.qa_panel_open = true;
  s.qa_notice_later = "qa-4";
  return s;
}

// Games and labels come out in name order whatever order they were added in, unset optional values
// are written as null, and there is no line break after the last brace. The text is compared byte
// for byte, so the two-space indents and the key order count too.
constexpr std::string_view kEverythingFile = R"({
  "setupDone": true,
  "games": {
    "alpha": {
      "installDir": "/games/Alpha \"one\"",
      "channel": null,
      "pinnedBuild": null,
      "movingFrom": null
    },
    "zeta": {
      "installDir": null,
      "channel": "qa",
      "pinnedBuild": "b-7",
      "movingFrom": null
    }
  },
  "downloadLimitKbps": 500,
  "connections": 100,
  "onGameStart": "keep",
  "closeToTray": false,
  "startWithWindows": true,
  "language": "fr",
  "seenSeq": {
    "alpha/live": 3,
    "zeta/qa#hidden": 12
  },
  "qaPanelOpen": true,
  "qaNoticeLater": "qa-4"
})";

// A new key in the record needs a line here, in `kEverythingFile` and in the compact texts below,
// as the comparisons are exact.
constexpr std::string_view kDefaultsFile = R"({
  "setupDone": false,
  "games": {},
  "downloadLimitKbps": 0,
  "connections": 8,
  "onGameStart": "tray",
  "closeToTray": true,
  "startWithWindows": false,
  "language": "en",
  "seenSeq": {},
  "qaPanelOpen": false,
  "qaNoticeLater": null
})";

TEST(SettingsFile, IsWrittenInOneFixedFormAndReadBackUnchanged) {
  EXPECT_EQ(Settings{}.to_file_text(), kDefaultsFile);
  // The compact form has the same keys in the same order as the file, without the spaces and line
  // breaks between them.
  EXPECT_EQ(Settings{}.to_json(),
            R"({"setupDone":false,"games":{},"downloadLimitKbps":0,"connections":8,)"
            R"("onGameStart":"tray","closeToTray":true,"startWithWindows":false,"language":"en",)"
            R"("seenSeq":{},"qaPanelOpen":false,"qaNoticeLater":null})");
  EXPECT_EQ(everything_set().to_file_text(), kEverythingFile);
  EXPECT_EQ(everything_set().to_json(),
            R"({"setupDone":true,"games":{"alpha":{"installDir":"/games/Alpha \"one\"",)"
            R"("channel":null,"pinnedBuild":null,"movingFrom":null},"zeta":{"installDir":null,)"
            R"("channel":"qa","pinnedBuild":"b-7","movingFrom":null}},"downloadLimitKbps":500,)"
            R"("connections":100,"onGameStart":"keep","closeToTray":false,)"
            R"("startWithWindows":true,"language":"fr",)"
            R"("seenSeq":{"alpha/live":3,"zeta/qa#hidden":12},"qaPanelOpen":true,)"
            R"("qaNoticeLater":"qa-4"})");

  TempDir dir;
  const auto path = dir / "settings.json";
  auto data = orvel_test::door(dir.path());
  ASSERT_TRUE(everything_set().save(data));
  EXPECT_EQ(read_file(path), kEverythingFile);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the nine permission bits: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Settings loaded = load(data).value();
  EXPECT_EQ(loaded, everything_set());
  // Saving what was just loaded must give the same bytes, so a load and save without changes does
  // not alter the file.
  ASSERT_TRUE(loaded.save(data));
  EXPECT_EQ(read_file(path), kEverythingFile);
}

TEST(SettingsFile, MissingKeysTakeDefaultsAndUnknownKeysAreDropped) {
  struct Row {
    std::string text;
    // The expectation is written as a change to the defaults, so a key that the row does not
    // mention is checked for its default as well.
    std::function<void(Settings&)> expected;  // applied to the defaults
  };
  // Reading checks types, not meaning: 0 connections and "sideways" are kept as they are. A game
  // named twice is replaced as a whole, so "g" ends with `/later` and no channel. Records may also
  // be arrays, matched by position, with values left off at the end taking their defaults.
  const Row rows[] = {
      {"{}", [](Settings&) {}},
      {" \n{\"language\": \"de\"}\n ", [](Settings& s) { s.language = "de"; }},
      {R"({"connections":4})", [](Settings& s) { s.connections = 4; }},
      {R"({"theme":{"dark":[true,null]},"closeToTray":false})",
       [](Settings& s) { s.close_to_tray = false; }},
      {R"({"connections":0,"onGameStart":"sideways","downloadLimitKbps":18446744073709551615})",
       [](Settings& s) {
         s.connections = 0;
         s.on_game_start = "sideways";
         // 18446744073709551615 is 2^64 - 1, the largest value of an unsigned 64-bit number. It
         // must arrive exactly, which a detour through a `double` would not allow.
         s.download_limit_kbps = UINT64_MAX;
       }},
      {R"({"games":{"g":{"installDir":null,"channel":"beta","extra":1}}})",
       [](Settings& s) { s.game("g").channel = "beta"; }},
      {R"({"games":{"g":["/x",null,"b1"]}})",
       [](Settings& s) {
         // In array form a game's order is install folder, channel, pinned build. The null leaves
         // the channel unset, and the fourth value is absent.
         s.game("g").install_dir = "/x";
         s.game("g").pinned_build = "b1";
       }},
      {R"({"games":{"g":{"channel":"a"},"g":{"installDir":"/later"}}})",
       [](Settings& s) { s.game("g").install_dir = "/later"; }},
      {R"({"games":{"g":{}}})", [](Settings& s) { s.game("g"); }},
      {R"([true,{},7])",
       [](Settings& s) {
         // `[true,{},7]` gives the first three keys; the empty map in the middle adds no games.
         s.setup_done = true;
         s.download_limit_kbps = 7;
       }},
      {R"({"seenSeq":{"g/live":4,"g/live#hidden":9}})",
       [](Settings& s) {
         s.seen_seq["g/live"] = 4;
         s.seen_seq["g/live#hidden"] = 9;
       }},
      {R"({"qaPanelOpen":true,"qaNoticeLater":"b-2"})",
       [](Settings& s) {
         s.qa_panel_open = true;
         s.qa_notice_later = "b-2";
       }},
      // The one top-level value that may be null: no build put off.
      {R"({"qaNoticeLater":null})", [](Settings&) {}},
      {R"([false,{},0,8,"tray",true,false,"en",{},true,"b-3"])",
       [](Settings& s) {
         // The row gives eleven keys by position; the first nine hold their default values, so two
         // changes are expected.
         s.qa_panel_open = true;
         s.qa_notice_later = "b-3";
       }},
  };
  for (const auto& row : rows) {
    Settings expected;
    row.expected(expected);
    const auto parsed = parse(row.text);
    ASSERT_TRUE(parsed) << row.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << row.text;
  }

  // The next save writes all the record's keys and nothing else.
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, R"({"theme":"dark","language":"en"})");
  auto data = orvel_test::door(dir.path());
  // `theme` is lost on the way through the record, and "en" is already the default, so the saved
  // file equals the defaults text.
  ASSERT_TRUE(load(data).value().save(data));
  EXPECT_EQ(read_file(path), kDefaultsFile);
}

TEST(SettingsFile, ADamagedFileGivesDefaultsAWarningAndStaysOnDisk) {
  struct Row {
    std::string text;
    std::string message;
  };
  // The column is where the reader noticed the fault: the second `language` ends at column 27, and
  // in the last row the twelfth value of an eleven-key record sits at column 52. Null is refused
  // for plain values, though a game's optional ones and `qaNoticeLater` accept it. A repeated
  // field is refused inside a game too, unlike a repeated game name.
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {R"({"language":"en","language":"fr"})", "duplicate field `language` at line 1 column 27"},
      {R"({"connections":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"connections":2.5})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 18"},
      {R"({"connections":null})", "invalid type: null, expected u64 at line 1 column 19"},
      {R"({"language":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"setupDone":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 "
       "column 18"},
      {R"({"games":{"g":{"installDir":"/a","installDir":"/b"}}})",
       "duplicate field `installDir` at line 1 column 45"},
      {R"({"games":{"g":5}})",
       "invalid type: integer `5`, expected struct GameSettings at line 1 "
       "column 15"},
      {R"({"games":null})", "invalid type: null, expected a map at line 1 column 13"},
      {R"({"language":"en"} {})", "trailing characters at line 1 column 19"},
      {R"({"language":"en")", "EOF while parsing an object at line 1 column 16"},
      {R"({"qaPanelOpen":"1"})",
       "invalid type: string \"1\", expected a boolean at line 1 column 18"},
      {R"({"qaPanelOpen":null})", "invalid type: null, expected a boolean at line 1 column 19"},
      {R"({"qaNoticeLater":4})",
       "invalid type: integer `4`, expected a string at line 1 column 18"},
      {R"([false,{},0,8,"tray",true,false,"en",{},false,null,1])",
       "trailing characters at line 1 column 52"},
  };
  TempDir dir;
  const auto path = dir / "settings.json";
  const auto data = orvel_test::door(dir.path());
  for (const auto& row : rows) {
    const auto parsed = parse(row.text);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error(), row.message) << row.text;

    write_file(path, row.text);
    // The capture is made anew for the row, after the direct `parse` call, so the single line
    // counted below comes from `load`.
    orvel_core::log::ScopedCapture log;
    // Nothing read before the damage is kept: for the repeated `installDir`, not even the game "g"
    // is in the result.
    EXPECT_EQ(load(data).value(), Settings{}) << row.text;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << row.text;
    EXPECT_EQ(lines[0].level, orvel_core::log::Level::Warn);
    EXPECT_EQ(lines[0].target, "orvel_launcher::settings");
    EXPECT_EQ(lines[0].message,
              "settings file damaged (" + row.message + "); starting with defaults");
    // Loading does not rewrite a damaged file, so its text is still there to be repaired by hand.
    EXPECT_EQ(read_file(path), row.text);
  }
}

// A missing file gives the defaults without a word. One that could not be read gives no
// settings at all: defaults standing in for it would be saved over the user's folders and the
// sequence floors at the first change. The failure names the file and why, and is logged.
TEST(SettingsFile, AMissingFileGivesDefaultsAndOneThatCouldNotBeReadGivesNone) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder/settings.json");
  write_file(dir / "elsewhere.json", R"({"language":"fr"})");
  std::filesystem::create_directories(dir / "linked");
  std::filesystem::create_symlink(dir / "elsewhere.json", dir / "linked/settings.json");
  {
    // The capture ends with this block, so its lines stay apart from those captured in the loop.
    orvel_core::log::ScopedCapture log;
    EXPECT_EQ(load(orvel_test::door(dir / "missing")).value(), Settings{});
    EXPECT_TRUE(log.lines().empty());
  }
  struct Row {
    std::string folder;
    // An errno value: reading a folder gives EISDIR, and opening a symbolic link that must not be
    // followed gives ELOOP.
    int cause;
  };
  // A link in the file's place is never followed.
  for (const Row& row : {Row{"folder", EISDIR}, Row{"linked", ELOOP}}) {
    SCOPED_TRACE(row.folder);
    orvel_core::log::ScopedCapture log;
    const auto loaded = load(orvel_test::door(dir / row.folder));
    ASSERT_FALSE(loaded);
    const std::string path = (dir / row.folder / "settings.json").string();
    // The failure carries the path and the cause as separate parts; `sentence` words them for the
    // user, and the log line has its own wording of the same two.
    EXPECT_EQ(loaded.error(), (ReadFailure{path, orvel_test::os_text(row.cause)}));
    EXPECT_EQ(loaded.error().sentence(), "The launcher can’t read its settings file " + path +
                                             ": " + orvel_test::os_text(row.cause));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, orvel_core::log::Level::Warn);
    EXPECT_EQ(log.lines()[0].message, "could not read " + path + ": " +
                                          orvel_test::os_text(row.cause) +
                                          "; nothing is saved over it until it can be read");
  }
  EXPECT_EQ(read_file(dir / "elsewhere.json"), R"({"language":"fr"})");
}

TEST(SettingsFile, AFailedSaveIsLoggedReturnedAndKeepsTheOldFile) {
  TempDir dir;
  // A folder where the file must go makes the final rename fail.
  std::filesystem::create_directories(dir / "blocked/settings.json/inside");
  // A link where the file must go is replaced, never written through.
  write_file(dir / "elsewhere.json", "the user's own");
  std::filesystem::create_directories(dir / "linked");
  std::filesystem::create_symlink(dir / "elsewhere.json", dir / "linked/settings.json");

  for (const auto& folder : {dir / "blocked", dir / "linked"}) {
    auto data = orvel_test::door(folder);
    orvel_core::log::ScopedCapture log;
    const auto saved = everything_set().save(data);
    const auto lines = log.lines();
    // The link is the case that must succeed, so it is checked and left before the assertions for
    // the blocked folder.
    if (folder == dir / "linked") {
      EXPECT_TRUE(saved) << saved.error().message();
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_FALSE(saved);
    ASSERT_EQ(lines.size(), 1u) << folder;
    EXPECT_EQ(lines[0].level, orvel_core::log::Level::Error);
    EXPECT_EQ(lines[0].target, "orvel_launcher::settings");
    // The log line repeats the returned message, so the caller and the log name the same cause.
    EXPECT_EQ(lines[0].message, "could not save settings: " + saved.error().message());
    EXPECT_TRUE(saved.error().message().starts_with("could not replace "))
        << saved.error().message();
  }
  // `inside` shows that the folder was neither removed nor emptied to make room for the file.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "blocked/settings.json/inside"));
  EXPECT_EQ(read_file(dir / "elsewhere.json"), "the user's own");
  EXPECT_EQ(read_file(dir / "linked/settings.json"), kEverythingFile);
  // A rename replaces the link itself, so the name now holds a regular file with the new text,
  // while the link's old target keeps its own.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "linked/settings.json"));
}

TEST(SettingsPatch, ChangesOnlyTheValuesGiven) {
  struct Row {
    std::string patch;
    std::function<void(Settings&)> expected;  // applied to `everything_set()`
  };
  // Null means "leave as it is", the same as a missing key, while 0, false and "en" are real
  // values and are applied. `setupDone` is in the patch but not among the expected changes: a
  // patch does not touch it.
  const Row rows[] = {
      {"{}", [](Settings&) {}},
      {R"({"connections":null,"language":null,"closeToTray":null})", [](Settings&) {}},
      {R"({"downloadLimitKbps":0,"connections":3,"onGameStart":"close","closeToTray":true,)"
       R"("startWithWindows":false,"language":"en","setupDone":false,"qaPanelOpen":false,)"
       R"("qaNoticeLater":"qa-5"})",
       [](Settings& s) {
         s.download_limit_kbps = 0;
         s.connections = 3;
         s.on_game_start = "close";
         s.close_to_tray = true;
         s.start_with_windows = false;
         s.language = "en";
         s.qa_panel_open = false;
         s.qa_notice_later = "qa-5";
       }},
  };
  for (const auto& row : rows) {
    const auto patch = orvel_core::json::from_json<SettingsPatch>(row.patch);
    ASSERT_TRUE(patch) << row.patch << ": " << patch.error();
    // Both copies begin with values off their defaults, so a patch that reset a key it does not
    // mention would show in the comparison.
    Settings changed = everything_set();
    patch->apply_to(changed);
    Settings expected = everything_set();
    row.expected(expected);
    EXPECT_EQ(changed, expected) << row.patch;
  }
}

}  // namespace
}  // namespace orvel_launcher::settings
