// Digests: the 32-byte BLAKE3 value that names chunks and checks files and manifests, its
// lowercase hexadecimal text, and a thin BLAKE3 hasher. Free functions and plain values: safe to
// use from any thread; a `Hasher` is used by one thread at a time.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <blake3.h>
#include <fmt/format.h>

namespace orvel_core::hash {

struct Hash32 {
  std::array<std::uint8_t, 32> bytes{};

  // The 64-character lowercase text form.
  std::string to_string() const;
  // Exactly 64 hexadecimal digits of either case; none for anything else.
  static std::optional<Hash32> from_hex(std::string_view text);

  friend bool operator==(const Hash32&, const Hash32&) = default;
  friend auto operator<=>(const Hash32&, const Hash32&) = default;
};

// Lowercase hexadecimal text of any bytes, high nibble first; empty for empty input.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// BLAKE3 of a whole buffer.
Hash32 blake3(std::span<const std::uint8_t> data);
Hash32 blake3(std::string_view data);

// Incremental BLAKE3 for data that arrives in pieces. Copyable: a copy continues independently.
class Hasher {
 public:
  Hasher();
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  Hash32 finalize() const;

 private:
  blake3_hasher state_;
};

}  // namespace orvel_core::hash

namespace orvel_core {
using hash::Hash32;
}

template <>
struct std::hash<orvel_core::hash::Hash32> {
  std::size_t operator()(const orvel_core::hash::Hash32& h) const noexcept {
    // The bytes are already a uniform digest: any eight of them make a good hash.
    std::size_t v;
    static_assert(sizeof v <= 32);
    __builtin_memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
};

// Always the 64-character text; width, fill and alignment are ignored.
template <>
struct fmt::formatter<orvel_core::hash::Hash32> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  auto format(const orvel_core::hash::Hash32& h, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", h.to_string());
  }
};
