// Minisign public keys and signatures as the configuration and the update feed carry them, and
// the check of a signature over a file.
//
// The input is a public key file, a NUL byte, a signature file, a NUL byte and the signed file's
// bytes (a published update's key, signature and archive are the seeds). Each part is also read
// on its own. Whatever `verify` accepts must be a signature the key made: the test checks it
// again with libsodium directly, over the file or its BLAKE2b-512 digest as the algorithm says,
// and the global signature over the signature and its trusted comment.
#include <sodium.h>

#include <vector>

#include "fuzz_check.h"
#include "orvel_launcher/self_update/minisign.h"

namespace minisign = orvel_launcher::minisign;

namespace {

bool signed_by(const minisign::PublicKey& key, const minisign::Signature& sig,
               std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> message(file.begin(), file.end());
  if (sig.algorithm == minisign::Algorithm::Prehashed) {
    message.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(message.data(), message.size(), file.data(), file.size(), nullptr, 0);
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return false;
  }
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                     key.key.data()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = sodium_init() >= 0;
  ORVEL_FUZZ_CHECK(ready);
  const std::string_view input = orvel_fuzz::text_of(data, size);
  (void)minisign::parse_public_key(input);
  (void)minisign::parse_signature(input);

  const std::size_t first = input.find('\0');
  if (first == std::string_view::npos) return 0;
  const std::size_t second = input.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  const auto key = minisign::parse_public_key(input.substr(0, first));
  const auto sig = minisign::parse_signature(input.substr(first + 1, second - first - 1));
  if (!key || !sig) return 0;
  const std::span<const std::uint8_t> file(data + second + 1, size - second - 1);

  const auto verified = minisign::verify(*key, *sig, file);
  if (verified) {
    ORVEL_FUZZ_CHECK(key->id == sig->key_id);
    ORVEL_FUZZ_CHECK(signed_by(*key, *sig, file));
  } else {
    ORVEL_FUZZ_CHECK(!verified.error().empty());
  }
  return 0;
}
