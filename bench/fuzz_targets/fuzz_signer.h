// Shared by the fuzz targets that reach past a signature: a key ring holding one fixed test key,
// the tests' golden key ("golden-2026"), and envelopes signed with it.
#pragma once

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "orvel/signing.h"

namespace orvel_fuzz {

namespace signing = orvel_core::signing;

inline constexpr std::string_view kKid = "golden-2026";

struct TestSigner {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  std::optional<signing::KeyRing> ring;

  TestSigner() {
    ORVEL_FUZZ_CHECK(sodium_init() >= 0);
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<std::uint8_t>(0xa0 + i);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    const signing::KeyText key{std::string(kKid), base64(pk)};
    auto made = signing::KeyRing::create(std::span<const signing::KeyText>(&key, 1));
    ORVEL_FUZZ_CHECK(made.has_value());
    ring.emplace(std::move(*made));
  }

  static std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
  }

  std::string sign_b64(std::string_view payload) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(payload.data()),
                         payload.size(), sk.data());
    return base64(sig);
  }

  // `payload` signed with the test key and wrapped in an envelope, as the content server sends it.
  std::string envelope(std::string_view payload) const;
};

// `s` as a JSON string: quote, backslash and control characters escaped, every other byte as it
// is (the reader refuses ill-formed UTF-8, as it would in a fetched envelope).
inline std::string json_quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || c == '"' || c == '\\') {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string TestSigner::envelope(std::string_view payload) const {
  return "{\"kid\":\"" + std::string(kKid) + "\",\"sig\":\"" + sign_b64(payload) +
         "\",\"payload\":" + json_quote(payload) + "}";
}

}  // namespace orvel_fuzz
