// Signed documents on any bytes, through a key ring holding one fixed test key: the tests' golden
// key ("golden-2026"), so their golden envelope is a seed that opens.
//
// The first byte picks the mode:
//   0: the bytes are a fetched document, opened as every signed document type: the envelope
//      reader, the key lookup, the signature's base64 and the check itself;
//   1: the bytes are a payload, signed here with the test key and wrapped in an envelope, so the
//      run reaches past the signature into every document type's reader;
//   2: the bytes are a configured public key, for the key ring's set-up and the base64 decoder.
#include "fuzz_signer.h"
#include "orvel/model_documents.h"

using namespace orvel_core;

namespace {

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
  static const orvel_fuzz::TestSigner signer;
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
      const std::string envelope = signer.envelope(rest);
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
        ORVEL_FUZZ_CHECK(orvel_fuzz::TestSigner::base64(*bytes) == rest);
      break;
    }
  }
  return 0;
}
