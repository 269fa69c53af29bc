// JSON values: the generic value type that documents of free shape (command arguments, settings
// values, unknown members kept as they are) are read into and written from, and the texts reader
// messages use to show values.
//
// Concurrency: values are plain data; the free functions are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvel_core::json {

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

}  // namespace orvel_core::json
