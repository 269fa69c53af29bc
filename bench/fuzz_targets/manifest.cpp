// Build manifests from decoded JSON text: reading and every check. A manifest that passes must
// keep the promises its users rely on: each file found by its own path, its chunks in range and
// adding up to its size, and the sizes adding up to the total.
#include "fuzz_check.h"
#include "orvel/model.h"
#include "orvel/paths.h"

using namespace orvel_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = model::Manifest::decode_json(orvel_fuzz::text_of(data, size));
  if (!manifest) return 0;

  std::uint64_t total = 0;
  for (const model::ManifestFile& f : manifest->files) {
    ORVEL_FUZZ_CHECK(paths::validate_rel(f.path).has_value());
    ORVEL_FUZZ_CHECK(manifest->find_file(f.path) == &f);
    std::uint64_t sum = 0;
    for (const std::uint32_t c : f.chunks) {
      ORVEL_FUZZ_CHECK(c < manifest->chunks.size());
      sum += manifest->chunks[c].size;
    }
    ORVEL_FUZZ_CHECK(sum == f.size);
    total += f.size;
  }
  ORVEL_FUZZ_CHECK(total == manifest->total_size);
  for (const std::string& d : manifest->dirs)
    ORVEL_FUZZ_CHECK(paths::validate_rel(d).has_value());
  if (!manifest->launch.exe.empty())
    ORVEL_FUZZ_CHECK(manifest->find_file(manifest->launch.exe) != nullptr);
  ORVEL_FUZZ_CHECK(manifest->validate().has_value());
  return 0;
}
