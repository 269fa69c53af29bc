/*
 * Checks the tickets file from its text form up to the locked state around it. Stores are built in
 * memory, saved through a door on a temporary folder, and compared with the bytes on disk or with
 * what a new load returns. Saving also changes the store in memory: it drops, orders and trims the
 * tickets, so later checks read the store as the save left it. Loading treats damaged text as an
 * empty store with a warning, but a file it can't open as an error. The last tests cover merging a
 * status reply into a ticket and reading times.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "door.h"
#include "io_error.h"
#include "orvel/json.h"
#include "orvel/log.h"
#include "orvel_launcher/reports/tickets.h"
#include "report_fixture.h"
#include "temp_dir.h"

namespace orvel_launcher::tickets {
namespace {

namespace fs = std::filesystem;
using orvel_test::ticket;
using std::chrono::system_clock;

// The text must be a valid time, since the parsed optional is dereferenced without a check.
system_clock::time_point at(std::string_view rfc3339) {
  return system_clock::time_point(std::chrono::seconds(*parse_rfc3339(rfc3339)));
}

// Keeps the order of the tickets, so comparing the result checks the order as well as which
// tickets are there.
std::vector<std::string> ids(const std::vector<Ticket>& tickets) {
  std::vector<std::string> out;
  for (const auto& t : tickets)
    out.push_back(t.id);
  return out;
}

TEST(TicketStore, WritesTheFileInItsPrettyFormWithPrivateMode) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "tickets.json";
  auto data = orvel_test::door(dir.path());
  Store store;
  Ticket t = ticket("R-0A1B2C", "2025-03-14T09:30:00Z", "need-info", "2025-03-15T10:00:00Z");
  // Quotes and the line break must come out escaped, while the dash stays as plain UTF-8.
  t.description = "It \"froze\"\nat the gate — again";
  t.fixed_in = "";
  t.messages = {{"team", "Ana", "Which map?", "2025-03-15T10:00:00Z"},
                {"player", "", "The harbour", "2025-03-15T11:00:00Z"}};
  t.unread = true;
  // The older ticket is put first on purpose: the save turns the order round, in the file and in
  // the store itself.
  store.tickets = {ticket("R-000001", "2025-03-13T08:00:00Z"), t};
  // R-GONE00 has no ticket, so its key must not reach the file. The other two are written in the
  // order of their ids, not in that of the tickets.
  store.keys = {{"R-0A1B2C", "0123456789abcdef0123456789abcdef"},
                {"R-000001", "fedcba9876543210fedcba9876543210"},
                {"R-GONE00", "00000000000000000000000000000000"}};
  ASSERT_TRUE(store.save(data, at("2025-03-16T00:00:00Z")));
  EXPECT_EQ(orvel_test::read_file(path), R"({
  "tickets": [
    {
      "id": "R-0A1B2C",
      "gameId": "zentrafold",
      "category": "crash",
      "categoryLabel": "The game crashed or froze",
      "description": "It \"froze\"\nat the gate — again",
      "createdAt": "2025-03-14T09:30:00Z",
      "status": "need-info",
      "fixedIn": "",
      "updatedAt": "2025-03-15T10:00:00Z",
      "messages": [
        {
          "from": "team",
          "name": "Ana",
          "text": "Which map?",
          "at": "2025-03-15T10:00:00Z"
        },
        {
          "from": "player",
          "name": "",
          "text": "The harbour",
          "at": "2025-03-15T11:00:00Z"
        }
      ],
      "unread": true
    },
    {
      "id": "R-000001",
      "gameId": "zentrafold",
      "category": "crash",
      "categoryLabel": "The game crashed or froze",
      "description": "",
      "createdAt": "2025-03-13T08:00:00Z",
      "status": "new",
      "fixedIn": "",
      "updatedAt": "",
      "messages": [],
      "unread": false
    }
  ],
  "keys": {
    "R-000001": "fedcba9876543210fedcba9876543210",
    "R-0A1B2C": "0123456789abcdef0123456789abcdef"
  }
})");
  // The keys lie in this file, so its owner alone may read and write it. The mask takes the file
  // type out of the mode before the comparison.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // This holds because the save has already put the tickets of the store in the order of the file.
  EXPECT_EQ(Store::load(data).value().tickets, store.tickets);

  // The pages' form is compact, with the members in the same order and no keys.
  EXPECT_EQ(store.tickets[1].serialize(),
            R"({"id":"R-000001","gameId":"zentrafold","category":"crash",)"
            R"("categoryLabel":"The game crashed or froze","description":"",)"
            R"("createdAt":"2025-03-13T08:00:00Z","status":"new","fixedIn":"","updatedAt":"",)"
            R"("messages":[],"unread":false})");
  EXPECT_EQ(write_messages(t.messages),
            R"([{"from":"team","name":"Ana","text":"Which map?","at":"2025-03-15T10:00:00Z"},)"
            R"({"from":"player","name":"","text":"The harbour","at":"2025-03-15T11:00:00Z"}])");

  // An empty store still writes both members, each closed on its own line.
  Store empty;
  auto empty_folder = orvel_test::door(dir / "empty");
  ASSERT_TRUE(empty.save(empty_folder));
  EXPECT_EQ(orvel_test::read_file(dir / "empty/tickets.json"),
            "{\n  \"tickets\": [],\n  \"keys\": {}\n}");
}

TEST(TicketStore, ReadsObjectAndArrayFormsAndLogsWhatItCannotRead) {
  orvel_test::TempDir dir;
  struct Row {
    std::string text;
    std::vector<std::string> ids;  // of the loaded store
    std::string warning;           // the reader's reason, "" when none is logged
  };
  // Objects may carry unknown members, and structs may also come as arrays of their fields in
  // order. Six elements reach as far as createdAt, the last required one, so "B" loads, while five
  // are refused. The column is where the reader noticed the trouble: 70 is the closing brace of
  // the ticket that lacks createdAt.
  const Row rows[] = {
      {R"({"tickets":[{"id":"A","gameId":"g","category":"c","categoryLabel":"l",)"
       R"("createdAt":"t","extra":1}],"other":[]})",
       {"A"},
       ""},
      {R"([[["B","g","c","l","d","t"]]])", {"B"}, ""},
      {R"([])", {}, ""},
      {" {} \n", {}, ""},
      {R"({"tickets":[{"id":"A","gameId":"g","category":"c","categoryLabel":"l"}]})",
       {},
       "missing field `createdAt` at line 1 column 70"},
      {R"({"tickets":[["A","g","c","l","d"]]})",
       {},
       "invalid length 5, expected struct Ticket with 11 elements at line 1 column 33"},
      {R"({"tickets":[],"tickets":[]})", {}, "duplicate field `tickets` at line 1 column 23"},
      {R"({"keys":{"A":1}})",
       {},
       "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"("text")", {}, "invalid type: string \"text\", expected struct Store at line 1 column 6"},
      {R"({"tickets":[{"id":"A","gameId":"g","category":"c","categoryLabel":"l","createdAt":"t",)"
       R"("messages":[{"name":"x"}]}]})",
       {},
       "missing field `from` at line 1 column 110"},
      {"{} x", {}, "trailing characters at line 1 column 4"},
  };
  const auto data = orvel_test::door(dir.path());
  for (const auto& row : rows) {
    const fs::path path = dir / "tickets.json";
    orvel_test::write_file(path, row.text);
    // A new capture for each row, so that the count of lines below is that of one load.
    orvel_core::log::ScopedCapture log;
    EXPECT_EQ(ids(Store::load(data).value().tickets), row.ids) << row.text;
    if (row.warning.empty()) {
      EXPECT_TRUE(log.lines().empty()) << row.text;
    } else {
      // The assertion must come before the lines are indexed, as an empty list has no first
      // element.
      ASSERT_EQ(log.lines().size(), 1u) << row.text;
      EXPECT_EQ(log.lines()[0].level, orvel_core::log::Level::Warn);
      EXPECT_EQ(log.lines()[0].target, "orvel_launcher::tickets");
      EXPECT_EQ(log.lines()[0].message,
                path.string() + " unreadable (" + row.warning + "), starting a new one");
    }
  }
  // A missing file is an empty store, without a word; a folder or a link in its place could not
  // be read, and is no empty store: the error names the file and why.
  orvel_core::log::ScopedCapture log;
  EXPECT_TRUE(Store::load(orvel_test::door(dir / "missing")).value().tickets.empty());
  EXPECT_TRUE(log.lines().empty());
  fs::create_directories(dir / "folder/tickets.json");
  fs::create_directories(dir / "linked");
  // The link leads to the file the last row wrote. It is refused for being a link, not for lacking
  // a target.
  fs::create_symlink(dir / "tickets.json", dir / "linked/tickets.json");
  // The causes are the system's own: EISDIR for reading a folder, ELOOP for a link that is not
  // followed.
  for (const auto& [folder, cause] : {std::pair{"folder", EISDIR}, std::pair{"linked", ELOOP}}) {
    const auto loaded = Store::load(orvel_test::door(dir / folder));
    ASSERT_FALSE(loaded) << folder;
    const std::string why = "Can’t read " + (dir / folder / "tickets.json").string() + ": " +
                            orvel_test::os_text(cause);
    EXPECT_EQ(loaded.error(), why);
    EXPECT_TRUE(log.contains(why));
  }
}

TEST(TicketStore, SavingAgesOutOrdersAndTrims) {
  orvel_test::TempDir dir;
  // Thirty days before this moment is 2025-05-31T12:00:00Z, the limit the rows below are set
  // around.
  const auto now = at("2025-06-30T12:00:00Z");
  Store store;
  // A ticket goes when its status is exactly closed or fixed and its update is at least 30 days
  // old. 14:00+02:00 is 12:00Z, so fixed-old is at the limit and goes, while closed-young is one
  // second short of it and stays. A time that can't be read or lies in the future keeps the
  // ticket, and so does "Closed", since the case counts.
  store.tickets = {
      ticket("closed-old", "2025-05-01T00:00:00Z", "closed", "2025-05-31T12:00:00Z"),  // 30 days
      ticket("fixed-old", "2025-05-01T00:00:01Z", "fixed", "2025-05-31T14:00:00+02:00"),
      ticket("closed-young", "2025-05-01T00:00:02Z", "closed", "2025-05-31T12:00:01Z"),
      ticket("closed-bad-time", "2025-05-01T00:00:03Z", "closed", "last month"),
      ticket("closed-future", "2025-05-01T00:00:04Z", "closed", "2026-01-01T00:00:00Z"),
      ticket("open-old", "2025-05-01T00:00:05Z", "need-info", "2025-01-01T00:00:00Z"),
      ticket("Closed-other-case", "2025-05-01T00:00:06Z", "Closed", "2025-01-01T00:00:00Z"),
  };
  auto data = orvel_test::door(dir.path());
  ASSERT_TRUE(store.save(data, now));
  // The creation times rise by a second from row to row, so newest first is the reverse of the
  // table.
  EXPECT_EQ(ids(store.tickets),
            (std::vector<std::string>{"Closed-other-case", "open-old", "closed-future",
                                      "closed-bad-time", "closed-young"}));

  // Newest first by text, equal texts in their order, at most 20; keys follow their tickets.
  Store many;
  // R-100 and R-101 share the first of June, and R-102 to R-121 take the 12th to the 31st. June
  // has no 31st, which does no harm: creation times are compared as text and not parsed.
  for (int i = 0; i < 22; ++i) {
    const std::string id = "R-" + std::to_string(100 + i);
    many.tickets.push_back(ticket(
        id, i < 2 ? "2025-06-01T00:00:00Z" : "2025-06-" + std::to_string(10 + i) + "T00:00:00Z"));
    many.keys[id] = "k" + id;
  }
  // With this one there are 23 tickets, so three have to go.
  many.tickets.push_back(ticket("R-short", "2025-06-3"));
  auto many_folder = orvel_test::door(dir / "many");
  ASSERT_TRUE(many.save(many_folder, now));
  ASSERT_EQ(many.tickets.size(), 20u);
  EXPECT_EQ(many.tickets.front().id, "R-121");
  // "2025-06-3" is the beginning of the 30th and 31st, so it sorts below them.
  EXPECT_EQ(many.tickets[2].id, "R-short");
  // Places 0 and 1 are R-121 and R-120, place 2 is R-short, and from there R-119 at place 3 counts
  // down to R-103 at place 19.
  EXPECT_EQ(many.tickets[19].id, "R-103");
  EXPECT_EQ(many.keys.size(), 19u);  // R-short has none; R-100 to R-102 went with their tickets
  EXPECT_FALSE(many.keys.contains("R-102"));
  EXPECT_EQ(ids(Store::load(many_folder).value().tickets), ids(many.tickets));
}

TEST(TicketStore, MovesAnUnreadableFileAsideInsteadOfOverwritingIt) {
  orvel_test::TempDir dir;
  const fs::path path = dir / "tickets.json";
  orvel_test::write_file(path, "{\"tickets\": [ damaged");
  // The first name for a file moved aside is already taken, so the save has to find another and
  // leave this one as it is.
  orvel_test::write_file(dir / "tickets.json.unreadable", "an earlier damaged file");
  auto data = orvel_test::door(dir.path());
  {
    orvel_core::log::ScopedCapture log;
    Store store = Store::load(data).value();
    // The load gives an empty store although the file has content. Without the move, the save
    // below would destroy the damaged text for good.
    EXPECT_TRUE(store.tickets.empty());
    store.tickets.push_back(ticket("R-NEW001", "2025-03-14T09:30:00Z"));
    ASSERT_TRUE(store.save(data));
    EXPECT_TRUE(log.contains("kept the unreadable " + path.string() + " as " + path.string() +
                             ".unreadable-2"));
  }
  EXPECT_EQ(orvel_test::read_file(dir / "tickets.json.unreadable"), "an earlier damaged file");
  EXPECT_EQ(orvel_test::read_file(dir / "tickets.json.unreadable-2"), "{\"tickets\": [ damaged");
  // The new file is readable again, so the next save has nothing to move aside.
  EXPECT_EQ(ids(Store::load(data).value().tickets), std::vector<std::string>{"R-NEW001"});

  // A readable file is simply replaced.
  Store again = Store::load(data).value();
  ASSERT_TRUE(again.save(data));
  EXPECT_FALSE(fs::exists(dir / "tickets.json.unreadable-3"));

  // A folder in its place fails the save with the path of tickets.json.
  fs::create_directories(dir / "blocked/tickets.json");
  auto blocked_folder = orvel_test::door(dir / "blocked");
  Store blocked;
  // The error names the full path of the file, as the folder was opened under its own door.
  const auto saved = blocked.save(blocked_folder);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(
      saved.error().starts_with("Can’t save " + (dir / "blocked/tickets.json").string() + ": "))
      << saved.error();
}

// What `written_size` counts is what a ticket and its key add to the file, so that `fits` holds
// every accepted ticket, and with them the whole file, to the limits the reader takes.
TEST(TicketStore, ATicketsWrittenSizeIsWhatItAddsToTheFile) {
  orvel_test::TempDir dir;
  Ticket first = ticket("R-1", "2025-03-01T00:00:00Z");
  Ticket second = ticket("R-2", "2025-03-02T00:00:00Z", "need-info");
  second.description = "It \"froze\"\n— again";
  second.messages = {{"team", "Ana", "Which map?", "t"}, {"player", "", "", ""}};
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "with its key" : "without a key");
    // Both stores hold the first ticket and its key, so neither list is empty in either file. The
    // difference in size is then the second ticket with its separators, and not the change from an
    // empty list to a filled one. Neither ticket is closed or fixed, so none can age out during
    // the saves.
    Store one;
    one.tickets = {first};
    one.keys = {{"R-1", "k1"}};
    Store two = one;
    two.tickets.push_back(second);
    // The key has to be in the store before the size is asked for, because written_size counts it
    // when it is there.
    if (keyed) two.keys["R-2"] = "0123456789abcdef0123456789abcdef";
    const std::size_t counted = two.written_size(second);
    auto one_folder = orvel_test::door(dir / (keyed ? "one-keyed" : "one"));
    auto two_folder = orvel_test::door(dir / (keyed ? "two-keyed" : "two"));
    ASSERT_TRUE(one.save(one_folder));
    ASSERT_TRUE(two.save(two_folder));
    EXPECT_EQ(fs::file_size(two_folder.shown("tickets.json")),
              fs::file_size(one_folder.shown("tickets.json")) + counted);
  }

  // At the limit a ticket fits; one byte more is refused with its size.
  Store store;
  // This ticket is never added to the store: written_size and fits take it from outside and look
  // up its key by its id.
  Ticket big = ticket("R-BIG", "2025-03-01T00:00:00Z");
  store.keys["R-BIG"] = "k";
  // The size is taken while the description is still empty. Each plain x adds one byte, so the
  // padding brings the ticket exactly to the limit; a character that needs escaping would add
  // more.
  big.description = std::string(kTicketLimit - store.written_size(big), 'x');
  EXPECT_EQ(store.written_size(big), kTicketLimit);
  EXPECT_TRUE(store.fits(big));
  big.description += 'x';
  const auto refused = store.fits(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("ticket R-BIG would take {} bytes of tickets.json, more "
                                         "than the {} one report may take",
                                         kTicketLimit + 1, kTicketLimit));
}

TEST(TicketStore, ListReadsUnderTheLock) {
  orvel_test::TempDir dir;
  TicketsState state(orvel_test::door(dir.path()));
  EXPECT_TRUE(state.list().value().empty());
  {
    // While the guard lives, loads and saves go through its own data(). The block ends its life
    // before list is called again.
    auto guard = state.lock();
    Store store = Store::load(guard.data()).value();
    store.tickets.push_back(ticket("R-1", "2025-01-01T00:00:00Z"));
    store.keys["R-1"] = "secret-key";
    ASSERT_TRUE(store.save(guard.data()));
    // Saving a ticket does not count as a refresh, so no time is recorded.
    EXPECT_FALSE(guard.last_refresh().has_value());
  }
  EXPECT_EQ(ids(state.list().value()), std::vector<std::string>{"R-1"});
}

TEST(ApplyStatus, MergesTheReplyAndTellsWhetherTheUserShouldNotice) {
  Ticket base = ticket("R-1", "2025-01-01T00:00:00Z", "investigating", "2025-01-02T00:00:00Z");
  base.fixed_in = "1.2";
  base.messages = {{"team", "Ana", "Hi", "a"}, {"player", "", "Hello", "b"}};
  // Starts as read, so that the check at the end of the loop can tell if the merge touched it.
  base.unread = false;
  // The second message is in the array form, which the reply may use as well.
  const std::string same_messages =
      R"("messages":[{"from":"team","name":"Ana","text":"Hi","at":"a"},["player","","Hello","b"]])";
  struct Row {
    std::string reply;
    bool changed;
    std::string status, fixed_in, updated_at;
    std::size_t messages;
  };
  // A new status, a different fixedIn or more messages from others than the player count as a
  // change; updatedAt alone does not. Three messages with two from the player are no news, as
  // there is still one from the team, but team and support make two. An empty or non-text status
  // keeps the old one, whereas a missing fixedIn or updatedAt clears the field. One message
  // without "from" empties the whole list.
  const Row rows[] = {
      {R"({"status":"investigating","fixedIn":"1.2","updatedAt":"u",)" + same_messages + "}", false,
       "investigating", "1.2", "u", 2},
      {R"({"status":"fixed","fixedIn":"1.2",)" + same_messages + "}", true, "fixed", "1.2", "", 2},
      {R"({"status":"","fixedIn":"1.2",)" + same_messages + "}", false, "investigating", "1.2", "",
       2},
      {R"({"status":7,"fixedIn":"1.2",)" + same_messages + "}", false, "investigating", "1.2", "",
       2},
      {R"({"status":"investigating",)" + same_messages + "}", true, "investigating", "", "", 2},
      {R"({"fixedIn":"1.2","messages":[{"from":"team","text":"Hi"},{"from":"player"},)"
       R"({"from":"player"}]})",
       false, "investigating", "1.2", "", 3},
      {R"({"fixedIn":"1.2","messages":[{"from":"team"},{"from":"support"}]})", true,
       "investigating", "1.2", "", 2},
      {R"({"fixedIn":"1.2","messages":[{"from":"team"},{"name":"no from"}]})", false,
       "investigating", "1.2", "", 0},
      {R"({"fixedIn":"1.2"})", false, "investigating", "1.2", "", 0},
      {R"({"fixedIn":"1.2","messages":"none"})", false, "investigating", "1.2", "", 0},
      {R"({"fixedIn":"1.2","updatedAt":5})", false, "investigating", "1.2", "", 0},
  };
  for (const auto& row : rows) {
    // Each row starts from a fresh copy, as the merge changes the ticket in place.
    Ticket t = base;
    const auto reply = orvel_core::json::from_json<orvel_core::json::Value>(row.reply);
    ASSERT_TRUE(reply) << row.reply;
    EXPECT_EQ(apply_status(t, *reply), row.changed) << row.reply;
    EXPECT_EQ(t.status, row.status) << row.reply;
    EXPECT_EQ(t.fixed_in, row.fixed_in) << row.reply;
    EXPECT_EQ(t.updated_at, row.updated_at) << row.reply;
    EXPECT_EQ(t.messages.size(), row.messages) << row.reply;
    // The merge reports a change through its result alone and leaves the unread mark to the
    // caller, even in the rows that return true.
    EXPECT_FALSE(t.unread) << row.reply;
  }
}

TEST(Rfc3339, ReadsTimesWithAnyOffset) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  // The offset is taken off to reach UTC: 04:00 at -05:30 is 09:30Z, and the fraction is dropped,
  // not rounded. The epoch gives 0, which is a value and differs from no result. A missing offset,
  // an offset without its colon, a point without digits, hour 24 and a 29 February outside a leap
  // year are all refused.
  const Row rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-14T09:30:00Z", 1741944600},
      {"2025-03-14T10:30:00+01:00", 1741944600},
      {"2025-03-14T04:00:00.999-05:30", 1741944600},
      {"2025-03-14t09:30:00z", 1741944600},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-03-14T24:00:00Z", std::nullopt},
      {"2025-03-14T09:30:00", std::nullopt},
      {"2025-03-14T09:30:00.Z", std::nullopt},
      {"2025-03-14T09:30:00+0100", std::nullopt},
      {"2025-03-14", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(parse_rfc3339(row.text), row.seconds) << row.text;
}

}  // namespace
}  // namespace orvel_launcher::tickets
