#include "orvel/signing.h"

#include <sodium.h>

namespace orvel_core::signing {

namespace {

// The encoding of the group's base point: a point every valid encoding can be added to.
constexpr std::array<std::uint8_t, 32> kBasePoint = {
    0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};

// True when `key` decodes to a curve point. Point addition decodes both operands and fails
// exactly for an undecodable one; unlike libsodium's validity check it accepts points of small
// order, which verification refuses later.
bool decodes_to_point(const KeyRing::PublicKey& key) {
  std::array<std::uint8_t, 32> sum;
  return crypto_core_ed25519_add(sum.data(), key.data(), kBasePoint.data()) == 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // libsodium 1.0.18 reads every byte above 0x7F as the digit '/' ("\xFF\xFF\xFF\xFF" decodes to
  // three bytes), so they must be refused before it sees them: none is in the alphabet.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // No ignore set and no end pointer: every character must belong to a canonical encoding.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool verify_ed25519(const KeyRing::PublicKey& key,
                    std::span<const std::uint8_t, kSignatureSize> signature,
                    std::span<const std::uint8_t> message) {
  // libsodium's verifier refuses S >= L, a small-order R, and a small-order or non-canonical key.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

Result<KeyRing> KeyRing::create(std::span<const KeyText> keys) {
  if (sodium_init() < 0) {
    return std::unexpected(Error::invalid(std::string(text::kNoCrypto)));
  }
  KeyRing ring;
  for (const KeyText& entry : keys) {
    const auto bytes = decode_base64(entry.public_key);
    if (!bytes || bytes->size() != kPublicKeySize) {
      return std::unexpected(Error::invalid(fmt::format(text::kKeyNotBase64, entry.kid)));
    }
    PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!decodes_to_point(key)) {
      return std::unexpected(
          Error::invalid(fmt::format(text::kKeyInvalid, entry.kid, text::kNotAPoint)));
    }
    ring.keys_.insert_or_assign(entry.kid, key);
  }
  return ring;
}

Status KeyRing::verify(const Envelope& envelope) const {
  const auto found = keys_.find(envelope.kid);
  if (found == keys_.end()) {
    return std::unexpected(Error::verification(fmt::format(text::kUnknownKey, envelope.kid)));
  }
  const auto signature = decode_base64(envelope.sig);
  if (!signature || signature->size() != kSignatureSize) {
    return std::unexpected(Error::verification(std::string(text::kMalformedSignature)));
  }
  const std::span<const std::uint8_t> payload(
      reinterpret_cast<const std::uint8_t*>(envelope.payload.data()), envelope.payload.size());
  if (!verify_ed25519(found->second, std::span<const std::uint8_t, kSignatureSize>(*signature),
                      payload)) {
    return std::unexpected(Error::verification(std::string(text::kMismatch)));
  }
  return {};
}

Result<std::string> KeyRing::verified_payload(std::string_view bytes) const {
  auto envelope = json::from_json<Envelope>(bytes);
  if (!envelope) {
    return std::unexpected(Error::verification(fmt::format(text::kNotSigned, envelope.error())));
  }
  if (Status ok = verify(*envelope); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(envelope->payload);
}

Error KeyRing::payload_error(std::string_view reader_message) {
  return Error::invalid(fmt::format(text::kBadPayload, reader_message));
}

}  // namespace orvel_core::signing
