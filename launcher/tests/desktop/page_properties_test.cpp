// What the shell sets on a window's web view lives either in the page (settings, scripts, the web
// channel), which outlasts its renderer, or in the view the engine makes for each renderer
// process, which does not: a renderer killed and replaced comes back with a new view that knows
// nothing of the old one. The page background is passed on to that view, and the engine's
// renderer widget (`focusProxy()`) is replaced outright. So the background is set only through
// `PageWindow::keep_background`, which gives it to every view the page gets, and nothing is set on
// the renderer widget at all.
//
// This reads the back end's sources (their tests excepted), with comments and literals blanked,
// and names each line that calls either outside the places listed below.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "source_scan.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The calls that reach what each renderer's view holds.
constexpr std::array<std::string_view, 2> kPerRenderer = {"setBackgroundColor", "focusProxy"};

// A call allowed: its file (from the source root), a piece of its line, and why.
struct Allowed {
  std::string_view file;
  std::string_view line;
  std::string_view why;
};
constexpr std::array kAllowed = {
    Allowed{"launcher/app/src/page_window.cpp", "page()->setBackgroundColor(background_->toHsv());",
            "PageWindow::apply_background, run for every view the page gets"},
    Allowed{"launcher/app/src/page_window.cpp", "page()->setBackgroundColor(*background_);",
            "PageWindow::apply_background, run for every view the page gets"},
};

// The 1-based lines of `code` that name `word` as a whole word.
std::vector<std::size_t> lines_naming(const std::vector<std::string>& code, std::string_view word) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const std::string& line = code[i];
    for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at == 0 || !orvel_test::is_word_char(line[at - 1])) &&
          (end == line.size() || !orvel_test::is_word_char(line[end]))) {
        out.push_back(i + 1);
        break;
      }
    }
  }
  return out;
}

TEST(PageProperties, WhatEachRendererNeedsAgainIsSetOnlyWhereEveryRendererGetsIt) {
  const fs::path root(ORVEL_SOURCE_DIR);
  std::array<bool, kAllowed.size()> used{};
  std::string outside;
  std::size_t files = 0;
  for (const fs::path& file : orvel_test::back_end_sources(root)) {
    ++files;
    const std::string text = orvel_test::read_file(root / file);
    const std::vector<std::string> code = orvel_test::lines_of(orvel_test::code_of(text));
    const std::vector<std::string> original = orvel_test::lines_of(text);
    for (const std::string_view call : kPerRenderer) {
      for (const std::size_t line : lines_naming(code, call)) {
        std::string shown = line <= original.size() ? original[line - 1] : "";
        shown.erase(0, shown.find_first_not_of(' '));
        bool allowed = false;
        for (std::size_t i = 0; i < kAllowed.size(); ++i) {
          if (kAllowed[i].file == file.generic_string() &&
              shown.find(kAllowed[i].line) != std::string::npos) {
            used[i] = allowed = true;
          }
        }
        if (!allowed) outside += fmt::format("{}:{} {}\n", file.generic_string(), line, shown);
      }
    }
  }
  ASSERT_GT(files, 100u) << "the sources were not found under " << root;
  EXPECT_EQ(outside, "")
      << "a renderer's view is given something that a new renderer would lose; set the page "
         "background with PageWindow::keep_background, and nothing on the renderer widget:\n"
      << outside;
  for (std::size_t i = 0; i < kAllowed.size(); ++i) {
    EXPECT_TRUE(used[i]) << kAllowed[i].file << " no longer has `" << kAllowed[i].line
                         << "`; drop it from the list";
  }
}

}  // namespace
