/*
 * Tests the helper that runs a system program and returns its output as text, and the functions
 * that turn such text into facts about the system. `run_tool` always answers with a string in
 * these cases: the output, a lone line break when there is nothing usable, or a note in brackets.
 * The parsers work on plain text, so they are fed samples from several systems, and only the last
 * tests look at the machine itself.
 */
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvel_launcher/reports/report_system.h"

namespace orvel_launcher::report {
namespace {

// `args` only views `script`, which is fine because the caller's string lives until the call
// returns.
std::string sh(const std::string& script, int limit = 30) {
  const std::string_view args[] = {"-c", script};
  return run_tool("/bin/sh", args, limit);
}

TEST(RunTool, AnswersTheOutputWithAFinalLineBreak) {
  struct Row {
    std::string script;
    std::string text;
  };
  // One bad byte (octal 377 can't occur in UTF-8) costs the whole output, not just that byte. The
  // error stream is left out, and an exit status of 3 leaves no trace in the text.
  const Row rows[] = {
      {"printf 'one\\ntwo\\n'", "one\ntwo\n"},
      {"printf 'no break'", "no break\n"},
      {"true", "\n"},
      {"printf 'bad \\377 bytes\\n'", "\n"},
      {"echo to-stderr >&2; printf out", "out\n"},
      {"read line; printf \"[$line]\"", "[]\n"},  // standard input is the null device
      {"exit 3", "\n"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(sh(row.script), row.text) << row.script;
}

// The programs print a few kilobytes: more than the most kept is dropped as it arrives, never
// gathered, and the program writing it loses its reader.
TEST(RunTool, DropsAnOutputLongerThanTheMostKept) {
  // Prints exactly `n` bytes and no line break.
  const auto x_bytes = [](std::size_t n) {
    return "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' x";
  };
  // The limit applies to what the program wrote; the line break added afterwards makes the text
  // one byte longer. Comparing inside EXPECT_TRUE keeps kilobytes of x out of a failure message.
  const std::string at_most = sh(x_bytes(kMaxToolOutput));
  EXPECT_TRUE(at_most == std::string(kMaxToolOutput, 'x') + "\n") << at_most.size() << " bytes";
  // One byte too many drops everything instead of cutting the text short, so a reader never
  // mistakes a part for the whole.
  const std::string longer = sh(x_bytes(kMaxToolOutput + 1));
  EXPECT_TRUE(longer == "\n") << longer.size() << " bytes kept";
}

TEST(RunTool, NotesAProgramThatCannotStartOrTakesTooLong) {
  EXPECT_EQ(run_tool("/nonexistent/program", {}, 5), "(No such file or directory (os error 2))\n");
  // The output written before the limit is dropped too.
  EXPECT_EQ(sh("echo partial; exec sleep 30", 1), "(took too long)\n");
}

TEST(SystemFacts, ReadsTheSystemNameAndVersionFromAnyLine) {
  struct Row {
    std::string text;
    std::string os_version;
  };
  // Name and version must both be present, and the build is added in brackets if there is one.
  // Spaces and carriage returns around values are trimmed, and the first of two equal fields wins.
  // Fields that are present but empty still count, which leaves just the space between them.
  const Row rows[] = {
      {"ProductName:\t\tmacOS\nProductVersion:\t\t14.5\nBuildVersion:\t\t23F79\n",
       "macOS 14.5 (23F79)"},
      {"ProductName:\t\tmacOS\r\nProductVersion:\t\t14.5\r\n", "macOS 14.5"},
      {"ProductName:\t\tmacOS\nBuildVersion:\t\t23F79\n", ""},
      {"header\n  ProductName:  Debian GNU/Linux  \nx\nProductVersion: 12\nProductVersion: 13\n",
       "Debian GNU/Linux 12"},
      {"ProductName:\nProductVersion:\n", " "},
      {"", ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(os_version(row.text), row.os_version) << row.text;
  EXPECT_EQ(sw_vers_field("a\nProductName:x", "ProductName:"), "x");
  // A missing field is `nullopt`, not an empty string, so callers can tell it from an empty value.
  EXPECT_EQ(sw_vers_field("a\nb", "ProductName:"), std::nullopt);
}

TEST(SystemFacts, MapsOsReleaseOntoTheProductLines) {
  // The output uses the same labels as the macOS tool, so one parser serves both systems. NAME is
  // taken, not PRETTY_NAME, which already contains the version.
  EXPECT_EQ(os_release_facts("# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                             "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"),
            "ProductName:\tDebian GNU/Linux\nProductVersion:\t12\n");
  // Double quotes inside single quotes stay as they are, and a backslash before a quote inside
  // double quotes is removed.
  EXPECT_EQ(os_release_facts("NAME='Arch \"Linux\"'\nVERSION_ID=rolling\nBUILD_ID=\"2024\\\"a\"\n"),
            "ProductName:\tArch \"Linux\"\nProductVersion:\trolling\nBuildVersion:\t2024\"a\n");
  EXPECT_EQ(os_release_facts("ID=unknown\n"), "");
}

TEST(SystemFacts, SystemTextStartsWithTheHeaderAndNamesTheSystem) {
  const std::string text = system_text();
  const std::regex header(
      R"(Collected by the Orvel Launcher on \d{4}-\d\d-\d\d \d\d:\d\d [+-]\d\d:\d\d \(x86_64\)\.\n\n)");
  // `match_continuous` ties the search to the start of the text; without it the header would be
  // accepted anywhere.
  EXPECT_TRUE(std::regex_search(text, header, std::regex_constants::match_continuous)) << text;
#ifdef __linux__
  // The text must be readable by the same parser that later fills the report's system version.
  EXPECT_NE(os_version(text), "") << text;
  EXPECT_NE(text.find("Linux"), std::string::npos);  // uname -a
#endif
}

TEST(SystemFacts, LocalTimeCarriesTheUtcOffset) {
  const std::string t = local_time_with_offset(std::chrono::system_clock::now());
  // `regex_match` covers the whole string, so nothing may stand before or after the time.
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d [+-]\d\d:\d\d)"))) << t;
}

}  // namespace
}  // namespace orvel_launcher::report
