// Who writes a game's install folder and the folder of its pending move in the user's settings:
// only the user's own pick (`Launcher::pick_install_dir`), the one door every other write goes
// through (`Launcher::write_folders`, which makes each write only while nothing was written of
// that field since the work began) and the settings reader. A write anywhere else could undo a
// pick that answered success.
//
// The test reads the sources of core/, launcher/, platform/ and tools/ (their tests excepted),
// with comments and literals blanked, and names every line that writes `install_dir` or
// `moving_from` of an object (an assignment, a compound one, `reset`, `emplace`, `swap`,
// `.value() =`, `std::swap`, `std::exchange`, a `std::move` out of it, a member pointer to it, its
// address, a reference that is not const bound to it) or that replaces a game's whole entry (a
// change of a `games` map, an assignment to `game(...)` or to the launcher's whole settings),
// outside the places listed below. It reads text, not types: a field handed to a function that
// takes it by reference is beyond it, and a place that writes a field of the same name of
// another type is listed with the reason.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "source_scan.h"
#include "temp_dir.h"

namespace orvel_launcher::launcher {
namespace {
namespace folder_writers {

namespace fs = std::filesystem;

// A place allowed to write the fields: its file (from the source root) and the function or
// record it lies in, as `place_of` names it.
struct Allowed {
  std::string_view file;
  std::string_view place;
  std::string_view why;
};
constexpr Allowed kAllowed[] = {
    {"launcher/core/game/src/launcher.cpp", "Launcher::write_folders",
     "the door: each field written only while its generation is the one the work read"},
    {"launcher/core/game/src/launcher.cpp", "Launcher::pick_install_dir", "the user's own pick"},
    {"launcher/core/game/src/launcher.cpp", "Launcher::store_settings",
     "takes the settings a writer made once settings.json holds them"},
    {"launcher/core/game/src/launcher.cpp", "Launcher::settings_to_change",
     "the settings reader again: a settings.json that could not be read at start, read now"},
    {"launcher/core/settings/include/orvel_launcher/settings/settings.h",
     "struct Record<orvel_launcher::settings::GameSettings>",
     "the settings reader, which fills a new record from settings.json (and writes it out)"},
    {"launcher/core/game/src/launcher_channel.cpp", "Launcher::choice_locked",
     "fills a `Choice`, a copy of the settings"},
    {"launcher/core/game/src/launcher_view.cpp", "Launcher::view",
     "fills a `GameView` from a `Choice`, not the settings"},
    {"launcher/core/game/include/orvel_launcher/game/game_view.h",
     "struct Record<orvel_launcher::launcher::GameView>", "the view's JSON form, not the settings"},
};

struct Token {
  std::string text;
  std::size_t line;  // from 1
};

// The tokens of code: words, and operators with the longest of `->`, `::`, `==`, `!=`, `<=`,
// `>=`, `&&`, `||`, `++`, `--`, `<<=`, `>>=` and the compound assignments taken as one.
std::vector<Token> tokens_of(std::string_view code) {
  static constexpr std::string_view kLong[] = {
      "<<=", ">>=", "->", "::", "==", "!=", "<=", ">=", "&&", "||",
      "++",  "--",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
  std::vector<Token> out;
  std::size_t line = 1;
  std::size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
      std::size_t j = i;
      while (j < code.size() &&
             (std::isalnum(static_cast<unsigned char>(code[j])) != 0 || code[j] == '_'))
        ++j;
      out.push_back({std::string(code.substr(i, j - i)), line});
      i = j;
    } else {
      std::size_t length = 1;
      for (const std::string_view op : kLong) {
        if (code.substr(i, op.size()) == op) {
          length = op.size();
          break;
        }
      }
      out.push_back({std::string(code.substr(i, length)), line});
      i += length;
    }
  }
  return out;
}

bool is_assignment(std::string_view op) {
  static constexpr std::string_view kOps[] = {
      "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
  return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

// A write found: the line and what it does.
struct Write {
  std::size_t line;
  std::string what;
  friend bool operator==(const Write&, const Write&) = default;
};

// The writes of the two fields, and of whole game entries, in `code` (as `orvel_test::code_of`
// leaves it).
std::vector<Write> writes_in(std::string_view code) {
  const std::vector<Token> t = tokens_of(code);
  const auto at = [&](std::size_t i) -> std::string_view {
    return i < t.size() ? std::string_view(t[i].text) : std::string_view();
  };
  const auto field = [](std::string_view word) {
    return word == "install_dir" || word == "moving_from";
  };
  const auto member = [&](std::size_t i) {
    return i > 0 && (at(i - 1) == "." || at(i - 1) == "->");
  };
  // The opening bracket of the group that the bracket at `close` ends.
  const auto opening = [&](std::size_t close) {
    const std::string_view shut = at(close);
    const std::string_view open = shut == ")" ? "(" : shut == "]" ? "[" : "{";
    std::size_t j = close;
    for (int depth = 0; j > 0; --j) {
      if (at(j) == shut) ++depth;
      if (at(j) == open && --depth == 0) break;
    }
    return j;
  };
  // The closing bracket of the group that the bracket at `open` starts.
  const auto closing = [&](std::size_t open) {
    std::size_t j = open;
    for (int depth = 0; j < t.size(); ++j) {
      if (at(j) == "(" || at(j) == "[" || at(j) == "{") ++depth;
      if ((at(j) == ")" || at(j) == "]" || at(j) == "}") && --depth == 0) break;
    }
    return j;
  };
  // The first token of the object path that ends with the name at `i` (`a.b(x)->c[0].name`).
  const auto start_of = [&](std::size_t i) {
    while (i >= 2 && (at(i - 1) == "." || at(i - 1) == "->" || at(i - 1) == "::")) {
      i -= 2;
      while (i > 0 && (at(i) == ")" || at(i) == "]"))
        i = opening(i) > 0 ? opening(i) - 1 : 0;
    }
    return i;
  };
  // Whether the declaration that ends before token `end` says `const`.
  const auto declared_const = [&](std::size_t end) {
    for (std::size_t j = end; j > 0; --j) {
      const std::string_view w = at(j - 1);
      if (w == ";" || w == "{" || w == "}" || w == "(") break;
      if (w == "const") return true;
    }
    return false;
  };
  static constexpr std::string_view kChangesAMap[] = {
      "erase",        "clear",       "insert", "insert_or_assign", "emplace",
      "emplace_hint", "try_emplace", "swap",   "extract",          "merge"};

  std::vector<Write> out;
  const auto add = [&](std::size_t i, std::string what) {
    out.push_back({t[i].line, std::move(what)});
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string_view word = at(i);
    if (field(word) && member(i)) {
      std::size_t next = i + 1;
      if (at(next) == "." && at(next + 1) == "value" && at(next + 2) == "(" && at(next + 3) == ")")
        next += 4;
      if (is_assignment(at(next))) add(i, fmt::format("assigns `{}`", word));
      if (at(i + 1) == "." &&
          (at(i + 2) == "reset" || at(i + 2) == "emplace" || at(i + 2) == "swap"))
        add(i, fmt::format("calls `{}.{}`", word, at(i + 2)));
      const std::size_t first = start_of(i);
      // `&` where an operand starts (not after one) takes the address.
      if (first > 0 && at(first - 1) == "&" &&
          (first < 2 || !(at(first - 2) == ")" || at(first - 2) == "]" ||
                          (std::isalnum(static_cast<unsigned char>(at(first - 2)[0])) != 0 &&
                           at(first - 2) != "return"))))
        add(i, fmt::format("takes the address of `{}`", word));
      // `T& name = path.field;`
      if (first > 2 && at(first - 1) == "=" && at(first - 3) == "&" &&
          (at(i + 1) == ";" || at(i + 1) == "," || at(i + 1) == ")") && !declared_const(first - 3))
        add(i, fmt::format("binds a reference to `{}`", word));
    } else if (field(word) && i > 0 && at(i - 1) == "::") {
      const std::size_t first = start_of(i);
      if (first > 0 && at(first - 1) == "&")
        add(i, fmt::format("takes a member pointer to `{}`", word));
    } else if (word == "std" && at(i + 1) == "::" && at(i + 3) == "(" &&
               (at(i + 2) == "swap" || at(i + 2) == "exchange" || at(i + 2) == "move")) {
      // The arguments the call changes: every one of swap, the first of exchange, the one of
      // move; each is a write when it ends with one of the fields of an object.
      const std::size_t end = closing(i + 3);
      std::vector<std::size_t> ends;  // the token after each argument
      for (std::size_t j = i + 4; j <= end && j < t.size(); ++j) {
        if (at(j) == "(" || at(j) == "[" || at(j) == "{") {
          j = closing(j);
        } else if (at(j) == "," || j == end) {
          ends.push_back(j);
        }
      }
      const std::size_t changed = at(i + 2) == "swap" ? ends.size() : 1;
      for (std::size_t a = 0; a < std::min(changed, ends.size()); ++a) {
        const std::size_t last = ends[a] - 1;
        if (field(at(last)) && member(last))
          add(last, fmt::format("hands `{}` to std::{}", at(last), at(i + 2)));
      }
    } else if (word == "games" && member(i) &&
               (at(i + 1) == "[" || is_assignment(at(i + 1)) ||
                (at(i + 1) == "." && std::find(std::begin(kChangesAMap), std::end(kChangesAMap),
                                               at(i + 2)) != std::end(kChangesAMap)))) {
      add(i, "changes a `games` map");
    } else if (word == "game" && member(i) && at(i + 1) == "(" &&
               is_assignment(at(closing(i + 1) + 1))) {
      add(i, "replaces a game's entry");
    } else if (word == "user_settings_" && is_assignment(at(i + 1))) {
      add(i, "replaces the launcher's settings");
    }
  }
  return out;
}

// The function or record that line `line` (from 1) of `code` lies in: the nearest line at or
// before it that starts in the first column with neither a closing brace, a preprocessor line,
// `namespace` nor `template`; from that line the qualified name before its first parenthesis,
// else the line without its opening brace.
std::string place_of(const std::vector<std::string>& lines, std::size_t line) {
  for (std::size_t n = std::min(line, lines.size()); n > 0; --n) {
    const std::string& text = lines[n - 1];
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) continue;
    if (text[0] == '}' || text[0] == '#' || text.starts_with("namespace") ||
        text.starts_with("template"))
      continue;
    if (const auto paren = text.find('('); paren != std::string::npos) {
      std::string head = text.substr(0, paren);
      while (!head.empty() && head.back() == ' ')
        head.pop_back();
      const auto space = head.find_last_of(" *&");
      return space == std::string::npos ? head : head.substr(space + 1);
    }
    std::string head = text;
    while (!head.empty() && (head.back() == '{' || head.back() == ' '))
      head.pop_back();
    return head;
  }
  return "(file scope)";
}

TEST(FolderWriters, TheScanSeesEveryShapeOfAWrite) {
  struct Row {
    std::string code;
    std::vector<Write> writes;
  };
  const Row rows[] = {
      {"game.install_dir = folder;", {{1, "assigns `install_dir`"}}},
      {"s.game(id).moving_from.reset();", {{1, "calls `moving_from.reset`"}}},
      {"it->second.install_dir.emplace(\"x\");", {{1, "calls `install_dir.emplace`"}}},
      {"a.install_dir.swap(b);", {{1, "calls `install_dir.swap`"}}},
      {"game.install_dir.value() = x;", {{1, "assigns `install_dir`"}}},
      {"*game.install_dir += \"/x\";", {{1, "assigns `install_dir`"}}},
      {"game\n  .install_dir\n  = x;", {{2, "assigns `install_dir`"}}},
      {"std::swap(a.install_dir, b);", {{1, "hands `install_dir` to std::swap"}}},
      {"std::swap(b, f(x).moving_from);", {{1, "hands `moving_from` to std::swap"}}},
      {"auto old = std::exchange(game.moving_from, {});",
       {{1, "hands `moving_from` to std::exchange"}}},
      {"auto dir = std::move(game.install_dir);", {{1, "hands `install_dir` to std::move"}}},
      {"auto field = &GameSettings::moving_from;",
       {{1, "takes a member pointer to `moving_from`"}}},
      {"defaulted(\"installDir\", &T::install_dir)",
       {{1, "takes a member pointer to `install_dir`"}}},
      {"auto* p = &game.install_dir;", {{1, "takes the address of `install_dir`"}}},
      {"auto& dir = s.game(id).install_dir;", {{1, "binds a reference to `install_dir`"}}},
      {"s.games.erase(id);", {{1, "changes a `games` map"}}},
      {"s.games[id] = {};", {{1, "changes a `games` map"}}},
      {"s.game(id) = GameSettings{};", {{1, "replaces a game's entry"}}},
      {"user_settings_ = settings::load(path);", {{1, "replaces the launcher's settings"}}},
      // Reads, and what only looks like a write.
      {"if (game.install_dir == x) return game.install_dir;", {}},
      {"const auto& dir = choice.install_dir;", {}},
      {"if (const auto& dir = choice.install_dir; dir) {}", {}},
      {"f(a.install_dir, std::move(b));", {}},
      {"auto moving_from = read(); moving_from.reset(); install_dir(id);", {}},
      {"// game.install_dir = x;\n/* s.games.clear(); */", {}},
      {"log(\"game.install_dir = x\"); auto c = '\"'; auto r = R\"(a.moving_from = b)\";", {}},
      {"const std::size_t k = 1'000; game.install_dir = x;", {{1, "assigns `install_dir`"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(writes_in(orvel_test::code_of(row.code)), row.writes);
  }
}

TEST(FolderWriters, OnlyTheDoorThePickAndTheReaderWriteAGamesFolders) {
  const fs::path root(ORVEL_SOURCE_DIR);
  std::vector<bool> used(std::size(kAllowed), false);
  std::string outside;
  std::size_t files = 0;
  for (const fs::path& file : orvel_test::back_end_sources(root)) {
    ++files;
    const std::string code = orvel_test::code_of(orvel_test::read_file(root / file));
    const std::vector<std::string> lines = orvel_test::lines_of(code);
    const std::vector<std::string> original =
        orvel_test::lines_of(orvel_test::read_file(root / file));
    for (const Write& write : writes_in(code)) {
      const std::string place = place_of(lines, write.line);
      const auto allowed = std::find_if(
          std::begin(kAllowed), std::end(kAllowed),
          [&](const Allowed& a) { return a.file == file.generic_string() && a.place == place; });
      if (allowed != std::end(kAllowed)) {
        used[static_cast<std::size_t>(allowed - std::begin(kAllowed))] = true;
        continue;
      }
      std::string text = write.line <= original.size() ? original[write.line - 1] : "";
      text.erase(0, text.find_first_not_of(' '));
      outside += fmt::format("{}:{} ({}) {}: {}\n", file.generic_string(), write.line, place,
                             write.what, text);
    }
  }
  ASSERT_GT(files, 100u) << "the sources were not found under " << root;
  EXPECT_EQ(outside, "") << "a game's folders are written outside the user's pick "
                            "(Launcher::pick_install_dir) and the door (Launcher::write_folders); "
                            "send the write through the door, gated on what the work read:\n"
                         << outside;
  for (std::size_t i = 0; i < std::size(kAllowed); ++i) {
    EXPECT_TRUE(used[i]) << kAllowed[i].file << " (" << kAllowed[i].place
                         << ") writes nothing any more; drop it from the list";
  }
}

}  // namespace folder_writers
}  // namespace
}  // namespace orvel_launcher::launcher
