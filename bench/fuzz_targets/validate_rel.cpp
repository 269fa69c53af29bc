// Build-relative paths on any bytes. A path that passes must stay inside the install folder when
// joined to it and must not name the state folder; lower-casing (how paths are compared) must
// take any bytes and be stable.
#include <filesystem>

#include "fuzz_check.h"
#include "orvel/paths.h"

using namespace orvel_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = orvel_fuzz::text_of(data, size);

  const std::string lowered = paths::lower_case(path);
  ORVEL_FUZZ_CHECK(paths::lower_case(lowered) == lowered);

  if (!paths::validate_rel(path)) return 0;
  ORVEL_FUZZ_CHECK(!path.empty() && path.size() <= paths::kMaxRelLength);
  ORVEL_FUZZ_CHECK(path.find('\0') == std::string_view::npos);

  const std::filesystem::path root = "/install";
  const std::filesystem::path joined = paths::to_native(root, path);
  // Nothing to resolve: the joined path is already normal and one level or more below the root.
  ORVEL_FUZZ_CHECK(joined.lexically_normal() == joined);
  const std::filesystem::path rel = joined.lexically_relative(root);
  ORVEL_FUZZ_CHECK(!rel.empty() && *rel.begin() != "..");
  ORVEL_FUZZ_CHECK(rel.native() == path);
  ORVEL_FUZZ_CHECK(!paths::is_state_folder_name(rel.begin()->native()));
  return 0;
}
