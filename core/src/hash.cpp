#include "orvel/hash.h"

namespace orvel_core::hash {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  return to_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string Hash32::to_string() const { return to_hex(bytes); }

std::optional<Hash32> Hash32::from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Hash32 h;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    h.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return h;
}

Hasher::Hasher() { blake3_hasher_init(&state_); }

void Hasher::update(std::span<const std::uint8_t> data) {
  blake3_hasher_update(&state_, data.data(), data.size());
}

void Hasher::update(std::string_view data) {
  blake3_hasher_update(&state_, data.data(), data.size());
}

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
