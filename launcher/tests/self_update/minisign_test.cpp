// Our minisign verifier against signatures that Debian's minisign made: both signature forms are
// accepted, and a change to any byte that the signatures cover is refused.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvel/signing.h"
#include "orvel_launcher/self_update/minisign.h"
#include "updater_fixture.h"

namespace orvel_launcher::minisign {
namespace {

using orvel_test::base64;
using orvel_test::bytes_of;
using orvel_test::MinisignKey;
using orvel_test::TempDir;

// The signature file's lines.
std::vector<std::string> lines(const std::string& text) {
  // Text after the last newline is dropped, so a text that does not end in a newline loses its
  // last line. join() ends every line with a newline, so a newline-terminated text comes back
  // unchanged from lines() and join().
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

// The signature file with one byte of the decoded line `line` changed.
std::string with_byte_flipped(const std::string& sig, std::size_t line, std::size_t byte) {
  // The line must exist, hold valid base64 and decode to more than `byte` bytes, since nothing is
  // checked here. One flipped bit keeps the decoded length, so the verifier still gets a
  // well-formed line and has to refuse it for its content.
  auto l = lines(sig);
  auto decoded = *orvel_core::signing::decode_base64(l[line]);
  decoded[byte] ^= 0x01;
  l[line] = base64(std::string(decoded.begin(), decoded.end()));
  return join(l);
}

// The folder is declared before the keys because they are made inside it, and it is destroyed
// after them.
struct Signed {
  TempDir dir;
  MinisignKey key{dir / "key"};
  MinisignKey other{dir / "other"};
  std::string data = "the launcher update's bytes\n";
  std::string prehashed;
  std::string legacy;

  Signed() {
    orvel_test::write_file(dir / "update.tar.gz", data);
    // This text becomes the trusted comment, which the first test reads back from the parsed
    // signature. The `true` in the next call asks for the legacy form of the same file, so both
    // signatures cover the same bytes.
    prehashed = key.sign(dir / "update.tar.gz", "timestamp:1 file:update.tar.gz");
    legacy = key.sign(dir / "update.tar.gz", "legacy form", true);
  }
};

TEST(Minisign, AcceptsBothFormsThatMinisignMakes) {
  Signed s;
  const auto key_text = orvel_test::read_file(s.key.public_file);
  // The key is read both as the key file's own text and in the form that the configuration holds.
  // With two signatures in two forms each, that makes eight verifications.
  for (const auto& key_form : {key_text, s.key.pubkey()}) {
    const auto key = parse_public_key(key_form);
    ASSERT_TRUE(key) << key.error();
    // The id minisign prints in the key file's comment (it leaves out leading zeros).
    const auto id = key_id_text(key->id);
    // The id text is padded with zeros to 16 digits, so its leading zeros are cut before the
    // search. The newline at the end of the searched text makes the whole id match, not just its
    // start.
    EXPECT_EQ(id.size(), 16u);
    EXPECT_NE(key_text.find("minisign public key " + id.substr(id.find_first_not_of('0')) + "\n"),
              std::string::npos)
        << key_text;
    for (const auto& [sig_text, algorithm] :
         {std::pair{s.prehashed, Algorithm::Prehashed}, std::pair{s.legacy, Algorithm::Legacy}}) {
      // A signature is read as the plain file text and as that whole text in base64 once more.
      for (const auto& sig_form : {sig_text, base64(sig_text)}) {
        const auto sig = parse_signature(sig_form);
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->algorithm, algorithm);
        const auto ok = verify(*key, *sig, bytes_of(s.data));
        EXPECT_TRUE(ok) << (ok ? "" : ok.error());
      }
    }
  }
  EXPECT_EQ(parse_signature(s.prehashed)->trusted_comment, "timestamp:1 file:update.tar.gz");
}

TEST(Minisign, RefusesAnyChangeToTheFileTheCommentTheKeyIdOrTheKey) {
  Signed s;
  // `error` is a fragment of the expected message. It shows which step refused the input, so a row
  // cannot pass because something else failed first.
  struct Row {
    std::string name;
    std::function<std::string()> key;  // the public key as configured
    std::function<std::string()> sig;  // the signature as the feed gives it
    std::string data;
    std::string error;
  };
  const auto key = [&] { return s.key.pubkey(); };
  const auto other_key_text = orvel_test::read_file(s.other.public_file);
  const auto other_key = [&] { return s.other.pubkey(); };
  // The other key's key bytes under this key's id.
  const auto other_key_same_id = [&] {
    // Bytes 0 and 1 of the decoded key line name the algorithm, bytes 2 to 9 hold the id and the
    // key itself follows. Copying the eight id bytes gets the other key past the id comparison, so
    // the refusal has to come from the signature check.
    const auto mine = lines(orvel_test::read_file(s.key.public_file));
    auto theirs = lines(other_key_text);
    auto mine_bytes = *orvel_core::signing::decode_base64(mine[1]);
    auto their_bytes = *orvel_core::signing::decode_base64(theirs[1]);
    std::copy_n(mine_bytes.begin() + 2, 8, their_bytes.begin() + 2);
    theirs[1] = base64(std::string(their_bytes.begin(), their_bytes.end()));
    return join(theirs);
  };
  std::string changed = s.data;
  // Index 3 is the space after "the", and 0x20 ^ 0x20 turns it into a zero byte. The length stays
  // the same, which leaves a longer file to a row of its own.
  changed[3] ^= 0x20;
  const auto comment_changed = [&](const std::string& sig) {
    auto l = lines(sig);
    l[2] += " (edited)";
    return join(l);
  };
  // The signature line has the same layout as the key line, with the signature from byte 10 on. A
  // flip at byte 1 therefore spoils the algorithm, at byte 2 the key id and at byte 20 the
  // signature itself.
  const Row rows[] = {
      {"a byte of the file (prehashed)", key, [&] { return s.prehashed; }, changed,
       std::string(text::kMismatch)},
      {"a byte of the file (legacy)", key, [&] { return s.legacy; }, changed,
       std::string(text::kMismatch)},
      {"one more byte of the file", key, [&] { return s.prehashed; }, s.data + "x",
       std::string(text::kMismatch)},
      {"the trusted comment", key, [&] { return comment_changed(s.prehashed); }, s.data,
       std::string(text::kCommentMismatch)},
      {"the global signature", key, [&] { return with_byte_flipped(s.prehashed, 3, 10); }, s.data,
       std::string(text::kCommentMismatch)},
      {"the signature", key, [&] { return with_byte_flipped(s.prehashed, 1, 20); }, s.data,
       std::string(text::kMismatch)},
      {"the signature's key id", key, [&] { return with_byte_flipped(s.prehashed, 1, 2); }, s.data,
       "The update was signed with key"},
      {"another key", other_key, [&] { return s.prehashed; }, s.data,
       "The update was signed with key"},
      {"another key under the same id", other_key_same_id, [&] { return s.prehashed; }, s.data,
       std::string(text::kMismatch)},
      {"an unknown algorithm", key, [&] { return with_byte_flipped(s.prehashed, 1, 1); }, s.data,
       std::string(text::kUnknownAlgorithm)},
      {"a signature without its trusted comment", key,
       [&] {
         auto l = lines(s.prehashed);
         return join({l[0], l[1]});
       },
       s.data, std::string(text::kBadSignature)},
      {"a signature that is not base64", key, [&] { return std::string("bm90IGEgc2lnbmF0dXJl!"); },
       s.data, std::string(text::kBadSignature)},
      {"a truncated signature line", key,
       [&] {
         auto l = lines(s.prehashed);
         // Forty characters are ten whole base64 groups and decode cleanly to 30 bytes, so the
         // line is refused for its length and not for its encoding.
         l[1] = l[1].substr(0, 40);
         return join(l);
       },
       s.data, std::string(text::kBadSignature)},
      {"a key of the wrong length", [&] { return base64("untrusted comment: x\nRWQAAAA=\n"); },
       [&] { return s.prehashed; }, s.data, std::string(text::kBadPublicKey)},
      {"a key that is not base64", [] { return std::string("not a key"); },
       [&] { return s.prehashed; }, s.data, std::string(text::kBadPublicKey)},
  };
  // The steps run in the order key, signature, verification, and the first failure gives the
  // message. An accepted input leaves `error` empty, which fails the row.
  for (const auto& row : rows) {
    const auto k = parse_public_key(row.key());
    const auto sig = parse_signature(row.sig());
    std::string error;
    if (!k) {
      error = k.error();
    } else if (!sig) {
      error = sig.error();
    } else if (const auto ok = verify(*k, *sig, bytes_of(row.data)); !ok) {
      error = ok.error();
    }
    EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": '" << error << "'";
    EXPECT_FALSE(error.empty()) << row.name;
  }
}

}  // namespace
}  // namespace orvel_launcher::minisign
