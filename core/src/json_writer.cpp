/*
 * Turns values into JSON text and into the short descriptions used in error messages. Writer
 * appends to out_ and keeps one flag per open container in first_, from which it derives commas
 * and indentation. Each value passes through before_value(), which does nothing after a key
 * because key() has already written the separator. Begin and end calls must balance, and each key
 * needs one value after it. write_value() drives the same calls recursively over a Value tree.
 */
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "orvel/json_value.h"
#include "orvel/json_writer.h"

namespace orvel_core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Value::Value(double d) {
  // JSON has no notation for NaN or infinity, so these are not stored and v_ keeps its default
  // state.
  if (std::isfinite(d)) v_ = d;
}

// The shortest digits that read back to the same double, laid out in plain decimal for
// magnitudes from 1e-5 up to 1e16 and in exponent form beyond.
std::string format_float(double d) {
  if (!std::isfinite(d)) return "null";
  std::string out;
  // The sign bit is tested rather than d < 0 so that -0.0 keeps its sign.
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return out;
  }
  // The longest positive result has 17 digits, a point and an exponent such as e+308, 23
  // characters in all.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // d[.ddd]e±XX
  const std::size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // Drops the point: "1.25e+02" has e at 4, so "25" is appended to "1". With a single digit there
  // is no point and e is 1.
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  const bool exp_negative = exp_text.front() == '-';
  // from_chars() does not accept a plus sign, so either sign is removed and applied afterwards.
  if (exp_text.front() == '-' || exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  if (exp_negative) exp10 = -exp10;

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits × 10^kk
  // kk is where the point falls among the digits, and k how many zeros are missing before it. 125
  // has digits "125", kk 3 and k 0; 12.5 has kk 2 and k -1; 0.00125 has kk -2.
  const int k = kk - length;
  // A whole number gets ".0" so that it reads back as a double rather than an integer. 1e15 has kk
  // 16 and is written out; 1e16 has kk 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    // The point falls inside the digits: "125" with kk 2 gives "12.5".
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // -kk zeros follow the point: kk -2 gives "0.00125". The smallest power of ten here is 1e-5
    // with kk -4.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    // Back from 0.d form to d.d form, so the exponent is one less than kk.
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string debug_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // The C1 control characters U+0080..U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Containers are only named, with the same words type_error() uses for one it leaves unread.
std::string describe(const Value& v) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(std::uint64_t n) const { return fmt::format("integer `{}`", n); }
    std::string operator()(std::int64_t n) const { return fmt::format("integer `{}`", n); }
    std::string operator()(double d) const {
      return fmt::format("floating point `{}`", format_float(d));
    }
    std::string operator()(const std::string& s) const { return "string " + debug_string(s); }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Visitor{}, v.storage());
}

// ---------------------------------------------------------------------------------------------

Writer::Writer(Style style) : pretty_(style == Style::Pretty) {
  out_.reserve(128);
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// Comma and line break before a member or element of the innermost container.
void Writer::separator() {
  // Needs an open container, since back() on an empty first_ is undefined. The size of first_ is
  // the nesting depth and so the indentation.
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  if (pretty_) newline_indent(first_.size());
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container around it and gets no separator.
  if (!first_.empty()) separator();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value(), which must still see the flag of the enclosing container.
  first_.push_back(true);
}

void Writer::end_object() {
  // Read before the pop removes it. An empty container stays "{}" even in pretty style, and the
  // size after the pop puts the brace at the outer indentation.
  const bool empty = first_.back();
  first_.pop_back();
  if (pretty_ && !empty) newline_indent(first_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void Writer::end_array() {
  const bool empty = first_.back();
  first_.pop_back();
  if (pretty_ && !empty) newline_indent(first_.size());
  out_ += ']';
}

void Writer::key(std::string_view k) {
  separator();
  escape(k);
  out_ += pretty_ ? ": " : ":";
  // Makes the next value skip its separator; otherwise a comma would follow the colon.
  after_key_ = true;
}

void Writer::write_null() {
  before_value();
  out_ += "null";
}

void Writer::write_bool(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

template <class I>
void Writer::write_integer(I n) {
  before_value();
  // The longest 64-bit integers, 18446744073709551615 and -9223372036854775808, take 20
  // characters.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

void Writer::write_u64(std::uint64_t n) {
  write_integer(n);
}
void Writer::write_i64(std::int64_t n) {
  write_integer(n);
}

void Writer::write_f64(double d) {
  before_value();
  out_ += format_float(d);
}

void Writer::write_string(std::string_view s) {
  before_value();
  escape(s);
}

// Escapes only what JSON requires: quote, backslash and control characters.
void Writer::escape(std::string_view s) {
  out_ += '"';
  // Start of the bytes not yet copied. For a"b the quote at index 1 flushes "a", sets run to 2 and
  // writes its escape, and the final append adds "b". Bytes from 0x80 up are copied unchanged and
  // unchecked.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
  }
  out_.append(s, run, s.size() - run);
  out_ += '"';
}

void Writer::write_value(const Value& v) {
  struct Visitor {
    Writer& w;
    void operator()(std::nullptr_t) const { w.write_null(); }
    void operator()(bool b) const { w.write_bool(b); }
    void operator()(std::uint64_t n) const { w.write_u64(n); }
    void operator()(std::int64_t n) const { w.write_i64(n); }
    void operator()(double d) const { w.write_f64(d); }
    void operator()(const std::string& s) const { w.write_string(s); }
    void operator()(const Array& items) const {
      w.begin_array();
      for (const Value& item : items)
        w.write_value(item);
      w.end_array();
    }
    void operator()(const Object& members) const {
      w.begin_object();
      for (const auto& [k, item] : members) {
        // key() must come directly before its value, as it sets the flag that value consumes.
        w.key(k);
        w.write_value(item);
      }
      w.end_object();
    }
  };
  std::visit(Visitor{*this}, v.storage());
}

std::string to_text(const Value& v, Style style) {
  Writer w(style);
  w.write_value(v);
  return w.take();
}

}  // namespace orvel_core::json
