// Decoding a command's arguments from its call, one key at a time, with the texts every command
// answers. The kinds and what they accept:
//   std::string                 text: a JSON string
//   std::optional<std::string>  optional text: a string, or null / an absent key for none
//   bool                        a JSON boolean
//   double                      number: any JSON number (integers converted)
//   std::uint64_t               a non-negative integer (callback and event ids)
//   std::vector<std::string>    list of text: an array of strings
//   a json::Record              its object form, or the array of all its fields in order
// Keys the command does not read are ignored. A failure is answered as
// "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}" for an absent key and otherwise the JSON
// reader's text ("invalid type: integer `5`, expected a string").
//
// A text a page gives that ends up in a file is held to what it means (`within`), so that no page
// can make a file larger than its reader takes.
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "orvel/json.h"
#include "orvel_launcher/commands/commands.h"

namespace orvel_launcher::commands {

namespace text {
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kFewerElements =
    "invalid length {}, expected fewer elements in array";
inline constexpr std::string_view kTooLong = "`{}` is longer than {} bytes";
}  // namespace text

// The most a page may give of each kind of text, in bytes of UTF-8.
// A language tag: a few dozen characters.
inline constexpr std::size_t kMaxLanguageBytes = 64;
// A folder: the longest path the system takes.
inline constexpr std::size_t kMaxPathBytes = PATH_MAX;
// A report's description and an answer to a ticket: the pages take 2000 characters, each at most
// four bytes.
inline constexpr std::size_t kMaxReportTextBytes = 2000 * 4;
// A report's contact: the pages take 200 characters.
inline constexpr std::size_t kMaxContactBytes = 200 * 4;

namespace detail {

template <class T>
struct IsOptional : std::false_type {
  using Inner = T;
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// A record given as an array must hold exactly its fields, neither fewer nor more.
template <class T>
std::expected<void, std::string> check_record_array(const orvel_core::json::Value& value) {
  if constexpr (orvel_core::json::IsRecord<T>) {
    if (const auto* array = value.get<orvel_core::json::Array>()) {
      constexpr std::size_t fields = orvel_core::json::detail::kFieldCount<T>;
      if (array->size() > fields)
        return std::unexpected(fmt::format(text::kFewerElements, array->size()));
      if (array->size() < fields)
        return std::unexpected(fmt::format(orvel_core::json::text::kInvalidLength, array->size(),
                                           orvel_core::json::Record<T>::name, fields));
    }
  }
  return {};
}

}  // namespace detail

// The argument `key` of `call` as a `T` (kinds above), or the failure text.
template <class T>
std::expected<T, std::string> arg(const Call& call, std::string_view key) {
  const auto it = call.args.find(key);
  if (it == call.args.end()) {
    if constexpr (detail::IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(fmt::format(text::kInvalidArgs, key, call.command,
                                         fmt::format(text::kMissingKey, call.command, key)));
    }
  }
  using Inner = typename detail::IsOptional<T>::Inner;
  if constexpr (detail::IsOptional<T>::value) {
    if (it->second.is_null()) return T{};
  }
  if (auto shape = detail::check_record_array<Inner>(it->second); !shape)
    return std::unexpected(fmt::format(text::kInvalidArgs, key, call.command, shape.error()));
  auto value = orvel_core::json::from_value<T>(it->second);
  if (!value)
    return std::unexpected(fmt::format(text::kInvalidArgs, key, call.command, value.error()));
  return std::move(*value);
}

// Succeeds when `value`, the text `field` of the argument `key` of `call` (the argument itself, or
// a member of it), holds at most `max` bytes. Fails with
// "invalid args `{key}` for command `{command}`: `{field}` is longer than {max} bytes".
inline std::expected<void, std::string> within(const Call& call, std::string_view key,
                                               std::string_view field, std::string_view value,
                                               std::size_t max) {
  if (value.size() <= max) return {};
  return std::unexpected(
      fmt::format(text::kInvalidArgs, key, call.command, fmt::format(text::kTooLong, field, max)));
}

// The arguments `keys` of `call`, decoded in that order; the first failure ends the decoding and
// is the result, so later keys are never examined.
template <class... T>
std::expected<std::tuple<T...>, std::string> args(
    const Call& call, const std::array<std::string_view, sizeof...(T)>& keys) {
  std::tuple<std::optional<T>...> decoded;
  std::string failure;
  const auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if (!failure.empty()) return;
    auto value = arg<std::tuple_element_t<I, std::tuple<T...>>>(call, keys[I]);
    if (value) {
      std::get<I>(decoded).emplace(std::move(*value));
    } else {
      failure = std::move(value.error());
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (one(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::index_sequence_for<T...>{});
  if (!failure.empty()) return std::unexpected(std::move(failure));
  return std::apply([](auto&... v) { return std::tuple<T...>(std::move(*v)...); }, decoded);
}

}  // namespace orvel_launcher::commands
