/*
 * Walks JSON text with a single cursor, cur_, and fills typed values, builds a Value tree, or just
 * checks the syntax. A reader peeks at the next significant byte, picks a branch and then consumes
 * it; a mismatch goes to type_error(), which describes what was found. Failures are stored in the
 * reader while false or -1 is passed up. A container is read as begin, then next_element() or
 * next_key() plus colon() and a value until 0 comes back, then end. Strings with escapes share
 * scratch_, so a later one overwrites an earlier one.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "orvel/error.h"
#include "orvel/json_reader.h"
#include "orvel/json_record.h"

namespace orvel_core::json {

namespace {

// Indexed by the numeric value of Syntax, so the order here must match the order of the
// enumerators.
constexpr std::string_view kSyntaxTexts[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};
// Catches a text added or removed without its enumerator. Two swapped texts still pass, so the
// order has to be checked by hand.
static_assert(std::size(kSyntaxTexts) ==
              static_cast<std::size_t>(Syntax::RecursionLimitExceeded) + 1);

// Bytes inside a string: 0 plain ASCII, 1 ends the plain run ('"', '\\', control), 2 non-ASCII.
constexpr std::array<std::uint8_t, 256> kStringClass = [] {
  std::array<std::uint8_t, 256> t{};
  // Raw control bytes stop the scan so that parse_string() can reject them. 0x7F stays in class 0
  // because JSON allows it unescaped.
  for (int c = 0; c < 0x20; ++c)
    t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c)
    t[c] = 2;
  return t;
}();

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Gives -1 for anything that is not a hex digit; hex4() relies on the sign to notice a bad digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends one code point as one to four UTF-8 bytes. For 0x20AC the three-byte branch gives
// 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, that is E2 82 AC. Surrogates are not checked here;
// parse_unicode_escape() rejects or combines them first.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string_view syntax_text(Syntax s) {
  return kSyntaxTexts[static_cast<std::size_t>(s)];
}

// For a record, text is the name put into the kStruct template; otherwise it is already the full
// description.
std::string Expected::display() const {
  if (record) return fmt::format(fmt::runtime(text::kStruct), text);
  return std::string(text);
}

// Only pointers into the text are kept, so the text must outlive the reader and the views it hands
// out.
Reader::Reader(std::string_view text, bool positions)
    : begin_(text.data()),
      cur_(text.data()),
      end_(text.data() + text.size()),
      positions_(positions) {}

// ---------------------------------------------------------------------------------------------
// Failures and positions

bool Reader::syntax(Syntax s, const char* at) {
  failed_ = true;
  error_ = std::string(syntax_text(s));
  position_at(at);
  // The constant false lets a caller report and leave in one statement.
  return false;
}

void Reader::position_at(const char* at) {
  positioned_ = true;
  const std::string_view before(begin_, static_cast<std::size_t>(at - begin_));
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  line_ = 1 + static_cast<std::size_t>(std::count(begin_, begin_ + line_start, '\n'));
  column_ = before.size() - line_start;
}

// Stores a failure without a position. Clearing positioned_ is what allows close() to supply one
// later.
bool Reader::fail(std::string message) {
  failed_ = true;
  positioned_ = false;
  error_ = std::move(message);
  return false;
}

bool Reader::fail_here(std::string message) {
  fail(std::move(message));
  // Has to follow fail(), which clears positioned_.
  position_at(cur_);
  return false;
}

// Run after a failure inside a container. A failure that already has a position keeps it;
// otherwise the position is taken after the closing bracket if that comes next, or at the next
// significant byte if not. The result is false either way, so the failure keeps travelling up.
bool Reader::close(char bracket) {
  if (positioned_) return false;
  if (peek() == static_cast<unsigned char>(bracket)) ++cur_;
  position_at(cur_);
  return false;
}

// The position is added when the reader was built to report positions and this failure has one.
std::string Reader::message() const {
  if (!positions_ || !positioned_) return error_;
  return fmt::format(fmt::runtime(text::kAtPosition), error_, line_, column_);
}

// ---------------------------------------------------------------------------------------------
// Tokens

int Reader::peek() {
  // Skips whitespace for good but leaves the returned byte unread. Going through unsigned char
  // keeps a 0xFF byte at 255, distinct from the -1 that means end of input.
  while (cur_ != end_) {
    const auto c = static_cast<unsigned char>(*cur_);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++cur_;
  }
  return -1;
}

bool Reader::finish() {
  if (peek() >= 0) return peek_error(Syntax::TrailingCharacters);
  return true;
}

// Matches the rest of a literal whose first letter the caller has consumed. "nul" at the end of
// the text is an EOF error and "nulx" an ident error. What follows the literal is not examined, so
// the x of "nullx" is left for the next token check.
bool Reader::ident(std::string_view rest) {
  for (const char expected : rest) {
    if (cur_ == end_) return error(Syntax::EofWhileParsingValue);
    if (*cur_++ != expected) return error(Syntax::ExpectedIdent);
  }
  return true;
}

// At '-' or a digit. Integers that fit are kept exact; everything else is a correctly rounded
// double. "-0" is the double -0.0.
bool Reader::parse_number(Number& out) {
  // Includes the minus sign, because from_chars() below parses the sign itself.
  const char* start = cur_;
  const bool negative = *cur_ == '-';
  if (negative) ++cur_;
  if (cur_ == end_) return error(Syntax::EofWhileParsingValue);
  const char first = *cur_++;
  std::uint64_t significand = 0;
  bool overflow = false;
  bool nonzero = false;        // some digit of the significand is not 0
  // Kept so that value = 0.d… × 10^magnitude, with d the first nonzero digit: 123 gives 3 and
  // 0.001 gives -2. It later tells overflow from underflow.
  std::int64_t magnitude = 0;  // decimal exponent of the leading digit, roughly
  if (first == '0') {
    // JSON forbids leading zeros, so "01" fails here while "0", "0.5" and "0e1" go on.
    if (cur_ != end_ && is_digit(*cur_)) return peek_error(Syntax::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    magnitude = 1;
    while (cur_ != end_ && is_digit(*cur_)) {
      const auto digit = static_cast<std::uint64_t>(*cur_ - '0');
      // Tests before multiplying, since the product would wrap silently. With significand
      // 1844674407370955161, digit 5 still fits and gives 2^64-1, while digit 6 lowers the limit
      // to 1844674407370955160 and sets overflow.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      }
      if (!overflow) significand = significand * 10 + digit;
      ++magnitude;
      ++cur_;
    }
  } else {
    return error(Syntax::InvalidNumber);
  }

  // An integer too long for 64 bits takes the double path even without a point or exponent.
  bool is_float = overflow;
  if (cur_ != end_ && *cur_ == '.') {
    ++cur_;
    if (cur_ == end_) return peek_error(Syntax::EofWhileParsingValue);
    // At least one digit must follow the point, so "1." and "1.e5" are errors.
    if (!is_digit(*cur_)) return peek_error(Syntax::InvalidNumber);
    while (cur_ != end_ && is_digit(*cur_)) {
      if (*cur_ != '0') {
        nonzero = true;
      } else if (!nonzero) {
        // Each zero between the point and the first nonzero digit makes the value ten times
        // smaller.
        --magnitude;
      }
      ++cur_;
    }
    is_float = true;
  }
  if (cur_ != end_ && (*cur_ == 'e' || *cur_ == 'E')) {
    ++cur_;
    bool exp_negative = false;
    if (cur_ != end_ && (*cur_ == '+' || *cur_ == '-')) {
      exp_negative = *cur_ == '-';
      ++cur_;
    }
    if (cur_ == end_) return error(Syntax::EofWhileParsingValue);
    const char d = *cur_++;
    if (!is_digit(d)) return error(Syntax::InvalidNumber);
    std::int32_t exp = d - '0';
    while (cur_ != end_ && is_digit(*cur_)) {
      const int digit = *cur_++ - '0';
      // Stops before exp would overflow 32 bits. "1e99999999999" is an error, but "0e99999999999"
      // and "1e-99999999999" are both zero.
      if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // No double is this large or this small.
        if (nonzero && !exp_negative) return error(Syntax::NumberOutOfRange);
        // The remaining exponent digits still belong to this number and must be consumed, or the
        // next token would start in the middle of it.
        while (cur_ != end_ && is_digit(*cur_))
          ++cur_;
        out.kind = Number::F64;
        out.f = negative ? -0.0 : 0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
    // Widened to 64 bits before negating and adding. "0.001e5" has -2 + 5 = 3, matching 100 = 0.1
    // × 10^3.
    magnitude += exp_negative ? -std::int64_t{exp} : std::int64_t{exp};
    is_float = true;
  }

  if (!is_float) {
    if (!negative) {
      out.kind = Number::U64;
      out.u = significand;
    } else if (significand == 0) {
      out.kind = Number::F64;
      out.f = -0.0;
    } else if (significand <= std::uint64_t{1} << 63) {
      out.kind = Number::I64;
      // Unsigned subtraction wraps instead of overflowing, so a significand of 2^63 correctly
      // becomes the lowest int64, which has no positive counterpart to negate.
      out.i = static_cast<std::int64_t>(0 - significand);
    } else {
      out.kind = Number::F64;
      // Below the int64 range the exact value is given up for the nearest double.
      out.f = -static_cast<double>(significand);
    }
    return true;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(start, cur_, value);
  // from_chars() reports the same code for both directions and leaves value unset, so magnitude
  // has to decide: "1e400" has 401 and fails, "1e-400" has -399 and becomes zero with its sign
  // kept.
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double, or so small that it rounds to zero.
    if (nonzero && magnitude > 0) return error(Syntax::NumberOutOfRange);
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != cur_) {
    return error(Syntax::InvalidNumber);
  }
  out.kind = Number::F64;
  out.f = value;
  return true;
}

// After the opening quote. The text is checked for well-formed UTF-8 once the closing quote is
// found, so that error is reported after the string.
bool Reader::parse_string(std::string_view& out) {
  // Without escapes the result is a view of the input itself. With escapes it is a view of
  // scratch_, valid until another escaped string is parsed, so callers that keep the text must
  // copy it.
  const char* start = cur_;
  bool copied = false;
  bool bad_utf8 = false;
  for (;;) {
    const char* run = cur_;
    bool non_ascii = false;
    while (cur_ != end_) {
      const std::uint8_t cls = kStringClass[static_cast<unsigned char>(*cur_)];
      if (cls == 1) break;
      non_ascii |= cls == 2;
      ++cur_;
    }
    // Checks each run on its own. A run ends at an ASCII byte or the end of input, which cannot
    // lie inside a valid multi-byte sequence, so splitting there breaks no character. The result
    // is only remembered: an unclosed string or a bad escape later on is reported in its place.
    if (non_ascii && !bad_utf8) {
      bad_utf8 = !error::is_utf8(std::string_view(run, static_cast<std::size_t>(cur_ - run)));
    }
    if (cur_ == end_) return error(Syntax::EofWhileParsingString);
    const char c = *cur_;
    if (c == '"') {
      if (copied) {
        scratch_.append(run, cur_);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(cur_ - start));
      }
      ++cur_;
      if (bad_utf8) return error(Syntax::InvalidUnicodeCodePoint);
      return true;
    }
    if (c == '\\') {
      // The first escape switches to building the text in scratch_. For "ab\ncd" it receives "ab",
      // then the newline from parse_escape(), then "cd" when the closing quote is met.
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(run, cur_);
      ++cur_;
      if (!parse_escape()) return false;
      continue;
    }
    // Quote and backslash are handled above, so the byte that ended the run is a raw control
    // character.
    ++cur_;
    return error(Syntax::ControlCharacterInString);
  }
}

// Decodes one escape, its backslash already consumed, and appends the result to scratch_, which
// parse_string() has prepared.
bool Reader::parse_escape() {
  if (cur_ == end_) return error(Syntax::EofWhileParsingString);
  switch (*cur_++) {
    case '"':
      scratch_ += '"';
      return true;
    case '\\':
      scratch_ += '\\';
      return true;
    case '/':
      scratch_ += '/';
      return true;
    case 'b':
      scratch_ += '\b';
      return true;
    case 'f':
      scratch_ += '\f';
      return true;
    case 'n':
      scratch_ += '\n';
      return true;
    case 'r':
      scratch_ += '\r';
      return true;
    case 't':
      scratch_ += '\t';
      return true;
    case 'u':
      return parse_unicode_escape();
    default:
      return error(Syntax::InvalidEscape);
  }
}

bool Reader::hex4(std::uint16_t& out) {
  // With fewer than four bytes left the string cannot be complete, so this is an EOF error even if
  // one of those bytes is not a hex digit.
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return error(Syntax::EofWhileParsingString);
  }
  int v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(cur_[i]);
    ok &= h >= 0;
    // The mask keeps a -1 from filling v with ones; such a value is dropped once ok is false.
    v = v << 4 | (h & 0xF);
  }
  // All four bytes are consumed before a bad digit is reported, so the failure does not depend on
  // which digit was wrong.
  cur_ += 4;
  if (!ok) return error(Syntax::InvalidEscape);
  out = static_cast<std::uint16_t>(v);
  return true;
}

// After "\u". Surrogates must come as a high-low pair.
bool Reader::parse_unicode_escape() {
  std::uint16_t n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return error(Syntax::LoneLeadingSurrogate);
  // Outside the surrogate range the four digits are a complete code point.
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(scratch_, n);
    return true;
  }
  // A high surrogate means nothing alone: the very next bytes must be a backslash and u.
  for (const char expected : {'\\', 'u'}) {
    if (cur_ == end_) return error(Syntax::EofWhileParsingString);
    if (*cur_++ != expected) return error(Syntax::UnexpectedEndOfHexEscape);
  }
  std::uint16_t low = 0;
  if (!hex4(low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return error(Syntax::LoneLeadingSurrogate);
  push_utf8(scratch_,
            0x10000 + ((std::uint32_t{n} - 0xD800) << 10 | (std::uint32_t{low} - 0xDC00)));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Type errors

Value Reader::number_value(const Number& n) {
  // Reads the member that kind names. Integers keep their own type, so a message shows large ones
  // exactly, without rounding through double.
  switch (n.kind) {
    case Number::U64:
      return n.u;
    case Number::I64:
      return n.i;
    case Number::F64:
      break;
  }
  return n.f;
}

// The value found is consumed when it is a scalar, so the failure is positioned after it; an
// array or object found is left unread.
bool Reader::type_error(Expected what) {
  std::string found;
  const int c = peek();
  if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else if (c < 0) {
    return peek_error(Syntax::EofWhileParsingValue);
  } else {
    Value v;
    // A malformed scalar reports its own syntax error rather than a type mismatch.
    if (!scalar(c, v)) return false;
    found = json::describe(v);
  }
  return fail_here(fmt::format(fmt::runtime(text::kInvalidType), found, what.display()));
}

// A float where an integer is wanted is a wrong type, an integer outside the range a wrong value:
// for u32, 1.5 is the first and 4294967296 the second. The number has been consumed, so the
// position is after it.
bool Reader::number_out_of_type(const Number& n, std::string_view what) {
  const std::string_view tmpl = n.kind == Number::F64 ? text::kInvalidType : text::kInvalidValue;
  return fail_here(fmt::format(fmt::runtime(tmpl), json::describe(number_value(n)), what));
}

// ---------------------------------------------------------------------------------------------
// Scalars

bool Reader::read_str(std::string_view& out, Expected what) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '"') return type_error(what);
  ++cur_;
  return parse_string(out);
}

bool Reader::read_string(std::string& out, Expected what) {
  std::string_view s;
  if (!read_str(s, what)) return false;
  // Copies the text, so unlike the view from read_str() it survives later reads.
  out.assign(s);
  return true;
}

bool Reader::read_bool(bool& out) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c == 't' || c == 'f') {
    ++cur_;
    // Set before the remaining letters are checked, so out is meaningful only when the call
    // returns true.
    out = c == 't';
    return ident(out ? "rue" : "alse");
  }
  return type_error({"a boolean"});
}

bool Reader::read_u32(std::uint32_t& out) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '-' && !is_digit(static_cast<char>(c))) return type_error({"u32"});
  Number n{};
  if (!parse_number(n)) return false;
  // Negative numbers arrive as I64 and "1.0" or "-0" as F64, so the kind test rejects them before
  // n.u is looked at.
  if (n.kind != Number::U64 || n.u > std::numeric_limits<std::uint32_t>::max()) {
    return number_out_of_type(n, "u32");
  }
  out = static_cast<std::uint32_t>(n.u);
  return true;
}

bool Reader::read_u64(std::uint64_t& out) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '-' && !is_digit(static_cast<char>(c))) return type_error({"u64"});
  Number n{};
  if (!parse_number(n)) return false;
  // 18446744073709551616 is one too large for U64, was parsed as F64 and is refused here.
  if (n.kind != Number::U64) return number_out_of_type(n, "u64");
  out = n.u;
  return true;
}

bool Reader::read_i64(std::int64_t& out) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '-' && !is_digit(static_cast<char>(c))) return type_error({"i64"});
  Number n{};
  if (!parse_number(n)) return false;
  // parse_number() uses I64 for negative numbers alone, so positive ones come as U64 and need the
  // upper bound check below.
  if (n.kind == Number::I64) {
    out = n.i;
  } else if (n.kind == Number::U64 &&
             n.u <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    out = static_cast<std::int64_t>(n.u);
  } else {
    return number_out_of_type(n, "i64");
  }
  return true;
}

bool Reader::read_f64(double& out) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '-' && !is_digit(static_cast<char>(c))) return type_error({"f64"});
  Number n{};
  if (!parse_number(n)) return false;
  switch (n.kind) {
    case Number::U64:
      // Integers are accepted too, but above 2^53 they may round: 9007199254740993 becomes
      // 9007199254740992.
      out = static_cast<double>(n.u);
      break;
    case Number::I64:
      out = static_cast<double>(n.i);
      break;
    case Number::F64:
      out = n.f;
      break;
  }
  return true;
}

// True with was_null false means another value, or the end of input, is next and still to be read.
// Once an n is seen the literal must be complete, so false means a malformed null.
bool Reader::read_null_if_present(bool& was_null) {
  was_null = false;
  if (peek() != 'n') return true;
  ++cur_;
  if (!ident("ull")) return false;
  was_null = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Containers

bool Reader::enter() {
  // Counts down before testing, so a budget of 3 allows two open containers and the third fails.
  // Callers have already peeked at the bracket, which is what the step below consumes.
  if (--depth_left_ == 0) return peek_error(Syntax::RecursionLimitExceeded);
  ++cur_;
  return true;
}

bool Reader::begin_array(Expected what) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '[') return type_error(what);
  return enter();
}

bool Reader::begin_object(Expected what) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '{') return type_error(what);
  return enter();
}

// Accepts a record written as an array or as an object. Returns the bracket found, so the caller
// knows which form to read, or 0 on failure.
int Reader::begin_record(Expected what) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
  if (c != '[' && c != '{') return type_error(what);
  return enter() ? c : 0;
}

// Returns 1 when an element follows, 0 at the closing bracket and -1 on failure. The bracket stays
// unread for end_array(). The caller starts with first set to true and reads one value after each
// 1.
int Reader::next_element(bool& first) {
  const int c = peek();
  if (c < 0) return peek_error(Syntax::EofWhileParsingList), -1;
  if (c == ']') return 0;
  // No comma is expected before the first element. In "[,1]" the comma is therefore left for the
  // value reader, which rejects it.
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return peek_error(Syntax::ExpectedListCommaOrEnd), -1;
  ++cur_;
  const int d = peek();
  if (d == ']') return peek_error(Syntax::TrailingComma), -1;
  if (d < 0) return peek_error(Syntax::EofWhileParsingValue), -1;
  return 1;
}

// Works like next_element() but also parses the key, leaving the cursor before the colon. The key
// may be a view of scratch_, so it must be copied if it is needed after a value is read.
int Reader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') return 0;
  if (c < 0) return peek_error(Syntax::EofWhileParsingObject), -1;
  if (c == ',' && !first) {
    ++cur_;
    c = peek();
  } else if (first) {
    first = false;
  } else {
    return peek_error(Syntax::ExpectedObjectCommaOrEnd), -1;
  }
  if (c == '"') {
    ++cur_;
    return parse_string(key) ? 1 : -1;
  }
  // An empty object returned at the top, so a closing brace here comes after a comma.
  if (c == '}') return peek_error(Syntax::TrailingComma), -1;
  if (c < 0) return peek_error(Syntax::EofWhileParsingValue), -1;
  return peek_error(Syntax::KeyMustBeAString), -1;
}

bool Reader::colon() {
  const int c = peek();
  if (c == ':') {
    ++cur_;
    return true;
  }
  return peek_error(c < 0 ? Syntax::EofWhileParsingObject : Syntax::ExpectedColon);
}

// After the last element: "]" ends the array; anything else is left over.
bool Reader::end_array() {
  // After next_element() returned 0 the bracket is certain. The other branches serve a caller that
  // stops after a fixed number of elements: with two read, "[1,2,3]" has trailing characters and
  // "[1,2,]" a trailing comma.
  const int c = peek();
  if (c == ']') {
    ++cur_;
    leave();
    return true;
  }
  if (c < 0) return peek_error(Syntax::EofWhileParsingList);
  if (c == ',') {
    ++cur_;
    return peek_error(peek() == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
  }
  return peek_error(Syntax::TrailingCharacters);
}

bool Reader::end_object() {
  const int c = peek();
  if (c == '}') {
    ++cur_;
    leave();
    return true;
  }
  if (c < 0) return peek_error(Syntax::EofWhileParsingObject);
  return peek_error(c == ',' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
}

// ---------------------------------------------------------------------------------------------
// Any value

// A null, boolean, number or string starting with `c`, the byte at the current place.
bool Reader::scalar(int c, Value& out) {
  switch (c) {
    case 'n':
      ++cur_;
      if (!ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
    case 'f':
      ++cur_;
      if (!ident(c == 't' ? "rue" : "alse")) return false;
      out = c == 't';
      return true;
    case '"': {
      ++cur_;
      std::string_view s;
      if (!parse_string(s)) return false;
      // The view may point into scratch_, so the value takes its own copy.
      out = std::string(s);
      return true;
    }
    default:
      break;
  }
  // parse_number() reads its first byte without an end check and needs this guarantee of a minus
  // or digit.
  if (c != '-' && !is_digit(static_cast<char>(c))) return peek_error(Syntax::ExpectedValue);
  Number n{};
  if (!parse_number(n)) return false;
  out = number_value(n);
  return true;
}

// Reads any value into `out`, or only checks it when `out` is null. Recursion is bounded by the
// depth counter.
bool Reader::any(Value* out) {
  const int c = peek();
  switch (c) {
    case -1:
      return peek_error(Syntax::EofWhileParsingValue);
    case '[': {
      if (!enter()) return false;
      Array items;
      bool first = true;
      for (;;) {
        const int e = next_element(first);
        if (e < 0) return false;
        if (e == 0) break;
        // The reference to the new element stays valid because items does not grow until the
        // recursive call returns.
        if (!any(out ? &items.emplace_back() : nullptr)) return false;
      }
      if (!end_array()) return false;
      if (out) *out = std::move(items);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      Object members;
      bool first = true;
      for (;;) {
        std::string_view key_view;
        const int k = next_key(first, key_view);
        if (k < 0) return false;
        if (k == 0) break;
        // Copied before the value is read, since an escaped string in that value would overwrite
        // scratch_ under the view.
        std::string key(out ? key_view : std::string_view());
        if (!colon()) return false;
        Value v;
        if (!any(out ? &v : nullptr)) return false;
        // A repeated key replaces the earlier value: {"a":1,"a":2} yields 2.
        if (out) members.insert_or_assign(std::move(key), std::move(v));
      }
      if (!end_object()) return false;
      // Assigned once the object is complete, so a failure part way leaves out untouched.
      if (out) *out = std::move(members);
      return true;
    }
    default: {
      // scalar() needs a target even when the value is only being checked.
      Value dropped;
      return scalar(c, out ? *out : dropped);
    }
  }
}

bool Reader::read_value(Value& out) {
  return any(&out);
}
// Skipping still applies the full syntax, UTF-8 and depth checks, so a malformed value fails here
// too.
bool Reader::skip_value() {
  return any(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Typed reading helpers

bool Decode<Hash32>::read(Reader& r, Hash32& out) {
  std::string_view s;
  if (!r.read_str(s)) return false;
  if (const auto h = Hash32::from_hex(s)) {
    out = *h;
    return true;
  }
  // The string has been consumed, so the failure is positioned just after its closing quote.
  return r.fail_here(Error::invalid(fmt::format("bad hash '{}'", s)).message());
}

namespace detail {

// Like the two helpers below, it fails without a position, which close() can then add. The message
// is formatted first, so a key held in scratch_ is still intact.
bool duplicate_field(Reader& r, std::string_view key) {
  return r.fail(fmt::format(fmt::runtime(text::kDuplicateField), key));
}

bool missing_field(Reader& r, std::string_view key) {
  return r.fail(fmt::format(fmt::runtime(text::kMissingField), key));
}

bool invalid_length(Reader& r, std::size_t index, std::string_view name, std::size_t count) {
  return r.fail(fmt::format(fmt::runtime(text::kInvalidLength), index, name, count));
}

}  // namespace detail

}  // namespace orvel_core::json
