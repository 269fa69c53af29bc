// The JSON reader on any bytes: reading a value and skipping one must agree, and a value read
// must survive the writer and a second read unchanged, in both styles.
#include "fuzz_check.h"
#include "orvel/json.h"

using namespace orvel_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvel_fuzz::text_of(data, size);

  auto value = json::from_json<json::Value>(text);

  json::Reader skipper(text);
  const bool skipped = skipper.skip_value() && skipper.finish();
  ORVEL_FUZZ_CHECK(skipped == value.has_value());
  if (!value) {
    ORVEL_FUZZ_CHECK(!value.error().empty());
    return 0;
  }

  for (const json::Style style : {json::Style::Compact, json::Style::Pretty}) {
    const std::string written = json::to_text(*value, style);
    auto again = json::from_json<json::Value>(written);
    ORVEL_FUZZ_CHECK(again.has_value());
    ORVEL_FUZZ_CHECK(*again == *value);
  }
  json::describe(*value);
  return 0;
}
