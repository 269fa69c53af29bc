// Every open of a file by the engine, the launcher, the platform layer and the tools goes through
// the file seam (orvel/platform/file_ops.h), whose opens never wait for a peer and never follow a
// link where they create or truncate. This reads their sources (core/, launcher/, platform/,
// tools/) and names each line that opens a file another way: a raw open(2) and its kin, a C
// stream, a C++ file stream, a Qt file class, a copy of a file by the standard library, or a file
// a spawned child opens. Opens that must stay outside the seam are listed below with the reason.
//
// The standing check of the compiled product is core/tests/objects/object_calls_test.cpp: it
// reads the objects, so a call spelled through a macro, a pointer or `syscall`, or in an included
// file of any name, cannot pass it, and it covers listings, locks and mode changes too. This scan
// of the text stays for what no object of this machine holds: the branches compiled only on the
// other platform (`#ifdef __APPLE__`, .mm sources).
//
// Folders named tests/ are not read: test code plays the very peers the seam guards against
// (it plants FIFOs and opens their other end, holds a lock file as another process does, writes
// fixtures), and going through the seam would make it part of what it tests. Listing a folder
// (opendir, directory_iterator) is no open of a file: it opens with O_DIRECTORY, which never waits.
#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "source_scan.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An open that stays outside the seam: the file (relative to the source root), a piece of the
// line's text that names it, and why.
struct Allowed {
  std::string_view file;
  std::string_view line;
  std::string_view reason;
};

constexpr std::string_view kTheSeam = "the seam itself";
constexpr std::string_view kPowerCut =
    "the power-cut recorder inside the seam (test builds only): it reads and restores what the "
    "seam's operations changed, and must not count as operations of its own";
constexpr std::string_view kDevNull =
    "a spawned child's standard input or error on /dev/null, a device that never waits";

constexpr std::array kOutsideTheSeam = {
    Allowed{"platform/src/file_ops.cpp", "fd = ::openat(dir, name, os_flags, mode);", kTheSeam},
    Allowed{"platform/src/file_ops.cpp", "fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);",
            "the seam's test-only hold (fault-injection builds): an operation waits on purpose "
            "for a test's reader of a FIFO beside its path"},
    Allowed{"platform/src/power_cut.cpp", "return ::open(path, O_RDONLY | O_CLOEXEC);", kPowerCut},
    Allowed{"platform/src/power_cut.cpp", "return ::open((\"/proc/self/fd/\"", kPowerCut},
    Allowed{"platform/src/power_cut.cpp",
            "const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);", kPowerCut},
    Allowed{"platform/src/power_cut.cpp",
            "const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);",
            kPowerCut},
    Allowed{"launcher/app/src/bridge.cpp", "QFile file(path);",
            "a Qt resource (\":/...\") compiled into the program, not a file on disk"},
    Allowed{"launcher/app/demo/demo_game.c", "FILE* file = fopen(log, \"a\");",
            "the demo game stands in for a game the launcher starts; it is no part of the "
            "launcher and appends to the log its test names"},
    Allowed{"platform/src/process_list.cpp",
            "posix_spawn_file_actions_addopen(&actions, 0, \"/dev/null\", O_RDONLY, 0);", kDevNull},
    Allowed{"platform/src/process_list.cpp",
            "posix_spawn_file_actions_addopen(&actions, 2, \"/dev/null\", O_WRONLY, 0);", kDevNull},
    Allowed{"launcher/core/reports/src/report_system.cpp",
            "posix_spawn_file_actions_addopen(&actions, 0, \"/dev/null\", O_RDONLY, 0);", kDevNull},
    Allowed{"launcher/core/reports/src/report_system.cpp",
            "posix_spawn_file_actions_addopen(&actions, 2, \"/dev/null\", O_WRONLY, 0);", kDevNull},
    Allowed{"launcher/app/src/desktop_opener.cpp",
            "posix_spawn_file_actions_addopen(&actions, 0, \"/dev/null\", O_RDONLY, 0);", kDevNull},
};

// The system and C library calls that open a path.
constexpr std::array<std::string_view, 12> kOpenCalls = {
    "open",  "open64",  "openat",  "openat2", "creat",    "creat64",
    "fopen", "fopen64", "freopen", "mkstemp", "mkostemp", "tmpfile"};
// Names that open a file wherever they appear: streams, Qt's file classes, a child's open.
constexpr std::array<std::string_view, 12> kOpeningNames = {
    "ifstream",       "ofstream",      "fstream",        "basic_ifstream",
    "basic_ofstream", "basic_fstream", "filebuf",        "basic_filebuf",
    "QFile",          "QSaveFile",     "QTemporaryFile", "posix_spawn_file_actions_addopen"};
// Qt's static file-name helpers, which open nothing.
constexpr std::array<std::string_view, 2> kNameHelpers = {"QFile::encodeName", "QFile::decodeName"};

// The last non-blank character before `at` (NUL when there is none).
char before(std::string_view code, std::size_t at) {
  while (at > 0 && code[at - 1] == ' ')
    --at;
  return at == 0 ? '\0' : code[at - 1];
}

// True unless the call whose "(" is at `open` closes on this line with a single argument (or
// none): open(2) takes at least two.
bool may_take_two(std::string_view code, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < code.size(); ++i) {
    if (code[i] == '(' || code[i] == '[' || code[i] == '{') ++depth;
    if (code[i] == ')' || code[i] == ']' || code[i] == '}') {
      if (--depth == 0) return false;
    }
    if (code[i] == ',' && depth == 1) return true;
  }
  return true;
}

// The form of opening a file that one line of code (as `code_of` leaves it) uses other than the
// seam; empty when it uses none. A preprocessor line opens nothing.
std::string open_form(std::string_view code) {
  const auto first = code.find_first_not_of(" \t");
  if (first == std::string_view::npos || code[first] == '#') return {};
  for (std::size_t i = 0; i < code.size();) {
    if (!orvel_test::is_word_char(code[i]) || (i > 0 && orvel_test::is_word_char(code[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < code.size() && orvel_test::is_word_char(code[end]))
      ++end;
    const std::string_view word = code.substr(i, end - i);
    std::size_t after = end;
    while (after < code.size() && code[after] == ' ')
      ++after;
    const bool called = after < code.size() && code[after] == '(';
    // How the word is reached: "x.", "x->", "X::" (a member or another namespace's name), "::"
    // or "std::" (the C library's own), or nothing.
    std::string_view qualifier;
    const char left = before(code, i);
    if (left == ':' && i >= 2 && code[i - 2] == ':') {
      std::size_t q = i - 2;
      while (q > 0 && orvel_test::is_word_char(code[q - 1]))
        --q;
      qualifier = code.substr(q, i - q);
    } else if (left == '.' || (left == '>' && i >= 2 && code[i - 2] == '-')) {
      qualifier = ".";
    }
    const bool global = qualifier.empty() || qualifier == "::" || qualifier == "std::";
    if (called && global && std::ranges::find(kOpenCalls, word) != kOpenCalls.end()) {
      // A member or function of the project's own named `open` is declared after its type, or
      // called with one argument; the system's open(2) is called where a value is wanted, with a
      // path and flags.
      const char l = before(code, i);
      const bool value_wanted = std::string_view("(=,!?{};:&|").find(l) != std::string_view::npos ||
                                l == '\0' || code.substr(0, i).ends_with("return ");
      if (word != "open" || !qualifier.empty() || (value_wanted && may_take_two(code, after))) {
        return std::string(word);
      }
    }
    if (std::ranges::find(kOpeningNames, word) != kOpeningNames.end() && qualifier != ".") {
      const std::string_view rest = code.substr(i);
      const bool helper = std::ranges::any_of(
          kNameHelpers, [&](std::string_view h) { return rest.starts_with(h); });
      if (!helper) return std::string(word);
    }
    if (called && word == "copy_file" && qualifier != ".") return "copy_file";
    if (called && word == "copy" && (qualifier == "fs::" || qualifier == "filesystem::")) {
      return "filesystem::copy";
    }
    i = end;
  }
  return {};
}

TEST(FileOpens, TheCheckKnowsEachFormOfOpeningAFile) {
  struct Row {
    std::string_view code;
    std::string_view form;  // empty: no open
  };
  const Row rows[] = {
      {R"(const int fd = ::open(path.c_str(), O_RDONLY);)", "open"},
      {R"(fd = open(path, O_RDONLY);)", "open"},
      {R"(return ::openat(dir, name, flags);)", "openat"},
      {R"(if (creat(p, 0600) < 0) {)", "creat"},
      {R"(FILE* f = fopen(log, "a");)", "fopen"},
      {R"(FILE* f = std::fopen(log, "a");)", "fopen"},
      {R"(freopen(path, "w", stdout);)", "freopen"},
      {R"(std::ifstream in(path, std::ios::binary);)", "ifstream"},
      {R"(std::ofstream out(temp);)", "ofstream"},
      {R"(std::fstream both(path);)", "fstream"},
      {R"(QFile file(path);)", "QFile"},
      {R"(QSaveFile saved(path);)", "QSaveFile"},
      {R"(fs::copy_file(from, to, ec);)", "copy_file"},
      {R"(std::filesystem::copy_file(from, to);)", "copy_file"},
      {R"(fs::copy(v1, v2, fs::copy_options::recursive);)", "filesystem::copy"},
      {R"(posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);)",
       "posix_spawn_file_actions_addopen"},
      // Not opens of a file.
      {R"(auto tree = fsutil::Tree::open(root, IoOp::Open);)", ""},
      {R"(static Result<Tree> open(const fs::path& root, IoOp op);)", ""},
      {R"(orvel_core::Status open() {)", ""},
      {R"(ports::PortResult open(std::string_view target) override;)", ""},
      {R"(return open(canonical.parent_path().string());)", ""},
      {R"(auto done_set = done_log_.open(staging_ / text::kDoneLog);)", ""},
      {R"(if (!file.open(QIODevice::ReadOnly)) return {};)", ""},
      {R"(body->open(QIODevice::ReadOnly);)", ""},
      {R"(platform::open_file(path.c_str(), O_RDONLY, 0, file);)", ""},
      {R"(QFileDialog dialog(parent);)", ""},
      {R"(::lstat(QFile::encodeName(path).constData(), &st);)", ""},
      {R"(#include <fstream>)", ""},
      {R"(std::unique_ptr<DIR, CloseDir> dir(::opendir(root.c_str()));)", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(open_form(orvel_test::code_of(row.code)), row.form) << row.code;
  }
  // Comments and literals are not code; a digit separator starts no character literal.
  const std::string code = orvel_test::code_of(
      "x = 1'000; // ::open(a, 0);\n"
      "/* fopen(\"a\", \"r\"); */ s = \"::open(b, 0)\";\n"
      "t = R\"(std::ifstream in(p);)\"; c = '\"'; std::ifstream in(p);\n");
  std::vector<std::string> forms;
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line);)
    forms.push_back(open_form(line));
  EXPECT_EQ(forms, (std::vector<std::string>{"", "", "ifstream"}));
}

TEST(FileOpens, EveryOpenOfAFileGoesThroughTheSeamOrIsListedWithItsReason) {
  const fs::path root = ORVEL_SOURCE_DIR;
  std::vector<std::string> offending;
  std::vector<bool> used(kOutsideTheSeam.size(), false);
  std::size_t files = 0;
  for (const fs::path& file : orvel_test::back_end_sources(root)) {
    ++files;
    const std::string rel = file.generic_string();
    const std::string text = orvel_test::read_file(root / file);
    std::istringstream source(text), code(orvel_test::code_of(text));
    std::string source_line, code_line;
    for (std::size_t n = 1; std::getline(source, source_line) && std::getline(code, code_line);
         ++n) {
      if (open_form(code_line).empty()) continue;
      const auto allowed = std::ranges::find_if(kOutsideTheSeam, [&](const Allowed& a) {
        return a.file == rel && source_line.find(a.line) != std::string::npos;
      });
      if (allowed != kOutsideTheSeam.end()) {
        used[static_cast<std::size_t>(allowed - kOutsideTheSeam.begin())] = true;
        continue;
      }
      const auto text_start = source_line.find_first_not_of(" \t");
      offending.push_back(fmt::format("{}:{}: {}", rel, n, source_line.substr(text_start)));
    }
  }
  ASSERT_GT(files, 100u) << "the sources were not found under " << root;
  std::string message;
  for (const auto& line : offending)
    message += "\n  " + line;
  EXPECT_TRUE(offending.empty())
      << "these lines open a file around the file seam (orvel/platform/file_ops.h); open through "
         "it, or list the open with its reason in this test:"
      << message;
  for (std::size_t i = 0; i < kOutsideTheSeam.size(); ++i) {
    EXPECT_TRUE(used[i]) << "no longer in the sources, so no longer listed: "
                         << kOutsideTheSeam[i].file << ": " << kOutsideTheSeam[i].line;
  }
}

}  // namespace
