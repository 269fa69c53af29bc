#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "orvel/paths.h"

namespace orvel_core::paths {

std::string lower_case(std::string_view text) {
  // Most game paths are ASCII, whose Unicode lower case is the ASCII one.
  bool ascii = true;
  for (const char c : text)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8WithSub(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  std::vector<UChar> wide(static_cast<std::size_t>(units) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &units, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);

  // Lower-casing may lengthen the text (İ becomes i and a combining dot); ask for the size first.
  status = U_ZERO_ERROR;
  const int32_t lowered_units = u_strToLower(nullptr, 0, wide.data(), units, "", &status);
  std::vector<UChar> lowered(static_cast<std::size_t>(lowered_units) + 1);
  status = U_ZERO_ERROR;
  u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), units, "",
               &status);

  status = U_ZERO_ERROR;
  int32_t bytes = 0;
  u_strToUTF8(nullptr, 0, &bytes, lowered.data(), lowered_units, &status);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, &bytes, lowered.data(), lowered_units, &status);
  return out;
}

}  // namespace orvel_core::paths
