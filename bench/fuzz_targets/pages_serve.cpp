// The page scheme's requests: any path a page may ask for, answered from the embedded pages.
// Whatever the path, the answer is one of the embedded files (or the index page they fall back
// to), exactly as a request for that file's own path gets it; the random source is fixed so the
// pages' nonces are the same in both answers.
#include <algorithm>
#include <map>
#include <tuple>

#include "fuzz_check.h"
#include "orvel_launcher/pages.h"

namespace pages = orvel_launcher::pages;

namespace {

int fixed_random(std::span<std::uint8_t> out) {
  std::ranges::fill(out, std::uint8_t{0x5a});
  return 0;
}

using Answer = std::tuple<int, std::string, std::string, std::string>;

Answer answer_of(const pages::Response& r) {
  return {r.status, r.content_type, r.csp, r.body};
}

// The answers for the embedded files' own paths, each as many times as it answers.
std::map<Answer, int> own_answers(const pages::AssetSet& assets) {
  std::map<Answer, int> answers;
  for (const pages::Asset& asset : assets.assets)
    ++answers[answer_of(pages::serve(assets, asset.path, fixed_random))];
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pages::AssetSet assets = pages::packaged_assets();
  static const std::map<Answer, int> known = own_answers(assets);
  const pages::Response r = pages::serve(assets, orvel_fuzz::text_of(data, size), fixed_random);
  ORVEL_FUZZ_CHECK(r.status == 200);
  ORVEL_FUZZ_CHECK(known.contains(answer_of(r)));
  return 0;
}
