// Signatures in minisign's format, checked with libsodium: how every launcher update is proven to
// come from its publisher before it is installed.
//
// A public key is a two-line key file ("untrusted comment: …", then the base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key). A signature is a four-line file: an untrusted
// comment; the base64 of the algorithm ("Ed": the file's bytes are signed, "ED": their
// BLAKE2b-512 digest is), the key id and the 64-byte signature; "trusted comment: " with a text;
// and the base64 of a second signature over the first signature followed by that text. The update
// feed and the packaged configuration carry both files as standard base64 of their whole text.
//
// Pure functions over values; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvel_launcher::minisign {

// Fixed texts of this module.
namespace text {
inline constexpr std::string_view kBadPublicKey =
    "The updater’s public key is not a minisign public key.";
inline constexpr std::string_view kBadSignature =
    "The update’s signature is not a minisign signature.";
inline constexpr std::string_view kUnknownAlgorithm =
    "The update’s signature uses an unknown algorithm.";
inline constexpr std::string_view kOtherKey =
    "The update was signed with key {}, not with the updater’s key {}.";
inline constexpr std::string_view kMismatch = "The update’s signature does not match the file.";
inline constexpr std::string_view kCommentMismatch =
    "The update’s trusted comment does not match its signature.";
inline constexpr std::string_view kNoCrypto = "libsodium could not be initialised";
}  // namespace text

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the 8 bytes read as a little-endian number, in 16 upper-case
// hexadecimal digits.
std::string key_id_text(const KeyId& id);

// The key in a key file's text, or in standard base64 of that text. Lines may end in "\r\n"; an
// empty last line is allowed. Fails with `kBadPublicKey`.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// The same for a signature file. Fails with `kBadSignature`, or `kUnknownAlgorithm` for a
// well-formed signature of neither algorithm.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks `signature` over `data` against `key`: the key ids agree (else `kOtherKey`), the
// signature holds over the data or its digest (else `kMismatch`), and the global signature holds
// over the signature and the trusted comment (else `kCommentMismatch`).
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

}  // namespace orvel_launcher::minisign
