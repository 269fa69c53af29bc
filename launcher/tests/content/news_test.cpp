// The news shown on the home screen: the publication window, safe links and images, pinned items
// first, and the launcher reading a signed news document from a loopback mirror.
#include <gtest/gtest.h>

#include "launcher_env.h"
#include "orvel/layout.h"
#include "orvel_launcher/content/news.h"

namespace orvel_launcher::launcher {
namespace {

namespace model = orvel_core::model;
using std::chrono::sys_days;

// 2030-01-02T03:04:05Z
const std::chrono::system_clock::time_point kNow = sys_days{std::chrono::year{2030} / 1 / 2} +
                                                   std::chrono::hours(3) + std::chrono::minutes(4) +
                                                   std::chrono::seconds(5);

// Only the id and the window vary between items; the text fields are fixed fillers. A bound left
// out means the item has no limit on that side, and tests set pinned, image and url on the result
// themselves.
model::NewsItem item(std::string id, std::optional<std::string> starts = std::nullopt,
                     std::optional<std::string> ends = std::nullopt) {
  model::NewsItem i;
  i.id = std::move(id);
  i.tag = "tag";
  i.title = "title";
  i.summary = "summary";
  i.date = "Jan 2";
  i.starts_at = std::move(starts);
  i.ends_at = std::move(ends);
  return i;
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const std::vector<NewsEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.id);
  return out;
}

TEST(News, ShowsItemsInsideTheirWindowPinnedFirst) {
  model::NewsDoc doc;
  doc.items = {
      item("always"),
      item("starts-now", "2030-01-02T03:04:05Z"),
      item("ends-now", std::nullopt, "2030-01-02T03:04:05Z"),
      item("starts-later", "2030-01-02T03:04:06Z"),
      item("ended", std::nullopt, "2030-01-02T03:04:04Z"),
      // Offsets and fractions count: 04:04:05+01:00 is now; .5 s after now is later.
      item("starts-now-in-paris", "2030-01-02T04:04:05+01:00"),
      item("ends-half-a-second-later", std::nullopt, "2030-01-02T03:04:05.5Z"),
      item("starts-half-a-second-later", "2030-01-02T03:04:05.5Z"),
      item("bad-times-ignored", "next week", "2030-13-45T99:00:00Z"),
      item("pinned-last"),
      item("pinned-first", "2030-01-01T00:00:00Z"),
  };
  // Indexes 9 and 10 are the last two items of the list above, so adding an item before them means
  // changing these numbers too.
  doc.items[9].pinned = true;
  doc.items[10].pinned = true;
  // The swap puts "pinned-first" ahead of "pinned-last" in the document. The expected list then
  // shows that pinned items move to the front but keep their document order among themselves, as
  // the unpinned ones do.
  std::swap(doc.items[9], doc.items[10]);
  const auto entries = news_entries(doc, std::nullopt, kNow);
  // The start is inclusive and the end exclusive: at exactly kNow "starts-now" is shown while
  // "ends-now" is gone. A bound that cannot be parsed counts as absent, so "bad-times-ignored"
  // stays.
  EXPECT_EQ(ids(entries),
            (std::vector<std::string>{"pinned-first", "pinned-last", "always", "starts-now",
                                      "starts-now-in-paris", "ends-half-a-second-later",
                                      "bad-times-ignored"}));
}

// RFC 3339 allows years up to 9999, beyond what an instant in nanoseconds holds: such times still
// open and close the window as far-off times do.
TEST(News, TimesBeyondTheClocksRangeStillBoundTheWindow) {
  model::NewsDoc doc;
  // The last two items leave the four-digit years once their offsets are applied:
  // 23:59:59.999999999-23:59 on the last day of 9999 falls on the first day of year 10000 in UTC,
  // and 00:00:00.5+23:59 on the first day of year 0 falls on the day before it.
  doc.items = {
      item("starts-4052", "4052-04-01T00:00:00Z"),
      item("ends-4052", std::nullopt, "4052-04-01T00:00:00Z"),
      item("starts-1066", "1066-10-14T09:00:00Z"),
      item("ended-1066", std::nullopt, "1066-10-14T09:00:00Z"),
      item("ends-at-the-last-moment", std::nullopt, "9999-12-31T23:59:59.999999999-23:59"),
      item("started-at-the-first", "0000-01-01T00:00:00.5+23:59"),
  };
  EXPECT_EQ(ids(news_entries(doc, std::nullopt, kNow)),
            (std::vector<std::string>{"ends-4052", "starts-1066", "ends-at-the-last-moment",
                                      "started-at-the-first"}));
  // A signed 64-bit count of nanoseconds from 1970 ends in 2262 and begins in 1677, so this pair
  // and the next each straddle one limit. A value that wrapped around would come out on the wrong
  // side.
  EXPECT_LT(parse_instant("2261-01-01T00:00:00Z"), parse_instant("2263-01-01T00:00:00Z"));
  EXPECT_GT(parse_instant("1679-01-01T00:00:00Z"), parse_instant("1676-01-01T00:00:00Z"));
}

TEST(News, KeepsOnlyWebLinksAndSafeImagePaths) {
  struct Row {
    std::optional<std::string> image;
    std::optional<std::string> url;
    std::optional<std::string> image_url;  // with the base "https://cdn.example"
    std::optional<std::string> kept_url;
  };
  const Row rows[] = {
      {"news/a.png", "https://orvel.example/a", "https://cdn.example/news/a.png",
       "https://orvel.example/a"},
      {std::nullopt, "http://orvel.example/b", std::nullopt, "http://orvel.example/b"},
      {"../secrets.png", "javascript:alert(1)", std::nullopt, std::nullopt},
      {"/etc/passwd", "file:///etc/passwd", std::nullopt, std::nullopt},
      {"news/../../x.png", "HTTPS://orvel.example/upper", std::nullopt, std::nullopt},
      {"https://tracker.example/x.png", "orvel.example/no-scheme", std::nullopt, std::nullopt},
      {".orvel/state.json", "https:/one-slash", std::nullopt, std::nullopt},
  };
  model::NewsDoc doc;
  for (const auto& row : rows) {
    // Ids run n0, n1 and so on, from the size before the push. No item has a window or a pin, so
    // the entries come back in row order, which the comparison by index below relies on.
    auto i = item("n" + std::to_string(doc.items.size()));
    i.image = row.image;
    i.url = row.url;
    doc.items.push_back(std::move(i));
  }
  const auto entries = news_entries(doc, "https://cdn.example", kNow);
  // A refused link or image must not remove the item itself. The check is fatal because the loop
  // uses the entry index on rows.
  ASSERT_EQ(entries.size(), std::size(rows));
  for (std::size_t n = 0; n < entries.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(entries[n].image_url, rows[n].image_url);
    EXPECT_EQ(entries[n].url, rows[n].kept_url);
  }
  // Without an image base no entry has an image.
  for (const auto& e : news_entries(doc, std::nullopt, kNow))
    EXPECT_EQ(e.image_url, std::nullopt);
}

TEST(News, TakesTheImageBaseFromTheFirstWebServer) {
  using Cdn = std::vector<std::string>;
  // All trailing slashes are cut, so a path can be joined with a single one.
  EXPECT_EQ(news_image_base(Cdn{"https://cdn.example/media//", "https://second.example"}),
            "https://cdn.example/media");
  EXPECT_EQ(news_image_base(Cdn{"http://127.0.0.1:8080"}), "http://127.0.0.1:8080");
  // Only the first address is considered: a local folder there gives no base, even with a web
  // server after it.
  EXPECT_EQ(news_image_base(Cdn{"/srv/content", "https://cdn.example"}), std::nullopt);
  EXPECT_EQ(news_image_base(Cdn{"HTTPS://cdn.example"}), std::nullopt);
  EXPECT_EQ(news_image_base(Cdn{}), std::nullopt);
}

TEST(News, WritesThePagesForm) {
  const NewsEntry e{"n1", "Update", "Title", "Sum", "Jan 2", "https://c/n.png", std::nullopt, true};
  // The exact text fixes the key order and the camel-case "imageUrl", and shows that a missing url
  // is written as null instead of being left out.
  EXPECT_EQ(orvel_core::json::to_json(e),
            R"({"id":"n1","tag":"Update","title":"Title","summary":"Sum","date":"Jan 2",)"
            R"("imageUrl":"https://c/n.png","url":null,"pinned":true})");
}

TEST(News, TheLauncherReadsTheSignedNewsOfAGame) {
  orvel_test::Env env;
  orvel_test::Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  // No news published: an empty list.
  auto none = l.news("dayhaven");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  model::NewsDoc doc{1, "dayhaven", "2030-01-01T00:00:00Z", {item("old"), item("top")}};
  doc.items[0].image = "news/old.png";
  doc.items[1].pinned = true;
  doc.items.push_back(item("expired", std::nullopt, "2001-01-01T00:00:00Z"));
  const auto file = env.content.root / orvel_core::layout::news_path("dayhaven");
  orvel_test::write_file(file, env.content.sign(orvel_core::json::to_json(doc)));
  const auto news = l.news("dayhaven");
  ASSERT_TRUE(news) << news.error();
  // "top" comes first because it is pinned, though "old" precedes it in the document; "expired"
  // ended in 2001 and is dropped.
  EXPECT_EQ(ids(*news), (std::vector<std::string>{"top", "old"}));
  EXPECT_EQ((*news)[1].image_url, env.mirror->base() + "/news/old.png");

  // A document of another game, a bad signature or a bad game id is an error text.
  doc.game_id = "nightfall";
  // The signature is good here, so the refusal rests on game_id differing from the game asked for.
  orvel_test::write_file(file, env.content.sign(orvel_core::json::to_json(doc)));
  EXPECT_FALSE(l.news("dayhaven"));
  EXPECT_FALSE(l.news("../dayhaven"));
}

TEST(News, ARefreshTellsThePagesNewsThatChangedAtMostOnceAMinute) {
  orvel_test::Env env;
  env.content.publish("dayhaven", "b1", orvel_test::game_files(1));
  orvel_test::Env::Options o;
  o.http = true;
  auto& l = env.start(o);
  const auto file = env.content.root / orvel_core::layout::news_path("dayhaven");
  const auto publish = [&](std::vector<model::NewsItem> items) {
    model::NewsDoc doc{1, "dayhaven", "2030-01-01T00:00:00Z", std::move(items)};
    orvel_test::write_file(file, env.content.sign(orvel_core::json::to_json(doc)));
  };
  // The mirror records a request on arrival, before it answers, so a count reached does not mean
  // the launcher has handled the reply.
  const auto reads = [&] {
    return env.mirror->count("/" + orvel_core::layout::news_path("dayhaven"));
  };
  // Gives one list of item ids for each news event so far, in order of arrival.
  const auto told = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : env.fakes.app->events_named(kNewsChangedEvent)) {
      EXPECT_TRUE(orvel_core::json::from_json<orvel_core::json::Value>(e.payload)) << e.payload;
      EXPECT_NE(e.payload.find(R"("gameId":"dayhaven")"), std::string::npos) << e.payload;
      std::vector<std::string> titles;
      for (std::size_t at = e.payload.find(R"("id":")"); at != std::string::npos;
           at = e.payload.find(R"("id":")", at + 1)) {
        // The searched text is 6 characters long, so an id starts at `at + 6` and runs to the next
        // quote: for a match at 10 with "spring", from is 16, the quote is at 22 and 6 characters
        // are taken. The "gameId" key does not match, as the pattern has a quote right before a
        // lower-case id.
        const auto from = at + 6;
        titles.push_back(e.payload.substr(from, e.payload.find('"', from) - from));
      }
      out.push_back(std::move(titles));
    }
    return out;
  };
  const auto settled = [&] { return !l.threads().running("news-dayhaven"); };

  publish({item("spring")});
  l.refresh("dayhaven");
  ASSERT_TRUE(orvel_test::wait_until([&] { return told().size() == 1; }));
  EXPECT_EQ(told()[0], std::vector<std::string>{"spring"});

  // Within the minute a refresh reads no news, even when it changed.
  publish({item("summer"), item("spring")});
  l.refresh("dayhaven");
  // Waiting for the thread to end gives an unwanted read time to show up in the count.
  ASSERT_TRUE(orvel_test::wait_until(settled));
  EXPECT_EQ(reads(), 1u);

  // What the page read for itself is not told again.
  ASSERT_TRUE(l.news("dayhaven"));
  // Moves the fake clock by the whole spacing, so the next refresh may read again without a real
  // wait.
  env.fakes.clock->advance(kNewsReadSpacing);
  l.refresh("dayhaven");
  // The three reads are the first refresh, the page's own call and this refresh. Waiting for the
  // count first proves that this refresh did read; waiting for its thread next lets any event be
  // sent before the events are counted.
  ASSERT_TRUE(orvel_test::wait_until([&] { return reads() == 3u; }));
  ASSERT_TRUE(orvel_test::wait_until(settled));
  EXPECT_EQ(told().size(), 1u);

  // A minute on, news that changed on the server is told.
  publish({item("autumn")});
  env.fakes.clock->advance(kNewsReadSpacing);
  l.refresh("dayhaven");
  ASSERT_TRUE(orvel_test::wait_until([&] { return told().size() == 2; }));
  // The event carries the whole new list, not the difference: "summer" and "spring" are gone from
  // it.
  EXPECT_EQ(told()[1], std::vector<std::string>{"autumn"});
}

}  // namespace
}  // namespace orvel_launcher::launcher
