/*
 * Checks the JSON reader, the value tree and the writer against exact texts, so the wording and
 * position of an error are part of what callers may rely on. Three small structs are described by
 * Record specialisations, and the tests push them through from_json, from_value and to_json. Most
 * tests are tables of an input and its expected text, run in a loop that names the failing row.
 * The later tests write values, read them back and compare, so a change on one side that the other
 * cannot follow shows up here.
 */
#include "orvel/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvel_core::json {

// Has two required fields and two with defaults, so one type covers missing fields, short arrays
// and untouched defaults. flag starts as true so that a default kept by the reader differs from a
// zeroed bool.
struct Point {
  std::uint32_t x = 0;
  std::string name;
  std::vector<std::uint64_t> tags;
  bool flag = true;
};
template <>
struct Record<Point> {
  // This text appears in messages such as "expected struct Point", so changing it breaks the
  // expected errors below.
  static constexpr std::string_view name = "Point";
  // The tuple order is the element order when a record is read from an array, and also the order
  // in which fields are written. field() makes a missing entry an error, while defaulted() leaves
  // the member's initial value in place.
  static constexpr auto fields =
      std::make_tuple(field("x", &Point::x), field("name", &Point::name),
                      defaulted("tags", &Point::tags), defaulted("flag", &Point::flag));
};

// Covers nesting: a required record, an optional one, a string map and an optional hash whose text
// can be refused.
struct Outer {
  Point point;
  std::optional<Point> extra;
  std::map<std::string, std::string> links;
  std::optional<Hash32> digest;
};
template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  // Only point is required, so {} fails on it, while an array holding just point and extra is
  // complete.
  static constexpr auto fields =
      std::make_tuple(field("point", &Outer::point), defaulted("extra", &Outer::extra),
                      defaulted("links", &Outer::links), defaulted("digest", &Outer::digest));
};

// Two optionals of the same type that differ only in how an empty one is written.
struct Sparse {
  std::optional<std::string> kept;
  std::optional<std::string> dropped;
};
template <>
struct Record<Sparse> {
  static constexpr std::string_view name = "Sparse";
  // An empty kept is written as null. An empty dropped leaves out its key as well.
  static constexpr auto fields = std::make_tuple(defaulted("kept", &Sparse::kept),
                                                 omitted_when_none("dropped", &Sparse::dropped));
};

namespace {

// Reduces a read to one string: the error text, or "<ok>" on success. That lets a table mix inputs
// that must fail with inputs that must pass. "<ok>" cannot be mistaken for one of the expected
// messages.
template <class T>
std::string error_of(std::string_view text) {
  const auto r = from_json<T>(text);
  if (r) return "<ok>";
  return r.error();
}

// The views point at string literals, which outlive the loops. A row built from a temporary
// std::string would dangle.
struct Case {
  std::string_view input;
  std::string_view message;
};

TEST(JsonReader, SyntaxErrorsCarryTheirTextAndPosition) {
  // Lines and columns count from 1, and columns count bytes. An unexpected byte is reported at its
  // own place: in {"a" 1} the 1 is byte 6. At the end of input the column is the number of bytes
  // read on that line, so an empty text gives column 0. Bad UTF-8 is reported at the closing
  // quote, not at the bad byte: a lone 0xFF in column 2 gives column 3, and a three-byte encoded
  // surrogate gives column 5.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"trUe", "expected ident at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e99999999999", "number out of range at line 1 column 15"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\" x", "invalid unicode code point at line 1 column 5"},
      {"\"a\x01b\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
  };
  // The input is printed with a mismatch because every row shares this one assertion.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Value>(c.input), c.message) << "input: " << c.input;
  }
}

TEST(JsonReader, ValidStringsDecodeEscapesAndSurrogatePairs) {
  const auto v = from_json<Value>(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "é"])");
  ASSERT_TRUE(v) << v.error();
  const Array& a = *v->get<Array>();
  EXPECT_EQ(*a[0].get<std::string>(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(*a[1].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(*a[2].get<std::string>(), "\xC3\xA9");
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // Integers stay exact as long as 64 bits can hold them. 2^64 - 1 is still a uint64 and -2^63
  // still an int64, but one step beyond either becomes a double. An exponent makes a double even
  // for a whole number such as 1E2.
  const auto v = from_json<Value>(
      "[0, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
      "-9223372036854775809, -0, 2.5, 1E2, 1e-400, -1e-400]");
  ASSERT_TRUE(v) << v.error();
  const Array& a = *v->get<Array>();
  EXPECT_EQ(*a[0].get<std::uint64_t>(), 0u);
  EXPECT_EQ(*a[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*a[2].get<double>(), 18446744073709551616.0);
  EXPECT_EQ(*a[3].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*a[4].get<double>(), -9223372036854775809.0);
  ASSERT_NE(a[5].get<double>(), nullptr);  // "-0" is a float
  // Comparing with 0.0 would not notice a lost sign, since -0.0 == 0.0. Hence signbit, here and
  // for -1e-400.
  EXPECT_TRUE(std::signbit(*a[5].get<double>()));
  EXPECT_EQ(*a[6].get<double>(), 2.5);
  EXPECT_EQ(*a[7].get<double>(), 100.0);
  // Too small a number rounds to zero and is accepted, unlike 1e400, which is an out of range
  // error.
  EXPECT_EQ(*a[8].get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(*a[9].get<double>()));
}

TEST(JsonReader, NestingDeeperThanTheLimitFailsWithoutExhaustingTheStack) {
  // 127 open levels is the deepest nesting accepted. The 128th opening bracket is the one refused,
  // so the error column equals its position.
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(from_json<Value>(ok));
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of<Value>(deep), "recursion limit exceeded at line 1 column 128");
  // The same column as for 128 brackets shows that the reader stops at the limit, however much
  // input follows.
  const std::string hostile(100000, '[');
  EXPECT_EQ(error_of<Value>(hostile), "recursion limit exceeded at line 1 column 128");
  // Objects count towards the same limit. Each level takes the 5 bytes {"a": so 127 levels fill
  // 635 bytes and the 128th brace is byte 636.
  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i)
      s += "{\"a\":";
    return s;
  }();
  EXPECT_EQ(error_of<Value>(objects), "recursion limit exceeded at line 1 column 636");
  // Skipped values count too: the record's own level is the first.
  std::string skipped = "{\"x\":1,\"name\":\"n\",\"zz\":" + std::string(127, '[');
  EXPECT_EQ(error_of<Point>(skipped),
            "recursion limit exceeded at line 1 column " + std::to_string(skipped.size()));
  // One bracket fewer gives 1 + 126 = 127 levels, which passes, so the unknown field is skipped
  // without an error.
  EXPECT_EQ(error_of<Point>("{\"x\":1,\"name\":\"n\",\"zz\":" + std::string(126, '[') +
                            std::string(126, ']') + "}"),
            "<ok>");
}

TEST(JsonReader, RecordErrorsArePositionedWhereTheRecordStops) {
  // A missing field is only known at the closing brace, so it is reported there. A duplicate is
  // reported at the closing quote of the repeated key: in {"x":1,"x":2} that is byte 10. A scalar
  // of the wrong type is reported at its last byte, but a wrong array or object at the byte before
  // it opens, so {"x":[1]} gives column 5, the colon. Numbers are not converted between kinds: 1.0
  // is refused for a u64, and -0 counts as floating point. Unknown keys are skipped, yet their
  // syntax is still checked.
  const Case cases[] = {
      {R"({"x":1})", "missing field `name` at line 1 column 7"},
      {R"({"x":1 } )", "missing field `name` at line 1 column 8"},
      {R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
      {R"({"x":1,"name":"a","flag":true,"flag":true})",
       "duplicate field `flag` at line 1 column 36"},
      {"[1]", "invalid length 1, expected struct Point with 4 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Point with 4 elements at line 1 column 2"},
      {R"([1,"a",[],true,5])", "trailing characters at line 1 column 16"},
      {R"([1,"a",[],true,])", "trailing comma at line 1 column 16"},
      {R"([1,"a",[],true 5])", "trailing characters at line 1 column 16"},
      {R"({"x":"a","name":"b"})", "invalid type: string \"a\", expected u32 at line 1 column 8"},
      {R"({"x":5000000000})",
       "invalid value: integer `5000000000`, expected u32 at line 1 column 15"},
      {R"({"x":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"x":2.5})", "invalid type: floating point `2.5`, expected u32 at line 1 column 8"},
      {R"({"x":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 7"},
      {R"({"x":null})", "invalid type: null, expected u32 at line 1 column 9"},
      {R"({"x":[1]})", "invalid type: sequence, expected u32 at line 1 column 5"},
      {R"({"x":1,"name":"a","tags":{}})",
       "invalid type: map, expected a sequence at line 1 column 25"},
      {R"({"x":1,"name":"a","tags":[1,-2]})",
       "invalid value: integer `-2`, expected u64 at line 1 column 30"},
      {R"({"x":1,"name":"a","tags":[1.0]})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 29"},
      {R"({"x":1,"name":"a","flag":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 30"},
      {R"({"x":1,"name":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 18"},
      {"5", "invalid type: integer `5`, expected struct Point at line 1 column 1"},
      {"\"a\\nb\"", "invalid type: string \"a\\nb\", expected struct Point at line 1 column 6"},
      {R"({"x":1,"name":"a","other":[1,{"k":[]}],"tags":[]})", "<ok>"},
      {R"({"x":1,"name":"a","other":[1,}]})", "expected value at line 1 column 30"},
      {R"({"x":1,"name":"a","other":[1,]})", "trailing comma at line 1 column 30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Point>(c.input), c.message) << "input: " << c.input;
  }
}

TEST(JsonReader, NestedRecordErrorsKeepTheInnermostPosition) {
  // The position is fixed where the inner value fails and is not moved as the error passes
  // outwards. In the first row the inner brace is byte 16 and the outer one byte 17, and 16 is
  // reported. A null is fine for the optional extra but not for links, which is a plain map with a
  // default.
  const Case cases[] = {
      {R"({"point":{"x":1}})", "missing field `name` at line 1 column 16"},
      {R"({"point":[1,"a"],"extra":{"x":1} })", "missing field `name` at line 1 column 32"},
      {R"({"point":[1,"a"],"extra":5})",
       "invalid type: integer `5`, expected struct Point at line 1 column 26"},
      {R"({"point":[1,"a"],"links":null})",
       "invalid type: null, expected a map at line 1 column 29"},
      {R"({"point":[1,"a"],"links":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"point":[1,"a"],"digest":"xyz","links":{}})",
       "invalid data: bad hash 'xyz' at line 1 column 31"},
      {R"({})", "missing field `point` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<Outer>(c.input), c.message) << "input: " << c.input;
  }
}

TEST(JsonReader, RecordsReadFromObjectsOrArrays) {
  // Key order does not matter and unknown keys are skipped with all they contain. A repeated key
  // inside a map keeps the last value, so b is "3", whereas a repeated record field is an error.
  // 4294967295 is the largest value x can hold.
  const auto a = from_json<Outer>(
      R"({"comment":{"deep":[1,2,{"x":null}]},"links":{"b":"1","a":"2","b":"3"},)"
      R"("point":{"name":"n","x":4294967295},"extra":null,)"
      R"("digest":"00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->point.x, 4294967295u);
  EXPECT_EQ(a->point.name, "n");
  EXPECT_TRUE(a->point.flag);
  EXPECT_FALSE(a->extra);
  EXPECT_EQ(a->links, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  ASSERT_TRUE(a->digest);
  // Hex digits are read in either case and written in lower case.
  EXPECT_EQ(a->digest->to_string(),
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

  // Both levels are read by position. The second Point ends after its required fields, so its flag
  // stays true, and the outer array ends before links and digest.
  const auto b = from_json<Outer>(R"([[7,"m",[1,2],false],[8,"k"]])");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->point.x, 7u);
  EXPECT_EQ(b->point.tags, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_FALSE(b->point.flag);
  ASSERT_TRUE(b->extra);
  EXPECT_EQ(b->extra->x, 8u);
  EXPECT_TRUE(b->extra->flag);
  EXPECT_TRUE(b->links.empty());
}

TEST(JsonReader, HashAcceptsExactlySixtyFourHexDigits) {
  const std::string ok(64, 'a');
  EXPECT_TRUE(from_json<Hash32>("\"" + ok + "\""));
  // One digit short, one too many, and the right length with a character that is not hex. The
  // error column is the text plus its two quotes, so 63 digits give column 65.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), ok.substr(1) + "g"}) {
    EXPECT_EQ(
        error_of<Hash32>("\"" + bad + "\""),
        "invalid data: bad hash '" + bad + "' at line 1 column " + std::to_string(bad.size() + 2));
  }
  EXPECT_EQ(error_of<Hash32>("7"),
            "invalid type: integer `7`, expected a string at line 1 column 1");
}

TEST(JsonValue, ObjectKeysAreSortedByBytesAndTheLastDuplicateWins) {
  // Byte order puts B (0x42) before a (0x61), and é, which starts with 0xC3, last. The value kinds
  // must survive as well: -0 comes out as -0.0, and 2^64 as a double.
  const auto v = from_json<Value>(
      R"({"b":1,"a":[true,null,-0,1.5,-3,18446744073709551616],"B":{},"é":"x","b":2})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_text(*v),
            R"({"B":{},"a":[true,null,-0.0,1.5,-3,1.8446744073709552e19],"b":2,"é":"x"})");
}

TEST(JsonValue, DescribeUsesTheReaderWords) {
  const std::pair<Value, std::string_view> rows[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(5), "integer `5`"},
      {Value(-5), "integer `-5`"},
      {Value(2.5), "floating point `2.5`"},
      {Value(1e300), "floating point `1e300`"},
      {Value("a\"b\\\n\t\r\x01\x7f"), "string \"a\\\"b\\\\\\n\\t\\r\\u{1}\\u{7f}\""},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& [v, text] : rows)
    EXPECT_EQ(describe(v), text);
}

TEST(JsonValue, FromValueReportsWithoutPosition) {
  // A value tree has no source text, so the messages are the reader's without the "at line" part.
  Object args{{"x", 3}, {"name", "n"}};
  const auto p = from_value<Point>(args);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->x, 3u);
  EXPECT_EQ(from_value<std::string>(Value(5)).error(),
            "invalid type: integer `5`, expected a string");
  // An integer is accepted where a double is wanted, while the reverse is refused for records
  // above.
  EXPECT_EQ(from_value<double>(Value(3)).value(), 3.0);
  EXPECT_EQ(from_value<Point>(Object{{"x", 1}}).error(), "missing field `name`");
  // A filled optional reports what its inner type expected.
  EXPECT_EQ(from_value<std::optional<std::string>>(Value(false)).error(),
            "invalid type: boolean `false`, expected a string");
}

TEST(JsonWriter, FloatsUseShortestRoundTripDigits) {
  // A whole number keeps ".0" so that it reads back as floating point and not as an integer. Plain
  // digits are used up to 1e15 and exponents from 1e16. At the small end 0.00001234 is still plain
  // and 0.000001 becomes 1e-6. Infinity and NaN have no JSON spelling and are written as null.
  const std::pair<double, std::string_view> rows[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {12.34, "12.34"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345.6, "123456789012345.6"},
      {0.001, "0.001"},
      {0.00001234, "0.00001234"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e300, "1e300"},
      {1.234e33, "1.234e33"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [d, text] : rows)
    EXPECT_EQ(format_float(d), text) << d;
}

TEST(JsonWriter, CompactAndPrettyForms) {
  // The same calls drive both styles. The caller gives no commas, colons or indentation, so the
  // writer has to work them out from the order of the calls.
  const auto build = [](Writer& w) {
    w.begin_object();
    w.key("a");
    w.write_u64(1);
    w.key("b");
    w.begin_array();
    w.end_array();
    w.key("c");
    w.begin_object();
    w.end_object();
    w.key("d");
    w.begin_array();
    w.write_i64(-1);
    w.write_string("x");
    w.begin_object();
    w.key("e");
    w.write_null();
    w.end_object();
    w.end_array();
    w.key("f");
    w.write_f64(2.0);
    w.key("g");
    w.write_bool(false);
    w.end_object();
  };
  Writer compact;
  build(compact);
  EXPECT_EQ(compact.text(), R"({"a":1,"b":[],"c":{},"d":[-1,"x",{"e":null}],"f":2.0,"g":false})");
  Writer pretty(Style::Pretty);
  build(pretty);
  // Pretty style indents by two spaces per level, and an empty array or object stays on one line.
  EXPECT_EQ(pretty.text(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    -1,\n"
            "    \"x\",\n"
            "    {\n"
            "      \"e\": null\n"
            "    }\n"
            "  ],\n"
            "  \"f\": 2.0,\n"
            "  \"g\": false\n"
            "}");
  EXPECT_EQ(to_text(Object{}, Style::Pretty), "{}");
  EXPECT_EQ(to_text(Array{}, Style::Pretty), "[]");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  Writer w;
  w.write_string(std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 15));
  EXPECT_EQ(w.text(), "\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
  Writer k;
  k.begin_object();
  // Keys need the same escaping as string values, or a quote in a key would end it early.
  k.key("a\"");
  k.write_string("");
  k.end_object();
  EXPECT_EQ(k.text(), R"({"a\"":""})");
}

TEST(JsonWriter, WrittenValuesReadBackUnchanged) {
  // Picks numbers whose written forms differ: plain integers, a fraction, both exponent
  // directions, and 2^64 - 1, which a double could not hold exactly.
  const Value v = Object{{"n", Array{Value(0), Value(-7), Value(0.1), Value(1e-7), Value(1e21),
                                     Value(std::numeric_limits<std::uint64_t>::max())}},
                         {"s", "\x01\"\\\xF0\x9F\x98\x80"}};
  for (const Style style : {Style::Compact, Style::Pretty}) {
    const auto back = from_json<Value>(to_text(v, style));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v);
  }
}

TEST(JsonRecordWriter, WritesFieldsInDeclaredOrderAndReadsBackTheSame) {
  Outer o;
  o.point = {7, "a\"b", {1, 2}, false};
  o.links = {{"z", "last"}, {"a", "first"}};
  o.digest = Hash32::from_hex(std::string(64, 'A'));
  const std::string compact = to_json(o);
  // Record fields follow the declared order, while the map inside sorts its keys, so a comes
  // before z although z was given first.
  EXPECT_EQ(compact, R"({"point":{"x":7,"name":"a\"b","tags":[1,2],"flag":false},"extra":null,)"
                     R"("links":{"a":"first","z":"last"},"digest":")" +
                         std::string(64, 'a') + R"("})");
  const auto back = from_json<Outer>(compact);
  ASSERT_TRUE(back) << back.error();
  // Outer defines no operator==, so the two records are compared through their written text.
  EXPECT_EQ(to_json(*back), compact);
  EXPECT_EQ(to_json(Point{1, "p", {}, true}, Style::Pretty), R"({
  "x": 1,
  "name": "p",
  "tags": [],
  "flag": true
})");
}

TEST(JsonRecordWriter, AnEmptyOptionalIsNullOrLeftOutAsDeclared) {
  // Empty and filled are both checked, since dropped must come back as soon as it holds a value.
  EXPECT_EQ(to_json(Sparse{}), R"({"kept":null})");
  EXPECT_EQ(to_json(Sparse{"k", "d"}), R"({"kept":"k","dropped":"d"})");
}

}  // namespace
}  // namespace orvel_core::json
