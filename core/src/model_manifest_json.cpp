// The manifest's JSON form, for the publisher and the tests that build manifests.
#include "model_json.h"
#include "orvel/model.h"

namespace orvel_core::model {

void write_json(json::Writer& w, const Manifest& manifest) {
  json::Encode<Manifest>::write(w, manifest);
}

}  // namespace orvel_core::model
