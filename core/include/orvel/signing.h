// The signed envelope and the key ring of trusted Ed25519 public keys.
//
// Every document the content server publishes for the launcher, apart from build manifests and
// chunks, arrives as an envelope {kid, sig, payload}: the document's JSON text, an Ed25519
// signature over that text's bytes and the id of the signing key. The document client opens every
// such document through one `KeyRing`, built once at start-up from the configured trusted keys;
// nothing of a document is read before its signature has verified.
//
// A `KeyRing` never changes after it is built: any number of threads may open documents with it
// at once without locking.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvel/error.h"
#include "orvel/json.h"

namespace orvel_core::signing {

// Fixed texts of this module.
namespace text {
inline constexpr std::string_view kKeyNotBase64 = "public key '{}' is not 32 bytes of base64";
inline constexpr std::string_view kKeyInvalid = "public key '{}' is invalid: {}";
inline constexpr std::string_view kNotAPoint = "signature error: Cannot decompress Edwards point";
inline constexpr std::string_view kNotSigned = "not a signed document ({})";
inline constexpr std::string_view kUnknownKey = "signed with unknown key '{}'";
inline constexpr std::string_view kMalformedSignature = "malformed signature";
inline constexpr std::string_view kMismatch = "signature does not match";
inline constexpr std::string_view kBadPayload = "signed document payload: {}";
// The crypto library could not set itself up; no key can be checked.
inline constexpr std::string_view kNoCrypto = "libsodium could not be initialised";
}  // namespace text

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// Standard base64 ("A-Z a-z 0-9 + /", "=" padding) in canonical form only: exact padding, no
// whitespace, no URL-safe characters, unused low bits of the last character zero. Returns the
// decoded bytes, or none for any other text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// One trusted key as configured: its id and its 32-byte public key in base64.
struct KeyText {
  std::string kid;
  std::string public_key;
};

// The signed-document wrapper, read from {"kid", "sig", "payload"} or [kid, sig, payload].
// `payload` holds the document's text after JSON unescaping: the bytes the signature covers.
struct Envelope {
  std::string kid;
  std::string sig;
  std::string payload;
};

class KeyRing {
 public:
  using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

  // Builds the key ring from `keys` in order; of several entries with one id the last counts.
  // An empty list gives an empty ring. Fails on the first bad entry with `Invalid`
  // "public key '{}' is not 32 bytes of base64" (not canonical base64 of exactly 32 bytes) or
  // "public key '{}' is invalid: {}" (not the encoding of a curve point). Keys of small order
  // are accepted here; every signature made with one fails later.
  static Result<KeyRing> create(std::span<const KeyText> keys);

  // Checks `envelope` against the ring: the key id is known, the signature is canonical base64
  // of 64 bytes and verifies strictly over the payload's bytes. Returns success or
  // `Verification` "signed with unknown key '{}'", "malformed signature" or
  // "signature does not match", in that order of checking.
  Status verify(const Envelope& envelope) const;

  // Steps up to the signature: reads `bytes` as an envelope (else `Verification`
  // "not a signed document ({})" with the reader's message), then `verify`. Returns the verified
  // payload text.
  Result<std::string> verified_payload(std::string_view bytes) const;

  // Opens a fetched document of type `T` (a record readable by `json::from_json`): the envelope,
  // the key, the signature, and only then the payload's JSON shape. Returns the document, or the
  // first failure: the errors of `verified_payload`, then `Invalid`
  // "signed document payload: {}" with the reader's message. Whether the document fits the
  // request is its caller's check.
  template <class T>
  Result<T> open(std::string_view bytes) const {
    Result<std::string> payload = verified_payload(bytes);
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto doc = json::from_json<T>(*payload);
    if (!doc) return std::unexpected(payload_error(doc.error()));
    return std::move(*doc);
  }
  template <class T>
  Result<T> open(std::span<const std::uint8_t> bytes) const {
    return open<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

 private:
  static Error payload_error(std::string_view reader_message);

  std::unordered_map<std::string, PublicKey> keys_;
};

// Strict Ed25519 verification (RFC 8032, no pre-hash or context): S below the group order, the
// cofactorless equation, and neither R nor the key of small order. True when the signature holds.
bool verify_ed25519(const KeyRing::PublicKey& key,
                    std::span<const std::uint8_t, kSignatureSize> signature,
                    std::span<const std::uint8_t> message);

}  // namespace orvel_core::signing

template <>
struct orvel_core::json::Record<orvel_core::signing::Envelope> {
  using Envelope = orvel_core::signing::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields =
      std::make_tuple(field("kid", &Envelope::kid), field("sig", &Envelope::sig),
                      field("payload", &Envelope::payload));
};
