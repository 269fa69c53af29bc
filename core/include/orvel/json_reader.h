// The strict JSON pull reader with positions, and its fixed message texts.
//
// The reader's messages and positions are fixed texts ("missing field `chunks` at line 1 column
// 7") that each document decoder wraps in its own error ("JSON: {}", "signed document payload:
// {}"). Nesting is limited to 128 levels ("recursion limit exceeded"): a hostile document can
// never exhaust the stack. Types are read through the record decoder (json_record.h) rather than
// with the reader's primitives directly, except by a type's own `Decode` specialization.
//
// Concurrency: a `Reader` belongs to one thread at a time; the free functions are safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvel/json_value.h"

namespace orvel_core::json {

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
namespace text {
inline constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
inline constexpr std::string_view kInvalidValue = "invalid value: {}, expected {}";
inline constexpr std::string_view kDuplicateField = "duplicate field `{}`";
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kInvalidLength =
    "invalid length {}, expected struct {} with {} elements";
inline constexpr std::string_view kStruct = "struct {}";
inline constexpr std::string_view kAtPosition = "{} at line {} column {}";
}  // namespace text

// The deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxDepth = 128;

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

}  // namespace orvel_core::json
