/*
 * Checks how text is made fit for a report: secrets are blanked out of it, and a log is cut to its
 * last 8 MiB. The redaction table compares whole strings, so a row also shows that the text around
 * a secret stays as it was. Where a value stops is tested apart, through value_end. The log tests
 * write real files into a temporary folder and read them by name through a door opened on that
 * folder.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "door.h"
#include "orvel_launcher/reports/report_text.h"
#include "temp_dir.h"

namespace orvel_launcher::report {
namespace {

TEST(Redact, TakesSecretsOutAndLeavesTheRestAsItWas) {
  struct Row {
    std::string in;
    std::string out;
  };
  // A state value is blanked from 20 characters on, so these two lengths stand on either side of
  // that limit.
  const std::string state19(19, 's'), state20(20, 's');
  // Names match in either case but not inside a longer word: mytoken, x_token, 2token and tokens
  // stay. A value that is empty stays too, which is why password='hunter2' is unchanged: the
  // single quote ends the value before its first character.
  const Row rows[] = {
      {"Authorization: Bearer abc.def-123\n", "Authorization: Bearer [removed]\n"},
      {"BEARER xyz", "BEARER [removed]"},
      {"Bearer  two spaces", "Bearer  two spaces"},
      {"token=\"s3cr3t\" next", "token=\"[removed]\" next"},
      {R"({"password":"hunter2","user":"ann"})", R"({"password":"[removed]","user":"ann"})"},
      {R"({"Password" : "hunter2"})", R"({"Password" : "[removed]"})"},
      {"password='hunter2'", "password='hunter2'"},
      {"mytoken=abc", "mytoken=abc"},
      {"x_token=abc", "x_token=abc"},
      {"2token=abc", "2token=abc"},
      {"tokens=abc", "tokens=abc"},
      {"state=" + state19, "state=" + state19},
      {"state=" + state20, "state=[removed]"},
      {"token:   ", "token:   "},
      {"token:", "token:"},
      {"token", "token"},
      {"token x=1", "token x=1"},
      {"ACCESS_TOKEN = abc&refresh_token=def;",
       "ACCESS_TOKEN = [removed]&refresh_token=[removed];"},
      {"api_key=k1,apikey=k2)secret=k3]sessiontoken=k4}",
       "api_key=[removed],apikey=[removed])secret=[removed]]sessiontoken=[removed]}"},
      {"authorizedtoken=a authtoken=b accesstoken=c refreshtoken=d",
       "authorizedtoken=[removed] authtoken=[removed] accesstoken=[removed] "
       "refreshtoken=[removed]"},
      {"token=a\vb c", "token=[removed] c"},
      {"GET /games/x/HIDDEN/abc123/channel.json", "GET /games/x/hidden/[removed]/channel.json"},
      {"/hidden/ and /hidden/", "/hidden/ and /hidden/"},
      {"url /hidden/s3cr3t", "url /hidden/[removed]"},
      {"grüße token=ü€ done", "grüße token=[removed] done"},
      {"\"token\"x=1", "\"token\"x=1"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(redact(row.in), row.out) << row.in;
}

TEST(Redact, EndsValuesAtTheListedCharactersOnly) {
  const std::string ends = "\t\n\f\r \"&')],;<>}";
  // The character under test stands at index 2, behind "ab", so a stop at it gives 2.
  for (const char c : ends) {
    const std::string text = std::string("ab") + c + "cd";
    EXPECT_EQ(value_end(text, 0), 2u) << int(c);
  }
  // Neither the vertical tab nor the opening bracket ends a value, so the result is the length of
  // the text, 7.
  EXPECT_EQ(value_end("ab\vcd(x", 0), 7u);
  // The result is an index into the whole text, not a length counted from the start position.
  EXPECT_EQ(value_end("a b", 2), 3u);
  EXPECT_EQ(value_end("", 0), 0u);
}

TEST(LogTail, KeepsTheLast8MiBAfterALineBreak) {
  orvel_test::TempDir dir;
  const auto tree = orvel_test::door(dir.path());
  const std::string exact(kLogTailBytes, 'a');
  orvel_test::write_file(dir / "exact.log", exact);
  EXPECT_EQ(log_tail(tree, "exact.log"), exact);

  // One byte more: the first line of the tail is cut and the note says 8 of 8 MB.
  std::string over = "x" + std::string(100, 'b') + "\n" + std::string(kLogTailBytes - 101, 'c');
  // The file has 1 + 100 + 1 + (limit - 101) = limit + 1 bytes. The tail starts behind the "x", in
  // the middle of the first line, so the 100 b's and their line break go and the c's remain.
  orvel_test::write_file(dir / "over.log", over);
  EXPECT_EQ(log_tail(tree, "over.log"),
            "[only the last 8 MB of 8 MB are included]\n" + std::string(kLogTailBytes - 101, 'c'));

  // 20 MiB without any line break: nothing is cut; the size is in whole MiB.
  const std::string big(20 * 1'048'576 + 5, 'd');
  orvel_test::write_file(dir / "big.log", big);
  EXPECT_EQ(log_tail(tree, "big.log"),
            "[only the last 8 MB of 20 MB are included]\n" + std::string(kLogTailBytes, 'd'));

  // Each of the two bytes that are not UTF-8 becomes one replacement character of its own.
  orvel_test::write_file(dir / "bad.log", "ok \xff\xfe end");
  EXPECT_EQ(log_tail(tree, "bad.log"), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(LogTail, GivesNothingForMissingFoldersAndLinks) {
  orvel_test::TempDir dir;
  orvel_test::write_file(dir / "secret.txt", "private key");
  // The link's target exists and is readable, so a reader that followed links would return its
  // text here.
  std::filesystem::create_symlink(dir / "secret.txt", dir / "Player.log");
  std::filesystem::create_directory(dir / "folder.log");
  const auto tree = orvel_test::door(dir.path());
  EXPECT_EQ(log_tail(tree, "missing.log"), std::nullopt);
  EXPECT_EQ(log_tail(tree, "Player.log"), std::nullopt);
  EXPECT_EQ(log_tail(tree, "folder.log"), std::nullopt);
}

}  // namespace
}  // namespace orvel_launcher::report
