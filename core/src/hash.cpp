/*
 * Turns bytes into lowercase hex and back, and computes BLAKE3 digests. A Hasher gathers input
 * piece by piece in its state, and the one-shot functions run a fresh Hasher over one buffer. Hex
 * is parsed strictly: a wrong length or a non-hex character yields no hash.
 */
#include "orvel/hash.h"

namespace orvel_core::hash {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

// Hex digit values by byte, -1 for anything else: digests are parsed by the hundred thousand
// when a manifest is read, so this stays a table lookup.
constexpr std::array<std::int8_t, 256> kNibbles = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c)
    t['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::int8_t>(10 + c);
    t['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  return t;
}();

// The cast matters where plain char is signed: byte 0xE9 would otherwise become a negative index.
int nibble(char c) {
  return kNibbles[static_cast<unsigned char>(c)];
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0x3f becomes '3', then 'f'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string Hash32::to_string() const {
  return to_hex(bytes);
}

std::optional<Hash32> Hash32::from_hex(std::string_view text) {
  // Checked before the loop, which reads up to index 63.
  if (text.size() != 64) return std::nullopt;
  Hash32 h;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Either case is accepted: "3F" gives 3 << 4 | 15 = 63.
    h.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return h;
}

Hasher::Hasher() {
  blake3_hasher_init(&state_);
}

void Hasher::update(std::span<const std::uint8_t> data) {
  blake3_hasher_update(&state_, data.data(), data.size());
}

void Hasher::update(std::string_view data) {
  blake3_hasher_update(&state_, data.data(), data.size());
}

// Leaves the state unchanged, so more data can still be added afterwards.
Hash32 Hasher::finalize() const {
  Hash32 h;
  blake3_hasher_finalize(&state_, h.bytes.data(), h.bytes.size());
  return h;
}

Hash32 blake3(std::span<const std::uint8_t> data) {
  Hasher h;
  h.update(data);
  return h.finalize();
}

Hash32 blake3(std::string_view data) {
  Hasher h;
  h.update(data);
  return h.finalize();
}

}  // namespace orvel_core::hash
