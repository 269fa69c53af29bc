// Typed JSON: `from_json<T>` and `from_value<T>` read a `T` and `to_json` writes one, both driven
// by one table per record type. Every document the system reads (build manifests, signed
// payloads, install state, settings, the launcher configuration, command arguments) goes through
// here, so its texts and forms are the reader's and the writer's.
//
// Built in: scalars, `std::string`, `std::vector<T>`, `std::map<std::string, T>` (a name given
// twice keeps the last value), `std::optional<T>` (null or absent: none), `Hash32`, `Value`. A
// record declares its name and its fields once, in declaration order:
//   template <> struct json::Record<Launch> {
//     static constexpr std::string_view name = "Launch";
//     static constexpr auto fields = std::make_tuple(json::field("exe", &Launch::exe),
//                                                     json::defaulted("args", &Launch::args));
//   };
// It reads from a JSON object (keys in any order, unknown keys skipped, duplicates refused) or
// from an array of its fields in declaration order, and writes as an object in declaration
// order. Any other type specializes `Decode<T>` (its own check errors through
// `Reader::fail_here`) and `Encode<T>`.
//
// Concurrency: the free functions are safe from any thread.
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
#include <vector>

#include "orvel/hash.h"
#include "orvel/json_reader.h"
#include "orvel/json_value.h"
#include "orvel/json_writer.h"

namespace orvel_core::json {

template <class T>
struct Decode;  // specialize with `static bool read(Reader&, T&)`

template <class T>
struct Record;  // specialize with `name` and `fields` (see the top of this header)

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
// A field that keeps the value the record's default constructor gave it when absent (object
// form) or left off the end (array form); every `std::optional` field is one. An empty optional
// is written as null.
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
