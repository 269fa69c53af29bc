// Signed documents on any bytes, through a key ring holding one fixed test key: the tests' golden
// key ("golden-2026"), so their golden envelope is a seed that opens.
//
// The first byte picks the mode:
//   0: the bytes are a fetched document, opened as every signed document type: the envelope
//      reader, the key lookup, the signature's base64 and the check itself;
//   1: the bytes are a payload, signed here with the test key and wrapped in an envelope, so the
//      run reaches past the signature into every document type's reader;
//   2: the bytes are a configured public key, for the key ring's set-up and the base64 decoder.
#include <sodium.h>

#include <array>
#include <string>

#include "fuzz_check.h"
#include "orvel/model_documents.h"
#include "orvel/signing.h"

using namespace orvel_core;

namespace {

constexpr std::string_view kKid = "golden-2026";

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
};

// `s` as a JSON string: quote, backslash and control characters escaped, every other byte as it
// is (the reader refuses ill-formed UTF-8, as it would in a fetched envelope).
std::string json_quote(std::string_view s) {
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

// Opens `bytes` as every signed document type.
template <class... T>
void open_as(const signing::KeyRing& ring, std::string_view bytes) {
  (static_cast<void>(ring.open<T>(bytes)), ...);
}

void open_documents(const signing::KeyRing& ring, std::string_view bytes) {
  open_as<model::ChannelDoc, model::HistoryDoc, model::NewsDoc, model::LauncherContent>(ring,
                                                                                        bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TestSigner signer;
  if (size < 1) return 0;
  const std::string_view rest = orvel_fuzz::text_of(data + 1, size - 1);

  switch (data[0] % 3) {
    case 0: {
      // The signature is checked before the payload is read: only inputs still signed by the
      // test key (the golden envelope and what keeps its signature valid) reach the documents.
      open_documents(*signer.ring, rest);
      break;
    }
    case 1: {
      const std::string envelope = "{\"kid\":\"" + std::string(kKid) + "\",\"sig\":\"" +
                                   signer.sign_b64(rest) + "\",\"payload\":" + json_quote(rest) +
                                   "}";
      auto payload = signer.ring->verified_payload(envelope);
      // A payload that comes back out of the envelope is byte for byte what was signed.
      if (payload) ORVEL_FUZZ_CHECK(*payload == rest);
      open_documents(*signer.ring, envelope);
      break;
    }
    default: {
      const signing::KeyText key{"k", std::string(rest)};
      auto ring = signing::KeyRing::create(std::span<const signing::KeyText>(&key, 1));
      if (ring) {
        const auto bytes = signing::decode_base64(rest);
        ORVEL_FUZZ_CHECK(bytes && bytes->size() == signing::kPublicKeySize);
      }
      if (auto bytes = signing::decode_base64(rest))
        ORVEL_FUZZ_CHECK(TestSigner::base64(*bytes) == rest);
      break;
    }
  }
  return 0;
}
