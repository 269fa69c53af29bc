// The planner's per-file work, shared by its two source files: how a file is checked, the check
// itself, and the map of local chunk sources. Internal to the planner module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvel/cancel.h"
#include "orvel/fsutil.h"
#include "orvel/hash.h"
#include "orvel/model.h"
#include "orvel/planner.h"
#include "orvel/progress.h"

namespace orvel_core::planner::detail {

// How a manifest file is checked.
enum class FileCheck {
  Intact,   // same size and hash as installed, and its recorded stamp matches: not read
  Rebuild,  // missing, not a regular file, or an older version of the file: not read
  Verify,   // expected to be current but not proven: hashed whole
  Rechunk,  // content unknown: re-chunked, each chunk and the whole file hashed
};

struct Classified {
  FileCheck check = FileCheck::Rebuild;
  std::uint64_t disk_size = 0;
};

struct ScanOutcome {
  bool intact = false;
  // (chunk id, offset in the file) in file order; only for a re-chunked file found not intact,
  // and only the first place of each chunk the build has.
  std::vector<std::pair<Hash32, std::uint64_t>> chunks;
};

// The ids of the chunks a build has: the only ones re-chunking keeps.
using ChunkIds = std::unordered_set<Hash32>;

// What a status query tells the planner; none when it fails, or when the file cannot be reached
// without following a link (a link is no file of a build).
struct DiskStatus {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};
std::optional<DiskStatus> disk_status(fsutil::Tree& tree, std::string_view rel);

// Checks one file of the install folder `tree` as `check` says; a re-chunked file keeps the
// places of the chunks among `wanted` only. A failure to open or read it, or unsupported chunking
// settings, is logged and reported as a file to rebuild; only `Cancelled` is returned as an
// error. Safe from any thread (`tree`'s const members only).
Result<ScanOutcome> scan_file(const fsutil::Tree& tree, const model::ManifestFile& file,
                              Classified check, const model::Chunking& chunking,
                              const ChunkIds& wanted, const CancelFlag& cancel,
                              progress::Tracker& tracker);

// Calls `fn(chunk, position in the chunk table, offset)` for each chunk of `file` in order, at its
// running offset in the file.
template <class Fn>
void for_each_chunk(const model::Manifest& manifest, const model::ManifestFile& file, Fn&& fn) {
  std::uint64_t offset = 0;
  for (const std::uint32_t position : file.chunks) {
    const model::ManifestChunk& chunk = manifest.chunks[position];
    fn(chunk, position, offset);
    offset += chunk.size;
  }
}

// Chunk id → where a local copy is believed to be; the first source added for an id stays.
using SourceMap = std::unordered_map<Hash32, LocalSource>;

// Adds every chunk of every file of `manifest` that lies in the folder of `tree` with the
// manifest's size (content unchecked) as a source in `root` (null for the folder being planned).
void add_manifest_sources(SourceMap& sources, const model::Manifest& manifest, fsutil::Tree& tree,
                          const std::shared_ptr<const std::filesystem::path>& root);

}  // namespace orvel_core::planner::detail
