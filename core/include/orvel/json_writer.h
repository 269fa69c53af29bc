// The JSON writer: one JSON text built value by value, compact or pretty.
//
// Concurrency: a `Writer` belongs to one thread at a time; `to_text` is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/json_value.h"

namespace orvel_core::json {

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

}  // namespace orvel_core::json
