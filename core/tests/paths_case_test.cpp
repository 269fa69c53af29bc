#include <gtest/gtest.h>

#include <string>

#include "orvel/paths.h"

namespace orvel_core::paths {
namespace {

TEST(LowerCase, FoldsPathsTheUnicodeWay) {
  const std::pair<std::string, std::string> rows[] = {
      {"Data/Maps/A.PAK", "data/maps/a.pak"},
      {"", ""},
      {"\xC3\x84rger/\xC3\x9C"
       "ber.txt",
       "\xC3\xA4rger/\xC3\xBC"
       "ber.txt"},  // Ärger/Über
      // ΟΔΟΣ: the last sigma becomes the final form ς, the others σ.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ → σα
      // İ lower-cases to i followed by a combining dot above: the text grows.
      {"\xC4\xB0", "i\xCC\x87"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},  // ill-formed UTF-8 becomes U+FFFD
  };
  for (const auto& [in, out] : rows)
    EXPECT_EQ(lower_case(in), out) << in;
}

}  // namespace
}  // namespace orvel_core::paths
