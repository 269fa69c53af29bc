/*
 * Exercises the path from base64 text to a verified, parsed document, checking error kinds and
 * exact messages as well as success. Tests put public keys into a ring as base64 text, then have
 * the ring check envelopes and read their payloads. Failures up to and including the signature
 * check are of kind Verification, while a payload that verifies but can't be read as the requested
 * type is Invalid. The strict signature tests work on raw scalars and confirm with separate group
 * arithmetic that a refused signature still satisfies the equation. The golden test reads a
 * committed key and envelope, so it also catches changes that fresh keys would hide.
 */
#include "orvel/signing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "orvel/model_documents.h"
#include "signing_fixture.h"

namespace orvel_core::signing {
namespace {

using testing::base64;
using testing::bytes_of;
using testing::TestKey;
using Bytes = std::vector<std::uint8_t>;

// The encoding of the identity point, a point of small order (y = 1).
KeyRing::PublicKey identity_point() {
  // Zero-fills first, so the little-endian y coordinate is exactly 1 and the sign bit of x, the
  // top bit of the last byte, is 0.
  KeyRing::PublicKey p{};
  p[0] = 1;
  return p;
}

TEST(Base64, AcceptsOnlyTheCanonicalStandardForm) {
  struct Row {
    std::string text;
    // `nullopt` means refused; an empty vector is a successful decode of empty text, so the two
    // must stay distinct.
    std::optional<Bytes> bytes;
  };
  // Traced by hand, "+/8=" is the digits 62, 63, 60, or 111110 111111 111100, which gives FB FF
  // and two spare zero bits. "AB==" ends in digit 1, so its four spare bits are 0001, and a
  // lenient decoder would read it as the same byte as "AA==".
  const Row rows[] = {
      {"", Bytes{}},
      {"AA==", Bytes{0}},
      {"AAA=", Bytes{0, 0}},
      {"AAAA", Bytes{0, 0, 0}},
      {"+/8=", Bytes{0xFB, 0xFF}},
      {"-_8=", std::nullopt},      // URL-safe alphabet
      {"AB==", std::nullopt},      // unused low bits not zero
      {"AAB=", std::nullopt},      // unused low bits not zero
      {"AA=", std::nullopt},       // padding short
      {"AA", std::nullopt},        // padding missing
      {"AAA==", std::nullopt},     // padding too long
      {"AA==\n", std::nullopt},    // trailing line break
      {"A A==", std::nullopt},     // whitespace inside
      {"AA==AA==", std::nullopt},  // padding in the middle
      {"AAAA=", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(decode_base64(row.text), row.bytes) << row.text;
}

// One bad key refuses the whole ring, even though a good entry comes before it.
TEST(KeyRing, RefusesKeysThatAreNotCanonical32ByteBase64) {
  const TestKey key = TestKey::generate();
  const std::string good = key.public_b64();
  // 32 bytes encode to 44 characters ending in a single "=", which the cuts at 43 and 20 below
  // rely on.
  ASSERT_EQ(good.size(), 44u);
  const Bytes b31(31, 7), b33(33, 7);
  // Three bytes of 0xFB encode as "+/v7", so this text holds both characters in which the two
  // alphabets differ, and the swap below surely changes it.
  std::string url_safe = base64(Bytes(32, 0xFB));
  for (char& c : url_safe)
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::string bad[] = {
      good.substr(0, 43),                           // without its "="
      good.substr(0, 20) + "\n" + good.substr(20),  // line break inside
      url_safe,
      base64(b31),
      base64(b33),
      "",
  };
  for (const std::string& text : bad) {
    // The bad text sits between a good key and another bad one, so the expected message also
    // proves that entries are checked in order and the first bad one is named.
    const KeyText keys[] = {{"ok", good}, {"k1", text}, {"k2", "also bad"}};
    const auto ring = KeyRing::create(keys);
    ASSERT_FALSE(ring) << text;
    EXPECT_EQ(ring.error().kind(), error::Kind::Invalid);
    EXPECT_EQ(ring.error().message(), "invalid data: public key 'k1' is not 32 bytes of base64");
  }
}

TEST(KeyRing, RefusesAnEncodingThatIsNoCurvePointButAcceptsSmallOrderPoints) {
  KeyRing::PublicKey not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no matching x on the curve
  const KeyText bad[] = {{"bad", base64(not_a_point)}};
  const auto refused = KeyRing::create(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid data: public key 'bad' is invalid: signature error: Cannot decompress "
            "Edwards point");

  // Ring creation asks only that the bytes decode to a curve point; the small-order rule is
  // applied when a signature is verified.
  const KeyText small[] = {{"small", base64(identity_point())}};
  EXPECT_TRUE(KeyRing::create(small));
}

Envelope signed_by(const TestKey& key, std::string kid, std::string payload) {
  // Braced initialisers run left to right, so the payload is signed before its string is moved
  // into the last member. Reordering the members of `Envelope` would put that at risk.
  return {std::move(kid), key.sign_b64(payload), std::move(payload)};
}

TEST(KeyRing, VerifiesTheSignatureOverThePayloadBytes) {
  const TestKey key = TestKey::generate();
  const KeyText keys[] = {{"k", key.public_b64()}};
  const auto ring = KeyRing::create(keys);
  ASSERT_TRUE(ring);
  const Envelope good = signed_by(key, "k", R"({"a":1})");
  EXPECT_TRUE(ring->verify(good));

  Envelope tampered = good;
  tampered.payload = R"({"a":2})";
  // This is the same JSON value with one more space, so it shows that the signature covers the
  // payload's bytes, not its meaning.
  Envelope spaced = good;
  spaced.payload = R"({"a": 1})";
  for (const Envelope& e : {tampered, spaced}) {
    const Status got = ring->verify(e);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              "update information could not be verified: signature does not match");
  }
}

TEST(KeyRing, ChecksKeyIdThenSignatureShapeThenSignature) {
  const TestKey key = TestKey::generate();
  const KeyText keys[] = {{"Main", key.public_b64()}};
  const auto ring = KeyRing::create(keys);
  ASSERT_TRUE(ring);
  const Envelope good = signed_by(key, "Main", "{}");
  const auto sig = key.sign(good.payload);
  // 63 bytes make 84 characters of well-formed base64 without padding, so only the decoded length
  // can be the reason for refusal.
  const std::string sig63 = base64(std::span(sig).first(63));
  // 65 bytes encode to 88 characters, the same as 64 bytes do; only the padding differs ("="
  // instead of "=="). A check on the text's length alone would let this one through.
  const Bytes sig65_bytes = [&] {
    Bytes b(sig.begin(), sig.end());
    b.push_back(0);
    return b;
  }();
  struct Row {
    std::string kid;
    std::string sig;
    std::string text;
  };
  // The first row has both an unknown id and a junk signature, and the expected text shows that
  // the id is looked up first. The payload is the correctly signed one throughout, so each row
  // fails for its id or signature alone.
  const Row rows[] = {
      {"main", "junk", "signed with unknown key 'main'"},  // ids are case-sensitive
      {"", good.sig, "signed with unknown key ''"},
      {"Main", sig63, "malformed signature"},
      {"Main", base64(sig65_bytes), "malformed signature"},
      {"Main", good.sig.substr(0, 86), "malformed signature"},  // without its "=="
      {"Main", "", "malformed signature"},
  };
  for (const Row& row : rows) {
    const Status got = ring->verify({row.kid, row.sig, good.payload});
    ASSERT_FALSE(got) << row.text;
    EXPECT_EQ(got.error().kind(), error::Kind::Verification);
    EXPECT_EQ(got.error().as<error::Verification>()->text, row.text);
  }
}

// A ring without keys is valid to create; it refuses at verification, with the same error as for
// an id it doesn't hold.
TEST(KeyRing, EmptyRingKnowsNoKey) {
  const auto ring = KeyRing::create({});
  ASSERT_TRUE(ring);
  const Status got = ring->verify(signed_by(TestKey::generate(), "k", "{}"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().as<error::Verification>()->text, "signed with unknown key 'k'");
}

// A repeated id is not an error: the later key replaces the earlier one. A signature by the first
// key then fails as a mismatch rather than as an unknown key, because the id itself is still
// found.
TEST(KeyRing, TheLastEntryOfAnIdWins) {
  const TestKey first = TestKey::generate();
  const TestKey second = TestKey::generate();
  const KeyText keys[] = {{"k", first.public_b64()}, {"k", second.public_b64()}};
  const auto ring = KeyRing::create(keys);
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->verify(signed_by(second, "k", "{}")));
  const Status old = ring->verify(signed_by(first, "k", "{}"));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().as<error::Verification>()->text, "signature does not match");
}

// Crafted signatures for the strict checks. A key with secret scalar `a` and public A = aB; a
// signature (R, S) satisfies the cofactorless equation SB = R + kA with k = H(R || A || M).
struct Scalar {
  // A little-endian integer, as libsodium's scalar functions take it. It need not be below the
  // group order: `equation_holds` also loads an unreduced S here.
  std::array<std::uint8_t, 32> bytes{};
};

Scalar random_scalar() {
  Scalar s;
  crypto_core_ed25519_scalar_random(s.bytes.data());
  return s;
}

KeyRing::PublicKey times_base(const Scalar& s) {
  KeyRing::PublicKey p;
  // The noclamp form multiplies by the scalar as given. Clamping would change some of its bits,
  // and sums such as S = r + ka would no longer match their points. The call reports failure for a
  // zero scalar.
  EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(p.data(), s.bytes.data()), 0);
  return p;
}

// The hash order R, A, M is fixed by Ed25519; another order would give a different k and break the
// control signature too. The 64-byte digest is reduced modulo the group order to a 32-byte scalar.
Scalar challenge(const KeyRing::PublicKey& r, const KeyRing::PublicKey& a, std::string_view m) {
  std::array<std::uint8_t, 64> h;
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r.data(), r.size());
  crypto_hash_sha512_update(&st, a.data(), a.size());
  crypto_hash_sha512_update(&st, bytes_of(m).data(), m.size());
  crypto_hash_sha512_final(&st, h.data());
  Scalar k;
  crypto_core_ed25519_scalar_reduce(k.bytes.data(), h.data());
  return k;
}

// R fills bytes 0 to 31 and S bytes 32 to 63. S is copied as it stands, without reduction.
std::array<std::uint8_t, 64> signature_of(const KeyRing::PublicKey& r, const Scalar& s) {
  std::array<std::uint8_t, 64> sig;
  std::copy(r.begin(), r.end(), sig.begin());
  std::copy(s.bytes.begin(), s.bytes.end(), sig.begin() + 32);
  return sig;
}

// True when SB == R + kA, checked with plain group arithmetic (no strictness rules).
bool equation_holds(const KeyRing::PublicKey& key, const std::array<std::uint8_t, 64>& sig,
                    std::string_view m) {
  KeyRing::PublicKey r, ka, rhs;
  Scalar s;
  std::copy(sig.begin(), sig.begin() + 32, r.begin());
  std::copy(sig.begin() + 32, sig.end(), s.bytes.begin());
  // libsodium's point multiplication refuses small-order points, so the identity needs its own
  // branch. Any multiple of the identity is the identity, so kA is known without computing it.
  if (key == identity_point()) {
    ka = identity_point();
  } else if (crypto_scalarmult_ed25519_noclamp(ka.data(), challenge(r, key, m).bytes.data(),
                                               key.data()) != 0) {
    return false;
  }
  if (crypto_core_ed25519_add(rhs.data(), r.data(), ka.data()) != 0) return false;
  // Comparing encodings is enough, since libsodium writes each resulting point in one canonical
  // form.
  return times_base(s) == rhs;
}

// Each crafted case is checked twice: `equation_holds` must accept it and `verify_ed25519` must
// refuse it. Without the first check, a mistake in the crafting would also produce a refusal and
// the test would prove nothing.
TEST(StrictEd25519, CraftedSignaturesHoldOnlyWhenNoStrictRuleIsBroken) {
  const std::string_view m = "payload";
  // A raw scalar is needed for the arithmetic below; a libsodium secret key holds a seed from
  // which the scalar is derived by hashing.
  const Scalar a = random_scalar();
  const KeyRing::PublicKey key = times_base(a);

  // Control: R = rB, S = r + ka is an ordinary valid signature made the same way.
  const Scalar r = random_scalar();
  const KeyRing::PublicKey big_r = times_base(r);
  Scalar s;
  crypto_core_ed25519_scalar_mul(s.bytes.data(), challenge(big_r, key, m).bytes.data(),
                                 a.bytes.data());
  // Both scalar operations reduce modulo the group order, so S starts out below it. Then SB = (ka
  // + r)B = kA + R, as the equation asks.
  crypto_core_ed25519_scalar_add(s.bytes.data(), s.bytes.data(), r.bytes.data());
  const auto valid = signature_of(big_r, s);
  EXPECT_TRUE(equation_holds(key, valid, m));
  EXPECT_TRUE(verify_ed25519(key, valid, bytes_of(m)));

  // S + L: the same point equation, but S is not below the group order.
  static constexpr std::array<std::uint8_t, 32> kOrder = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  // Adding L leaves SB unchanged because LB is the identity. R and the message stay the same, so k
  // does too.
  auto unreduced = valid;
  unsigned carry = 0;
  // Adds byte by byte from the least significant end. For example, 0x20 + 0xed = 0x10d stores 0x0d
  // and carries 1 into the next byte.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = unreduced[32 + i] + kOrder[i] + carry;
    unreduced[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // S is below L and L is just over 2^252, so the sum stays under 2^254 and fits in 32 bytes. A
  // lost carry would mean a different scalar.
  ASSERT_EQ(carry, 0u);
  EXPECT_TRUE(equation_holds(key, unreduced, m));
  EXPECT_FALSE(verify_ed25519(key, unreduced, bytes_of(m)));

  // R the identity (small order), S = ka: SB = O + kA holds, yet R is refused.
  Scalar ka;
  // k has to be computed with the identity as R, because R is part of the hash; reusing the k of
  // the control signature would break the equation.
  crypto_core_ed25519_scalar_mul(ka.bytes.data(), challenge(identity_point(), key, m).bytes.data(),
                                 a.bytes.data());
  const auto small_r = signature_of(identity_point(), ka);
  EXPECT_TRUE(equation_holds(key, small_r, m));
  EXPECT_FALSE(verify_ed25519(key, small_r, bytes_of(m)));

  // The key the identity (small order), R = rB, S = r: SB = R + kO holds for any message.
  const auto any_message = signature_of(big_r, r);
  EXPECT_TRUE(equation_holds(identity_point(), any_message, m));
  EXPECT_FALSE(verify_ed25519(identity_point(), any_message, bytes_of(m)));
}

TEST(StrictEd25519, ASmallOrderKeyEntersTheRingButNeverVerifies) {
  const KeyText keys[] = {{"weak", base64(identity_point())}};
  const auto ring = KeyRing::create(keys);
  ASSERT_TRUE(ring);
  const Scalar r = random_scalar();
  // With R = rB and S = r the plain equation holds under this key, so the refusal below comes from
  // the strict rules, not from bad arithmetic.
  const auto sig = signature_of(times_base(r), r);
  const Status got = ring->verify({"weak", base64(sig), "anything"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().as<error::Verification>()->text, "signature does not match");
}

// Opening whole envelopes.

struct Signer {
  // Must stay declared before `ring`, whose initialiser reads it: members are initialised in
  // declaration order.
  TestKey key = TestKey::generate();
  KeyRing ring = [this] {
    const KeyText keys[] = {{"k1", key.public_b64()}};
    return *KeyRing::create(keys);
  }();

  std::string envelope(std::string_view payload) const {
    return testing::signed_json(key, "k1", payload);
  }
};

// Lets a failed assertion print the reason whether or not the result holds an error, since reading
// the error of a successful result would be wrong.
std::string open_error(const Result<json::Value>& r) {
  return r ? "<ok>" : r.error().message();
}

TEST(OpenEnvelope, ReturnsThePayloadReadAsTheExpectedType) {
  const Signer s;
  // The spaces around and inside the payload are part of what is signed. They are dropped only in
  // the parsed value, which prints back in compact form.
  const auto doc = s.ring.open<json::Value>(s.envelope(R"( {"a": [1, true]} )"));
  ASSERT_TRUE(doc) << open_error(doc);
  EXPECT_EQ(json::to_text(*doc), R"({"a":[1,true]})");
}

TEST(OpenEnvelope, ReadsTheEnvelopeInArrayFormAndSkipsUnknownKeys) {
  const Signer s;
  const std::string payload = R"({"x":1})";
  const std::string sig = s.key.sign_b64(payload);
  // The array form goes by position: kid, sig, payload. The object form puts the fields in another
  // order after an unknown key `v`; its doubled braces are `fmt` escapes, so `[{{}}]` comes out as
  // `[{}]`.
  const std::string forms[] = {
      fmt::format(R"(["k1",{},{}])", testing::json_quote(sig), testing::json_quote(payload)),
      fmt::format(R"( {{"v":[{{}}],"payload":{},"kid":"k1","sig":{}}} )",
                  testing::json_quote(payload), testing::json_quote(sig)),
  };
  for (const std::string& body : forms) {
    const auto doc = s.ring.open<json::Value>(body);
    EXPECT_TRUE(doc) << body << ": " << open_error(doc);
  }
}

TEST(OpenEnvelope, TheSignatureCoversTheUnescapedPayload) {
  const Signer s;
  const std::string payload = R"({"url":"https://a/b","name":"a"})";
  const std::string sig = s.key.sign_b64(payload);
  // The same text, written with other escapes inside the envelope.
  const std::string escaped = R"({"kid":"k1","sig":")" + sig +
                              R"(","payload":"{\"url\":\"https:\/\/a\/b\",\"name\":\"\u0061\"}"})";
  const auto doc = s.ring.open<json::Value>(escaped);
  ASSERT_TRUE(doc) << open_error(doc);
}

TEST(OpenEnvelope, EachFailureHasItsKindAndTextInCheckingOrder) {
  const Signer s;
  const std::string good_sig = s.key.sign_b64("{}");
  struct Row {
    const char* name;
    std::string body;
    error::Kind kind;
    std::string message;
  };
  const std::string verification = "update information could not be verified: ";
  // Several rows carry a second, later fault to pin the order: "K1" comes with a bad signature,
  // "bad" with a payload that isn't JSON, and "{ }x" is both unsigned and malformed. Columns count
  // from 1, so for an envelope of n characters the extra value after the space starts at n + 2. In
  // "not json" the parser expects `null` after the "n" and stops at column 2.
  const Row rows[] = {
      {"empty body", "", error::Kind::Verification,
       verification + "not a signed document (EOF while parsing a value at line 1 column 0)"},
      {"two values", s.envelope("{}") + " {}", error::Kind::Verification,
       verification + "not a signed document (trailing characters at line 1 column " +
           std::to_string(s.envelope("{}").size() + 2) + ")"},
      {"missing payload", R"({"kid":"k1","sig":"x"})", error::Kind::Verification,
       verification + "not a signed document (missing field `payload` at line 1 column 22)"},
      {"payload not a string", R"({"kid":"k1","sig":"x","payload":5})", error::Kind::Verification,
       verification + "not a signed document (invalid type: integer `5`, expected a string at line "
                      "1 column 33)"},
      {"unknown key before a bad signature", testing::envelope_json("K1", "bad", "{}"),
       error::Kind::Verification, verification + "signed with unknown key 'K1'"},
      {"bad signature before its check", testing::envelope_json("k1", "bad", "not json"),
       error::Kind::Verification, verification + "malformed signature"},
      {"tampered payload before its shape", testing::envelope_json("k1", good_sig, "{ }x"),
       error::Kind::Verification, verification + "signature does not match"},
      {"signed payload that is not JSON", s.envelope("not json"), error::Kind::Invalid,
       "invalid data: signed document payload: expected ident at line 1 column 2"},
  };
  for (const Row& row : rows) {
    const auto got = s.ring.open<json::Value>(row.body);
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error().kind(), row.kind) << row.name;
    EXPECT_EQ(got.error().message(), row.message) << row.name;
  }
}

TEST(OpenEnvelope, ASignedPayloadOfAnotherShapeIsInvalidNotUnverified) {
  const Signer s;
  // The payload is valid JSON with a good signature, so only its type is wrong. Column 11 is the
  // end of the text: nine characters and two quotes.
  const auto got = s.ring.open<model::NewsDoc>(s.envelope(R"("just text")"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), error::Kind::Invalid);
  EXPECT_EQ(got.error().message(),
            "invalid data: signed document payload: invalid type: string \"just text\", expected "
            "struct NewsDoc at line 1 column 11");
}

// A committed key pair and envelope: a change anywhere in the signing path that breaks documents
// signed by the real publisher shows here.
std::string read_fixture(std::string_view name) {
  const auto path = std::filesystem::path(ORVEL_CORE_FIXTURES) / "signing" / name;
  // Binary mode keeps the bytes as stored, without line-ending conversion. A file that can't be
  // opened yields an empty string, which then fails in the caller's parse.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct GoldenKey {
  std::string kid;
  std::string seed;
  std::string public_key;
};

}  // namespace
}  // namespace orvel_core::signing

// A specialisation has to be declared in a namespace that encloses the template, hence the closing
// and reopening of the namespaces around it. It must also come before the first
// `from_json<GoldenKey>`.
template <>
struct orvel_core::json::Record<orvel_core::signing::GoldenKey> {
  using T = orvel_core::signing::GoldenKey;
  static constexpr std::string_view name = "GoldenKey";
  // The JSON key is "public", a C++ keyword, so the member has another name.
  static constexpr auto fields = std::make_tuple(field("kid", &T::kid), field("seed", &T::seed),
                                                 field("public", &T::public_key));
};

namespace orvel_core::signing {
namespace {

TEST(GoldenEnvelope, OpensWithTheCommittedKeyAndMatchesItsSeed) {
  const auto golden = json::from_json<GoldenKey>(read_fixture("golden-key.json"));
  ASSERT_TRUE(golden) << golden.error();

  // The public key and the signature follow from the seed: Ed25519 signing is deterministic.
  const auto seed = Hash32::from_hex(golden->seed);
  ASSERT_TRUE(seed);
  TestKey key;
  crypto_sign_seed_keypair(key.pk.data(), key.sk.data(), seed->bytes.data());
  EXPECT_EQ(key.public_b64(), golden->public_key);

  const KeyText keys[] = {{golden->kid, golden->public_key}};
  const auto ring = KeyRing::create(keys);
  ASSERT_TRUE(ring);
  const std::string body = read_fixture("golden-envelope.json");
  const auto payload = ring->verified_payload(body);
  ASSERT_TRUE(payload) << payload.error().message();
  // Signing the verified payload again must reproduce the stored signature exactly, which ties the
  // seed, the payload bytes and the envelope together. Mere verification would accept other valid
  // signatures.
  EXPECT_EQ(key.sign_b64(*payload), json::from_json<Envelope>(body)->sig);

  const auto news = ring->open<model::NewsDoc>(body);
  ASSERT_TRUE(news) << news.error().message();
  EXPECT_EQ(news->game_id, "orvel-demo");
  ASSERT_EQ(news->items.size(), 1u);
  // The expected title is spelt as UTF-8 bytes, so the comparison doesn't depend on the source
  // file's encoding.
  EXPECT_EQ(news->items[0].title, "Caf\xC3\xA9 opening / \xE2\x9C\xA8");
  EXPECT_EQ(news->items[0].url, "https://example.org/n1");
}

// Found by fuzzing: libsodium read every byte above 0x7F as the digit '/', so a key or signature
// could be spelt in more than one way.
TEST(Base64, RefusesBytesOutsideAscii) {
  // Each text is four bytes long, so a refusal can't be due to length. Two literals are split
  // because a hex escape takes in all the hex digits after it: "\x89" followed directly by "2"
  // would be read as one escape.
  for (const std::string_view text :
       {std::string_view("O\xD1\x89"
                         "2"),
        std::string_view("\xFF\xFF\xFF\xFF"), std::string_view("AAA\x80"),
        std::string_view("\xC3\xA9"
                         "AA")}) {
    // On failure the text is printed as base64, because its raw bytes are not readable output.
    EXPECT_EQ(decode_base64(text), std::nullopt) << base64(bytes_of(text));
  }
}

}  // namespace
}  // namespace orvel_core::signing
