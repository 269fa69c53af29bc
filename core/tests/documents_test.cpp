/*
 * Checks how signed JSON payloads become channel, history, news and launcher content documents,
 * and which error text a bad payload gives. The fixture signs a payload with its own key and opens
 * it through a ring holding that key's public half; the tests then compare the fields or the
 * failure text. Documents are read from objects and from arrays, and history is also written back
 * to JSON. Channel validation, colour checking and sanitizing work on plain values, so their tests
 * need no key. Many expected texts carry exact columns, so editing a payload string moves those
 * numbers.
 */
#include "orvel/model.h"

#include <gtest/gtest.h>

#include <string>

#include "orvel/signing.h"
#include "signing_fixture.h"

namespace orvel_core::model {
namespace {

using signing::testing::TestKey;

// Documents reach the launcher only through a key ring; the tests take the same way.
class Documents : public ::testing::Test {
 protected:
  template <class T>
  Result<T> open(std::string_view payload) const {
    // The id "k" must be the one ring_ registers below, since the ring looks for the signer's key
    // under it.
    return ring_.open<T>(signing::testing::signed_json(key_, "k", payload));
  }
  // Reduces the outcome to one string, so a test can compare it in a single step. A payload that
  // opens, or an error of another kind, gives a marker text that equals no expected message and
  // shows in the test output what happened instead.
  template <class T>
  std::string failure(std::string_view payload) const {
    const auto got = open<T>(payload);
    if (got) return "<ok>";
    const Error& e = got.error();
    if (const auto* invalid = e.as<error::Invalid>()) return invalid->text;
    return "<not Invalid> " + e.message();
  }

 private:
  // Must stay declared before ring_: members are initialised in declaration order, and ring_'s
  // initialiser reads the public key from here.
  TestKey key_ = TestKey::generate();
  signing::KeyRing ring_ = [this] {
    const signing::KeyText keys[] = {{"k", key_.public_b64()}};
    return *signing::KeyRing::create(keys);
  }();
};

// Both spell the same 64-digit hash. Payloads carry the upper-case form and results are compared
// with the lower-case one, which shows that reading ignores case and printing uses lower case.
const std::string kHashLower = "ab" + std::string(62, '0');
const std::string kHashUpper = "AB" + std::string(62, '0');

// The first extra lands inside the build object, the second at the end of the document. Each
// follows a complete member, so a non-empty one must start with its own comma. Without extras the
// text is 321 characters long, and the columns expected below are counted from that.
std::string channel_json(std::string_view build_extra = "", std::string_view doc_extra = "") {
  return fmt::format(
      R"({{"schema":1,"gameId":"g","channel":"live","seq":7,"updatedAt":"t",)"
      R"("build":{{"buildId":"B1","version":"1.0","manifest":{{"path":"games/g/macos/builds/B1/manifest.json.zst","size":10,"hash":"{}"}},)"
      R"("totalSize":100,"storedSize":50,"releasedAt":"r"{}}},"required":false{}}})",
      kHashUpper, build_extra, doc_extra);
}

TEST_F(Documents, ChannelReadsWithDefaultsAndOptionalNotices) {
  const auto doc = open<ChannelDoc>(channel_json());
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->seq, 7u);
  EXPECT_EQ(doc->build.title, "");
  EXPECT_EQ(doc->build.manifest.hash.to_string(), kHashLower);
  EXPECT_EQ(doc->maintenance, std::nullopt);
  EXPECT_EQ(doc->notice, std::nullopt);

  // An explicit null must read the same as an absent member.
  const auto with_nulls =
      open<ChannelDoc>(channel_json("", R"(,"maintenance":null,"notice":null)"));
  ASSERT_TRUE(with_nulls);
  EXPECT_EQ(with_nulls->maintenance, std::nullopt);

  const auto with_notes = open<ChannelDoc>(channel_json(
      R"(,"title":"Spring")",
      R"(,"maintenance":{"message":"down","endsAt":"soon"},"notice":{"level":"info","message":"hi"})"));
  ASSERT_TRUE(with_notes);
  EXPECT_EQ(with_notes->build.title, "Spring");
  EXPECT_EQ(with_notes->maintenance, (Maintenance{"down", "soon"}));
  EXPECT_EQ(with_notes->notice, (Notice{"info", "hi", std::nullopt}));
}

// A missing field is reported at the closing brace of the object that lacks it. The outer brace
// normally sits at column 321; 29 characters of maintenance text after column 320 put that
// object's own brace at 349.
TEST_F(Documents, ChannelReadingFailsForMissingRequiredFields) {
  EXPECT_EQ(failure<ChannelDoc>(channel_json("", R"(,"maintenance":{"endsAt":"x"})")),
            "signed document payload: missing field `message` at line 1 column 349");
  std::string no_stored = channel_json();
  // The count must equal the length of the text searched for. The build object's brace then moves
  // from column 303 to 287. If channel_json stops containing this text, find gives npos and
  // replace throws.
  no_stored.replace(no_stored.find(R"("storedSize":50,)"), 16, "");
  EXPECT_EQ(failure<ChannelDoc>(no_stored),
            "signed document payload: missing field `storedSize` at line 1 column 287");
  std::string no_required = channel_json();
  // Cutting 17 characters moves the document's closing brace from column 321 to 304.
  no_required.replace(no_required.find(R"(,"required":false)"), 17, "");
  EXPECT_EQ(failure<ChannelDoc>(no_required),
            "signed document payload: missing field `required` at line 1 column 304");
}

// In array form the position alone names the field, so reordering the members of a document type
// changes what such payloads mean. Nested values may be arrays too, as the build and its manifest
// are here.
TEST_F(Documents, ChannelReadsFromAnArrayInDeclarationOrder) {
  // The title must be spelled out as "" because later elements follow it; a default can be left
  // out only at the end.
  const std::string build = fmt::format(
      R"(["B1","1.0","",["games/g/macos/builds/B1/manifest.json.zst",10,"{}"],100,50,"r"])",
      kHashLower);
  const auto nine =
      open<ChannelDoc>(fmt::format(R"([1,"g","live",7,"t",{},true,["m",null],null])", build));
  ASSERT_TRUE(nine) << nine.error().message();
  const auto object = open<ChannelDoc>(channel_json());
  ASSERT_TRUE(object);
  // The array carries the lower-case hash and the object the upper-case one, so equality also
  // shows that hashes compare by value.
  EXPECT_EQ(nine->build, object->build);
  EXPECT_EQ(nine->maintenance, (Maintenance{"m", std::nullopt}));

  // Only the last two elements, maintenance and notice, may be left off. Seven elements are
  // therefore enough, while six lack `required` and fail.
  const auto seven = open<ChannelDoc>(fmt::format(R"([1,"g","live",7,"t",{},true])", build));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->maintenance, std::nullopt);
  EXPECT_EQ(seven->notice, std::nullopt);

  // The message names the full count of 9, not the minimum of 7, and the column is that of the
  // closing bracket, which is the payload's length.
  const std::string six = fmt::format(R"([1,"g","live",7,"t",{}])", build);
  EXPECT_EQ(failure<ChannelDoc>(six),
            "signed document payload: invalid length 6, expected struct ChannelDoc with 9 "
            "elements at line 1 column " +
                std::to_string(six.size()));
}

TEST(ChannelValidate, ChecksSchemaThenRequestThenBuildIdThenManifestPath) {
  ChannelDoc good;
  good.schema = 1;
  good.game_id = "g";
  good.channel = "live";
  good.build.build_id = "B1";
  good.build.manifest.path = "games/g/macos/builds/B1/manifest.json.zst";
  EXPECT_TRUE(good.validate("g", "macos", "live"));

  struct Row {
    const char* name;
    ChannelDoc doc;
    error::Kind kind;
    std::string text;
  };
  // Each row starts from a fresh copy of the valid document, so it is wrong only in what its own
  // change sets.
  auto with = [&](auto change) {
    ChannelDoc d = good;
    change(d);
    return d;
  };
  // Rows with several faults fix the order of the checks: the error must be the one for the
  // earliest check. A wrong schema thus wins over a wrong game, and a bad build id over a bad
  // path. Asking for another game or channel is a Verification error, the other rows are Invalid.
  const Row rows[] = {
      {"schema first, though all else is wrong too", with([](ChannelDoc& d) {
         d.schema = 2;
         d.game_id = "x";
         d.build.build_id = "bad id";
       }),
       error::Kind::Invalid, "channel schema 2 is not supported; update the launcher"},
      {"channel differs in case", with([](ChannelDoc& d) { d.channel = "Live"; }),
       error::Kind::Verification, "document is for g/Live but g/live was requested"},
      {"other game", with([](ChannelDoc& d) { d.game_id = "h"; }), error::Kind::Verification,
       "document is for h/live but g/live was requested"},
      {"build id before manifest path", with([](ChannelDoc& d) {
         d.build.build_id = "B 1";
         d.build.manifest.path = "elsewhere";
       }),
       error::Kind::Invalid, "build id 'B 1' must be 1-64 chars of A-Z, a-z, 0-9, '.', '_' or '-'"},
      {"another platform's manifest", with([](ChannelDoc& d) {
         d.build.manifest.path = "games/g/windows/builds/B1/manifest.json.zst";
       }),
       error::Kind::Invalid, "channel points at an unexpected manifest path"},
      {"leading slash", with([](ChannelDoc& d) {
         d.build.manifest.path = "/games/g/macos/builds/B1/manifest.json.zst";
       }),
       error::Kind::Invalid, "channel points at an unexpected manifest path"},
  };
  for (const Row& row : rows) {
    const Status got = row.doc.validate("g", "macos", "live");
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().kind(), row.kind) << row.name;
    const std::string text = row.kind == error::Kind::Invalid
                                 ? got.error().as<error::Invalid>()->text
                                 : got.error().as<error::Verification>()->text;
    EXPECT_EQ(text, row.text) << row.name;
  }
}

// Uses kHashUpper while being initialised, so it must stay below it in this file. The three
// entries cover a full object, an object with a null manifest and a five-element array that stops
// before markdown and manifest.
const std::string kHistory = fmt::format(
    R"({{"schema":3,"gameId":"g","channel":"live","entries":[)"
    R"({{"buildId":"B2","version":"2.0","title":"Two","date":"d2","required":true,"markdown":"# notes",)"
    R"("manifest":{{"path":"p2","size":20,"hash":"{}"}}}},)"
    R"({{"buildId":"B1","version":"1.0","title":"One","date":"d1","required":false,"manifest":null}},)"
    R"(["B0","0.9","Zero","d0",false])"
    R"(]}})",
    kHashUpper);

TEST_F(Documents, HistoryReadsEntriesWithDefaultsAndBuildRefs) {
  const auto doc = open<HistoryDoc>(kHistory);
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->entries.size(), 3u);
  EXPECT_EQ(doc->entries[1].markdown, "");
  EXPECT_EQ(doc->entries[1].manifest, std::nullopt);
  EXPECT_EQ(doc->entries[1].build_ref(), std::nullopt);
  EXPECT_EQ(doc->entries[2].build_ref(), std::nullopt);

  // A reference to a build exists only where the entry has a manifest. The entry knows no sizes,
  // so both become 0, and its date "d2" serves as the release date.
  const auto build = doc->entries[0].build_ref();
  ASSERT_TRUE(build);
  EXPECT_EQ(*build, (ChannelBuild{"B2", "2.0", "Two", *doc->entries[0].manifest, 0, 0, "d2"}));

  const auto empty = open<HistoryDoc>(R"({"schema":1,"gameId":"g","channel":"c","entries":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(failure<HistoryDoc>(R"({"schema":1,"gameId":"g","channel":"c"})"),
            "signed document payload: missing field `entries` at line 1 column 39");
}

// The output is normalised rather than a copy of the input: the array entry comes out as an
// object, an absent manifest is left out, an empty markdown is still written, and the hash turns
// lower case.
TEST_F(Documents, HistoryIsWrittenForThePagesInDeclarationOrder) {
  const auto doc = open<HistoryDoc>(kHistory);
  ASSERT_TRUE(doc);
  json::Writer w;
  write_json(w, *doc);
  EXPECT_EQ(
      w.text(),
      R"({"schema":3,"gameId":"g","channel":"live","entries":[)"
      R"({"buildId":"B2","version":"2.0","title":"Two","date":"d2","required":true,"markdown":"# notes",)"
      R"("manifest":{"path":"p2","size":20,"hash":")" +
          kHashLower +
          R"("}},)"
          R"({"buildId":"B1","version":"1.0","title":"One","date":"d1","required":false,"markdown":""},)"
          R"({"buildId":"B0","version":"0.9","title":"Zero","date":"d0","required":false,"markdown":""}]})");
}

TEST_F(Documents, NewsItemsTakeTheirDefaultsAndOneBadItemFailsTheDocument) {
  // The first item lists its keys in another order than the array form uses, which shows that
  // objects are matched by name. The third is positional: id, tag, title, summary, date.
  const auto doc = open<NewsDoc>(
      R"({"schema":1,"gameId":"g","updatedAt":"u","items":[)"
      R"({"id":"a","title":"A","date":"d","image":"i.png","url":"https://x","pinned":true,"startsAt":"s","endsAt":"e","tag":"t","summary":"S"},)"
      R"({"id":"b","title":"B","date":"d"},)"
      R"(["c","t","C","s","d"])"
      R"(]})");
  ASSERT_TRUE(doc) << doc.error().message();
  ASSERT_EQ(doc->items.size(), 3u);
  EXPECT_EQ(doc->items[0],
            (NewsItem{"a", "t", "A", "S", "d", "i.png", "https://x", true, "s", "e"}));
  EXPECT_EQ(doc->items[1], (NewsItem{"b", "", "B", "", "d", {}, {}, false, {}, {}}));
  EXPECT_EQ(doc->items[2], (NewsItem{"c", "t", "C", "s", "d", {}, {}, false, {}, {}}));

  // The first item is valid, yet nothing of the document is returned. Column 105 is the closing
  // brace of the second item, the one without a title.
  EXPECT_EQ(failure<NewsDoc>(R"({"schema":1,"gameId":"g","updatedAt":"u","items":[)"
                             R"({"id":"b","title":"B","date":"d"},{"id":"c","date":"d"}]})"),
            "signed document payload: missing field `title` at line 1 column 105");
}

TEST_F(Documents, LauncherContentReadsFromAnyObjectOrAnArrayPrefix) {
  const auto empty = open<LauncherContent>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LauncherContent{});

  // The key "b" appears twice in links and the later value "3" wins, unlike a repeated field of
  // the document itself, which is an error.
  const auto full_object = open<LauncherContent>(
      R"({"schema":2,"gameId":"g","updatedAt":"u","name":"N","studio":"S","tagline":"T",)"
      R"("hideStudio":true,"hideTagline":true,"keyArt":"k","keyArtFocus":"top","logo":"l",)"
      R"("railIcon":"r","setupArt":"s","welcomeTitle":"W","welcomeBody":"B","accent":"#000000",)"
      R"("links":{"b":"2","a":"1","b":"3"}})");
  ASSERT_TRUE(full_object) << full_object.error().message();
  EXPECT_EQ(full_object->links, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
  const auto full_array = open<LauncherContent>(
      R"([2,"g","u","N","S","T",true,true,"k","top","l","r","s","W","B","#000000",{"a":"1","b":"3"}])");
  ASSERT_TRUE(full_array) << full_array.error().message();
  EXPECT_EQ(*full_array, *full_object);

  // Every field has a default, so an array may stop early; the fields past its end keep theirs.
  const auto five = open<LauncherContent>(R"([2,"g","u","N","S"])");
  ASSERT_TRUE(five);
  LauncherContent expected;
  expected.schema = 2;
  expected.game_id = "g";
  expected.updated_at = "u";
  expected.name = "N";
  expected.studio = "S";
  EXPECT_EQ(*five, expected);

  // Null is accepted for these optional fields only; for a plain string such as name it is a type
  // error, as the next test shows.
  const auto nulls = open<LauncherContent>(R"({"keyArt":null,"accent":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, LauncherContent{});
}

TEST_F(Documents, LauncherContentFailsOnlyForWrongTypesAndDoubledKeys) {
  // A wrong value is reported at its last character: in the first row null ends at column 12. A
  // doubled field is reported where its second key ends, column 18, before its value is read.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"logo":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"links":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({"schema":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
  };
  for (const auto& [payload, text] : rows) {
    EXPECT_EQ(failure<LauncherContent>(payload), std::string("signed document payload: ") + text);
  }
}

TEST(HexColour, IsHashAndSixHexDigits) {
  for (const char* ok : {"#1A2b3C", "#000000", "#ffffff"})
    EXPECT_TRUE(is_hex_colour(ok)) << ok;
  // The last text has seven characters but eight bytes, and two of those bytes are no hex digits.
  // "#12345G" has the right length and fails on its digit alone.
  for (const char* bad : {"#abc", "1A2B3C", "#1A2B3CD", "#12345G", "", "#", "#12345\xC3\xA9"}) {
    EXPECT_FALSE(is_hex_colour(bad)) << bad;
  }
}

TEST(SanitizedContent, DropsWhatTheLauncherMustNotUseAndIsIdempotent) {
  const std::string media = "resource/g/media/" + std::string(64, 'e') + ".webp";
  LauncherContent c;
  c.name = "Name";
  c.welcome_body = "Body";
  c.key_art = media;
  // Media must be a path under the requested game's own folder. These three fail in turn for being
  // a web address, for naming game h, and for the ending .bmp.
  c.logo = "https://example.org/logo.png";
  c.rail_icon = "resource/h/media/" + std::string(64, 'e') + ".webp";
  c.setup_art = "resource/g/media/" + std::string(64, 'e') + ".bmp";
  c.links = {{"Discord", "https://d"}, {"youtube", "https://y"},   {"website", "ftp://w"},
             {"terms", "http://"},     {"support", "https://s/x"}, {"status", "http:/"}};
  c.accent = "#1A2b3C";
  c.key_art_focus = "left top";

  const LauncherContent s = c.sanitized("g");
  EXPECT_EQ(s.key_art, media);
  EXPECT_EQ(s.logo, std::nullopt);
  EXPECT_EQ(s.rail_icon, std::nullopt);
  EXPECT_EQ(s.setup_art, std::nullopt);
  EXPECT_EQ(s.links,
            (std::map<std::string, std::string>{{"support", "https://s/x"}, {"terms", "http://"}}));
  EXPECT_EQ(s.accent, "#1A2b3C");
  EXPECT_EQ(s.key_art_focus, "left top");
  EXPECT_EQ(s.name, "Name");
  EXPECT_EQ(s.welcome_body, "Body");
  // Sanitizing a second time must change nothing, so content that has already been through it can
  // go through again.
  EXPECT_EQ(s.sanitized("g"), s);

  for (const char* accent : {"#abc", "1A2B3C", "#1A2B3CD", "#12345G"}) {
    LauncherContent a;
    a.accent = accent;
    EXPECT_EQ(std::move(a).sanitized("g").accent, std::nullopt) << accent;
  }
  // Word order and case matter: "left top" is kept above, while "top left" and "Left" are dropped.
  for (const char* focus : {"top left", "Left", "centre", "middle"}) {
    LauncherContent f;
    f.key_art_focus = focus;
    EXPECT_EQ(std::move(f).sanitized("g").key_art_focus, std::nullopt) << focus;
  }
  // Walks the list itself, so a focus added to it is covered without a new row.
  for (const std::string_view focus : kKeyArtFocuses) {
    LauncherContent f;
    f.key_art_focus = std::string(focus);
    EXPECT_EQ(std::move(f).sanitized("g").key_art_focus, focus);
  }
}

}  // namespace
}  // namespace orvel_core::model
