/*
 * Reads minisign public keys and signatures from text and checks a block of bytes against them
 * with Ed25519. Both parsers split their input with lines_of, decode the base64 lines to an exact
 * size and copy the parts into plain values. verify then takes those values and tests the key id,
 * the signature of the data and the signature of the trusted comment, in that order. Failures come
 * back as message text in std::expected.
 */
#include "orvel_launcher/self_update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "orvel/signing.h"

namespace orvel_launcher::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix: parse_signature cuts it off, and verify needs the comment's
// exact signed bytes.
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm bytes, eight of key id and the 32-byte key: 42 in all; a signature has 64 bytes in
// the last place, so 74.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The file's lines without their "\n" or "\r\n"; a final empty line is dropped. `text` may be the
// file itself or standard base64 of it.
std::vector<std::string_view> lines_of(std::string_view text, std::string& decoded) {
  // The returned views may point into `decoded`, so the caller keeps it alive as long as the
  // lines.
  if (!text.starts_with(kUntrusted)) {
    const auto bytes = orvel_core::signing::decode_base64(text);
    if (!bytes) return {};
    decoded.assign(bytes->begin(), bytes->end());
    text = decoded;
  }
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_of_size(std::string_view text, std::size_t size) {
  auto bytes = orvel_core::signing::decode_base64(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so repeated
  // calls are fine.
  return sodium_init() >= 0;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string out;
  // Last byte first: an id stored as 01 00 00 00 00 00 00 A0 prints as A000000000000001.
  for (auto it = id.rbegin(); it != id.rend(); ++it)
    out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const auto fail = [] { return std::unexpected(std::string(text::kBadPublicKey)); };
  std::string decoded;
  const auto lines = lines_of(text, decoded);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail();
  const auto bytes = base64_of_size(lines[1], kPublicKeyBytes);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail();
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.id.size(), key.id.begin());
  std::copy_n(bytes->begin() + 2 + key.id.size(), key.key.size(), key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto fail = [] { return std::unexpected(std::string(text::kBadSignature)); };
  std::string decoded;
  const auto lines = lines_of(text, decoded);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail();
  }
  const auto bytes = base64_of_size(lines[1], kSignatureBytes);
  const auto global = base64_of_size(lines[3], 64);
  if (!bytes || !global) return fail();
  Signature sig;
  // Sizes were tested before this, so an unknown algorithm is reported only for a signature of the
  // right shape.
  if ((*bytes)[0] != 'E') return std::unexpected(std::string(text::kUnknownAlgorithm));
  if ((*bytes)[1] == 'd') {
    sig.algorithm = Algorithm::Legacy;
  } else if ((*bytes)[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else {
    return std::unexpected(std::string(text::kUnknownAlgorithm));
  }
  std::copy_n(bytes->begin() + 2, sig.key_id.size(), sig.key_id.begin());
  std::copy_n(bytes->begin() + 2 + sig.key_id.size(), sig.signature.size(), sig.signature.begin());
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected(std::string(text::kNoCrypto));
  if (signature.key_id != key.id) {
    return std::unexpected(
        fmt::format(text::kOtherKey, key_id_text(signature.key_id), key_id_text(key.id)));
  }
  // Declared outside the branch because `message` may view it until the check below.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
  std::span<const std::uint8_t> message = data;
  if (signature.algorithm == Algorithm::Prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest;
  }
  if (!orvel_core::signing::verify_ed25519(key.key, signature.signature, message)) {
    return std::unexpected(std::string(text::kMismatch));
  }
  // The second signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this signature.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!orvel_core::signing::verify_ed25519(key.key, signature.global_signature, global)) {
    return std::unexpected(std::string(text::kCommentMismatch));
  }
  return {};
}

}  // namespace orvel_launcher::minisign
