// Test helpers for signed documents: key pairs made by the test, base64, and envelopes written
// as JSON text around a payload signed with such a key.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvel/signing.h"

namespace orvel_core::signing::testing {

inline std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string base64(std::string_view bytes) {
  return base64(bytes_of(bytes));
}

struct TestKey {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  static TestKey generate() {
    if (sodium_init() < 0) std::abort();
    TestKey key;
    crypto_sign_keypair(key.pk.data(), key.sk.data());
    return key;
  }

  std::string public_b64() const { return base64(pk); }

  std::array<std::uint8_t, 64> sign(std::string_view payload) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, bytes_of(payload).data(), payload.size(), sk.data());
    return sig;
  }
  std::string sign_b64(std::string_view payload) const { return base64(sign(payload)); }
};

// `s` as a JSON string literal, escaping only what JSON requires.
inline std::string json_quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string envelope_json(std::string_view kid, std::string_view sig,
                                 std::string_view payload) {
  return fmt::format(R"({{"kid":{},"sig":{},"payload":{}}})", json_quote(kid), json_quote(sig),
                     json_quote(payload));
}

// An envelope of `payload` signed by `key` under `kid`.
inline std::string signed_json(const TestKey& key, std::string_view kid, std::string_view payload) {
  return envelope_json(kid, key.sign_b64(payload), payload);
}

}  // namespace orvel_core::signing::testing
