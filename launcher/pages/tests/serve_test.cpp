/*
 * Checks page serving against a small hand-written site and against the packaged pages. The site
 * tests cover path fallbacks, content types, the exact policy text, nonce freshness and a failing
 * random source. The packaged test recomputes the script hashes from the embedded bytes, so a
 * script that changes without its hash makes it fail.
 */
#include <sodium.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvel_launcher/pages.h"

namespace orvel_launcher::pages {
namespace {

// A small site: every file names itself in its text, so a response shows which file it is.
constexpr Asset kSite[] = {
    {"/index.html", "<!doctype html><html><head><title>index</title></head></html>"},
    {"/pet.html",
     "<html><HEAD lang=\"en\"><style nonce=\"__ORVEL_STYLE_NONCE__\">pet</style>"
     "<style nonce=\"__ORVEL_STYLE_NONCE__\"></style>"
     "<script nonce=\"__ORVEL_SCRIPT_NONCE__\"></script></HEAD></html>"},
    {"/docs/index.html", "<html><head></head>docs</html>"},
    {"/assets/app.js", "app.js"},
    {"/assets/odd name.css", "odd.css"},
    {"/assets/face.woff2", std::string_view("wOF2\0\1face", 10)},
    {"/assets/face.woff", "wOFFface"},
    {"/assets/mark.bin", "\x89PNG\r\n\x1a\nmark"},
    {"/licenses/font.txt", "licence"},
};
// `serve` copies these into script-src as they stand, so they need not be real digests.
constexpr std::string_view kHashes[] = {"'sha256-one'", "'sha256-two'"};
const AssetSet kSiteSet{kSite, kHashes};

// Puts the policy in unescaped, which matches `serve` only while the policy contains no &, double
// quote, < or >.
std::string policy_tag(const std::string& policy) {
  return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";
}

TEST(Serve, FindsFilesByPathWithHtmlAndIndexFallbacks) {
  struct Row {
    std::string_view path;
    std::string_view marker;
    std::string_view type;
  };
  // The rows pin the edge cases: one trailing slash is ignored, "%65" decodes to "e", the broken
  // escape in "odd%2" stays literal and so falls back to the index, and mark.bin is typed as PNG
  // by its first bytes despite its extension.
  const Row rows[] = {
      {"", "<title>index", "text/html; charset=utf-8"},
      {"/", "<title>index", "text/html; charset=utf-8"},
      {"/index.html", "<title>index", "text/html; charset=utf-8"},
      {"/pet", ">pet<", "text/html; charset=utf-8"},
      {"/pet/", ">pet<", "text/html; charset=utf-8"},
      {"/p%65t.html", ">pet<", "text/html; charset=utf-8"},
      {"/docs", "docs", "text/html; charset=utf-8"},
      {"/docs/", "docs", "text/html; charset=utf-8"},
      {"/settings", "<title>index", "text/html; charset=utf-8"},
      {"/assets/missing.js", "<title>index", "text/html; charset=utf-8"},
      {"/assets/app.js", "app.js", "text/javascript; charset=utf-8"},
      {"/assets/odd%20name.css", "odd.css", "text/css; charset=utf-8"},
      {"/assets/odd%2", "<title>index", "text/html; charset=utf-8"},
      {"/assets/face.woff2", "face", "font/woff2"},
      {"/assets/face.woff", "face", "font/woff"},
      {"/assets/mark.bin", "mark", "image/png"},
      {"/licenses/font.txt", "licence", "text/plain; charset=utf-8"},
  };
  for (const auto& row : rows) {
    const auto response = serve(kSiteSet, row.path);
    EXPECT_EQ(response.status, 200) << row.path;
    EXPECT_NE(response.body.find(row.marker), std::string::npos) << row.path;
    EXPECT_EQ(response.content_type, row.type) << row.path;
    // Only HTML responses carry a policy.
    EXPECT_EQ(response.csp.empty(), !row.type.starts_with("text/html")) << row.path;
  }
}

TEST(Serve, AnswersNotFoundOnlyWithoutAnIndexPage) {
  // Dropping the first entry removes the index page, so "/index.html" must stay first in kSite.
  const AssetSet no_index{std::span<const Asset>(kSite).subspan(1), kHashes};
  EXPECT_EQ(serve(no_index, "/settings").status, 404);
  EXPECT_EQ(serve(no_index, "/").status, 404);
  EXPECT_EQ(serve(no_index, "/pet").status, 200);
  EXPECT_EQ(serve(no_index, "/assets/app.js").status, 200);
}

// Without nonces style-src stays as kPolicy has it, so the whole policy is kPolicy plus one
// script-src at the end.
TEST(Serve, PagesWithoutPlaceholdersGetThePolicyWithTheScriptHashes) {
  const auto response = serve(kSiteSet, "/");
  const std::string expected =
      std::string(kPolicy) + "; script-src 'self' 'sha256-one' 'sha256-two'";
  EXPECT_EQ(response.csp, expected);
  // The policy tag is the first element of the head, before the title.
  EXPECT_EQ(response.body, "<!doctype html><html><head>" + policy_tag(expected) +
                               "<title>index</title></head></html>");
}

TEST(Serve, EveryPlaceholderGetsAFreshNonceThatThePolicyNames) {
  const std::regex nonce_attr("nonce=\"([0-9]+)\"");
  // Shared by both loads, so a nonce repeated within a page or between loads fails the insert; six
  // different values are expected.
  std::set<std::string> seen;
  for (int load = 0; load < 2; ++load) {
    const auto response = serve(kSiteSet, "/pet.html");
    ASSERT_EQ(response.status, 200);
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(response.body.begin(), response.body.end(), nonce_attr), end;
         it != end; ++it)
      nonces.push_back((*it)[1]);
    // The page has two style placeholders and then one script placeholder, so indexes 0 and 1 are
    // the style nonces and 2 is the script nonce.
    ASSERT_EQ(nonces.size(), 3u);
    for (const auto& nonce : nonces)
      EXPECT_TRUE(seen.insert(nonce).second) << nonce;
    EXPECT_NE(response.body.find(policy_tag(response.csp)), std::string::npos);
    EXPECT_EQ(response.body.find("__ORVEL_"), std::string::npos);
    // The script nonce stands before the hashes; both style nonces join 'unsafe-inline'.
    EXPECT_NE(
        response.csp.find("script-src 'self' 'nonce-" + nonces[2] + "' 'sha256-one' 'sha256-two'"),
        std::string::npos)
        << response.csp;
    // The closing ";" in the expected text proves that no further source follows the two style
    // nonces.
    EXPECT_NE(response.csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonces[0] +
                                "' 'nonce-" + nonces[1] + "';"),
              std::string::npos)
        << response.csp;
  }
}

TEST(Serve, FailsAPageWhenTheRandomSourceFails) {
  // A nonzero answer reports failure; the default source passes on get_entropy's result in the
  // same way.
  const auto broken = [](std::span<std::uint8_t>) { return 5; };
  const auto pet = serve(kSiteSet, "/pet.html", broken);
  EXPECT_EQ(pet.status, 500);
  EXPECT_TRUE(pet.csp.empty());
  // The error response must not leak any part of the half-filled page.
  EXPECT_EQ(pet.body.find("pet"), std::string::npos);
  // A page without placeholders needs no random bytes.
  EXPECT_EQ(serve(kSiteSet, "/", broken).status, 200);
}

// Builds a policy source the way browsers compare it: the SHA-256 digest in standard padded
// base64, inside single quotes. The encoded-length macro counts the ending NUL, so the buffer can
// be read as a C string.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

TEST(PackagedPages, HoldBothPagesAndTheHashesOfTheirThreeScripts) {
  // sodium_init answers 1 when the library was already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const auto assets = packaged_assets();
  ASSERT_EQ(assets.script_hashes.size(), 3u);
  // A script that is not found leaves its entry empty, and the comparison with the packaged hash
  // then fails.
  std::vector<std::string> scripts(3);
  // Only the start and extension are matched, so the middle of a file name may vary. The order
  // must be that of script_hashes, since both are compared by index.
  const char* names[] = {"/assets/main-", "/assets/pet-", "/assets/rail-"};
  for (const auto& asset : assets.assets) {
    for (int i = 0; i < 3; ++i) {
      if (asset.path.starts_with(names[i]) && asset.path.ends_with(".js"))
        scripts[i] = sha256_source(asset.bytes);
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(assets.script_hashes[i], scripts[i]) << names[i];
    // The prefix 'sha256- with its quote takes 8 characters, 32 digest bytes take 44 in base64 and
    // the closing quote 1: 53 together.
    EXPECT_EQ(assets.script_hashes[i].size(), 53u);
  }

  const auto index = serve("/");
  // The exact match also proves that the index page contains no nonce placeholder.
  EXPECT_EQ(index.csp, std::string(kPolicy) + "; script-src 'self' " + scripts[0] + " " +
                           scripts[1] + " " + scripts[2]);
  EXPECT_NE(index.body.find("<div id=\"root\"></div>"), std::string::npos);

  const auto pet = serve("/pet");
  const std::regex style_nonce("<style nonce=\"([0-9]+)\">");
  std::smatch match;
  // Must stop the test on failure, because match[1] is read next.
  ASSERT_TRUE(std::regex_search(pet.body, match, style_nonce));
  EXPECT_NE(pet.csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + match[1].str() + "'"),
            std::string::npos);
  EXPECT_NE(pet.body.find("<canvas id=\"pet\"></canvas>"), std::string::npos);

  EXPECT_EQ(window_icon_rgba().size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace orvel_launcher::pages
