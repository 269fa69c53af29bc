/*
 * Fixes the texts and numbers that errors show to the outside: the message of each case, the words
 * for file operations, the numeric order of the cases, and how bytes that are not UTF-8 appear.
 * Most tests build an error through its factory function and compare the finished message. The
 * last one checks the two UTF-8 helpers against each other and then follows a bad path into an
 * error message.
 */
#include "orvel/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace orvel_core::error {
namespace {

TEST(Error, EachCaseDisplaysItsFixedMessage) {
  struct Row {
    Error error;
    std::string expected;
  };
  // An empty detail still leaves the prefix with its colon and space. The disk-space figure,
  // 12345678901, does not fit in 32 bits, so a narrowed byte count would show up here.
  const Row rows[] = {
      {Error::cancelled(), "cancelled"},
      {Error::invalid(""), "invalid data: "},
      {Error::invalid("JSON: x"), "invalid data: JSON: x"},
      {Error::download("chunk ab", "connection closed early"),
       "could not download chunk ab: connection closed early"},
      {Error::http_status(404, "https://a.example/x?fresh=1"),
       "download server answered HTTP 404 for https://a.example/x?fresh=1"},
      {Error::integrity("zstd: bad"), "downloaded data failed its integrity check (zstd: bad)"},
      {Error::verification("signature does not match"),
       "update information could not be verified: signature does not match"},
      {Error::disk_space("/games", 12345678901ull, 1000),
       "not enough disk space on /games: need 12345678901 bytes, 1000 free"},
      {Error::in_use("Game.app"), "Game.app is in use; close the game and try again"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.error.message(), row.expected);
}

TEST(Error, IoShowsOperationWordPathAndSystemError) {
  const Error e = Error::io(IoOp::CreateFolder, std::filesystem::path("/x/y"),
                            SystemError::from_errno(EACCES));
  // The system's wording and number for EACCES are asked for at run time, since they can differ
  // between platforms.
  EXPECT_EQ(e.message(),
            std::string("could not create folder /x/y: ") + std::strerror(EACCES) + " (os error " +
                std::to_string(EACCES) + ")");
  EXPECT_EQ(e.kind(), Kind::Io);
  ASSERT_NE(e.as<Io>(), nullptr);
  EXPECT_EQ(e.as<Io>()->op, IoOp::CreateFolder);
}

TEST(Error, ProgramMadeSystemErrorShowsItsOwnText) {
  // A custom system error has no number, so no "(os error ...)" may follow its text.
  const Error e = Error::io(IoOp::Lock, std::string_view("/g/.orvel/launcher.lock"),
                            SystemError::custom("another launcher is working on this folder"));
  EXPECT_EQ(e.message(),
            "could not lock /g/.orvel/launcher.lock: another launcher is working on this folder");
}

TEST(Error, OperationWordsAreFixed) {
  // Each word is placed between "could not " and the path, which is why two of them end in "on":
  // "could not set permissions on /x".
  const std::pair<IoOp, std::string_view> rows[] = {
      {IoOp::Read, "read"},
      {IoOp::Open, "open"},
      {IoOp::Inspect, "inspect"},
      {IoOp::Allocate, "allocate"},
      {IoOp::Write, "write"},
      {IoOp::Flush, "flush"},
      {IoOp::Create, "create"},
      {IoOp::Lock, "lock"},
      {IoOp::CreateFolder, "create folder"},
      {IoOp::Copy, "copy"},
      {IoOp::Replace, "replace"},
      {IoOp::Delete, "delete"},
      {IoOp::SetPermissions, "set permissions on"},
      {IoOp::QueryFreeSpace, "query free space on"},
  };
  for (auto [op, word] : rows) EXPECT_EQ(op_word(op), word);
}

// Adding or moving a case ahead of one of these shifts its number; samples near the start and at 8
// make that visible.
TEST(Error, CaseNumbersFollowTheDeclaredOrder) {
  EXPECT_EQ(static_cast<int>(Error::io(IoOp::Read, std::string_view("p"), {}).kind()), 0);
  EXPECT_EQ(static_cast<int>(Error::http_status(500, "").kind()), 2);
  EXPECT_EQ(static_cast<int>(Error::cancelled().kind()), 8);
}

TEST(Utf8, LossyReadingReplacesEachIllFormedSubpartAndTheCheckAgrees) {
  // Literals are split before "b" because a hex escape takes in every hex digit that follows, so
  // "\xFFb" would be one escape. The row with a NUL gives its length, as the text would otherwise
  // end at the NUL.
  const std::pair<std::string, std::string> rows[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one maximal subpart: one replacement.
      {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
      // Surrogates encoded in UTF-8 are ill-formed byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"end\xF0\x9F", "end\xEF\xBF\xBD"},
      // A replacement character in the input is well-formed and stays.
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // Beyond U+10FFFF and overlong forms are ill-formed.
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"", ""},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    // A text the check accepts must be one the lossy reading leaves alone, and the reverse.
    EXPECT_EQ(is_utf8(in), in == out) << in;
  }
  // The path keeps its raw byte FF, but the message must be valid UTF-8, so that byte is replaced
  // when the text is built.
  const Error e =
      Error::io(IoOp::Read, std::filesystem::path("/g/bad\xFFname"), SystemError::custom("x"));
  EXPECT_EQ(e.message(), "could not read /g/bad\xEF\xBF\xBDname: x");
}

}  // namespace
}  // namespace orvel_core::error
