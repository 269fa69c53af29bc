/*
 * Checks how the launcher turns its own results into what the pages read: core errors become a
 * code, a sentence and two flags, play outcomes become tagged JSON, and job kinds become words.
 * Each test walks a table of inputs and compares the whole result, so a change in a sentence or
 * key name fails here. The tests share no state and need no launcher, only the conversion
 * functions.
 */
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "orvel/error.h"
#include "orvel/json.h"
#include "orvel_launcher/game/page_values.h"

namespace orvel_launcher::launcher {
namespace {

using orvel_core::Error;
using orvel_core::error::IoOp;
using orvel_core::error::SystemError;

// The expected value lists code, message, retryable and offline, in that order. Errors made before
// the table appear there twice, as input and as the source of the message that must pass through
// unchanged.
TEST(UiErrorFromCore, MapsEveryKindToItsCodeFlagsAndSentence) {
  struct Row {
    Error error;
    UiError expected;
  };
  const Error read = Error::io(IoOp::Read, std::filesystem::path("/g/state.json"),
                               SystemError::from_errno(ENOENT));
  const Error http_503 = Error::http_status(503, "games/g/x");
  const Error download = Error::download("games/g/x", "timed out");
  const Error integrity = Error::integrity("bad chunk");
  const Error verification = Error::verification("signature does not match");
  const Error invalid = Error::invalid("bad id");
  const Error in_use = Error::in_use("/g/Game.app");
  // 499 lies just below the server errors: it may be retried but does not count as offline, while
  // 500 and 503 do.
  const Error http_499 = Error::http_status(499, "games/g/x");
  // Sizes step by 1024 and the unit is chosen before rounding. 5368709120 is 5 x 1024 x 1024 x
  // 1024, so 5.0 GB, while 1048575 is one byte short of a megabyte and so reads 1024.0 KB, not 1.0
  // MB. A failed lock gets its own sentence, unlike the failed read with the same code.
  const Row rows[] = {
      {Error::io(IoOp::Lock, std::filesystem::path("/g/.orvel/launcher.lock"),
                 SystemError::from_errno(EAGAIN)),
       {"io",
        "Another Orvel Launcher is updating this game folder right now. Try again when it has "
        "finished.",
        true, false}},
      {read, {"io", read.message(), true, false}},
      {download, {"network", download.message(), true, true}},
      {Error::http_status(404, "games/g/x"),
       {"http", "A file is missing on the download server. Please try again in a few minutes.",
        true, false}},
      {http_503, {"http", http_503.message(), true, true}},
      {Error::http_status(500, "x"), {"http", Error::http_status(500, "x").message(), true, true}},
      {http_499, {"http", http_499.message(), true, false}},
      {integrity, {"integrity", integrity.message(), true, false}},
      {verification, {"signature", verification.message(), false, false}},
      {invalid, {"invalid", invalid.message(), false, false}},
      {Error::disk_space("/g", 5'368'709'120, 1'048'576),
       {"diskSpace", "Not enough disk space: 5.0 GB needed, 1.0 MB free.", false, false}},
      {Error::disk_space("/g", 1023, 1'048'575),
       {"diskSpace", "Not enough disk space: 1023 B needed, 1024.0 KB free.", false, false}},
      {in_use, {"fileInUse", in_use.message(), true, false}},
      {Error::cancelled(), {"cancelled", "cancelled", false, false}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(UiError::from_core(row.error), row.expected) << row.error.message();
  }
  EXPECT_EQ(
      UiError::not_published(),
      (UiError{"notPublished", "This game is not available on this channel yet.", true, false}));
  // The pages get three keys; `offline` stays behind.
  EXPECT_EQ(orvel_core::json::to_json(UiError::from_core(download)),
            R"({"code":"network","message":"could not download games/g/x: timed out",)"
            R"("retryable":true})");
}

// The kind comes first and the fields follow in camel case. A missing end time is written as null,
// so the key stays.
TEST(PlayOutcomeJson, IsTaggedByKindWithCamelCaseFields) {
  struct Row {
    PlayOutcome outcome;
    std::string json;
  };
  // The update row covers two edges: quotes inside a version are escaped, and the largest 64-bit
  // value keeps all its digits instead of passing through a floating-point number.
  const Row rows[] = {
      {{PlayOutcome::Launched{}}, R"({"kind":"launched"})"},
      {{PlayOutcome::AlreadyRunning{}}, R"({"kind":"alreadyRunning"})"},
      {{PlayOutcome::Busy{}}, R"({"kind":"busy"})"},
      {{PlayOutcome::NotInstalled{}}, R"({"kind":"notInstalled"})"},
      {{PlayOutcome::UpdateRequired{"1.2 \"beta\"", 18'446'744'073'709'551'615ull}},
       R"({"kind":"updateRequired","version":"1.2 \"beta\"","downloadBytes":18446744073709551615})"},
      {{PlayOutcome::Maintenance{"Back soon", std::nullopt}},
       R"({"kind":"maintenance","message":"Back soon","endsAt":null})"},
      {{PlayOutcome::Maintenance{"Back soon", "2026-03-01T10:00:00Z"}},
       R"({"kind":"maintenance","message":"Back soon","endsAt":"2026-03-01T10:00:00Z"})"},
      {{PlayOutcome::RepairNeeded{3}}, R"({"kind":"repairNeeded","files":3})"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row.outcome.to_json(), row.json);
}

TEST(JobKindWords, NameEachKindForPagesAndLogs) {
  struct Row {
    JobKind kind;
    std::string_view value;
    std::string_view log_word;
  };
  // The value 9 names no job kind, and both functions then fall back to the install words.
  const Row rows[] = {
      {JobKind::Install, "install", "Install"},        {JobKind::Update, "update", "Update"},
      {JobKind::Repair, "repair", "Repair"},           {JobKind::Move, "move", "Move"},
      {static_cast<JobKind>(9), "install", "Install"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(job_kind_value(row.kind), row.value);
    EXPECT_EQ(job_kind_log_word(row.kind), row.log_word);
  }
}

}  // namespace
}  // namespace orvel_launcher::launcher
