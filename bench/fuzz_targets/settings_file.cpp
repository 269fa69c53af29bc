// settings.json as a user or another program may have left it. Whatever reads, reads back the
// same from both forms the launcher writes (the file and the pages' compact JSON).
#include "fuzz_check.h"
#include "orvel_launcher/settings/settings.h"

namespace settings = orvel_launcher::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto read = settings::parse(orvel_fuzz::text_of(data, size));
  if (!read) {
    ORVEL_FUZZ_CHECK(!read.error().empty());
    return 0;
  }
  for (const std::string& written : {read->to_file_text(), read->to_json()}) {
    const auto again = settings::parse(written);
    ORVEL_FUZZ_CHECK(again.has_value());
    ORVEL_FUZZ_CHECK(*again == *read);
  }
  return 0;
}
