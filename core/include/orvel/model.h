// The content server's documents as plain values: the build manifest with its files, chunks,
// chunking settings and launch entry, and the file reference that signed documents use to point
// at a manifest.
//
// A build manifest is never used before it passed `Manifest::validate`: `Manifest::decode` always
// validates. Decoded documents are never changed afterwards, so any number of threads may read one
// at once. Reading follows the shared JSON conventions of json.h (object or array form of every
// record, unknown keys skipped, duplicate keys refused).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvel/error.h"
#include "orvel/hash.h"
// The signed documents (channel, history, news, launcher content) and `FileRef`, by which they
// point at a manifest.
#include "orvel/model_documents.h"

namespace orvel_core::model {

// The manifest format version this launcher understands.
inline constexpr std::uint32_t kManifestSchema = 1;
// The only chunking algorithm; its size bounds are the chunker's (`chunker::supported`).
inline constexpr std::string_view kChunkingAlgo = "fastcdc2020";

// Fixed texts of the manifest's decoding and checks.
namespace text {
inline constexpr std::string_view kJson = "JSON: {}";
inline constexpr std::string_view kSchema =
    "manifest schema {} is not supported (this launcher understands {}); update the launcher";
inline constexpr std::string_view kChunking = "unsupported chunking settings {}";
inline constexpr std::string_view kChunkSize = "chunk {} has an invalid size";
inline constexpr std::string_view kDuplicatePath = "duplicate path '{}'";
inline constexpr std::string_view kMissingChunk = "'{}' references a missing chunk";
inline constexpr std::string_view kFileSize = "'{}' chunk sizes do not add up to the file size";
inline constexpr std::string_view kTotalSize = "totalSize does not match the files";
inline constexpr std::string_view kFileAndFolder = "'{}' is both a file and a folder";
inline constexpr std::string_view kLaunchExe = "launch exe '{}' is not part of the build";
}  // namespace text

// How to start the game: a build-relative executable (or empty) and its arguments.
struct Launch {
  std::string exe;
  std::vector<std::string> args;
};

// The chunking settings the server cut the build with; the planner cuts local files the same way.
struct Chunking {
  std::string algo;
  std::uint32_t min = 0;
  std::uint32_t avg = 0;
  std::uint32_t max = 0;

  // `Chunking { algo: "fastcdc2020", min: 1, avg: 2, max: 3 }`, as the check's message shows it.
  std::string debug() const;
};

// One chunk: the digest of its uncompressed bytes (its name on the server), its uncompressed size
// and the size of its compressed form on the server.
struct ManifestChunk {
  Hash32 id;
  std::uint32_t size = 0;
  std::uint32_t stored = 0;
};

// One file: its bytes are the listed chunks (positions in `Manifest::chunks`) one after another.
struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  Hash32 hash;
  std::vector<std::uint32_t> chunks;
  bool x = false;  // installed with execute permission
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string game_id;
  std::string build_id;
  std::string version;
  std::string platform;
  std::string created_at;
  Launch launch;
  Chunking chunking;
  std::uint64_t total_size = 0;
  std::vector<ManifestFile> files;
  std::vector<std::string> dirs;
  std::vector<ManifestChunk> chunks;

  // From the zstd-compressed bytes as stored to a validated manifest. Fails with the decoder's
  // error unchanged (`Integrity` "zstd: {}", `Invalid` "document larger than {} bytes" above
  // 256 MiB decoded), with `Invalid` "JSON: {}" around the reader's message, or with the first
  // failure of `validate`. Nothing partial is ever returned.
  static Result<Manifest> decode(std::span<const std::uint8_t> bytes);
  // The same from the decoded JSON text.
  static Result<Manifest> decode_json(std::string_view text);

  // Success, or the `Invalid` error of the first rule that fails: schema, game id, build id,
  // chunking settings, chunk sizes, then per file its path, case-insensitive uniqueness, chunk
  // references and size, then the total size, the folders, that no file is also a folder (of
  // another file's path or of `dirs`, compared ignoring case) and the launch executable.
  Status validate() const;

  // The first file whose path equals `path` ignoring case (both lower-cased the full Unicode
  // way), by a scan in list order; null when there is none.
  const ManifestFile* find_file(std::string_view path) const;
};

// The manifest as JSON, keys in field order (`x` of every file and `dirs` always written), as the
// publisher stores it before compression; `Manifest::decode_json` reads it back unchanged.
void write_json(json::Writer& w, const Manifest& manifest);

}  // namespace orvel_core::model
