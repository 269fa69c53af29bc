// How the model's records are read from JSON: each record's name and its fields in declaration
// order (also the order of the array form). Shared by the model's sources.
#pragma once

#include <tuple>

#include "orvel/json.h"
#include "orvel/model.h"

namespace orvel_core::json {

// The array form matches values by position alone, so reordering the entries would still compile
// but read such input into the wrong members.
template <>
struct Record<model::Launch> {
  using T = model::Launch;
  static constexpr std::string_view name = "Launch";
  static constexpr auto fields =
      std::make_tuple(field("exe", &T::exe), defaulted("args", &T::args));
};

// The array form is [algo, min, avg, max]; whether the numbers are usable is left to
// Manifest::validate.
template <>
struct Record<model::Chunking> {
  using T = model::Chunking;
  static constexpr std::string_view name = "Chunking";
  static constexpr auto fields = std::make_tuple(field("algo", &T::algo), field("min", &T::min),
                                                 field("avg", &T::avg), field("max", &T::max));
};

// Manifest::validate sums size to check each file's length, while the planner adds up stored for
// what has to be downloaded.
template <>
struct Record<model::ManifestChunk> {
  using T = model::ManifestChunk;
  static constexpr std::string_view name = "ManifestChunk";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("size", &T::size), field("stored", &T::stored));
};

// The chunks here are indexes into the manifest's own chunk list, not chunk ids, and one index may
// appear more than once.
template <>
struct Record<model::ManifestFile> {
  using T = model::ManifestFile;
  static constexpr std::string_view name = "ManifestFile";
  static constexpr auto fields =
      std::make_tuple(field("path", &T::path), field("size", &T::size), field("hash", &T::hash),
                      field("chunks", &T::chunks), defaulted("x", &T::x));
};

// In the array form files precede the chunk list their indexes refer to, so Manifest::validate
// checks those indexes once the whole record is read.
template <>
struct Record<model::Manifest> {
  using T = model::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::make_tuple(
      field("schema", &T::schema), field("gameId", &T::game_id), field("buildId", &T::build_id),
      field("version", &T::version), field("platform", &T::platform),
      field("createdAt", &T::created_at), field("launch", &T::launch),
      field("chunking", &T::chunking), field("totalSize", &T::total_size),
      field("files", &T::files), defaulted("dirs", &T::dirs), field("chunks", &T::chunks));
};

}  // namespace orvel_core::json
