// Reading the back end's own sources, for the tests that hold every line of it to a rule (every
// open of a file through the file seam, every write of a game's folders through one door) and
// name the lines that break it.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_test {

// A letter, a digit or an underscore: a character of a C or C++ name.
inline bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The code of a C or C++ source: comments and the contents of string and character literals
// (raw strings too) become spaces, line ends stay where they were.
inline std::string code_of(std::string_view text) {
  std::string out(text);
  enum class In { Code, LineComment, BlockComment, String, Char, RawString } in = In::Code;
  std::string raw_end;  // ")delim\"" of the raw string being read
  const auto blank = [&](std::size_t i) {
    if (out[i] != '\n') out[i] = ' ';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (in) {
      case In::Code:
        if (c == '/' && next == '/') {
          in = In::LineComment;
          blank(i);
        } else if (c == '/' && next == '*') {
          in = In::BlockComment;
          blank(i);
          blank(++i);
        } else if (c == '"' && i > 0 && text[i - 1] == 'R') {
          const std::size_t open = text.find('(', i);
          if (open == std::string_view::npos) return out;
          raw_end.assign(1, ')');
          raw_end.append(text.substr(i + 1, open - i - 1));
          raw_end.push_back('"');
          in = In::RawString;
          i = open;
        } else if (c == '"') {
          in = In::String;
        } else if (c == '\'') {
          // A digit separator (1'000) inside a number is no character literal.
          std::size_t start = i;
          while (start > 0 && (is_word_char(text[start - 1]) || text[start - 1] == '\'' ||
                               text[start - 1] == '.')) {
            --start;
          }
          if (start == i || text[start] < '0' || text[start] > '9') in = In::Char;
        }
        break;
      case In::LineComment:
        if (c == '\n') {
          in = In::Code;
        } else {
          blank(i);
        }
        break;
      case In::BlockComment:
        if (c == '*' && next == '/') {
          in = In::Code;
          blank(i);
          blank(++i);
        } else {
          blank(i);
        }
        break;
      case In::String:
      case In::Char:
        if (c == '\\') {
          blank(i);
          if (i + 1 < text.size()) blank(++i);
        } else if (c == (in == In::String ? '"' : '\'')) {
          in = In::Code;
        } else {
          blank(i);
        }
        break;
      case In::RawString:
        if (text.substr(i, raw_end.size()) == raw_end) {
          i += raw_end.size() - 1;
          in = In::Code;
        } else {
          blank(i);
        }
        break;
    }
  }
  return out;
}

// The C and C++ sources of the back end (core/, launcher/, platform/ and tools/, relative to the
// source root `root`, sorted), without their tests: test code plays the peers and the other
// processes the rules guard against, so it is no part of what they hold.
inline std::vector<std::filesystem::path> back_end_sources(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  constexpr std::array<std::string_view, 6> kExtensions = {".c", ".cc",  ".cpp",
                                                           ".h", ".hpp", ".mm"};
  std::vector<fs::path> out;
  for (const char* top : {"core", "launcher", "platform", "tools"}) {
    for (auto it = fs::recursive_directory_iterator(root / top);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "tests" || name == "node_modules")) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() &&
          std::ranges::find(kExtensions, it->path().extension().string()) != kExtensions.end())
        out.push_back(it->path().lexically_relative(root));
    }
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace orvel_test
