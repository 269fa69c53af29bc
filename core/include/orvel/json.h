// JSON: one strict pull reader with positions, a table-driven record decoder on top of it, a
// generic value type and one writer.
//
// Every document the system reads (build manifests, signed payloads, install state, settings, the
// launcher configuration, command arguments) goes through `from_json<T>`; the reader's messages
// and positions are fixed texts ("missing field `chunks` at line 1 column 7") that each document
// decoder wraps in its own error ("JSON: {}", "signed document payload: {}").
//
// Reading a type:
//   - scalars, `std::string`, `std::vector<T>`, `std::map<std::string, T>` (a name given twice
//   keeps
//     the last value), `std::optional<T>` (null or absent: none), `Hash32`, `Value` are built in;
//   - a record declares its name and its fields once, in declaration order:
//       template <> struct json::Record<Launch> {
//         static constexpr std::string_view name = "Launch";
//         static constexpr auto fields = std::make_tuple(json::field("exe", &Launch::exe),
//                                                         json::defaulted("args", &Launch::args));
//       };
//     and is then read from a JSON object (keys in any order, unknown keys skipped, duplicates
//     refused) or from a JSON array of its fields in declaration order. A defaulted field that is
//     absent keeps the value the record's default constructor gave it; declare `std::optional`
//     fields as defaulted.
//   - any other type may specialize `json::Decode<T>` with `static bool read(Reader&, T&)` and
//     use the `Reader` primitives; its own check errors go through `Reader::fail_here`.
//
// Nesting is limited to 128 levels ("recursion limit exceeded"): a hostile document can never
// exhaust the stack.
//
// Concurrency: free functions are safe from any thread; a `Reader` or `Writer` belongs to one
// thread at a time.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvel/hash.h"

namespace orvel_core::json {

// ---------------------------------------------------------------------------------------------
// Fixed texts

// The reader's syntax errors; `syntax_text` gives each one's message.
enum class Syntax : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterInString,
  KeyMustBeAString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};
std::string_view syntax_text(Syntax s);

// Templates of the reader's other messages.
namespace texts {
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kInvalidLength =
    "invalid length {}, expected struct {} with {} elements";
inline constexpr std::string_view kStruct = "struct {}";
inline constexpr std::string_view kAtPosition = "{} at line {} column {}";
}  // namespace texts

// The deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxDepth = 128;

// ---------------------------------------------------------------------------------------------
// Generic values

class Value;
using Array = std::vector<Value>;
// Keys in ascending byte order; written in that order.
using Object = std::map<std::string, Value, std::less<>>;

// null, boolean, number (unsigned integer, negative integer, or floating point), string, array or
// object. Negative integers alone are kept as `std::int64_t`; other integers as `std::uint64_t`.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  Value(bool b) : v_(b) {}  // NOLINT(google-explicit-constructor)
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
      Value(I i) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  // A non-finite number becomes null (JSON has no such numbers).
  Value(double d);                                   // NOLINT(google-explicit-constructor)
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT(google-explicit-constructor)
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT(google-explicit-constructor)
  Value(Array a) : v_(std::move(a)) {}               // NOLINT(google-explicit-constructor)
  Value(Object o) : v_(std::move(o)) {}              // NOLINT(google-explicit-constructor)

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&v_);
  }
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

// The reader's words for a value found where another was expected: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);

// A finite double as its shortest round-trip text: "1.0", "12.34", "0.001", "1e300", "1.5e-7";
// "null" for a non-finite value (as the writer writes it).
std::string format_float(double d);

// The text in double quotes with backslash escapes (\" \\ \n \r \t \0, other control characters as
// \u{1b}), as reader messages and debug forms show texts.
std::string debug_string(std::string_view s);

// ---------------------------------------------------------------------------------------------
// The reader

// What a reader expected, for its type errors: a word such as "a string" or "u32", or a record's
// name shown as "struct {name}".
struct Expected {
  std::string_view text;
  bool record = false;
  std::string display() const;
};

// A strict pull reader over one JSON text. Each method reads or inspects at the current place
// and returns false after a failure; the first failure is kept (`message`) and the reader must not
// be used further. Failures carry the line and column where the reader stopped; custom failures
// get theirs when they leave the innermost value being read (see `close`).
class Reader {
 public:
  // `positions` false: messages carry no " at line … column …" (values that never were text).
  explicit Reader(std::string_view text, bool positions = true);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next byte after white space (which is consumed), or -1 at the end.
  int peek();
  // Only white space may follow the document's value; else "trailing characters".
  bool finish();

  // Scalars. A JSON value of another kind fails with "invalid type: {found}, expected {what}",
  // positioned after a scalar found and before an array or object found.
  bool read_str(std::string_view& out, Expected what = {"a string"});  // valid until next read
  bool read_string(std::string& out, Expected what = {"a string"});
  bool read_bool(bool& out);
  // Integers out of the type's range fail with "invalid value: integer `{}`, expected u32".
  bool read_u32(std::uint32_t& out);
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  // Any JSON number.
  bool read_f64(double& out);
  // A null is consumed and `was_null` set; anything else is left unread.
  bool read_null_if_present(bool& was_null);
  // Any value, kept (object keys sorted, a name given twice keeps the last value).
  bool read_value(Value& out);
  // Any value, checked by the same rules and dropped.
  bool skip_value();

  // Containers. `begin_array`/`begin_object` fail with a type error on any other value;
  // `begin_record` accepts both and returns '[' or '{', 0 on failure.
  bool begin_array(Expected what);
  bool begin_object(Expected what);
  int begin_record(Expected what);
  // 1: an element follows; 0: the array ends (the "]" is left for `end_array`); -1: failure.
  int next_element(bool& first);
  // 1: a key was read into `key` (valid until the next read); 0: the object ends; -1: failure.
  int next_key(bool& first, std::string_view& key);
  bool colon();
  bool end_array();
  bool end_object();

  // Custom failures: `fail` makes one without a position; `close` gives it the position of a
  // container that ends here (white space skipped, the matching bracket consumed when it is next,
  // then the current place) and always returns false. A failure that already has a position keeps
  // it. `fail_here` positions at the current place at once (a scalar's own check).
  bool fail(std::string message);
  bool close(char bracket);
  bool fail_here(std::string message);

  bool failed() const { return failed_; }
  // The failure's message, with " at line {} column {}" when it has a position.
  std::string message() const;

 private:
  struct Number {
    enum Kind { U64, I64, F64 } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  bool syntax(Syntax s, const char* at);
  bool error(Syntax s) { return syntax(s, cur_); }
  bool peek_error(Syntax s) { return syntax(s, cur_ == end_ ? cur_ : cur_ + 1); }
  void position_at(const char* at);
  bool ident(std::string_view rest);
  bool parse_number(Number& out);
  bool parse_string(std::string_view& out);
  bool parse_escape();
  bool parse_unicode_escape();
  bool hex4(std::uint16_t& out);
  bool type_error(Expected what);
  bool scalar(int c, Value& out);
  bool any(Value* out);
  bool enter();
  void leave() { ++depth_left_; }
  static Value number_value(const Number& n);
  bool number_out_of_type(const Number& n, std::string_view what);

  const char* begin_;
  const char* cur_;
  const char* end_;
  int depth_left_ = kMaxDepth;
  bool positions_;
  std::string scratch_;
  bool failed_ = false;
  bool positioned_ = false;
  std::string error_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Typed reading

template <class T>
struct Decode;  // specialize with `static bool read(Reader&, T&)`

template <class T>
struct Record;  // specialize with `name` and `fields` (see the top of this file)

template <class Owner, class M>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  std::string_view key;
  M Owner::*member;
  bool required;
  bool omit_when_none = false;  // writing: an empty optional leaves its key out
};

// A field that must be present.
template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member) {
  return {key, member, true};
}
// A field that keeps its default when absent (object form) or left off the end (array form).
// An empty optional is written as null.
template <class Owner, class M>
constexpr Field<Owner, M> defaulted(std::string_view key, M Owner::*member) {
  return {key, member, false};
}
// An optional field read like `defaulted` whose key is left out of the written form when empty.
template <class Owner, class M>
constexpr Field<Owner, std::optional<M>> omitted_when_none(std::string_view key,
                                                           std::optional<M> Owner::*member) {
  return {key, member, false, true};
}

template <class T>
concept IsRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

template <>
struct Decode<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
};
template <>
struct Decode<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
};
template <>
struct Decode<std::uint32_t> {
  static bool read(Reader& r, std::uint32_t& out) { return r.read_u32(out); }
};
template <>
struct Decode<std::uint64_t> {
  static bool read(Reader& r, std::uint64_t& out) { return r.read_u64(out); }
};
template <>
struct Decode<std::int64_t> {
  static bool read(Reader& r, std::int64_t& out) { return r.read_i64(out); }
};
template <>
struct Decode<double> {
  static bool read(Reader& r, double& out) { return r.read_f64(out); }
};
template <>
struct Decode<Value> {
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
};
// 64 hexadecimal digits of either case; anything else fails with the display text of
// `Error::invalid("bad hash '{}'")`, positioned after the string.
template <>
struct Decode<Hash32> {
  static bool read(Reader& r, Hash32& out);
};

template <class T>
struct Decode<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    bool was_null = false;
    if (!r.read_null_if_present(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return Decode<T>::read(r, out.emplace());
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    if (!r.begin_array({"a sequence"})) return false;
    out.clear();
    bool first = true;
    for (;;) {
      const int e = r.next_element(first);
      if (e < 0) return false;
      if (e == 0) break;
      if (!Decode<T>::read(r, out.emplace_back())) return r.close(']');
    }
    return r.end_array();
  }
};

template <class T, class Compare>
struct Decode<std::map<std::string, T, Compare>> {
  static bool read(Reader& r, std::map<std::string, T, Compare>& out) {
    if (!r.begin_object({"a map"})) return false;
    out.clear();
    bool first = true;
    for (;;) {
      std::string_view key_view;
      const int k = r.next_key(first, key_view);
      if (k < 0) return false;
      if (k == 0) break;
      std::string key(key_view);
      if (!r.colon()) return false;
      T value{};
      if (!Decode<T>::read(r, value)) return r.close('}');
      out.insert_or_assign(std::move(key), std::move(value));
    }
    return r.end_object();
  }
};

namespace detail {

template <class T>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <class T, std::size_t I>
bool read_field(Reader& r, T& out) {
  constexpr auto f = std::get<I>(Record<T>::fields);
  using M = typename decltype(f)::member_type;
  return Decode<M>::read(r, out.*(f.member));
}

template <class T, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
  return std::array<bool (*)(Reader&, T&), sizeof...(I)>{&read_field<T, I>...};
}
template <class T, std::size_t... I>
constexpr auto field_keys(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<T>::fields).key...};
}
template <class T, std::size_t... I>
constexpr std::uint64_t required_mask(std::index_sequence<I...>) {
  return ((std::get<I>(Record<T>::fields).required ? std::uint64_t{1} << I : 0) | ... | 0);
}

// The record's failures that name it.
bool duplicate_field(Reader& r, std::string_view key);
bool missing_field(Reader& r, std::string_view key);
bool invalid_length(Reader& r, std::size_t index, std::string_view name, std::size_t count);

template <class T>
bool read_record(Reader& r, T& out) {
  using Indices = std::make_index_sequence<kFieldCount<T>>;
  constexpr std::size_t n = kFieldCount<T>;
  static_assert(n > 0 && n <= 64, "a record has 1 to 64 fields");
  static constexpr auto readers = field_readers<T>(Indices{});
  static constexpr auto keys = field_keys<T>(Indices{});
  constexpr std::uint64_t required = required_mask<T>(Indices{});
  constexpr std::string_view name = Record<T>::name;

  const int form = r.begin_record({name, true});
  if (form == 0) return false;
  bool first = true;
  if (form == '[') {
    for (std::size_t i = 0; i < n; ++i) {
      const int e = r.next_element(first);
      if (e < 0) return false;
      if (e == 0) {
        const std::uint64_t missing = required & (~std::uint64_t{0} << i);
        if (missing != 0) {
          invalid_length(r, static_cast<std::size_t>(std::countr_zero(missing)), name, n);
          return r.close(']');
        }
        break;
      }
      if (!readers[i](r, out)) return r.close(']');
    }
    return r.end_array();
  }
  std::uint64_t seen = 0;
  for (;;) {
    std::string_view key;
    const int k = r.next_key(first, key);
    if (k < 0) return false;
    if (k == 0) break;
    std::size_t index = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (keys[i] == key) {
        index = i;
        break;
      }
    }
    if (index < n && (seen >> index & 1) != 0) {
      duplicate_field(r, keys[index]);
      return r.close('}');
    }
    if (!r.colon()) return false;
    if (index == n) {
      if (!r.skip_value()) return false;
      continue;
    }
    seen |= std::uint64_t{1} << index;
    if (!readers[index](r, out)) return r.close('}');
  }
  const std::uint64_t missing = required & ~seen;
  if (missing != 0) {
    missing_field(r, keys[static_cast<std::size_t>(std::countr_zero(missing))]);
    return r.close('}');
  }
  return r.end_object();
}

}  // namespace detail

template <IsRecord T>
struct Decode<T> {
  static bool read(Reader& r, T& out) { return detail::read_record(r, out); }
};

// One JSON document as a `T`: exactly one value, then only white space. On failure, the reader's
// message with its position ("missing field `chunks` at line 1 column 7").
template <class T>
std::expected<T, std::string> from_json(std::string_view text) {
  Reader r(text);
  T out{};
  if (!Decode<T>::read(r, out) || !r.finish()) return std::unexpected(r.message());
  return out;
}

// ---------------------------------------------------------------------------------------------
// The writer

enum class Style {
  Compact,  // no white space at all
  Pretty,   // two-space indent, one member per line, "key": value, "{}"/"[]" when empty
};

// Builds one JSON text. The caller writes a well-formed sequence: inside an object each value is
// preceded by `key`. No final newline is written.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void write_null();
  void write_bool(bool b);
  void write_u64(std::uint64_t n);
  void write_i64(std::int64_t n);
  // Shortest round-trip text (`format_float`); non-finite as null.
  void write_f64(double d);
  void write_string(std::string_view s);
  void write_value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  template <class I>
  void write_integer(I n);
  void before_value();
  void separator();
  void escape(std::string_view s);
  void newline_indent(std::size_t depth);

  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  std::string out_;
};

// A value as JSON text.
std::string to_text(const Value& v, Style style = Style::Compact);

// ---------------------------------------------------------------------------------------------
// Typed writing: the same record tables write a record key by key in declaration order.

template <class T>
struct Encode;  // specialize with `static void write(Writer&, const T&)`

template <>
struct Encode<std::string> {
  static void write(Writer& w, const std::string& v) { w.write_string(v); }
};
template <>
struct Encode<bool> {
  static void write(Writer& w, bool v) { w.write_bool(v); }
};
template <>
struct Encode<std::uint32_t> {
  static void write(Writer& w, std::uint32_t v) { w.write_u64(v); }
};
template <>
struct Encode<std::uint64_t> {
  static void write(Writer& w, std::uint64_t v) { w.write_u64(v); }
};
template <>
struct Encode<std::int64_t> {
  static void write(Writer& w, std::int64_t v) { w.write_i64(v); }
};
template <>
struct Encode<double> {
  static void write(Writer& w, double v) { w.write_f64(v); }
};
template <>
struct Encode<Value> {
  static void write(Writer& w, const Value& v) { w.write_value(v); }
};
// The 64 lowercase hexadecimal digits.
template <>
struct Encode<Hash32> {
  static void write(Writer& w, const Hash32& v) { w.write_string(v.to_string()); }
};
template <class T>
struct Encode<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Encode<T>::write(w, *v);
    } else {
      w.write_null();
    }
  }
};
template <class T>
struct Encode<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v)
      Encode<T>::write(w, e);
    w.end_array();
  }
};
template <class T, class Compare>
struct Encode<std::map<std::string, T, Compare>> {
  static void write(Writer& w, const std::map<std::string, T, Compare>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Encode<T>::write(w, e);
    }
    w.end_object();
  }
};

namespace detail {
template <class T, std::size_t... I>
void write_record(Writer& w, const T& v, std::index_sequence<I...>) {
  w.begin_object();
  (
      [&] {
        constexpr auto f = std::get<I>(Record<T>::fields);
        using M = typename decltype(f)::member_type;
        const M& m = v.*(f.member);
        if constexpr (f.omit_when_none) {
          if (!m) return;
        }
        w.key(f.key);
        Encode<M>::write(w, m);
      }(),
      ...);
  w.end_object();
}
}  // namespace detail

template <IsRecord T>
struct Encode<T> {
  static void write(Writer& w, const T& v) {
    detail::write_record(w, v, std::make_index_sequence<detail::kFieldCount<T>>{});
  }
};

// `v` as JSON text, records as objects with their keys in declaration order.
template <class T>
std::string to_json(const T& v, Style style = Style::Compact) {
  Writer w(style);
  Encode<T>::write(w, v);
  return w.take();
}

// Reads a `T` from a value (command arguments). Messages carry no position.
template <class T>
std::expected<T, std::string> from_value(const Value& v) {
  const std::string text = to_text(v);
  Reader r(text, false);
  T out{};
  if (!Decode<T>::read(r, out) || !r.finish()) return std::unexpected(r.message());
  return out;
}

}  // namespace orvel_core::json
