// The record decoder on any bytes, through every signed document type and the envelope, and the
// checks the launcher runs on a document once it is read.
#include "fuzz_check.h"
#include "orvel/json.h"
#include "orvel/model_documents.h"
#include "orvel/signing.h"

using namespace orvel_core;

namespace {

// A document read from text reads the same from the generic value of that text (the path
// command arguments take).
template <class T>
void same_through_value(std::string_view text, const T& doc) {
  auto value = json::from_json<json::Value>(text);
  ORVEL_FUZZ_CHECK(value.has_value());
  auto again = json::from_value<T>(*value);
  ORVEL_FUZZ_CHECK(again.has_value());
  ORVEL_FUZZ_CHECK(*again == doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvel_fuzz::text_of(data, size);

  if (auto doc = json::from_json<model::ChannelDoc>(text)) {
    (void)doc->validate("dayhaven", "windows", "live");
    (void)doc->validate(doc->game_id, "windows", doc->channel);
    same_through_value(text, *doc);
  } else {
    ORVEL_FUZZ_CHECK(!doc.error().empty());
  }

  if (auto doc = json::from_json<model::HistoryDoc>(text)) {
    for (const model::HistoryEntry& e : doc->entries) {
      const auto build = e.build_ref();
      ORVEL_FUZZ_CHECK(build.has_value() == e.manifest.has_value());
    }
    // The pages' form of the history reads back as the same history.
    json::Writer w;
    model::write_json(w, *doc);
    auto again = json::from_json<model::HistoryDoc>(w.text());
    ORVEL_FUZZ_CHECK(again.has_value());
    ORVEL_FUZZ_CHECK(*again == *doc);
  }

  if (auto doc = json::from_json<model::NewsDoc>(text)) same_through_value(text, *doc);

  if (auto doc = json::from_json<model::LauncherContent>(text)) {
    same_through_value(text, *doc);
    // Sanitizing is idempotent, for the content's own game and for another.
    for (const std::string_view game :
         {std::string_view(doc->game_id), std::string_view("dayhaven")}) {
      const model::LauncherContent once = doc->sanitized(game);
      ORVEL_FUZZ_CHECK(once.sanitized(game) == once);
    }
  }

  (void)json::from_json<signing::Envelope>(text);
  return 0;
}
